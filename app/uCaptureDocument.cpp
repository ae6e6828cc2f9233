#include "app/uCaptureDocument.h"

#include "capture/uRecordRewriter.h"
#include "capture/uRemoval.h"
#include "model/uTrace.h"

#include <QUndoCommand>
#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace vastrel {

namespace {

QString addressText(ipv4 address) {
    return QString::fromStdString(addressToText(address));
}

// The rewriting of the records a save writes, as the command line's: the same key, the same
// hosts chosen.
class cSavedPseudonyms {
public:
    explicit cSavedPseudonyms(const cShownAddresses& shown)
        : m_addresses(*shown.key()), m_macs(*shown.key()),
          m_rewriter(m_addresses, m_macs,
                     [choice = shown.choice()](ipv4 address) { return choice.contains(address); }) {
    }

    cRecordRewriter& rewriter() { return m_rewriter; }

private:
    cAddressPseudonyms m_addresses;
    cMacPseudonyms m_macs;
    cRecordRewriter m_rewriter;
};

} // namespace

// A step that changes what a save writes, told from every other of the document by its serial
// number, also from one made later in its place.
class TCaptureDocument::TSavedStep : public QUndoCommand {
public:
    explicit TSavedStep(TCaptureDocument& document) : serial(++document.m_lastStep) {}

    const std::uint64_t serial;
};

// A removal of hosts or of frames, made before the step is pushed, so that a failure leaves no
// step. Done, it holds what the capture gave up, so that undoing puts that very record back;
// undone, it holds nothing, and doing it again removes the same hosts or frames anew.
class TCaptureDocument::TRemovalStep : public TSavedStep {
public:
    TRemovalStep(TCaptureDocument& document, std::span<const ipv4> addresses,
                 std::unique_ptr<cRemoval> done)
        : TSavedStep(document), m_document(document),
          m_addresses(addresses.begin(), addresses.end()), m_removal(std::move(done)) {
        setText(m_addresses.size() == 1
                    ? QStringLiteral("la suppression de %1").arg(addressText(m_addresses.front()))
                    : QStringLiteral("la suppression de %1 hôtes").arg(m_addresses.size()));
    }
    TRemovalStep(TCaptureDocument& document, std::unique_ptr<cRemoval> done)
        : TSavedStep(document), m_document(document), m_frames(done->frameNumbers()),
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

// Hosts shown under pseudonyms, given before the step is pushed: the choice before and after,
// and the names the hosts took.
class TCaptureDocument::TPseudonymStep : public TSavedStep {
public:
    TPseudonymStep(TCaptureDocument& document, cPseudonymChoice before, cPseudonymChoice after,
                   std::vector<cNaming> names, const QString& text)
        : TSavedStep(document), m_document(document), m_before(std::move(before)),
          m_after(std::move(after)), m_names(std::move(names)) {
        setText(text);
    }

    void redo() override {
        // Pushing redoes a step that is done already.
        if (!std::exchange(m_pushed, true))
            return;
        m_document.showPseudonyms(m_after, m_names, true);
    }
    void undo() override { m_document.showPseudonyms(m_before, m_names, false); }

private:
    TCaptureDocument& m_document;
    const cPseudonymChoice m_before;
    const cPseudonymChoice m_after;
    const std::vector<cNaming> m_names;
    bool m_pushed = false;
};

TCaptureDocument::TCaptureDocument(QObject* parent) : QObject(parent) {
    // No limit: every step can come back for as long as the capture is open.
    connect(&m_history, &QUndoStack::indexChanged, this, [this] { updateModified(); });
}

std::vector<std::uint64_t> TCaptureDocument::savedStepsInEffect() const {
    std::vector<std::uint64_t> steps;
    for (int i = 0; i < m_history.index(); ++i)
        if (const auto* const step = dynamic_cast<const TSavedStep*>(m_history.command(i)))
            steps.push_back(step->serial);
    return steps;
}

void TCaptureDocument::updateModified() {
    const bool modified = savedStepsInEffect() != m_savedSteps;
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
    m_savedSteps.clear();
    m_shown = cShownAddresses();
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
    m_savedSteps.clear();
    m_shown = cShownAddresses();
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

void TCaptureDocument::pseudonymise(const cPseudonymChoice& added, const cPseudonymKey& key) {
    if (!m_capture || added.empty())
        return;
    m_shown.setKey(key);
    cPseudonymChoice before = m_shown.choice();
    cPseudonymChoice after = before.with(added);
    if (after == before)
        return;
    // The hosts that take a pseudonym now, and are still named after their addresses.
    std::vector<cNaming> names;
    const cHostsList& hosts = m_capture->hosts();
    for (std::size_t i = 0; i < hosts.count(); ++i) {
        const cHost& host = *hosts.get(i);
        if (!after.contains(host.address()) || before.contains(host.address()) ||
            host.name() != addressToText(host.address()))
            continue;
        names.push_back(
            {host.address(), host.name(), addressToText(m_shown.pseudonym(host.address()))});
    }
    const QString text =
        added.all ? QStringLiteral("la pseudonymisation de tous les hôtes")
        : added.addresses.size() == 1
            ? QStringLiteral("la pseudonymisation de %1").arg(addressText(added.addresses.front()))
            : QStringLiteral("la pseudonymisation de %1 hôtes").arg(added.addresses.size());
    showPseudonyms(after, names, true);
    m_history.push(
        new TPseudonymStep(*this, std::move(before), std::move(after), std::move(names), text));
}

void TCaptureDocument::showPseudonyms(const cPseudonymChoice& choice,
                                      const std::vector<cNaming>& names, bool named) {
    TDocumentChange change{TDocumentChange::Kind::hostRenamed, {}, {}};
    for (const cNaming& naming : names)
        change.hosts.push_back(naming.address);
    emit aboutToChange(change);
    m_shown.setChoice(choice);
    for (const cNaming& naming : names)
        m_capture->renameHost(naming.address, named ? naming.after : naming.before);
    emit changed(change);
}

std::vector<ipv4> TCaptureDocument::pseudonymisedHosts() const {
    std::vector<ipv4> chosen;
    if (!m_capture || !m_shown.any())
        return chosen;
    const cHostsList& hosts = m_capture->hosts();
    for (std::size_t i = 0; i < hosts.count(); ++i)
        if (m_shown.chosen(hosts.addressAt(i)))
            chosen.push_back(hosts.addressAt(i));
    return chosen;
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
    std::optional<cSavedPseudonyms> pseudonyms;
    if (m_shown.any()) {
        // As the command line writes them: the original address, never the pseudonym.
        for (const ipv4 address : pseudonymisedHosts())
            traceLine({"pseudonymise host ", addressToText(address)});
        pseudonyms.emplace(m_shown);
    }
    cSaveResult saved = m_capture->saveAs(path, pseudonyms ? &pseudonyms->rewriter() : nullptr);
    if (saved) {
        m_savedSteps = savedStepsInEffect();
        updateModified();
    }
    return saved;
}

cRemnantReport TCaptureDocument::remnants() const {
    if (!m_capture)
        return {};
    const std::vector<cRemovedHost> removed = m_capture->removedHosts();
    // Every frame number: the dialog offers to take them all out.
    constexpr std::size_t everyFrame = std::numeric_limits<std::size_t>::max();
    if (!m_shown.any())
        return findRemnants(*m_capture, removed, {}, nullptr, everyFrame);
    cSavedPseudonyms pseudonyms(m_shown);
    return findRemnants(*m_capture, removed, hostsToFind(*m_capture, pseudonymisedHosts()),
                        &pseudonyms.rewriter(), everyFrame);
}

} // namespace vastrel
