#include "app/uMainWindows.h"

#include "app/uCaptureCounts.h"
#include "app/uCaptureDocument.h"
#include "app/uCaptureLoader.h"
#include "app/uCaptureTreeModel.h"
#include "app/uFileNames.h"
#include "app/uFrameGridModel.h"
#include "app/uFrameGridView.h"
#include "app/uHostGroupingMenu.h"
#include "app/uHostListModel.h"
#include "app/uHostListWidth.h"
#include "app/uLoadReport.h"
#include "app/uLoadStatus.h"
#include "app/uPseudonymiseAction.h"
#include "app/uRemnantsDialog.h"
#include "capture/uCapture.h"
#include "capture/uRemnants.h"
#include "circle/UCircleDrawing.h"
#include "ui_uMainWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QSaveFile>
#include <QScreen>
#include <QStatusBar>
#include <QUndoStack>
#include <algorithm>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>

namespace vastrel {

namespace {

// The sizes the form gives the page control and the grid, and the host list and the circle.
constexpr int pagesHeight = 424;
constexpr int gridHeight = 145;
constexpr int hostsWidth = 100;
constexpr int circleWidth = 669;

// Paths reach the capture library as the file system spells them.
std::string toFileName(const QString& path) {
    return fileNameBytes(path);
}

QString fromFileName(const std::string& name) {
    return fileNameText(name);
}

} // namespace

TFormMainWindows::TFormMainWindows(QWidget* parent)
    : QMainWindow(parent), dialogs(TDialogs::interactive(this)),
      ui(std::make_unique<Ui::TFormMainWindows>()),
      m_document(std::make_unique<TCaptureDocument>()),
      m_loader(std::make_unique<TCaptureLoader>(*m_document)) {
    ui->setupUi(this);
    move(388, 95);

    // Qt's parent is also the owner: the splitter frees the control with itself.
    circleDrawing = new TCircleDrawingControl(ui->CircleSplitter);
    ui->CircleSplitter->addWidget(circleDrawing);
    ui->CircleSplitter->setStretchFactor(1, 1);
    ui->CircleSplitter->setSizes({hostsWidth, circleWidth});
    // Addresses fit the list once the window grows.
    new THostListWidth(*ui->CircleSplitter, *ui->HostsListBox, hostsWidth, circleWidth);
    ui->WindowSplitter->setStretchFactor(0, 1);
    ui->WindowSplitter->setSizes({pagesHeight, gridHeight});
    circleDrawing->onHostSelected = [this](const cHost* host) {
        guarded([this, host] { updateFromCircle(host); });
    };
    circleDrawing->onMarksChanged = [this] { guarded([this] { marksChangedInCircle(); }); };
    circleDrawing->onConnexionSelected = [this](const cConnexion* connexion) {
        guarded([this, connexion] { showConnexion(connexion); });
    };
    // The hosts keep their angles on the ellipse the new size gives.
    circleDrawing->installEventFilter(this);
    // A stop of the Tab order between the list and the pages' tabs.
    circleDrawing->setFocusPolicy(Qt::StrongFocus);

    m_frameGrid = new TFrameGridModel(this);
    m_frameGrid->setShownAddresses(&m_document->shownAddresses());
    ui->StrGridCircle->setModel(m_frameGrid);
    connect(ui->StrGridCircle, &TFrameGridView::deleteRequested, this,
            [this] { guarded([this] { deleteSelectedFrames(); }); });

    m_hosts = new THostListModel(this);
    ui->HostsListBox->setModel(m_hosts);
    // A click on a host, or a keyboard move of the selection, selects it everywhere.
    connect(ui->HostsListBox->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] {
                if (!m_markingHosts)
                    guarded([this] { HostsListBoxClick(); });
            });
    connect(m_hosts, &THostListModel::renameRequested, this,
            [this](ipv4 address, const QByteArray& name) {
                guarded([this, address, &name] {
                    m_document->renameHost(
                        address, std::string_view(name.constData(), std::size_t(name.size())));
                });
            });
    // The file commands' keys reach them from the filter box too (it would take Ctrl+E).
    ui->FilterHosts->installEventFilter(this);
    connect(ui->FilterHosts, &QLineEdit::textChanged, this,
            [this] { guarded([this] { FilterHostsChange(); }); });
    addHostGroupingMenu(*ui->FilterHosts, [this](int prefix) {
        guarded([this, prefix] {
            circleDrawing->setGrouping(prefix);
            circleDrawing->update();
            markSelectedHost();
        });
    });

