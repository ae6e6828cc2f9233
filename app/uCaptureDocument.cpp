#include "app/uCaptureDocument.h"

#include <utility>

namespace vastrel {

TCaptureDocument::TCaptureDocument(QObject* parent) : QObject(parent) {}

// Views still attached are told before the capture goes.
TCaptureDocument::~TCaptureDocument() {
    if (m_capture)
        replace(nullptr);
}

const cHost* TCaptureDocument::findHostByText(std::string_view text) {
    return m_capture ? m_capture->findHostByText(text) : nullptr;
}

void TCaptureDocument::replace(std::unique_ptr<cCapture> capture) {
    const TDocumentChange change{TDocumentChange::Kind::replaced, {}};
    emit aboutToChange(change);
    // The old capture is freed (writing its trace lines) before the new one is shown.
    m_capture.reset();
    m_capture = std::move(capture);
    emit changed(change);
}

std::unique_ptr<cCapture> TCaptureDocument::take() {
    const TDocumentChange change{TDocumentChange::Kind::replaced, {}};
    emit aboutToChange(change);
    std::unique_ptr<cCapture> taken = std::move(m_capture);
    emit changed(change);
    return taken;
}

void TCaptureDocument::removeHosts(std::span<const ipv4> addresses) {
    if (!m_capture)
        return;
    const TDocumentChange change{TDocumentChange::Kind::hostsRemoved,
                                 {addresses.begin(), addresses.end()}};
    emit aboutToChange(change);
    // Nothing undoes a removal yet: its record, and with it what it took, goes at once.
    m_capture->removeHosts(addresses, [this](ipv4 address) { emit hostLeaving(address); });
    emit changed(change);
}

bool TCaptureDocument::renameHost(ipv4 address, std::string_view name) {
    if (!m_capture)
        return false;
    // Looking the host up first would sort the host list, which renaming leaves alone.
    const TDocumentChange change{TDocumentChange::Kind::hostRenamed, {address}};
    emit aboutToChange(change);
    const bool renamed = m_capture->renameHost(address, name).has_value();
    emit changed(change);
    return renamed;
}

void TCaptureDocument::setSummaries(std::span<cSummary> batch) {
    if (!m_capture || batch.empty())
        return;
    const TDocumentChange change{TDocumentChange::Kind::summaries, {}};
    emit aboutToChange(change);
    for (cSummary& summary : batch)
        m_capture->setSummary(summary.frameIndex, std::move(summary.text), summary.time);
    emit changed(change);
}

cSaveResult TCaptureDocument::saveAs(const std::string& path) {
    if (!m_capture)
        return {false, "there is no capture", {}, 0};
    return m_capture->saveAs(path);
}

} // namespace vastrel
