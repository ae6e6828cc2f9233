#pragma once

#include "app/uShownAddresses.h"
#include "capture/uCapture.h"
#include "capture/uRemnants.h"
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
        // Hosts' display names change, or the addresses shown under pseudonyms; nothing is
        // freed.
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
// Removals (of hosts or of frames), renames and pseudonyms are steps of the document's history,
// undone and redone for as long as the capture stays: an undone removal puts back what its step
// kept of it. What is unsaved is told by the removal and pseudonym steps in effect against those
// when loaded or saved last (isModified).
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

    // Shows the hosts of `added` under their pseudonyms from now on, as one step of the history,
    // and has saves write them so (see saveAs); nothing happens without a capture. The key of the
    // capture's first pseudonyms stays for all its others. A host still named after its address
    // takes its pseudonym as its name; a host the user named keeps that name.
    void pseudonymise(const cPseudonymChoice& added, const cPseudonymKey& key);
    // The addresses shown under pseudonyms, for the views.
    const cShownAddresses& shownAddresses() const { return m_shown; }

    // Steps back and forth in the history; undoing a removal writes the capture's "restore
    // host" lines, redoing it the removal's own lines again.
    void undo() { m_history.undo(); }
    void redo() { m_history.redo(); }
    // For the menu's actions and their texts.
    const QUndoStack& history() const { return m_history; }
    // Holds other removals or pseudonyms than when loaded or saved last: what a save would write
    // differs. Names are not saved, so a rename alone changes nothing.
    bool isModified() const { return m_modified; }
    // Gives frames their summaries and times by their numbers, whatever deletions and undos
    // moved them since the dissector started (see cCapture::setSummary).
    void setSummaries(std::span<const cSummary> batch);
    // Takes every frame's summary and time away again.
    void clearSummaries();
    // Writes the capture's frames to the path (see cCapture::saveAs), with the pseudonymised
    // hosts' addresses rewritten as the command line rewrites them (cRecordRewriter), after a
    // trace line "pseudonymise host ADDRESS" for each of them in the host list's order; a
    // failure without capture. A saved capture is no longer modified.
    cSaveResult saveAs(const std::string& path);
    // What the check after a save finds of the removed hosts, and of the pseudonymised hosts'
    // originals, in the records a save writes; see findRemnants.
    cRemnantReport remnants() const;

signals:
    void modifiedChanged(bool modified);
    void aboutToChange(const vastrel::TDocumentChange& change);
    void changed(const vastrel::TDocumentChange& change);
    // During a removal, between aboutToChange and changed: the host is about to go.
    void hostLeaving(vastrel::ipv4 address);

private:
    class TSavedStep;
    class TRemovalStep;
    class TRenameStep;
    class TPseudonymStep;
    // A host's name before and after it took its pseudonym.
    struct cNaming {
        ipv4 address;
        std::string before;
        std::string after;
    };

    // What the steps do, announced as every change is.
    std::unique_ptr<cRemoval> takeHosts(std::span<const ipv4> addresses);
    std::unique_ptr<cRemoval> takeFrames(std::span<const std::int32_t> numbers);
    void putBack(std::unique_ptr<cRemoval> removal);
    void giveName(ipv4 address, std::string_view name);
    void showPseudonyms(const cPseudonymChoice& choice, const std::vector<cNaming>& names,
                        bool named);
    // The pseudonymised hosts of the host list, in its order.
    std::vector<ipv4> pseudonymisedHosts() const;
    // The serial numbers of the steps in effect that a save writes, oldest first.
    std::vector<std::uint64_t> savedStepsInEffect() const;
    void updateModified();

    // Declared before the history, whose steps hold parts of it, so that those go first.
    std::unique_ptr<cCapture> m_capture;
    cShownAddresses m_shown;
    QUndoStack m_history;
    // The steps a save writes in effect when the capture was loaded or saved last.
    std::vector<std::uint64_t> m_savedSteps;
    std::uint64_t m_lastStep = 0;
    bool m_modified = false;
};

} // namespace vastrel
