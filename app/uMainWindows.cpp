#include "app/uMainWindows.h"

#include "app/uCaptureDocument.h"
#include "app/uCaptureLoader.h"
#include "app/uCaptureTexts.h"
#include "app/uCaptureTreeModel.h"
#include "app/uFileNames.h"
#include "app/uFrameGridModel.h"
#include "app/uLoadStatus.h"
#include "app/uRemnantsDialog.h"
#include "app/uTranslations.h"
#include "capture/uCapture.h"
#include "capture/uRemnants.h"
#include "circle/UCircleDrawing.h"
#include "ui_uMainWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <iterator>
#include <string_view>
#include <utility>

namespace vastrel {

const QString captureFileFilter =
    QStringLiteral("Captures (*.pcap *.pcapng *.cap);;Tous les fichiers (*)");
const QString captureSaveFilter = QStringLiteral("Captures pcap (*.pcap *.cap)");

QString captureSavePath(const QString& chosen) {
    if (chosen.isEmpty() || !QFileInfo(chosen).suffix().isEmpty())
        return chosen;
    return chosen +
           (chosen.endsWith(QLatin1Char('.')) ? QStringLiteral("pcap") : QStringLiteral(".pcap"));
}

namespace {

const QString windowCaption = QStringLiteral("Vastrel");

// The client area the form's positions are given in.
constexpr QSize formClientSize(798, 582);

// Paths reach the capture library as the file system spells them.
std::string toFileName(const QString& path) {
    return fileNameBytes(path);
}

QString fromFileName(const std::string& name) {
    return fileNameText(name);
}

void writeToStandardError(const QString& text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// The extension of a filter's first pattern: "pcap" for "Captures pcap (*.pcap *.cap)".
QString filterSuffix(const QString& filter) {
    const QString opening = QStringLiteral("(*.");
    const qsizetype start = filter.indexOf(opening);
    if (start < 0)
        return {};
    qsizetype end = start + opening.size();
    while (end < filter.size() && filter[end] != QLatin1Char(' ') &&
           filter[end] != QLatin1Char(')'))
        ++end;
    return filter.mid(start + opening.size(), end - start - opening.size());
}

// No narrower than the widest of the texts as the font draws them, without shaping each: the
// characters' advances added up.
int widestText(const QFontMetrics& metrics, const QStringList& texts) {
    std::array<int, 128> ascii{};
    for (std::size_t c = 0; c < ascii.size(); ++c)
        ascii[c] = metrics.horizontalAdvance(QChar(static_cast<char16_t>(c)));
    int widest = 0;
    for (const QString& text : texts) {
        int width = 0;
        for (const QChar c : text)
            width += c.unicode() < ascii.size() ? ascii[c.unicode()] : metrics.horizontalAdvance(c);
        widest = std::max(widest, width);
    }
    return widest;
}

// "1 trame", "2 trames": French counts zero and one in the singular.
QString counted(qsizetype count, const QString& singular, const QString& plural) {
    return textLocale().toString(count) + QLatin1Char(' ') + (count < 2 ? singular : plural);
}

// A line of text that gives way to its neighbours in the status bar: cut with an ellipsis when
// there is not room for all of it.
class TElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        painter.drawText(area, int(Qt::AlignVCenter | Qt::AlignLeft),
                         fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

QString gridText(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

TDialogs TDialogs::interactive(QWidget* parent) {
    return {
        [parent](const QString& title, const QString& folder, const QString& filter) {
            return QFileDialog::getOpenFileName(parent, title, folder, filter);
        },
        [parent](const QString& folder, const QString& filter) {
            QFileDialog dialog(parent, QString(), folder, filter);
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            // The dialog adds the extension itself, so that it asks before overwriting the
            // file that will really be written.
            dialog.setDefaultSuffix(filterSuffix(filter));
            QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                             [&dialog](const QString& chosen) {
                                 dialog.setDefaultSuffix(filterSuffix(chosen));
                             });
            return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
        },
        [parent](const QString& caption, const QString& text) {
            QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, parent);
            box.exec();
        },
        [parent](const QString& text) { QMessageBox::critical(parent, windowCaption, text); },
        [parent](const QString& text) { QMessageBox::warning(parent, windowCaption, text); },
        [parent](const QString& text) {
            QMessageBox box(QMessageBox::Warning, windowCaption, text, QMessageBox::NoButton,
                            parent);
            QPushButton* const save =
                box.addButton(QStringLiteral("Enregistrer"), QMessageBox::AcceptRole);
            QPushButton* const discard =
                box.addButton(QStringLiteral("Ne pas enregistrer"), QMessageBox::DestructiveRole);
            QPushButton* const cancel =
                box.addButton(QStringLiteral("Annuler"), QMessageBox::RejectRole);
            box.setDefaultButton(save);
            box.setEscapeButton(cancel);
            box.exec();
            if (box.clickedButton() == save)
                return TUnsavedAnswer::save;
            if (box.clickedButton() == discard)
                return TUnsavedAnswer::discard;
            return TUnsavedAnswer::cancel;
        },
    };
}

TDialogs TDialogs::unattended() {
    return {
        [](const QString&, const QString&, const QString&) { return QString(); },
        [](const QString&, const QString&) { return QString(); },
        [](const QString& caption, const QString& text) {
            writeToStandardError(caption + QStringLiteral(": ") + text);
        },
        [](const QString& text) { writeToStandardError(text); },
        [](const QString& text) { writeToStandardError(text); },
        [](const QString&) { return TUnsavedAnswer::discard; },
    };
}

bool locateDissector(const TDialogs& dialogs, std::string& directory) {
    // A directory of that name is not the program.
    while (!QFileInfo(fromFileName(directory + std::string(tsharkFileName))).isFile()) {
        dialogs.information(
            QStringLiteral("Wireshark introuvable"),
            QStringLiteral("Veuillez sélectionner un fichier exécutable du répertoire Wireshark"));
        const QString chosen =
            dialogs.openFile(QStringLiteral("Sélectionnez l'exécutable"), {}, {});
        if (chosen.isEmpty())
            return false;
        // Only the folder counts; the user may pick any of its files.
        directory = toFileName(QFileInfo(chosen).path()) + pathSeparator;
    }
    return true;
}

TFormMainWindows::TFormMainWindows(QWidget* parent)
    : QMainWindow(parent), dialogs(TDialogs::interactive(this)),
      ui(std::make_unique<Ui::TFormMainWindows>()),
      m_document(std::make_unique<TCaptureDocument>()),
      m_loader(std::make_unique<TCaptureLoader>(*m_document)) {
    ui->setupUi(this);
    move(388, 95);

    m_frameGrid = new TFrameGridModel(this);
    ui->StrGridCircle->setModel(m_frameGrid);

    connect(ui->MenuCharger, &QAction::triggered, this, [this] { MenuChargerClick(); });
    connect(ui->MenuSauver, &QAction::triggered, this, [this] { MenuSauverClick(); });
    connect(ui->MenuExporter, &QAction::triggered, this, [this] { MenuExporterClick(); });
    connect(ui->MenuQuitter, &QAction::triggered, this, [this] { MenuQuitterClick(); });
    connect(ui->MenuAnnuler, &QAction::triggered, this, [this] { MenuAnnulerClick(); });
    connect(ui->MenuRetablir, &QAction::triggered, this, [this] { MenuRetablirClick(); });
    ui->MenuRetablir->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    const QUndoStack* const history = &m_document->history();
    connect(history, &QUndoStack::indexChanged, this, [this] { updateHistoryActions(); });
    connect(history, &QUndoStack::cleanChanged, this, [this] { updateCaption(); });
    connect(ui->FilterHosts, &QLineEdit::textChanged, this,
            [this] { guarded([this] { FilterHostsChange(); }); });
    // A mouse click on the host list is taken from its release (eventFilter); a selection moved
    // by the keyboard counts as a click too. Selections made from code block the signal.
    ui->HostsListBox->setUniformItemSizes(true);
    connect(ui->HostsListBox, &QListWidget::itemSelectionChanged, this, [this] {
        if (!hostsListPressed)
            guarded([this] { HostsListBoxClick(); });
    });
    // Enter and the loss of focus both end an edit; finishing twice leaves the same state.
    connect(ui->EditHost, &QLineEdit::editingFinished, this,
            [this] { guarded([this] { EditHostEditingDone(); }); });
    connect(m_document.get(), &TCaptureDocument::aboutToChange, this,
            &TFormMainWindows::documentAboutToChange);
    connect(m_document.get(), &TCaptureDocument::changed, this, &TFormMainWindows::documentChanged);
    // A graph host's trace line comes right before its host's own.
    connect(m_document.get(), &TCaptureDocument::hostLeaving, this,
            [this](ipv4 address) { circleDrawing->removeHost(address); });

    // Texts made on demand: a capture of a million frames costs no node objects.
    treeModel = new TCaptureTreeModel(this);
    ui->TreeCapture->setModel(treeModel);
    ui->TreeCapture->setHeaderHidden(true);
    // Lets the view lay out a session of a million frames without measuring each row.
    ui->TreeCapture->setUniformRowHeights(true);
    // A node reached with the keyboard fills the grid as a click does.
    connect(ui->TreeCapture->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { guarded([this] { TreeCaptureClick(); }); });

    anchor(ui->StrGridCircle, Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);
    anchor(ui->MainPageControl, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    ui->TreeCapture->parentWidget()->installEventFilter(this);
    ui->HostsListBox->parentWidget()->installEventFilter(this);
    // On the application, so that keys are seen before any control of the window gets them.
    qApp->installEventFilter(this);

    FormCreate();

    m_counts = new TElidedLabel(this);
    m_counts->setObjectName(QStringLiteral("CaptureCounts"));
    statusBar()->addPermanentWidget(m_counts);
    m_loadStatus = new TLoadStatus(this);
    statusBar()->addPermanentWidget(m_loadStatus);
    // Its height never changes, whatever it shows. It comes below the form's client area, which
    // keeps its size.
    statusBar()->setFixedHeight(
        std::max(statusBar()->sizeHint().height(), m_loadStatus->sizeHint().height() + 2));
    resize(width(), height() + statusBar()->height());

    connect(m_loader.get(), &TCaptureLoader::stageStarted, m_loadStatus, &TLoadStatus::showStage);
    connect(m_loader.get(), &TCaptureLoader::progressed, m_loadStatus, &TLoadStatus::showProgress);
    connect(m_loader.get(), &TCaptureLoader::indexed, this, [this] {
        m_captionPath = m_loadingPath;
        updateCaption();
        reportLoadProblem(m_loadingPath);
    });
    connect(m_loader.get(), &TCaptureLoader::finished, m_loadStatus, &TLoadStatus::showIdle);
    connect(m_loader.get(), &TCaptureLoader::cancelled, this, [this] {
        m_loadStatus->showIdle();
        // Stopped before its indexing was over, the load left no capture to name.
        if (m_document->capture() == nullptr) {
            m_captionPath.clear();
            updateCaption();
        }
        statusBar()->showMessage(QStringLiteral("Chargement arrêté."), 5000);
    });
    connect(m_loader.get(), &TCaptureLoader::failed, this, [this](const QString& reason) {
        m_loadStatus->showIdle();
        dialogs.error(reason);
    });
    connect(m_loadStatus, &TLoadStatus::cancelRequested, this, [this] { cancelLoad(); });
    // Every change but new summaries changes what there is to count.
    connect(m_document.get(), &TCaptureDocument::changed, this,
            [this](const TDocumentChange& change) {
                if (change.kind != TDocumentChange::Kind::summaries)
                    showCounts();
            });
    // A capture file dropped anywhere on the window opens as one chosen from the menu.
    setAcceptDrops(true);
}

TFormMainWindows::~TFormMainWindows() {
    qApp->removeEventFilter(this);
    // An editor that has the focus reports an ended edit while the children are destroyed,
    // after this window is gone.
    disconnect(ui->EditHost, nullptr, this, nullptr);
    disconnect(ui->HostsListBox, nullptr, this, nullptr);
    // Its workers end, and their dissectors with them, before anything else goes.
    m_loader.reset();
    // The views let go of the capture while they are all still there.
    m_document->replace(nullptr);
    disconnect(m_document.get(), nullptr, this, nullptr);
}

const cCapture* TFormMainWindows::currentCapture() const {
    return m_document->capture();
}

const cFrameRefs& TFormMainWindows::shownFrames() const {
    return m_frameGrid->frames();
}

void TFormMainWindows::FormCreate() {
    // Qt's parent is also the owner: the tab frees the control with itself.
    circleDrawing = new TCircleDrawingControl(ui->TabSheetCircle);
    circleDrawing->move(circleDrawing->x(), 10);
    circleDrawing->resize(width() - circleDrawing->x() - 10, height() - 20);
    circleDrawing->move(ui->HostsListBox->width() + 10, circleDrawing->y());
    circleDrawing->onHostSelected = [this](const cHost* host) {
        guarded([this, host] { updateFromCircle(host); });
    };
}

QString TFormMainWindows::dialogFolder() const {
    const cCapture* const capture = currentCapture();
    return capture ? QFileInfo(fromFileName(capture->fileName())).absolutePath()
                   : QDir::currentPath();
}

void TFormMainWindows::showCounts(const QString& saveReport) {
    const cCapture* const capture = currentCapture();
    if (capture == nullptr) {
        m_counts->clear();
        m_counts->setToolTip(QString());
        return;
    }
    const QString separator = QStringLiteral(" · ");
    QString text = counted(static_cast<qsizetype>(capture->frames().count()),
                           QStringLiteral("trame"), QStringLiteral("trames")) +
                   separator +
                   counted(static_cast<qsizetype>(capture->hosts().count()), QStringLiteral("hôte"),
                           QStringLiteral("hôtes")) +
                   separator +
                   counted(static_cast<qsizetype>(capture->connexions().count()),
                           QStringLiteral("paire d'hôtes"), QStringLiteral("paires d'hôtes"));
    if (!saveReport.isEmpty())
        text += separator + saveReport;
    m_counts->setText(text);
    // Whole there, however little room the status bar gives it.
    m_counts->setToolTip(text);
}

void TFormMainWindows::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TFormMainWindows::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    event->acceptProposedAction();
    // Answered once the drop is over: a message box here would hold the program the file came
    // from until it is closed.
    QMetaObject::invokeMethod(
        this, [this, urls] { guarded([this, &urls] { openDropped(urls); }); },
        Qt::QueuedConnection);
}

void TFormMainWindows::openDropped(const QList<QUrl>& urls) {
    if (urls.size() != 1) {
        dialogs.warning(QStringLiteral("Déposez un seul fichier de capture à la fois."));
        return;
    }
    if (!urls.first().isLocalFile()) {
        dialogs.warning(QStringLiteral("Seul un fichier de cet ordinateur peut être ouvert :\n%1")
                            .arg(urls.first().toDisplayString()));
        return;
    }
    const QString path = urls.first().toLocalFile();
    if (QFileInfo(path).isDir()) {
        dialogs.warning(
            QStringLiteral("%1 est un dossier : déposez un fichier de capture.").arg(path));
        return;
    }
    loadCapture(path);
}

void TFormMainWindows::MenuChargerClick() {
    guarded([this] {
        const QString path = dialogs.openFile(QString(), dialogFolder(), captureFileFilter);
        if (!path.isEmpty())
            loadCapture(path);
    });
}

void TFormMainWindows::loadCapture(const QString& path) {
    guarded([this, &path] {
        if (!mayLeaveCapture())
            return;
        m_loadingPath = path;
        m_loader->start(toFileName(path), dissectorDirectory + std::string(tsharkFileName));
        // After the start, which tells that the load it stops was stopped: the news of an
        // earlier load would stay beside this one's progress.
        statusBar()->clearMessage();
        // Until the capture is indexed the window shows none.
        m_captionPath.clear();
        updateCaption();
    });
}

bool TFormMainWindows::mayLeaveCapture() {
    if (!m_document->isModified())
        return true;
    const QString text =
        QStringLiteral("Les suppressions et les renommages faits dans %1 ne sont pas "
                       "enregistrés.\nVoulez-vous les enregistrer ?")
            .arg(QFileInfo(fromFileName(currentCapture()->fileName())).fileName());
    switch (dialogs.unsaved(text)) {
    case TUnsavedAnswer::save: {
        const QString path = captureSavePath(dialogs.saveFile(dialogFolder(), captureSaveFilter));
        return !path.isEmpty() && saveCapture(path);
    }
    case TUnsavedAnswer::discard:
        return true;
    case TUnsavedAnswer::cancel:
        break;
    }
    return false;
}

void TFormMainWindows::closeEvent(QCloseEvent* event) {
    bool leaving = false;
    guarded([this, &leaving] { leaving = mayLeaveCapture(); });
    if (leaving)
        QMainWindow::closeEvent(event);
    else
        event->ignore();
}

void TFormMainWindows::updateCaption() {
    QString caption = windowCaption;
    if (!m_captionPath.isEmpty()) {
        caption += QStringLiteral(" : ") + m_captionPath;
        if (m_document->isModified())
            caption += QLatin1Char('*');
    }
    setWindowTitle(caption);
}

void TFormMainWindows::updateHistoryActions() {
    const QUndoStack& history = m_document->history();
    const auto naming = [](const QString& command, const QString& step) {
        return step.isEmpty() ? command : command + QLatin1Char(' ') + step;
    };
    ui->MenuAnnuler->setText(naming(QStringLiteral("Annuler"), history.undoText()));
    ui->MenuAnnuler->setEnabled(history.canUndo());
    ui->MenuRetablir->setText(naming(QStringLiteral("Rétablir"), history.redoText()));
    ui->MenuRetablir->setEnabled(history.canRedo());
}

void TFormMainWindows::MenuAnnulerClick() {
    guarded([this] { m_document->undo(); });
}

void TFormMainWindows::MenuRetablirClick() {
    guarded([this] {
        // Redoing a removal changes the frame list, to which summaries are paired by place.
        if (summariesArriving())
            return;
        m_document->redo();
    });
}

void TFormMainWindows::cancelLoad() {
    m_loader->cancel();
}

void TFormMainWindows::reportLoadProblem(const QString& path) {
    const cCapture* const capture = m_document->capture();
    if (capture == nullptr)
        return;
    if (!capture->loadError().empty()) {
        dialogs.error(QStringLiteral("La capture %1 ne peut pas être lue :\n%2")
                          .arg(path, fromFileName(capture->loadError())));
    } else if (!capture->readError().empty()) {
        // The frames read before the damage, or before what libpcap cannot read, are shown.
        const QString what =
            capture->mixedInterfaces()
                ? QStringLiteral("La capture %1 mêle, après %2, des interfaces de "
                                 "types de lien ou de longueurs de capture différents, que "
                                 "libpcap ne sait pas lire :\n%3\n")
                : QStringLiteral("La capture %1 est endommagée après %2 :\n%3\n");
        dialogs.warning(
            (what + QStringLiteral("Seules les trames lues avant l'erreur sont montrées."))
                .arg(path,
                     counted(capture->packetsRead(), QStringLiteral("paquet"),
                             QStringLiteral("paquets")),
                     fromFileName(capture->readError())));
    }
}

bool TFormMainWindows::isLoading() const {
    return m_loader->isLoading();
}

bool TFormMainWindows::summariesArriving() const {
    return m_loader->summariesArriving();
}

void TFormMainWindows::showCapture(std::unique_ptr<cCapture> loaded) {
    m_loader->cancel();
    m_document->replace(std::move(loaded));
}

void TFormMainWindows::documentAboutToChange(const TDocumentChange& change) {
    switch (change.kind) {
    case TDocumentChange::Kind::replaced:
        // The grid's list refers to frames of the capture about to go.
        m_frameGrid->clear();
        // An edit still open belongs to that capture; forgotten first, its hiding renames
        // nothing.
        editedHost.reset();
        ui->EditHost->hide();
        circleDrawing->captureAboutToChange();
        treeModel->detach();
        break;
    case TDocumentChange::Kind::hostsRemoved:
    case TDocumentChange::Kind::hostsRestored:
        // The graph hosts go with their hosts (hostLeaving), and come back after them.
        circleDrawing->captureAboutToChange();
        m_frameGrid->clear();
        treeModel->detach();
        break;
    case TDocumentChange::Kind::hostRenamed:
        circleDrawing->captureAboutToChange();
        treeModel->detach();
        break;
    case TDocumentChange::Kind::summaries:
        // Nothing is freed or added: the views read the new texts when they draw.
        break;
    case TDocumentChange::Kind::sessions:
        // The tree shows sessions, the circle's tooltips the frames they count.
        circleDrawing->captureAboutToChange();
        treeModel->detach();
        break;
    }
}

void TFormMainWindows::documentChanged(const TDocumentChange& change) {
    const cCapture* const capture = m_document->capture();
    switch (change.kind) {
    case TDocumentChange::Kind::replaced:
        circleDrawing->setCapture(capture);
        buildListBox();
        treeModel->attach(capture ? &capture->connexions() : nullptr);
        circleDrawing->paint();
        break;
    case TDocumentChange::Kind::hostsRemoved:
    case TDocumentChange::Kind::hostsRestored: {
        if (change.kind == TDocumentChange::Kind::hostsRestored && capture != nullptr)
            for (const ipv4 address : change.hosts)
                if (const cHost* const host = capture->hosts().lookup(address))
                    circleDrawing->restoreHost(*host);
        circleDrawing->captureChanged();
        buildListBox();
        treeModel->attach(capture ? &capture->connexions() : nullptr);
        circleDrawing->repaint();
        // The grid shows the frames of the host still selected, from the first, as a click on
        // it would; none when the selection went with the removal.
        updateStrGridCircle(circleDrawing->selectedModelHost());
        ui->StrGridCircle->scrollToTop();
        break;
    }
    case TDocumentChange::Kind::hostRenamed:
        circleDrawing->captureChanged();
        buildListBox();
        treeModel->attach(capture ? &capture->connexions() : nullptr);
        // The labels show names.
        circleDrawing->repaint();
        break;
    case TDocumentChange::Kind::sessions:
        circleDrawing->captureChanged();
        treeModel->attach(capture ? &capture->connexions() : nullptr);
        break;
    case TDocumentChange::Kind::summaries:
        m_frameGrid->summariesChanged();
        // Frame texts are made when the tree draws them: a repaint shows the new ones, where a
        // signal per frame node would cost more than the change.
        ui->TreeCapture->viewport()->update();
        break;
    }
}

void TFormMainWindows::MenuSauverClick() {
    guarded([this] {
        if (!currentCapture())
            return;
        const QString path = captureSavePath(dialogs.saveFile(dialogFolder(), captureSaveFilter));
        if (!path.isEmpty())
            saveCapture(path);
    });
}

bool TFormMainWindows::saveCapture(const QString& path) {
    if (!currentCapture())
        return false;
    bool done = false;
    guarded([this, &path, &done] {
        const cSaveResult saved = m_document->saveAs(toFileName(path));
        if (!saved) {
            // The caption keeps naming the file the capture stands for.
            dialogs.error(QStringLiteral("La capture n'a pas pu être enregistrée dans %1 :\n%2")
                              .arg(path, fromFileName(saved.error)));
            return;
        }
        done = true;
        m_captionPath = path;
        updateCaption();
        const cCapture& capture = *currentCapture();
        // Beside the counts until the capture next changes.
        showCounts(QString::fromStdString(saveReport(saved.framesSaved, capture.leftOut())));
        if (!saved.warning.empty())
            dialogs.warning(fromFileName(saved.warning));
        showRemnants(findRemnants(capture, capture.removedHosts()), path);
    });
    return done;
}

void TFormMainWindows::showRemnants(const cRemnantReport& report, const QString& savedPath) {
    if (!report.found())
        return;
    auto* const dialog = new TRemnantsDialog(report, savedPath, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Its frame numbers belong to this capture.
    connect(m_document.get(), &TCaptureDocument::aboutToChange, dialog,
            [dialog](const TDocumentChange& change) {
                if (change.kind == TDocumentChange::Kind::replaced)
                    dialog->close();
            });
    connect(dialog, &TRemnantsDialog::frameChosen, this, [this](std::int32_t number) {
        const cCapture* const capture = currentCapture();
        if (capture == nullptr)
            return;
        const cFramesList& frames = capture->frames();
        const std::size_t index = frames.firstFrom(number);
        if (index < frames.count() && frames.get(index)->number == number) {
            m_frameGrid->setFrames({frames.get(index)});
            ui->StrGridCircle->scrollToTop();
        }
    });
    dialog->show();
}

void TFormMainWindows::MenuExporterClick() {
    guarded([this] {
        QString path = dialogs.saveFile(dialogFolder(),
                                        QStringLiteral("Image PNG (*.png);;Image SVG (*.svg)"));
        if (path.isEmpty())
            return;
        if (!path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive) &&
            !path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive))
            path += QStringLiteral(".png");
        QString error;
        if (!circleDrawing->writePicture(fileNameBytes(path), error))
            dialogs.error(QStringLiteral("L'image n'a pas pu être écrite dans %1 : %2")
                              .arg(QDir::toNativeSeparators(path), error));
    });
}

void TFormMainWindows::MenuQuitterClick() {
    close();
}

void TFormMainWindows::MainPageControlResize() {
    QTabWidget* const page = ui->MainPageControl;
    // The toolkit may report a size before the control exists.
    if (circleDrawing == nullptr)
        return;
    circleDrawing->setGeometry(circleDrawing->x(), 10,
                               page->width() - ui->HostsListBox->width() - 10, page->height() - 20);
    circleDrawing->placeAllFromAngles();
    circleDrawing->repaint();
}

void TFormMainWindows::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    if (key == Qt::Key_F2 && modifiers == Qt::NoModifier)
        EditHostOpen();
    HostsListBoxKeyDown(key, modifiers);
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
    QListWidget* const list = ui->HostsListBox;
    // Marked from code: none of the list's click handling may run.
    const QSignalBlocker blocker(list);
    const cHost* const selected = circleDrawing->selectedModelHost();
    QListWidgetItem* const item = selected != nullptr ? itemOfHost(selected->address()) : nullptr;
    if (item == nullptr) {
        list->clearSelection();
        return;
    }
    list->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
    list->scrollToItem(item);
}

void TFormMainWindows::resetStrGridCircle() {
    m_frameGrid->clear();
}

void TFormMainWindows::buildListBox() {
    QListWidget* const list = ui->HostsListBox;
    // Filled from code: none of the list's click handling may run.
    const QSignalBlocker blocker(list);
    list->clear();
    hostRows.clear();
    rowHosts.clear();
    const cCapture* const capture = currentCapture();
    if (!capture)
        return;
    hostRows.reserve(static_cast<qsizetype>(capture->hosts().count()));
    rowHosts.reserve(capture->hosts().count());
    QStringList names;
    names.reserve(static_cast<qsizetype>(capture->hosts().count()));
    for (std::size_t index = 0; index < capture->hosts().count(); ++index) {
        const cHost& host = *capture->hosts().get(index);
        if (!hostFilter.matches(host.address(), host.name()))
            continue;
        hostRows.insert(host.address(), static_cast<int>(rowHosts.size()));
        rowHosts.push_back(host.address());
        names.push_back(gridText(host.name()));
    }
    // The items go in all at once and share one size, which the list takes from its last item:
    // a list lays out a hundred thousand items one by one, each at its own size, in seconds.
    // The last is made as wide as the widest name, so that none is cut.
    if (names.size() > 1) {
        const QString last = names.takeLast();
        list->addItems(names);
        const QSize natural = list->sizeHintForIndex(list->model()->index(0, 0));
        const QFontMetrics metrics(list->font());
        const int margins = natural.width() - metrics.horizontalAdvance(names.front());
        names.push_back(last);
        auto* const item = new QListWidgetItem(last);
        item->setSizeHint(QSize(widestText(metrics, names) + margins, natural.height()));
        list->addItem(item);
    } else {
        list->addItems(names);
    }
    markSelectedHost();
}

std::optional<ipv4> TFormMainWindows::hostOfItem(const QListWidgetItem* item) const {
    if (item == nullptr || item->listWidget() != ui->HostsListBox)
        return std::nullopt;
    const int row = ui->HostsListBox->row(item);
    if (row < 0 || static_cast<std::size_t>(row) >= rowHosts.size())
        return std::nullopt;
    return rowHosts[static_cast<std::size_t>(row)];
}

QListWidgetItem* TFormMainWindows::itemOfHost(ipv4 address) const {
    const auto row = hostRows.constFind(address);
    return row != hostRows.constEnd() ? ui->HostsListBox->item(*row) : nullptr;
}

void TFormMainWindows::FilterHostsChange() {
    const QByteArray text = ui->FilterHosts->text().toUtf8();
    hostFilter = cHostFilter(std::string_view(text.constData(), std::size_t(text.size())));
    // The selected host keeps its mark when the filter keeps it.
    buildListBox();
    circleDrawing->setHostFilter(hostFilter);
}

void TFormMainWindows::fillTabs() {
    QWidget* const treePage = ui->TreeCapture->parentWidget();
    ui->TreeCapture->setGeometry(4, 2, std::max(0, treePage->width() - 8),
                                 std::max(0, treePage->height() - 4));
    QWidget* const circlePage = ui->HostsListBox->parentWidget();
    QListWidget* const list = ui->HostsListBox;
    list->setGeometry(list->x(), list->y(), list->width(),
                      std::max(0, circlePage->height() - list->y() - 8));
}

void TFormMainWindows::HostsListBoxClick() {
    const Qt::KeyboardModifiers modifiers = std::exchange(hostsListClickModifiers, {});
    const cCapture* const capture = currentCapture();
    if (!capture)
        return;
    QListWidget* const list = ui->HostsListBox;
    const QList<QListWidgetItem*> selected = list->selectedItems();
    // In a group, the item last clicked or moved to stands for it.
    QListWidgetItem* item = list->currentItem();
    if (item == nullptr || !item->isSelected())
        item = selected.isEmpty() ? nullptr : selected.first();
    if (item == nullptr) {
        // The last host was taken out of the group: none is selected any more.
        circleDrawing->clearHostSelection();
        selectedHostAddress.reset();
        resetStrGridCircle();
        circleDrawing->repaint();
        return;
    }
    const std::optional<ipv4> shown = hostOfItem(item);
    if (!shown)
        return;
    const ipv4 address = *shown;
    const cHost* const host = capture->hosts().lookup(address);
    if (host == nullptr)
        return;

    if (selected.size() == 1 && (modifiers & (Qt::ControlModifier | Qt::ShiftModifier)) == 0 &&
        circleDrawing->selectedModelHost() == host && selectedHostAddress == address) {
        openHostEditor(*item);
        return;
    }

    circleDrawing->selectHost(host);
    selectedHostAddress = address;
    updateStrGridCircle(host);
    ui->StrGridCircle->scrollToTop();
    circleDrawing->repaint();
}

void TFormMainWindows::openHostEditor(QListWidgetItem& item) {
    const cCapture* const capture = currentCapture();
    const std::optional<ipv4> address = hostOfItem(&item);
    const cHost* const host =
        capture != nullptr && address ? capture->hosts().lookup(*address) : nullptr;
    if (host == nullptr)
        return;
    QListWidget* const list = ui->HostsListBox;
    list->scrollToItem(&item);
    QLineEdit* const edit = ui->EditHost;
    const QRect itemRect = list->visualItemRect(&item);
    edit->setGeometry(list->x() + 2, list->y() + itemRect.top(), itemRect.width(), 18);
    edit->setText(gridText(host->name()));
    editedHost = address;
    edit->raise();
    edit->show();
    edit->setFocus();
}

void TFormMainWindows::EditHostOpen() {
    const cHost* const selected = circleDrawing->selectedModelHost();
    if (selected == nullptr || ui->EditHost->isVisible())
        return;
    if (QListWidgetItem* const item = itemOfHost(selected->address()))
        openHostEditor(*item);
}

void TFormMainWindows::EditHostEditingDone() {
    QLineEdit* const edit = ui->EditHost;
    // Forgotten first: a second report of the same edit then only hides the editor.
    const std::optional<ipv4> edited = std::exchange(editedHost, std::nullopt);
    const QByteArray name = edit->text().toUtf8();
    // The host may have been deleted while the editor was open.
    if (edited && m_document->renameHost(
                      *edited, std::string_view(name.constData(), std::size_t(name.size()))))
        selectedHostAddress.reset();
    edit->hide();
}

void TFormMainWindows::EditHostCancel() {
    // Forgotten before the editor loses the focus, so that its end renames nothing.
    editedHost.reset();
    if (ui->EditHost->hasFocus())
        ui->HostsListBox->setFocus();
    ui->EditHost->hide();
}

std::vector<ipv4> TFormMainWindows::hostsToDelete() const {
    QModelIndexList rows = ui->HostsListBox->selectionModel()->selectedRows();
    std::vector<ipv4> addresses;
    if (rows.isEmpty()) {
        // The filter may hide the circle's selected host.
        if (const cHost* const selected = circleDrawing->selectedModelHost())
            addresses.push_back(selected->address());
        return addresses;
    }
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    addresses.reserve(static_cast<std::size_t>(rows.size()));
    for (const QModelIndex& row : rows)
        addresses.push_back(rowHosts.at(static_cast<std::size_t>(row.row())));
    return addresses;
}

void TFormMainWindows::deleteHost() {
    if (!currentCapture())
        return;
    const std::vector<ipv4> addresses = hostsToDelete();
    if (addresses.empty())
        return;
    // Summaries are paired with frames by their place in the frame list, which a deletion
    // changes.
    if (summariesArriving()) {
        statusBar()->showMessage(QStringLiteral("Suppression : attendez les résumés (Échap)."),
                                 5000);
        return;
    }
    // The graph hosts and the hosts are freed on the way: only the addresses are used.
    m_document->removeHosts(addresses);
}

void TFormMainWindows::HostsListBoxKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    // The keypad's Delete is the same key; any other modifier makes it another one.
    if (key == Qt::Key_Delete && (modifiers & ~Qt::KeypadModifier) == Qt::NoModifier)
        deleteHost();
}

