// The circle's hosts grouped by block from the filter box's menu, in the whole window: a group
// selected in the circle is its hosts in the list and in the status bar, and Delete takes them.
#include "app/uMainWindows.h"
#include "capture/uCapture.h"
#include "circle/UCircleDrawing.h"
#include "support/PcapWriter.h"
#include "support/TraceCapture.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <filesystem>
#include <memory>

using namespace vastrel;
using namespace vastrel::test;

// Builds a small capture on disk and drives the real main window over it with simulated mouse and
// key events. The single test first checks ungrouped selection, then switches to /24 grouping and
// presses one group. From there it follows that selection into the list, the status label and
// finally the capture itself. The steps depend on each other: the load must end before the circle
// is used, and grouping must precede the press on a block's address.
class TestHostGrouping : public QObject {
    Q_OBJECT

private slots:
    void groupSelectedInTheCircleIsDeletedWhole();
};

void TestHostGrouping::groupSelectedInTheCircleIsDeletedWhole() {
    const TempDir temp;
    const std::string path = temp.file("blocks.pcap");
    std::vector<Record> records;
    for (const auto& [a, b] : {std::pair{"10.1.2.1", "10.9.0.1"},
                               {"10.1.2.2", "10.9.0.1"},
                               {"10.1.2.3", "10.9.0.2"},
                               {"10.5.0.1", "10.1.2.1"}})
        records.push_back({tcpPacket(ip(a), 1000, ip(b), 80, 0)});
    QVERIFY(writePcap(path, records));
    // A dissector that writes nothing.
    const std::string directory = temp.file("silent");
    std::filesystem::create_directory(directory);
    QFile script(QString::fromStdString(directory + "/tshark"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexit 0\n");
    script.close();
    // A newly written file has no execute permission, and the script cannot be run as a program
    // without it.
    script.setPermissions(script.permissions() | QFile::ExeOwner);

    const TraceCapture quiet;
    TFormMainWindows window;
    window.dissectorDirectory = directory + "/";
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.loadCapture(QString::fromStdString(path));
    // Loading goes on after loadCapture returns, so the event loop has to run until it ends.
    QVERIFY(QTest::qWaitFor([&window] { return !window.isLoading(); }, 60000));

    TCircleDrawingControl& circle = *window.circleControl();
    auto* const list = window.findChild<QListView*>(QStringLiteral("HostsListBox"));
    // The node is looked up at each press, since grouping changes which nodes exist and where they
    // stand.
    const auto pressOn = [&circle](const char* address, Qt::KeyboardModifiers modifiers = {}) {
        const cGraphHost* const node = circle.graphHosts().lookup(ip(address));
        QVERIFY(node != nullptr);
        QTest::mouseClick(&circle, Qt::LeftButton, modifiers, QPoint(node->x(), node->y()));
    };
    // Ungrouped, hosts selected together in the circle, then a press on empty space: none
    // stays selected.
    pressOn("10.1.2.1");
    pressOn("10.9.0.2", Qt::ControlModifier);
    QCOMPARE(list->selectionModel()->selectedRows().size(), 2);
    QTest::mouseClick(&circle, Qt::LeftButton, {}, QPoint(1, 1));
    QCOMPARE(list->selectionModel()->selectedRows().size(), 0);

    auto* const filter = window.findChild<QLineEdit*>(QStringLiteral("FilterHosts"));
    auto* const by24 = window.findChild<QAction*>(QStringLiteral("GroupBy24"));
    QVERIFY(filter != nullptr && by24 != nullptr);
    QCOMPARE(by24->text(), QStringLiteral("Grouper par /24"));
    QVERIFY(window.findChild<QAction*>(QStringLiteral("GroupNone"))->isChecked());
    QCOMPARE(filter->contextMenuPolicy(), Qt::CustomContextMenu);
    by24->trigger();
    QVERIFY(by24->isChecked());
    QCOMPARE(circle.grouping().prefix, 24);
    QCOMPARE(circle.scene()->hosts().size(), std::size_t{3});

    pressOn("10.1.2.0");
    QCOMPARE(list->selectionModel()->selectedRows().size(), 3);
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("SelectionCount"))->text(),
             QStringLiteral("3 hôtes sélectionnés, 4 trames à supprimer"));

    QTest::keyClick(&circle, Qt::Key_Delete);
    const cCapture& capture = *window.currentCapture();
    QCOMPARE(capture.hosts().count(), std::size_t{3});
    for (const char* gone : {"10.1.2.1", "10.1.2.2", "10.1.2.3"})
        QVERIFY(capture.hosts().lookup(ip(gone)) == nullptr);
    // What stays: 10.5.0.1 without lines, the other group.
    QCOMPARE(circle.scene()->hosts().size(), std::size_t{2});
    QVERIFY(circle.selectedHosts().empty());
}

QTEST_MAIN(TestHostGrouping)
#include "test_hostGrouping.moc"
