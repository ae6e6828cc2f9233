#pragma once

#include "capture/uCapture.h"
#include "capture/uSummaries.h"
#include "model/uAddress.h"

#include <QObject>
#include <QUndoStack>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vastrel {

// What is about to change, or has changed, in the document.
struct TDocumentChange {
    enum class Kind {
        // Another capture, or none, takes the place of the current one: everything read from
        // the old one goes.
        replaced,
        // Hosts leave with their connexions, sessions and frames.
        hostsRemoved,
        // A host's display name changes; nothing is freed.
        hostRenamed,
        // Frames get their dissector summaries and times; nothing is added or freed.
        summaries,
        // Hosts removed before come back with their connexions, sessions and frames, in the
        // places they had.
        hostsRestored,
        // Frames leave their lists and sessions; sessions and connexions left without frames
        // leave too.
        framesRemoved,
        // Frames removed before come back, with the sessions and connexions that went with
        // them.
        framesRestored,
    };
    Kind kind = Kind::replaced;
    // The hosts removed, restored or renamed.
    std::vector<ipv4> hosts;
    // The numbers of the frames removed or restored, ascending.
    std::vector<std::int32_t> frames;
};

// The window's current capture, the one owner of it. Every change to the capture goes through
// here and is announced twice on the GUI thread: aboutToChange while the old state still
// stands, so that views holding pointers into the capture let go of them, and changed once the
// new state stands, so that they read it again.
//
// Removals (of hosts or of frames) and renames are steps of the document's history, undone and
// redone for as long as the capture stays: an undone removal puts back what its step kept of it.
// What is unsaved is told by the removal steps in effect against those when loaded or saved
// last (isModified).
class TCaptureDocument : public QObject {
    Q_OBJECT

public:
    explicit TCaptureDocument(QObject* parent = nullptr);
    ~TCaptureDocument() override;

    // None until a capture is set.
    const cCapture* capture() const { return m_capture.get(); }

    // See cHostsList::findByText; none without a capture. A search may sort the host list,
    // which frees nothing and changes only the order the next rebuilt list shows.
    const cHost* findHostByText(std::string_view text);

    // Takes a loaded and indexed capture, or none, in place of the current one, which is
    // closed here (see closeCapture).
    void replace(std::unique_ptr<cCapture> capture);
    // Takes the capture, or none, in place of the current one, and hands the old one out, for
    // whoever closes it elsewhere.
    [[nodiscard]] std::unique_ptr<cCapture> exchange(std::unique_ptr<cCapture> capture);
    // Takes the hosts out, in that order, with their connexions, sessions and frames (see
    // cCapture::removeHosts), as one step of the history; nothing happens without a capture.
    // hostLeaving comes right before each host's own trace lines.
    void removeHosts(std::span<const ipv4> addresses);
    void removeHost(ipv4 address) { removeHosts({&address, 1}); }
    // Takes the frames with those numbers out (see cCapture::removeFrames) as one step of the
    // history, a removal as a removal of hosts is; no step when no frame has those numbers.
    void removeFrames(std::span<const std::int32_t> numbers);
    // Gives the host its display name, a step of the history when the name changes; false
    // when there is no such host.
    bool renameHost(ipv4 address, std::string_view name);

    // Steps back and forth in the history; undoing a removal writes the capture's "restore
    // host" lines, redoing it the removal's own lines again.
    void undo() { m_history.undo(); }
    void redo() { m_history.redo(); }
    // For the menu's actions and their texts.
    const QUndoStack& history() const { return m_history; }
    // Holds other removals than when loaded or saved last: what a save would write differs.
    // Names are not saved, so a rename alone changes nothing.
    bool isModified() const { return m_modified; }
    // Gives frames their summaries and times by their numbers, whatever deletions and undos
    // moved them since the dissector started (see cCapture::setSummary).
    void setSummaries(std::span<const cSummary> batch);
    // Takes every frame's summary and time away again.
    void clearSummaries();
    // Writes the capture's frames to the path (see cCapture::saveAs); a failure without
    // capture. A saved capture is no longer modified.
    cSaveResult saveAs(const std::string& path);

signals:
    void modifiedChanged(bool modified);
    void aboutToChange(const vastrel::TDocumentChange& change);
    void changed(const vastrel::TDocumentChange& change);
    // During a removal, between aboutToChange and changed: the host is about to go.
    void hostLeaving(vastrel::ipv4 address);

private:
    class TRemovalStep;
    class TRenameStep;

    // What the steps do, announced as every change is.
    std::unique_ptr<cRemoval> takeHosts(std::span<const ipv4> addresses);
    std::unique_ptr<cRemoval> takeFrames(std::span<const std::int32_t> numbers);
    void putBack(std::unique_ptr<cRemoval> removal);
    void giveName(ipv4 address, std::string_view name);
    // The serial numbers of the removal steps in effect, oldest first.
    std::vector<std::uint64_t> removalsInEffect() const;
    void updateModified();

    // Declared before the history, whose steps hold parts of it, so that those go first.
    std::unique_ptr<cCapture> m_capture;
    QUndoStack m_history;
    // The removal steps in effect when the capture was loaded or saved last.
    std::vector<std::uint64_t> m_savedRemovals;
    std::uint64_t m_lastRemoval = 0;
    bool m_modified = false;
};

} // namespace vastrel
