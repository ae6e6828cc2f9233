// How the window's views follow the document's changes and one another's selection: the
// circle, the host list, the capture tree and the frame grid.
#include "app/uCaptureDocument.h"
#include "app/uCaptureTreeModel.h"
#include "app/uFrameGridModel.h"
#include "app/uHostListModel.h"
#include "app/uMainWindows.h"
#include "capture/uCapture.h"
#include "circle/UCircleDrawing.h"
#include "ui_uMainWindows.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QStatusBar>
#include <algorithm>
#include <string_view>
#include <utility>

namespace vastrel {

void TFormMainWindows::documentAboutToChange(const TDocumentChange& change) {
    switch (change.kind) {
    case TDocumentChange::Kind::replaced:
        // The grid's list refers to frames of the capture about to go; an edit still open
        // belongs to that capture and goes with the list's rows.
        m_frameGrid->clear();
        m_hosts->detach();
        circleDrawing->captureAboutToChange();
        treeModel->detach();
        break;
    case TDocumentChange::Kind::hostsRemoved:
    case TDocumentChange::Kind::hostsRestored:
        // The graph hosts go with their hosts (hostLeaving), and come back after them.
        circleDrawing->captureAboutToChange();
        m_frameGrid->clear();
        m_hosts->detach();
        treeModel->detach();
        break;
    case TDocumentChange::Kind::framesRemoved: {
        // The grid keeps the frames that stay, in its order: they stay where they are.
        cFrameRefs kept;
        for (const cFrame* const frame : m_frameGrid->frames())
            if (!std::binary_search(change.frames.begin(), change.frames.end(), frame->number))
                kept.push_back(frame);
        m_frameGrid->setFrames(std::move(kept));
        circleDrawing->captureAboutToChange();
        treeModel->detach();
        break;
    }
    case TDocumentChange::Kind::framesRestored:
        // Sessions and connexions come back: the tree and the lines are read again.
        circleDrawing->captureAboutToChange();
        treeModel->detach();
        break;
    case TDocumentChange::Kind::hostRenamed:
        // Nothing is freed: the list keeps its rows, and an editor open on one.
        circleDrawing->captureAboutToChange();
        treeModel->detach();
        break;
    case TDocumentChange::Kind::summaries:
        // Nothing is freed or added: the views read the new texts when they draw.
        break;
    }
}

void TFormMainWindows::documentChanged(const TDocumentChange& change) {
    const cCapture* const capture = m_document->capture();
    const cConnexionsList* const connexions = capture ? &capture->connexions() : nullptr;
    switch (change.kind) {
    case TDocumentChange::Kind::replaced: {
        // Another capture starts unfiltered: a filter of the last one could hide all its hosts.
        const QSignalBlocker quiet(ui->FilterHosts);
        ui->FilterHosts->clear();
        hostFilter = cHostFilter();
        circleDrawing->setHostFilter(hostFilter);
        circleDrawing->setCapture(capture);
        buildListBox();
        treeModel->attach(connexions);
        circleDrawing->paint();
        showSelectionCount();
        break;
    }
    case TDocumentChange::Kind::hostsRemoved:
    case TDocumentChange::Kind::hostsRestored: {
        if (change.kind == TDocumentChange::Kind::hostsRestored && capture != nullptr)
            for (const ipv4 address : change.hosts)
                if (const cHost* const host = capture->hosts().lookup(address))
                    circleDrawing->restoreHost(*host);
        circleDrawing->captureChanged();
        buildListBox();
        treeModel->attach(connexions);
        circleDrawing->repaint();
        // The grid shows the frames of the host still selected, from the first, as a click on
        // it would; none when the selection went with the removal.
        updateStrGridCircle(circleDrawing->selectedModelHost());
        ui->StrGridCircle->scrollToTop();
        showSelectionCount();
        break;
    }
    case TDocumentChange::Kind::framesRemoved:
    case TDocumentChange::Kind::framesRestored:
        circleDrawing->captureChanged();
        treeModel->attach(connexions);
        circleDrawing->repaint();
        // Frames brought back show with the selected host's, as after a host comes back.
        if (change.kind == TDocumentChange::Kind::framesRestored &&
            circleDrawing->selectedModelHost() != nullptr)
            updateStrGridCircle(circleDrawing->selectedModelHost());
        showSelectionCount();
        break;
    case TDocumentChange::Kind::hostRenamed: {
        circleDrawing->captureChanged();
        // A name the filter no longer keeps takes its row out of the list.
        bool kept = true;
        for (const ipv4 address : change.hosts)
            if (const cHost* const host = capture ? capture->hosts().lookup(address) : nullptr)
                kept = kept && hostFilter.matches(address, host->name());
        if (kept) {
            for (const ipv4 address : change.hosts)
                m_hosts->nameChanged(address);
        } else {
            buildListBox();
        }
        treeModel->attach(connexions);
        // Pseudonyms given or taken back show in the grid's addresses and summaries.
        m_frameGrid->addressesChanged();
        // The labels show names.
        circleDrawing->repaint();
        break;
    }
    case TDocumentChange::Kind::summaries:
        m_frameGrid->summariesChanged();
        // Frame texts are made when the tree draws them: a repaint shows the new ones, where a
        // signal per frame node would cost more than the change.
        ui->TreeCapture->viewport()->update();
        break;
    }
}

void TFormMainWindows::updateStrGridCircle(const cHost* host) {
    if (host == nullptr)
        host = circleDrawing->selectedModelHost();
    const cCapture* const capture = currentCapture();
    m_frameGrid->setFrames(capture && host != nullptr ? capture->frames().framesOfHost(*host)
                                                      : cFrameRefs());
}

void TFormMainWindows::updateFromCircle(const cHost* host) {
    markSelectedHost();
    showSelectionCount();
    updateActions();
    if (host == nullptr) {
        resetStrGridCircle();
        // The control cleared its selection without drawing: the host would stay red.
        circleDrawing->update();
        return;
    }
    updateStrGridCircle(host);
    ui->StrGridCircle->scrollToTop();
}

void TFormMainWindows::markSelectedHost() {
    // Marked from code: the list's selection handling does not run.
    const QScopedValueRollback marking(m_markingHosts, true);
    QAbstractItemView* const list = ui->HostsListBox;
    const cHost* const selected = circleDrawing->selectedModelHost();
    QModelIndex row = selected != nullptr ? m_hosts->indexOf(selected->address()) : QModelIndex();
    // A group stands for its hosts, which are marked: the first the list shows is current.
    const bool group = selected == nullptr && circleDrawing->isGroup(circleDrawing->selectedHost());
    if (group)
        for (const ipv4 address : circleDrawing->markedHosts())
            if ((row = m_hosts->indexOf(address)).isValid())
                break;
    // The filter may hide the selected host and leave hosts marked with it in sight.
    QItemSelection rows;
    if (row.isValid())
        rows.select(row, row);
    if (selected != nullptr || group)
        for (const ipv4 address : circleDrawing->markedHosts()) {
            const QModelIndex marked = m_hosts->indexOf(address);
            if (marked.isValid())
                rows.select(marked, marked);
        }
    if (rows.isEmpty()) {
        list->clearSelection();
        return;
    }
    list->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    if (!row.isValid())
        return;
    list->selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
    list->scrollTo(row);
}

void TFormMainWindows::marksChangedInCircle() {
    markSelectedHost();
    updateActions();
    showSelectionCount();
    updateStrGridCircle(circleDrawing->selectedModelHost());
    if (circleDrawing->selectedModelHost() == nullptr)
        resetStrGridCircle();
}

void TFormMainWindows::showConnexion(const cConnexion* connexion) {
    const QModelIndex node = treeModel->indexOf(connexion);
    if (!node.isValid())
        return;
    // Selected as a click selects it; the tree's own handling then lists its frames.
    ui->TreeCapture->selectionModel()->setCurrentIndex(node, QItemSelectionModel::ClearAndSelect);
    ui->TreeCapture->scrollTo(node);
    TreeCaptureClick();
    ui->StrGridCircle->scrollToTop();
}

void TFormMainWindows::showSelectionCount() {
    const cCapture* const capture = currentCapture();
    const std::vector<ipv4> addresses = capture ? hostsToDelete() : std::vector<ipv4>();
    if (addresses.empty()) {
        m_selectionCount->clear();
        return;
    }
    // A frame between two selected hosts goes once.
    cFrameRefs frames;
    for (const ipv4 address : addresses)
        if (const cHost* const host = capture->hosts().lookup(address)) {
            const cFrameRefs own = capture->frames().framesOfHost(*host);
            frames.insert(frames.end(), own.begin(), own.end());
        }
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    const QString hosts = addresses.size() == 1 ? tr("1 hôte sélectionné")
                                                : tr("%1 hôtes sélectionnés").arg(addresses.size());
    const QString taken = frames.size() <= 1 ? tr("%1 trame à supprimer").arg(frames.size())
                                             : tr("%1 trames à supprimer").arg(frames.size());
    m_selectionCount->setText(hosts + QStringLiteral(", ") + taken);
}

void TFormMainWindows::resetStrGridCircle() {
    m_frameGrid->clear();
}

void TFormMainWindows::buildListBox() {
    const cCapture* const capture = currentCapture();
    m_hosts->attach(capture ? &capture->hosts() : nullptr, hostFilter);
    markSelectedHost();
}

void TFormMainWindows::FilterHostsChange() {
    const QByteArray text = ui->FilterHosts->text().toUtf8();
    hostFilter = cHostFilter(std::string_view(text.constData(), std::size_t(text.size())));
    // Hosts picked together keep those the filter keeps: Delete takes what the list shows
    // selected, never a host out of sight. (A block's node stands for its hosts as they are.)
    if (const cCapture* const capture = currentCapture();
        capture != nullptr && !circleDrawing->isGroup(circleDrawing->selectedHost())) {
        std::vector<ipv4> kept;
        for (const ipv4 address : circleDrawing->markedHosts())
            if (const cHost* const host = capture->hosts().lookup(address);
                host != nullptr && hostFilter.matches(address, host->name()))
                kept.push_back(address);
        if (kept.size() != circleDrawing->markedHosts().size())
            circleDrawing->setMarkedHosts(std::move(kept));
    }
    // The selected host keeps its mark when the filter keeps it.
    buildListBox();
    circleDrawing->setHostFilter(hostFilter);
    showSelectionCount();
}

void TFormMainWindows::HostsListBoxClick() {
    if (!currentCapture())
        return;
    const QItemSelectionModel& selection = *ui->HostsListBox->selectionModel();
    // In a group, the host last clicked or moved to stands for it.
    QModelIndex row = selection.currentIndex();
    if (!selection.isSelected(row)) {
        const QModelIndexList rows = selection.selectedRows();
        row = rows.isEmpty() ? QModelIndex() : rows.first();
    }
    const cHost* const host = m_hosts->hostOf(row);
    // Every selected host is marked in the circle.
    std::vector<ipv4> marked;
    for (const QModelIndex& selected : selection.selectedRows())
        if (const cHost* const markedHost = m_hosts->hostOf(selected))
            marked.push_back(markedHost->address());
    circleDrawing->setMarkedHosts(std::move(marked));
    showSelectionCount();
    if (host == nullptr) {
        // The last host was taken out of the group: none is selected any more.
        circleDrawing->clearHostSelection();
        resetStrGridCircle();
        circleDrawing->repaint();
        return;
    }
    circleDrawing->selectHost(host);
    updateStrGridCircle(host);
    ui->StrGridCircle->scrollToTop();
    circleDrawing->repaint();
}

std::vector<ipv4> TFormMainWindows::hostsToDelete() const {
    QModelIndexList rows = ui->HostsListBox->selectionModel()->selectedRows();
    std::vector<ipv4> addresses;
    if (rows.isEmpty()) {
        // The filter may hide the circle's selected host, or a selected group's hosts.
        if (const cHost* const selected = circleDrawing->selectedModelHost())
            addresses.push_back(selected->address());
        else if (circleDrawing->isGroup(circleDrawing->selectedHost()))
            addresses = circleDrawing->selectedHosts();
        return addresses;
    }
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    addresses.reserve(static_cast<std::size_t>(rows.size()));
    for (const QModelIndex& row : rows)
        if (const cHost* const host = m_hosts->hostOf(row))
            addresses.push_back(host->address());
    return addresses;
}

void TFormMainWindows::deleteHost() {
    if (!currentCapture())
        return;
    const std::vector<ipv4> addresses = hostsToDelete();
    if (addresses.empty())
        return;
    // The graph hosts and the hosts are freed on the way: only the addresses are used.
    m_document->removeHosts(addresses);
}

void TFormMainWindows::buildTreeView() {
    const cCapture* const capture = currentCapture();
    treeModel->setConnexions(capture ? &capture->connexions() : nullptr);
}

void TFormMainWindows::TreeCaptureClick() {
    const QModelIndexList selected = ui->TreeCapture->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    // The grid keeps its place: only the list changes. A frame node shows its frame alone.
    const QModelIndex node = selected.first();
    if (treeModel->kindOf(node) == TCaptureTreeModel::NodeKind::frame) {
        const cSession* const session = treeModel->sessionOf(node.parent());
        if (session != nullptr && static_cast<std::size_t>(node.row()) < session->count())
            m_frameGrid->setFrames({session->get(static_cast<std::size_t>(node.row()))});
    } else if (const cSession* const session = treeModel->sessionOf(node)) {
        m_frameGrid->setFrames(cFrameRefs(session->frames().begin(), session->frames().end()));
    } else if (const cConnexion* const connexion = treeModel->connexionOf(node)) {
        cFrameRefs frames;
        for (std::size_t i = 0; i < connexion->sessions.count(); ++i) {
            const auto session = connexion->sessions.get(i)->frames();
            frames.insert(frames.end(), session.begin(), session.end());
        }
        m_frameGrid->setFrames(std::move(frames));
    }
}

bool TFormMainWindows::eventFilter(QObject* watched, QEvent* event) {
    // The tree's click: whatever part of it was clicked, the selected node counts.
    if (watched == ui->TreeCapture->viewport() && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        guarded([this] { TreeCaptureClick(); });
    if (watched == ui->FilterHosts && event->type() == QEvent::ShortcutOverride) {
        const auto* const key = static_cast<QKeyEvent*>(event);
        const QKeySequence pressed(key->keyCombination());
        for (const QAction* const command : ui->MenuFichier->actions())
            if (command->shortcuts().contains(pressed)) {
                // Not taken by the box: the shortcut runs.
                event->ignore();
                return true;
            }
    }
    if (watched == circleDrawing && event->type() == QEvent::Resize) {
        circleDrawing->placeAllFromAngles();
        circleDrawing->update();
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace vastrel