    // Texts made on demand: a capture of a million frames costs no node objects.
    treeModel = new TCaptureTreeModel(this);
    treeModel->setShownAddresses(&m_document->shownAddresses());
    ui->TreeCapture->setModel(treeModel);
    // A node reached with the keyboard fills the grid as a click does; a click anywhere in the
    // tree works on the selected node.
    connect(ui->TreeCapture->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { guarded([this] { TreeCaptureClick(); }); });
    ui->TreeCapture->viewport()->installEventFilter(this);

    connect(m_document.get(), &TCaptureDocument::aboutToChange, this,
            &TFormMainWindows::documentAboutToChange);
    connect(m_document.get(), &TCaptureDocument::changed, this, &TFormMainWindows::documentChanged);
    // A graph host's trace line comes right before its host's own.
    connect(m_document.get(), &TCaptureDocument::hostLeaving, this,
            [this](ipv4 address) { circleDrawing->removeHost(address); });

    m_selectionCount = new QLabel(this);
    m_selectionCount->setObjectName(QStringLiteral("SelectionCount"));
    statusBar()->addPermanentWidget(m_selectionCount);
    m_counts = new TElidedLabel(this);
    m_counts->setObjectName(QStringLiteral("CaptureCounts"));
    statusBar()->addPermanentWidget(m_counts);
    m_loadStatus = new TLoadStatus(this);
    statusBar()->addPermanentWidget(m_loadStatus);
    // A message (why a key did nothing, what was written) takes the counts' room while it
    // shows: beside them it would be squeezed out of sight.
    connect(statusBar(), &QStatusBar::messageChanged, m_counts,
            [this](const QString& message) { m_counts->setVisible(message.isEmpty()); });
    // Its height never changes, whatever it shows. It comes below the form's client area, which
    // keeps its size.
    statusBar()->setFixedHeight(
        std::max(statusBar()->sizeHint().height(), m_loadStatus->sizeHint().height() + 2));
    resize(width(), height() + statusBar()->height());

    setUpActions();
    setUpLoader();
    updateCaption();
    // A capture file dropped anywhere on the window opens as one chosen from the menu.
    setAcceptDrops(true);
}

TFormMainWindows::~TFormMainWindows() {
    // An editor that has the focus reports an ended edit while the children are destroyed,
    // after this window is gone.
    disconnect(m_hosts, nullptr, this, nullptr);
    disconnect(ui->HostsListBox->selectionModel(), nullptr, this, nullptr);
    disconnect(ui->TreeCapture->selectionModel(), nullptr, this, nullptr);
    // Its workers end, and their dissectors with them, before anything else goes.
    m_loader.reset();
    // The views let go of the capture while they are all still there.
    m_document->replace(nullptr);
    disconnect(m_document.get(), nullptr, this, nullptr);
}

