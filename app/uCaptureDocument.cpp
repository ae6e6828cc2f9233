#include "app/uCaptureDocument.h"

#include "capture/uRemoval.h"

#include <QUndoCommand>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace vastrel {

namespace {

QString addressText(ipv4 address) {
    return QString::fromStdString(addressToText(address));
}

} // namespace

// A removal of hosts or of frames, made before the step is pushed, so that a failure leaves no
// step. Done, it holds what the capture gave up, so that undoing puts that very record back;
// undone, it holds nothing, and doing it again removes the same hosts or frames anew.
class TCaptureDocument::TRemovalStep : public QUndoCommand {
public:
    TRemovalStep(TCaptureDocument& document, std::span<const ipv4> addresses,
                 std::unique_ptr<cRemoval> done)
        : serial(++document.m_lastRemoval), m_document(document),
          m_addresses(addresses.begin(), addresses.end()), m_removal(std::move(done)) {
        setText(m_addresses.size() == 1
                    ? QStringLiteral("la suppression de %1").arg(addressText(m_addresses.front()))
                    : QStringLiteral("la suppression de %1 hôtes").arg(m_addresses.size()));
    }
    TRemovalStep(TCaptureDocument& document, std::unique_ptr<cRemoval> done)
        : serial(++document.m_lastRemoval), m_document(document), m_frames(done->frameNumbers()),
          m_removal(std::move(done)) {
        setText(m_frames.size() == 1
                    ? QStringLiteral("la suppression de la trame %1").arg(m_frames.front())
                    : QStringLiteral("la suppression de %1 trames").arg(m_frames.size()));
    }

    // Pushing redoes a step that is done already.
    void redo() override {
        if (!m_removal)
            m_removal = m_frames.empty() ? m_document.takeHosts(m_addresses)
                                         : m_document.takeFrames(m_frames);
    }
    void undo() override { m_document.putBack(std::move(m_removal)); }

    // Tells this step from every other of the document, also from one made later in its place.
    const std::uint64_t serial;

private:
    TCaptureDocument& m_document;
    // The hosts removed, or else the frames.
    const std::vector<ipv4> m_addresses;
    const std::vector<std::int32_t> m_frames;
    std::unique_ptr<cRemoval> m_removal;
};

// A host's new name, given before the step is pushed, and the one it had.
class TCaptureDocument::TRenameStep : public QUndoCommand {
public:
    TRenameStep(TCaptureDocument& document, ipv4 address, std::string before, std::string after)
        : m_document(document), m_address(address), m_before(std::move(before)),
          m_after(std::move(after)) {
        setText(QStringLiteral("le renommage de %1").arg(addressText(address)));
    }

    void redo() override {
        // Pushing redoes a step that is done already.
        if (!std::exchange(m_pushed, true))
            return;
        m_document.giveName(m_address, m_after);
    }
    void undo() override { m_document.giveName(m_address, m_before); }

private:
    TCaptureDocument& m_document;
    const ipv4 m_address;
    const std::string m_before;
    const std::string m_after;
    bool m_pushed = false;
};

TCaptureDocument::TCaptureDocument(QObject* parent) : QObject(parent) {
    // No limit: every step can come back for as long as the capture is open.
    connect(&m_history, &QUndoStack::indexChanged, this, [this] { updateModified(); });
}

std::vector<std::uint64_t> TCaptureDocument::removalsInEffect() const {
    std::vector<std::uint64_t> removals;
    for (int i = 0; i < m_history.index(); ++i)
        if (const auto* const step = dynamic_cast<const TRemovalStep*>(m_history.command(i)))
            removals.push_back(step->serial);
    return removals;
}

void TCaptureDocument::updateModified() {
    const bool modified = removalsInEffect() != m_savedRemovals;
    if (std::exchange(m_modified, modified) != modified)
        emit modifiedChanged(modified);
}

// Views still attached are told before the capture goes.
TCaptureDocument::~TCaptureDocument() {
    if (m_capture)
        replace(nullptr);
}

const cHost* TCaptureDocument::findHostByText(std::string_view text) {
    return m_capture ? m_capture->findHostByText(text) : nullptr;
}

void TCaptureDocument::replace(std::unique_ptr<cCapture> capture) {
    const TDocumentChange change{TDocumentChange::Kind::replaced, {}, {}};
    emit aboutToChange(change);
    // What the steps kept of the old capture goes with it.
    m_history.clear();
    m_savedRemovals.clear();
    updateModified();
    // The old capture is closed (writing its trace lines) before the new one is shown.
    closeCapture(std::move(m_capture));
    m_capture = std::move(capture);
    emit changed(change);
}

