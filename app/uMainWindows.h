#pragma once

#include "app/uDialogs.h"
#include "capture/uCapture.h"
#include "model/uFrames.h"
#include "model/uHostFilter.h"

#include <QList>
#include <QMainWindow>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QDragEnterEvent;
class QDropEvent;
class QItemSelection;
class QKeyEvent;
class QLabel;

namespace Ui {
class TFormMainWindows;
}

namespace vastrel {

class cCapture;
class cConnexion;
class cHost;
class TCaptureDocument;
class TCaptureLoader;
class TCaptureTreeModel;
class TCircleDrawingControl;
class TFrameGridModel;
class THostListModel;
class TLoadStatus;
struct TDocumentChange;
struct cRemnantReport;

// The main window: the ellipse of hosts with their list, the capture tree and the frame grid.
// The capture belongs to the window's document; the views follow the document's announcements,
// letting go of the capture before it changes and reading it again afterwards. Captures load in
// the background (TCaptureLoader): the status bar follows the load and offers to stop it, the
// views show the capture once it is indexed and its summaries as they arrive. How the views
// follow the document and one another's selection is in uWindowViews.cpp.
class TFormMainWindows : public QMainWindow {
    Q_OBJECT

public:
    explicit TFormMainWindows(QWidget* parent = nullptr);
    ~TFormMainWindows() override;

    TDialogs dialogs;
    // Where the dissector is, ending with a separator; settled at start-up.
    std::string dissectorDirectory{defaultTsharkDirectory};

    // The work behind the menu commands, apart from their dialogs. Neither lets an exception
    // out. A load returns at once and goes on in the background, stopping the one running; a
    // failure is reported when it comes. Unsaved changes of the capture shown are asked about
    // first (mayLeaveCapture).
    void loadCapture(const QString& path);
    // Keeps the form's geometry where the screen holds it; on a smaller screen (or at a larger
    // scale factor) the window shrinks, down to its minimum, and moves to fit the room there.
    void fitToScreen();
    // Stops the running load (the "Annuler" button and Escape); see TCaptureLoader::cancel.
    void cancelLoad();
    bool isLoading() const;
    // Saves, then checks the saved records for the removed hosts and shows what remains;
    // false when nothing was saved.
    bool saveCapture(const QString& path);
    // True when the capture shown may go: nothing unsaved, or the user saved it or let the
    // changes go; false when the user kept it (or the save failed).
    bool mayLeaveCapture();
    // Shows a capture that is already loaded and indexed, as the load command does after
    // indexing: the grid emptied, the previous capture freed, the views rebuilt.
    void showCapture(std::unique_ptr<cCapture> loaded);

    const TCaptureDocument& document() const { return *m_document; }
    const TLoadStatus& loadStatus() const { return *m_loadStatus; }
    const cCapture* currentCapture() const;
    TCircleDrawingControl* circleControl() const { return circleDrawing; }
    const cFrameRefs& shownFrames() const;

    void MenuChargerClick();
    void MenuSauverClick();
    // Writes the circle as it shows to a PNG or SVG file the user picks.
    void MenuExporterClick();
    // Writes the hosts deleted from the capture as a list that --remove-from reads, so that
    // the same cleaning runs on other captures.
    void MenuExporterSuppressionsClick();
    void MenuQuitterClick();
    // Undo and redo the last step, removal or rename.
    void MenuAnnulerClick();
    void MenuRetablirClick();

    // Lists the host's frames in the grid; with none, those of the circle's selected host, if
    // any.
    void updateStrGridCircle(const cHost* host);
    void updateFromCircle(const cHost* host);
    void resetStrGridCircle();
    // Lists the frames of the tree's selected connexion or session node.
    void TreeCaptureClick();
    // The hosts the filter box keeps, in the host list's order.
    void buildListBox();
    void buildTreeView();
    // The filter box changed: the list keeps the matching hosts, the circle dims the others.
    void FilterHostsChange();

    // The host list's selection changed through the user: its current host (the one clicked or
    // moved to, in a group) is selected everywhere; with none selected, none is.
    void HostsListBoxClick();
    // Takes the hosts selected in the list (else the circle's selected host) out of the
    // capture and of every view, as one step that undo brings back.
    void deleteHost();
    // Takes the frames of the grid's selected rows out of the capture, as one step that undo
    // brings back, after asking when there are several.
    void deleteSelectedFrames();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Asks about unsaved changes first.
    void closeEvent(QCloseEvent* event) override;
    // Alt pressed and let go with nothing between opens the menus.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void setUpActions();
    // Opens the first menu of the bar, from the keyboard.
    void openMenuBar();
    void setUpLoader();
    // Where the file dialogs start: the current capture's folder, else the working folder.
    QString dialogFolder() const;
    // The permanent part of the status bar: the capture's frames, hosts and host pairs, and the
    // report of the last save until the capture changes.
    void showCounts(const QString& saveReport = QString());
    // One local capture file opens as from the menu; anything else is told.
    void openDropped(const QList<QUrl>& urls);
    // Runs a handler's work; what it throws is reported, never left to the event loop.
    void guarded(const std::function<void()>& work);
    // The views let go of what is about to change in the capture, and read it again after.
    void documentAboutToChange(const TDocumentChange& change);
    void documentChanged(const TDocumentChange& change);
    // Shows what the check after a save found, if anything, in a dialog whose frames show in
    // the grid when clicked.
    void showRemnants(const cRemnantReport& report, const QString& savedPath);
    // Tells why the capture just loaded could not be used, or that it was read only in part.
    void reportLoadProblem(const QString& path);
    // "Vastrel : <file>", marked while changes are unsaved; "Vastrel" without a file.
    void updateCaption();
    // The commands that cannot act now are disabled; undo and redo name their step.
    void updateActions();
    // The list marks the circle's selected host and the hosts marked with it, and nothing else.
    void markSelectedHost();
    // A Ctrl+press in the circle added a host to the selection or took one away.
    void marksChangedInCircle();
    // Lists the connexion's frames and selects its node in the tree, as a click there does.
    void showConnexion(const cConnexion* connexion);
    // The status bar tells how many hosts are selected and how many frames Delete would take.
    void showSelectionCount();
    // The hosts the Delete key removes, in the host list's order.
    std::vector<ipv4> hostsToDelete() const;

    std::unique_ptr<Ui::TFormMainWindows> ui;

    // Declared before the views' owners, so that it is still there while they go, and before
    // the loader, which fills it.
    std::unique_ptr<TCaptureDocument> m_document;
    std::unique_ptr<TCaptureLoader> m_loader;
    TLoadStatus* m_loadStatus = nullptr;
    QLabel* m_counts = nullptr;
    QLabel* m_selectionCount = nullptr;
    // The file of the running or last load, and the file the capture shown stands for.
    QString m_loadingPath;
    QString m_captionPath;
    TCircleDrawingControl* circleDrawing = nullptr;
    TCaptureTreeModel* treeModel = nullptr;
    THostListModel* m_hosts = nullptr;
    TFrameGridModel* m_frameGrid = nullptr;
    // The list's selection is being set from code: it selects nothing in return.
    bool m_markingHosts = false;
    // Alt is down and no other key came since.
    bool m_altAlone = false;
    cHostFilter hostFilter;
};

} // namespace vastrel