void TFormMainWindows::setUpActions() {
    // The platform's keys, and the usual one wherever the platform has none or lacks it.
    const auto keys = [](QKeySequence::StandardKey standard, QKeyCombination usual) {
        QList<QKeySequence> bindings = QKeySequence::keyBindings(standard);
        if (!bindings.contains(QKeySequence(usual)))
            bindings.append(QKeySequence(usual));
        return bindings;
    };
    ui->MenuCharger->setShortcuts(keys(QKeySequence::Open, Qt::CTRL | Qt::Key_O));
    ui->MenuSauver->setShortcuts(keys(QKeySequence::Save, Qt::CTRL | Qt::Key_S));
    ui->MenuQuitter->setShortcuts(keys(QKeySequence::Quit, Qt::CTRL | Qt::Key_Q));
    ui->MenuAnnuler->setShortcuts(keys(QKeySequence::Undo, Qt::CTRL | Qt::Key_Z));
    ui->MenuRetablir->setShortcuts(keys(QKeySequence::Redo, Qt::CTRL | Qt::Key_Y));
    // Delete and Escape act from any control of the window; a text box that takes them (the
    // filter box, the name editor) keeps them.
    ui->DeleteHosts->setShortcuts({QKeySequence(Qt::Key_Delete)});
    ui->StopLoad->setShortcuts(QKeySequence::Cancel);
    // F10, and Alt pressed alone (keyReleaseEvent), open the menus as on other desktops.
    auto* const openMenus = new QAction(this);
    openMenus->setObjectName(QStringLiteral("OpenMenus"));
    openMenus->setShortcut(Qt::Key_F10);
    connect(openMenus, &QAction::triggered, this, [this] { openMenuBar(); });
    addActions({ui->DeleteHosts, ui->StopLoad, openMenus});

    connect(ui->MenuCharger, &QAction::triggered, this, [this] { MenuChargerClick(); });
    connect(ui->MenuSauver, &QAction::triggered, this, [this] { MenuSauverClick(); });
    connect(ui->MenuExporter, &QAction::triggered, this, [this] { MenuExporterClick(); });
    connect(ui->MenuExporterSuppressions, &QAction::triggered, this,
            [this] { MenuExporterSuppressionsClick(); });
    connect(ui->MenuQuitter, &QAction::triggered, this, [this] { MenuQuitterClick(); });
    connect(ui->MenuAnnuler, &QAction::triggered, this, [this] { MenuAnnulerClick(); });
    connect(ui->MenuRetablir, &QAction::triggered, this, [this] { MenuRetablirClick(); });
    connect(ui->DeleteHosts, &QAction::triggered, this,
            [this] { guarded([this] { deleteHost(); }); });
    connect(ui->StopLoad, &QAction::triggered, this, [this] { cancelLoad(); });
    (new TPseudonymiseAction(*m_document, dialogs, this))
        ->attach(
            ui->MenuPseudonymiser, ui->MenuPseudonymiserTous, ui->DeleteHosts,
            [this] { return hostsToDelete(); }, [this] { return dialogFolder(); });

    const QUndoStack* const history = &m_document->history();
    connect(history, &QUndoStack::indexChanged, this, [this] { updateActions(); });
    connect(m_document.get(), &TCaptureDocument::modifiedChanged, this,
            [this] { updateCaption(); });
    connect(ui->HostsListBox->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateActions(); });
    updateActions();
}

void TFormMainWindows::setUpLoader() {
    connect(m_loader.get(), &TCaptureLoader::stageStarted, m_loadStatus, &TLoadStatus::showStage);
    connect(m_loader.get(), &TCaptureLoader::progressed, m_loadStatus, &TLoadStatus::showProgress);
    connect(m_loader.get(), &TCaptureLoader::indexed, this, [this] {
        m_captionPath = m_loadingPath;
        updateCaption();
        reportLoadProblem(m_loadingPath);
    });
    connect(m_loader.get(), &TCaptureLoader::finished, this, [this] {
        m_loadStatus->showIdle();
        updateActions();
    });
    connect(m_loader.get(), &TCaptureLoader::unreadable, this, [this](const QString& reason) {
        m_loadStatus->showIdle();
        updateActions();
        // The capture shown stays, with its edits and the caption that names it.
        dialogs.error(unreadableText(m_loadingPath, reason));
    });
    connect(m_loader.get(), &TCaptureLoader::cancelled, this, [this] {
        m_loadStatus->showIdle();
        updateActions();
        // Stopped while its sessions were made, the load left no capture to name.
        if (m_document->capture() == nullptr) {
            m_captionPath.clear();
            updateCaption();
        }
        // Stopped while summaries arrived: the frames without one are blank in the grid and
        // the tree, and this says why.
        if (m_captionPath == m_loadingPath && currentCapture() != nullptr)
            statusBar()->showMessage(
                tr("Chargement arrêté : les résumés du dissecteur ont été interrompus."), 10000);
        else
            statusBar()->showMessage(tr("Chargement arrêté."), 5000);
    });
    connect(m_loader.get(), &TCaptureLoader::failed, this, [this](const QString& reason) {
        m_loadStatus->showIdle();
        updateActions();
        dialogs.error(reason);
    });
    connect(m_loadStatus, &TLoadStatus::cancelRequested, this, [this] { cancelLoad(); });
    // Every change but new summaries changes what there is to count.
    connect(m_document.get(), &TCaptureDocument::changed, this,
            [this](const TDocumentChange& change) {
                if (change.kind != TDocumentChange::Kind::summaries)
                    showCounts();
                updateActions();
            });
}

