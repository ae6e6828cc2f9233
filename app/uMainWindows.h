#pragma once

#include "capture/uCapture.h"
#include "model/uFrames.h"
#include "model/uHostFilter.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QListWidgetItem;

namespace Ui {
class TFormMainWindows;
}

namespace vastrel {

class cCapture;
class cHost;
class TCaptureDocument;
class TCaptureLoader;
class TCaptureTreeModel;
class TCircleDrawingControl;
class TFrameGridModel;
class TLoadStatus;
struct TDocumentChange;
struct cRemnantReport;

// What the user wants done with changes not saved yet.
enum class TUnsavedAnswer { save, discard, cancel };

// The modal dialogs the program asks the user through. Tests and scripted runs answer them in
// place of a user; an empty path means the user cancelled.
struct TDialogs {
    // An existing file to open, under the title, starting in the folder (the working folder
    // when empty), offering the filter (none when empty).
    std::function<QString(const QString& title, const QString& folder, const QString& filter)>
        openFile;
    // A path to save to, starting in the folder, offering the filter. A name typed without an
    // extension gets the first one of the chosen filter.
    std::function<QString(const QString& folder, const QString& filter)> saveFile;
    // An information box with an OK button.
    std::function<void(const QString& caption, const QString& text)> information;
    // An error report for a command that failed.
    std::function<void(const QString& text)> error;
    // A warning about a command that went through.
    std::function<void(const QString& text)> warning;
    // Whether to save the changes the text names before they go.
    std::function<TUnsavedAnswer(const QString& text)> unsaved;

    // The toolkit's own dialogs, modal over the parent.
    static TDialogs interactive(QWidget* parent);
    // Every file dialog cancelled, every message written to standard error, unsaved changes
    // let go without a question: for runs without a user.
    static TDialogs unattended();
};

// Ends only once the dissector exists in the directory (ending with a separator), asking the
// user for another directory as often as needed; false when the user cancels.
bool locateDissector(const TDialogs& dialogs, std::string& directory);

// The filters of the capture file dialogs: every format that can be read, and the one that is
// written.
extern const QString captureFileFilter;
extern const QString captureSaveFilter;

// The path to save a capture to, for the name the user gave: ".pcap" added when it has no
// extension, since pcap is what is written.
QString captureSavePath(const QString& chosen);

// The main window: the ellipse of hosts with their list, the capture tree and the frame grid.
// The capture belongs to the window's document; the views follow the document's announcements,
// letting go of the capture before it changes and reading it again afterwards. Captures load in
// the background (TCaptureLoader): the status bar follows the load and offers to stop it, the
// views show the capture once it is indexed and its summaries as they arrive.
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
    // Stops the running load (the "Annuler" button and Escape); see TCaptureLoader::cancel.
    void cancelLoad();
    bool isLoading() const;
    // The capture is shown and its summaries still arrive: Delete waits.
    bool summariesArriving() const;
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
    void MenuQuitterClick();
    // Undo and redo the last step, removal or rename.
    void MenuAnnulerClick();
    void MenuRetablirClick();
    void MainPageControlResize();
    // Sees every key pressed in the window before the focused control does; does not consume it.
    virtual void FormKeyDown(int key, Qt::KeyboardModifiers modifiers);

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

    // The host list: a click on an item (or a keyboard move of its selection) selects that
    // host everywhere; a second plain click on the same host opens the name editor over the
    // item. Ctrl+click, Shift+click and Ctrl+A select a group; its current item's host is the
    // one selected everywhere. Items know their host by address, whatever its name.
    void HostsListBoxClick();
    // Enter or the focus leaving: the edited host takes the name.
    void EditHostEditingDone();
    // F2: the name editor over the selected host's item, when the list shows it.
    void EditHostOpen();
    // Escape: the editor closes, the name stays as it was.
    void EditHostCancel();
    // Takes the hosts selected in the list (else the circle's selected host) out of the
    // capture and of every view, as one step that undo brings back.
    void deleteHost();
    // Delete without modifier deletes the selected hosts; the key is not consumed.
    void HostsListBoxKeyDown(int key, Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Asks about unsaved changes first.
    void closeEvent(QCloseEvent* event) override;

private:
    // A control that keeps its distances to the chosen edges of its parent when the parent
    // changes size, measured from where it last stood.
    struct TAnchor {
        QWidget* widget;
        Qt::Edges edges;
        QRect bounds;
        QSize parentSize;
    };

    void FormCreate();
    // Where the file dialogs start: the current capture's folder, else the working folder.
    QString dialogFolder() const;
    // The permanent part of the status bar: the capture's frames, hosts and host pairs, and the
    // report of the last save until the capture changes.
    void showCounts(const QString& saveReport = QString());
    // One local capture file opens as from the menu; anything else is told.
    void openDropped(const QList<QUrl>& urls);
    // The tree fills its tab; the filter box and the host list keep their column on theirs,
    // the list growing downwards.
    void fillTabs();
    void anchor(QWidget* widget, Qt::Edges edges);
    void rebaseAnchor(QWidget* widget);
    void followParent(QSize parentSize);
    bool isPreviewedKey(QObject* receiver) const;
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
    // "Vastrel : <file>", with a "*" after the file while changes are unsaved.
    void updateCaption();
    // The undo and redo items name the step they would take.
    void updateHistoryActions();
    void openHostEditor(QListWidgetItem& item);
    // The list highlights the circle's selected host, and nothing else.
    void markSelectedHost();
    // The host's item in the list, none when the list does not show it.
    QListWidgetItem* itemOfHost(ipv4 address) const;
    // The hosts the Delete key removes, in the host list's order.
    std::vector<ipv4> hostsToDelete() const;

    std::unique_ptr<Ui::TFormMainWindows> ui;
    std::vector<TAnchor> anchors;

    // Declared before the views' owners, so that it is still there while they go, and before
    // the loader, which fills it.
    std::unique_ptr<TCaptureDocument> m_document;
    std::unique_ptr<TCaptureLoader> m_loader;
    TLoadStatus* m_loadStatus = nullptr;
    QLabel* m_counts = nullptr;
    // The file of the running or last load, and the file the capture shown stands for.
    QString m_loadingPath;
    QString m_captionPath;
    TCircleDrawingControl* circleDrawing = nullptr;
    TCaptureTreeModel* treeModel = nullptr;
    // The frames the grid lists.
    TFrameGridModel* m_frameGrid = nullptr;
    // The host the last selecting click in the list chose; a plain click on it again edits.
    std::optional<ipv4> selectedHostAddress;
    // The host the name editor was opened for; looked up again when the edit ends, since the
    // host may have been deleted meanwhile.
    std::optional<ipv4> editedHost;
    // The list's row of each host it shows, and the host of each row; rebuilt with the list. The
    // items hold only names: names may repeat, or spell another's address.
    QHash<ipv4, int> hostRows;
    std::vector<ipv4> rowHosts;
    // The host of the list's row, none for an item that is not the list's.
    std::optional<ipv4> hostOfItem(const QListWidgetItem* item) const;
    // A mouse button went down on the host list and has not come up yet: the selection changes
    // it makes wait for the click.
    bool hostsListPressed = false;
    // The keys held for the click being handled: with Ctrl or Shift it only selects.
    Qt::KeyboardModifiers hostsListClickModifiers;
    cHostFilter hostFilter;
};

} // namespace vastrel