std::unique_ptr<cCapture> TCaptureDocument::exchange(std::unique_ptr<cCapture> capture) {
    const TDocumentChange change{TDocumentChange::Kind::replaced, {}, {}};
    emit aboutToChange(change);
    m_history.clear();
    m_savedRemovals.clear();
    updateModified();
    std::unique_ptr<cCapture> taken = std::exchange(m_capture, std::move(capture));
    emit changed(change);
    return taken;
}

void TCaptureDocument::removeHosts(std::span<const ipv4> addresses) {
    if (!m_capture || addresses.empty())
        return;
    std::unique_ptr<cRemoval> removal = takeHosts(addresses);
    m_history.push(new TRemovalStep(*this, addresses, std::move(removal)));
}

std::unique_ptr<cRemoval> TCaptureDocument::takeHosts(std::span<const ipv4> addresses) {
    const TDocumentChange change{
        TDocumentChange::Kind::hostsRemoved, {addresses.begin(), addresses.end()}, {}};
    emit aboutToChange(change);
    std::unique_ptr<cRemoval> removal =
        m_capture->removeHosts(addresses, [this](ipv4 address) { emit hostLeaving(address); });
    emit changed(change);
    return removal;
}

void TCaptureDocument::removeFrames(std::span<const std::int32_t> numbers) {
    if (!m_capture || numbers.empty())
        return;
    std::unique_ptr<cRemoval> removal = takeFrames(numbers);
    if (removal->frameCount() > 0)
        m_history.push(new TRemovalStep(*this, std::move(removal)));
}

std::unique_ptr<cRemoval> TCaptureDocument::takeFrames(std::span<const std::int32_t> numbers) {
    std::vector<std::int32_t> ascending(numbers.begin(), numbers.end());
    std::ranges::sort(ascending);
    ascending.erase(std::unique(ascending.begin(), ascending.end()), ascending.end());
    TDocumentChange change{TDocumentChange::Kind::framesRemoved, {}, std::move(ascending)};
    emit aboutToChange(change);
    std::unique_ptr<cRemoval> removal = m_capture->removeFrames(change.frames);
    // The views are told of the frames that went, not of numbers no frame had.
    change.frames = removal->frameNumbers();
    emit changed(change);
    return removal;
}

void TCaptureDocument::putBack(std::unique_ptr<cRemoval> removal) {
    const TDocumentChange change =
        removal->addresses().empty()
            ? TDocumentChange{TDocumentChange::Kind::framesRestored, {}, removal->frameNumbers()}
            : TDocumentChange{TDocumentChange::Kind::hostsRestored, removal->addresses(), {}};
    emit aboutToChange(change);
    m_capture->restore(std::move(removal));
    emit changed(change);
}

bool TCaptureDocument::renameHost(ipv4 address, std::string_view name) {
    if (!m_capture)
        return false;
    // Looked up without sorting: renaming leaves the host list's order alone.
    const cHost* const host = m_capture->hosts().lookup(address);
    if (host == nullptr)
        return false;
    cHost named(address);
    named.setName(name);
    // Giving the same name again is no step.
    if (named.name() == host->name())
        return true;
    std::string before = host->name();
    giveName(address, named.name());
    m_history.push(new TRenameStep(*this, address, std::move(before), named.name()));
    return true;
}

void TCaptureDocument::giveName(ipv4 address, std::string_view name) {
    const TDocumentChange change{TDocumentChange::Kind::hostRenamed, {address}, {}};
    emit aboutToChange(change);
    m_capture->renameHost(address, name);
    emit changed(change);
}

void TCaptureDocument::setSummaries(std::span<const cSummary> batch) {
    if (!m_capture || batch.empty())
        return;
    const TDocumentChange change{TDocumentChange::Kind::summaries, {}, {}};
    emit aboutToChange(change);
    for (const cSummary& summary : batch)
        m_capture->setSummary(summary);
    emit changed(change);
}

void TCaptureDocument::clearSummaries() {
    if (!m_capture)
        return;
    const TDocumentChange change{TDocumentChange::Kind::summaries, {}, {}};
    emit aboutToChange(change);
    m_capture->clearSummaries();
    emit changed(change);
}

cSaveResult TCaptureDocument::saveAs(const std::string& path) {
    if (!m_capture)
        return {false, "there is no capture", {}, 0};
    cSaveResult saved = m_capture->saveAs(path);
    if (saved) {
        m_savedRemovals = removalsInEffect();
        updateModified();
    }
    return saved;
}

} // namespace vastrel