void TFormMainWindows::buildTreeView() {
    const cCapture* const capture = currentCapture();
    treeModel->setConnexions(capture ? &capture->connexions() : nullptr);
}

void TFormMainWindows::TreeCaptureClick() {
    const QModelIndexList selected = ui->TreeCapture->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    // The model answers with the node's own connexion or session; frame nodes change nothing.
    // The grid keeps its place: only the list changes.
    const QModelIndex node = selected.first();
    if (const cSession* const session = treeModel->sessionOf(node)) {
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
    switch (event->type()) {
    case QEvent::Resize:
        if (watched == ui->TreeCapture->parentWidget() ||
            watched == ui->HostsListBox->parentWidget())
            fillTabs();
        if (watched == centralWidget())
            followParent(static_cast<QResizeEvent*>(event)->size());
        else if (watched == ui->MainPageControl)
            guarded([this] { MainPageControlResize(); });
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (watched == ui->HostsListBox->viewport()) {
            // Only the left button on an item picks a host; other presses would move the
            // list's selection (or clear it) behind the circle's back.
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton ||
                !ui->HostsListBox->indexAt(mouse->position().toPoint()).isValid())
                return true;
            hostsListPressed = true;
        }
        break;
    case QEvent::MouseButtonRelease:
        // The tree's click: whatever part of it was clicked, the selected node counts.
        if (watched == ui->TreeCapture->viewport() &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            guarded([this] { TreeCaptureClick(); });
        if (watched == ui->HostsListBox->viewport()) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton)
                return true;
            // One click, one run, on the item the press (or a drag) left selected. The second
            // click of a double click counts as a click of its own.
            if (std::exchange(hostsListPressed, false) &&
                ui->HostsListBox->indexAt(mouse->position().toPoint()).isValid()) {
                hostsListClickModifiers = mouse->modifiers();
                guarded([this] { HostsListBoxClick(); });
            }
        }
        break;
    case QEvent::KeyPress:
        if (isPreviewedKey(watched)) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (watched == ui->EditHost && key->key() == Qt::Key_Escape) {
                guarded([this] { EditHostCancel(); });
                return true;
            }
            if (key->key() == Qt::Key_Escape && isLoading()) {
                guarded([this] { cancelLoad(); });
                return true;
            }
            // In a text box, Delete edits the text and nothing else.
            if (key->key() == Qt::Key_Delete && qobject_cast<QLineEdit*>(watched) != nullptr)
                break;
            guarded([this, key] { FormKeyDown(key->key(), key->modifiers()); });
            // The list box's own key-down runs after the window's preview.
            if (watched == ui->HostsListBox)
                guarded([this, key] { HostsListBoxKeyDown(key->key(), key->modifiers()); });
        }
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TFormMainWindows::isPreviewedKey(QObject* receiver) const {
    // A key that no control takes is passed on to the parents, each time through the
    // application's filter again; only its first receiver counts.
    const auto* widget = qobject_cast<const QWidget*>(receiver);
    if (widget == nullptr || widget->window() != this)
        return false;
    const QWidget* focused = QApplication::focusWidget();
    if (focused != nullptr && focused->window() == this)
        return widget == focused;
    return widget == this;
}