const cCapture* TFormMainWindows::currentCapture() const {
    return m_document->capture();
}

const cFrameRefs& TFormMainWindows::shownFrames() const {
    return m_frameGrid->frames();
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
    m_counts->setText(captureCounts(*capture, saveReport, false));
    // Whole there, however little room the status bar gives it.
    m_counts->setToolTip(captureCounts(*capture, saveReport));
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
        dialogs.warning(tr("Déposez un seul fichier de capture à la fois."));
        return;
    }
    if (!urls.first().isLocalFile()) {
        dialogs.warning(tr("Seul un fichier de cet ordinateur peut être ouvert :\n%1")
                            .arg(urls.first().toDisplayString()));
        return;
    }
    const QString path = urls.first().toLocalFile();
    if (QFileInfo(path).isDir()) {
        dialogs.warning(tr("%1 est un dossier : déposez un fichier de capture.").arg(path));
        return;
    }
    loadCapture(path);
}

void TFormMainWindows::fitToScreen() {
    const QRect room = screen()->availableGeometry();
    if (room.contains(geometry()))
        return;
    resize(size().boundedTo(room.size()).expandedTo(minimumSize()));
    QRect placed = geometry();
    placed.moveLeft(std::clamp(placed.left(), room.left(),
                               std::max(room.left(), room.right() - placed.width() + 1)));
    placed.moveTop(std::clamp(placed.top(), room.top(),
                              std::max(room.top(), room.bottom() - placed.height() + 1)));
    move(placed.topLeft());
}

void TFormMainWindows::MenuChargerClick() {
    guarded([this] {
        const QString path = dialogs.openFile(QString(), dialogFolder(), captureFileFilter());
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
        // The capture shown, and the caption naming it, stay until the new one is indexed.
        updateActions();
    });
}

bool TFormMainWindows::mayLeaveCapture() {
    if (!m_document->isModified())
        return true;
    const QString text =
        unsavedChangesText(QFileInfo(fromFileName(currentCapture()->fileName())).fileName(),
                           m_document->shownAddresses().any());
    switch (dialogs.unsaved(text)) {
    case TUnsavedAnswer::save: {
        const QString path = captureSavePath(
            dialogs.saveFile(tr("Sauvegarder"), dialogFolder(), captureSaveFilter()));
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
    if (m_captionPath.isEmpty()) {
        setWindowTitle(tr("Vastrel"));
        setWindowModified(false);
        return;
    }
    // A "[*]" of the file's own name is written twice to show as itself.
    QString path = m_captionPath;
    path.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    setWindowTitle(tr("Vastrel : %1[*]").arg(path));
    setWindowModified(m_document->isModified());
}

void TFormMainWindows::updateActions() {
    const QUndoStack& history = m_document->history();
    const auto naming = [](const QString& command, const QString& step) {
        return step.isEmpty() ? command : command + QLatin1Char(' ') + step;
    };
    ui->MenuAnnuler->setText(naming(tr("&Annuler"), history.undoText()));
    ui->MenuAnnuler->setEnabled(history.canUndo());
    ui->MenuRetablir->setText(naming(tr("&Rétablir"), history.redoText()));
    ui->MenuRetablir->setEnabled(history.canRedo());
    const cCapture* const capture = currentCapture();
    ui->MenuSauver->setEnabled(capture != nullptr);
    ui->MenuExporter->setEnabled(capture != nullptr);
    ui->MenuExporterSuppressions->setEnabled(capture != nullptr &&
                                             !capture->removedHosts().empty());
    // Delete takes the list's selection, else the circle's selected host.
    ui->DeleteHosts->setEnabled(currentCapture() != nullptr &&
                                (ui->HostsListBox->selectionModel()->hasSelection() ||
                                 circleDrawing->selectedModelHost() != nullptr));
    ui->StopLoad->setEnabled(isLoading());
}

void TFormMainWindows::MenuAnnulerClick() {
    guarded([this] { m_document->undo(); });
}

void TFormMainWindows::MenuRetablirClick() {
    guarded([this] { m_document->redo(); });
}

void TFormMainWindows::cancelLoad() {
    m_loader->cancel();
}

void TFormMainWindows::reportLoadProblem(const QString& path) {
    const cCapture* const capture = m_document->capture();
    if (capture == nullptr)
        return;
    const TLoadReport report = loadReport(*capture, path);
    if (report.kind == TLoadReport::Kind::error)
        dialogs.error(report.text);
    else if (report.kind == TLoadReport::Kind::warning)
        dialogs.warning(report.text);
}

// The loader goes first when the window closes, before the views let go of the capture.
bool TFormMainWindows::isLoading() const {
    return m_loader != nullptr && m_loader->isLoading();
}

void TFormMainWindows::showCapture(std::unique_ptr<cCapture> loaded) {
    m_loader->cancel();
    m_document->replace(std::move(loaded));
}

void TFormMainWindows::MenuSauverClick() {
    guarded([this] {
        if (!currentCapture())
            return;
        const QString path = captureSavePath(
            dialogs.saveFile(tr("Sauvegarder"), dialogFolder(), captureSaveFilter()));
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
            dialogs.error(tr("La capture n'a pas pu être enregistrée dans %1 :\n%2")
                              .arg(path, fromFileName(saved.error)));
            return;
        }
        done = true;
        m_captionPath = path;
        updateCaption();
        const cCapture& capture = *currentCapture();
        // Beside the counts until the capture next changes.
        showCounts(saveReportText(saved.framesSaved, capture.leftOut()));
        if (!saved.warning.empty())
            dialogs.warning(fromFileName(saved.warning));
        showRemnants(m_document->remnants(), path);
    });
    return done;
}

void TFormMainWindows::MenuExporterClick() {
    guarded([this] {
        QString path = dialogs.saveFile(tr("Exporter l'image"), dialogFolder(),
                                        tr("Image PNG (*.png);;Image SVG (*.svg)"));
        if (path.isEmpty())
            return;
        if (!path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive) &&
            !path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive))
            path += QStringLiteral(".png");
        QString error;
        if (!circleDrawing->writePicture(fileNameBytes(path), error)) {
            dialogs.error(tr("L'image n'a pas pu être écrite dans %1 : %2")
                              .arg(QDir::toNativeSeparators(path), error));
            return;
        }
        statusBar()->showMessage(tr("Image écrite dans %1").arg(QDir::toNativeSeparators(path)),
                                 10000);
    });
}