void TFormMainWindows::anchor(QWidget* widget, Qt::Edges edges) {
    anchors.push_back({widget, edges, widget->geometry(), formClientSize});
}

void TFormMainWindows::rebaseAnchor(QWidget* widget) {
    for (TAnchor& anchored : anchors)
        if (anchored.widget == widget) {
            anchored.bounds = widget->geometry();
            anchored.parentSize = centralWidget()->size();
        }
}

void TFormMainWindows::followParent(QSize parentSize) {
    for (TAnchor& anchored : anchors) {
        const int dx = parentSize.width() - anchored.parentSize.width();
        const int dy = parentSize.height() - anchored.parentSize.height();
        QRect bounds = anchored.bounds;
        if (anchored.edges & Qt::RightEdge) {
            if (anchored.edges & Qt::LeftEdge)
                bounds.setWidth(bounds.width() + dx);
            else
                bounds.moveLeft(bounds.left() + dx);
        }
        if (anchored.edges & Qt::BottomEdge) {
            if (anchored.edges & Qt::TopEdge)
                bounds.setHeight(bounds.height() + dy);
            else
                bounds.moveTop(bounds.top() + dy);
        }
        anchored.bounds = bounds;
        anchored.parentSize = parentSize;
        // May run MainPageControlResize, which moves and rebases the grid and the scroll bar,
        // whatever their turn in this loop.
        anchored.widget->setGeometry(bounds);
    }
}

void TFormMainWindows::guarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& failure) {
        dialogs.error(QString::fromStdString(failure.what()));
    } catch (...) {
        dialogs.error(QStringLiteral("Erreur inconnue"));
    }
}

} // namespace vastrel