void TFormMainWindows::MenuExporterSuppressionsClick() {
    guarded([this] {
        const cCapture* const capture = currentCapture();
        if (capture == nullptr)
            return;
        QString path = dialogs.saveFile(tr("Exporter les suppressions"), dialogFolder(),
                                        tr("Liste d'adresses (*.txt)"));
        if (path.isEmpty())
            return;
        if (QFileInfo(path).suffix().isEmpty())
            path += QStringLiteral(".txt");
        // Comments and addresses as --remove-from reads them; the capture's name as the file
        // system spells it.
        QByteArray list = "# " + tr("Hôtes supprimés de").toUtf8() + ' ' +
                          QByteArray::fromStdString(capture->fileName()) + '\n';
        for (const cRemovedHost& host : capture->removedHosts())
            list += QByteArray::fromStdString(addressToText(host.address)) + '\n';
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(list) != list.size() || !file.commit()) {
            dialogs.error(tr("La liste n'a pas pu être écrite dans %1 : %2")
                              .arg(QDir::toNativeSeparators(path), file.errorString()));
            return;
        }
        statusBar()->showMessage(
            tr("Suppressions exportées dans %1").arg(QDir::toNativeSeparators(path)), 10000);
    });
}

void TFormMainWindows::openMenuBar() {
    menuBar()->setActiveAction(ui->MenuFichier->menuAction());
}

void TFormMainWindows::keyPressEvent(QKeyEvent* event) {
    m_altAlone = event->key() == Qt::Key_Alt && event->modifiers() == Qt::AltModifier;
    QMainWindow::keyPressEvent(event);
}

void TFormMainWindows::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Alt && std::exchange(m_altAlone, false) &&
        QApplication::activePopupWidget() == nullptr)
        openMenuBar();
    QMainWindow::keyReleaseEvent(event);
}

void TFormMainWindows::MenuQuitterClick() {
    close();
}

void TFormMainWindows::guarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& failure) {
        dialogs.error(QString::fromStdString(failure.what()));
    } catch (...) {
        dialogs.error(tr("Erreur inconnue"));
    }
}

} // namespace vastrel
