#include "circle/UCircleDrawing.h"

#include "capture/uCapture.h"
#include "model/uConnexions.h"

#include <QKeySequence>
#include <QShortcut>
#include <algorithm>
#include <utility>

namespace vastrel {

TCircleDrawingControl::TCircleDrawingControl(QWidget* owner)
    : QWidget(owner), m_graphHosts(std::make_unique<cGraphHostsList>()) {
    // Each paint covers the whole control, so the toolkit need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Reached by Tab and by a click, so that its arrow keys work.
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &TCircleDrawingControl::pictureDelivered, this,
            &TCircleDrawingControl::takeDelivered, Qt::QueuedConnection);
    const auto shortcut = [this](const QKeySequence& keys, auto&& run) {
        auto* const key = new QShortcut(keys, this);
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, this, run);
    };
    shortcut(QKeySequence::ZoomIn, [this] { zoomBy(zoomStep); });
    // Plus needs Shift on many keyboards; the key it shares is taken as well.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { zoomBy(zoomStep); });
    shortcut(QKeySequence::ZoomOut, [this] { zoomBy(1 / zoomStep); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { resetZoom(); });
}

TCircleDrawingControl::~TCircleDrawingControl() {
    // No picture may arrive once the control is going.
    m_worker.reset();
}

void TCircleDrawingControl::setCapture(const cCapture* capture) {
    // Both belong to the graph hosts and the capture being replaced.
    m_selectedHost = nullptr;
    m_selectedConnexion = nullptr;
    m_marked.clear();
    if (m_graphHosts->count() != 0)
        m_graphHosts = std::make_unique<cGraphHostsList>();
    m_groupHosts.clear();
    m_removedSpots.clear();
    m_capture = capture;
    m_attached = true;
    m_groupingPending = false;
    m_view.reset();
    m_grouping.opened.clear();
    m_scene.reset();
    // Grouped, the nodes are made with the scene.
    if (capture != nullptr && !m_grouping.groups()) {
        const cHostsList& hosts = capture->hosts();
        for (std::size_t index = 0; index < hosts.count(); ++index)
            m_graphHosts->add(*hosts.get(index));
        spreadEvenly(*m_graphHosts, width(), height());
    }
    buildScene();
}

void TCircleDrawingControl::captureAboutToChange() {
    m_attached = false;
}

void TCircleDrawingControl::captureChanged() {
    m_attached = true;
    if (m_groupingPending)
        applyGrouping();
    else
        buildScene();
}

void TCircleDrawingControl::buildScene() {
    m_sceneGraphHosts.clear();
    m_selectedLine = none;
    if (m_capture == nullptr) {
        m_scene.reset();
        m_hostScene.reset();
    } else if (m_grouping.groups()) {
        buildGroupedScene();
    } else {
        m_hostScene.reset();
        m_scene =
            std::make_shared<const cCircleScene>(*m_graphHosts, m_capture->connexions(), &m_helper);
        m_sceneGraphHosts.reserve(m_graphHosts->count());
        // The scene took the graph hosts in this same order.
        for (const cGraphHost* const graphHost : m_graphHosts->items())
            m_sceneGraphHosts.push_back(graphHost);
    }
    if (m_scene && m_selectedConnexion != nullptr)
        m_selectedLine = m_scene->lineBetween(m_scene->indexOf(m_selectedConnexion->addressA),
                                              m_scene->indexOf(m_selectedConnexion->addressB));
    m_dimmed.reset();
    if (m_scene && !m_filter.empty()) {
        auto dimmed = std::make_shared<std::vector<bool>>(m_scene->hosts().size());
        for (std::uint32_t host = 0; host < dimmed->size(); ++host)
            (*dimmed)[host] = !passesFilter(host);
        m_dimmed = std::move(dimmed);
    }
    buildMarks();
    backgroundChanged();
}

void TCircleDrawingControl::buildMarks() {
    m_markedScene.reset();
    if (!m_scene || m_marked.empty())
        return;
    auto marked = std::make_shared<std::vector<bool>>(m_scene->hosts().size());
    for (const ipv4 address : m_marked) {
        const std::uint32_t index = m_scene->indexOf(address);
        if (index < marked->size())
            (*marked)[index] = true;
    }
    m_markedScene = std::move(marked);
}

void TCircleDrawingControl::setMarkedHosts(std::vector<ipv4> addresses) {
    if (addresses == m_marked)
        return;
    m_marked = std::move(addresses);
    if (m_attached)
        buildMarks();
}

void TCircleDrawingControl::toggleMark(cGraphHost& graphHost) {
    std::vector<ipv4> hosts = groupMembers(&graphHost);
    if (hosts.empty())
        hosts.push_back(graphHost.address());
    const auto isMarked = [this](ipv4 address) {
        return std::find(m_marked.begin(), m_marked.end(), address) != m_marked.end();
    };
    const bool wasMarked =
        m_selectedHost == &graphHost || std::all_of(hosts.begin(), hosts.end(), isMarked);
    // The selected host counts among the marked ones: Ctrl+press on another keeps it.
    m_marked = selectedHosts();
    if (wasMarked) {
        for (const ipv4 address : hosts)
            std::erase(m_marked, address);
        // The last one marked stands for the group.
        m_selectedHost = m_marked.empty() ? nullptr : nodeOf(m_marked.back());
    } else {
        for (const ipv4 address : hosts)
            if (!isMarked(address))
                m_marked.push_back(address);
        m_selectedHost = &graphHost;
    }
    buildMarks();
}

void TCircleDrawingControl::followNames() {
    if (!m_scene || !m_attached || m_capture == nullptr)
        return;
    std::shared_ptr<cCircleScene> renamed;
    for (std::uint32_t index = 0; index < m_sceneGraphHosts.size(); ++index) {
        const cGraphHost* const graphHost = m_sceneGraphHosts[index];
        // A group is named after its block.
        if (graphHost == nullptr || m_scene->isGroup(index) ||
            graphHost->host()->name() == m_scene->name(index))
            continue;
        if (!renamed)
            renamed = std::make_shared<cCircleScene>(*m_scene);
        renamed->rename(index, graphHost->host()->name());
    }
    if (renamed) {
        m_scene = std::move(renamed);
        backgroundChanged();
    }
}

void TCircleDrawingControl::backgroundChanged(bool places) {
    ++m_backgroundKey;
    if (places)
        m_places.reset();
}

void TCircleDrawingControl::placeAllFromAngles() {
    vastrel::placeAllFromAngles(*m_graphHosts, width(), height());
    backgroundChanged();
}

void TCircleDrawingControl::paint() {
    // Qt paints a widget only inside its paint event; repaint runs it at once.
    repaint();
}

void TCircleDrawingControl::selectHost(const cHost* host) {
    if (host != nullptr && m_graphHosts->count() != 0)
        m_selectedHost =
            m_grouping.groups() ? nodeOf(host->address()) : m_graphHosts->find(host->address());
}

void TCircleDrawingControl::removeHost(ipv4 address) {
    // A selected group stays selected through its hosts that stay.
    if (isGroup(m_selectedHost))
        m_marked = selectedHosts();
    if (m_selectedHost != nullptr && m_selectedHost->address() == address)
        m_selectedHost = nullptr;
    std::erase(m_marked, address);
    // The scene stops referring to the graph host before it is freed.
    if (m_scene) {
        const std::uint32_t index = m_scene->indexOf(address);
        if (index < m_sceneGraphHosts.size() && m_sceneGraphHosts[index] != nullptr &&
            m_sceneGraphHosts[index]->address() == address)
            m_sceneGraphHosts[index] = nullptr;
    }
    // Grouped, the nodes are made anew once the capture has changed.
    const cGraphHost* const leaving = m_graphHosts->lookup(address);
    if (leaving != nullptr && !m_grouping.groups())
        m_removedSpots[address] = {leaving->angle(), leaving->width(), leaving->height()};
    m_graphHosts->remove(address);
    // The capture frees the host's connexions next; a red line of one of them would dangle.
    if (m_selectedConnexion != nullptr &&
        (m_selectedConnexion->addressA == address || m_selectedConnexion->addressB == address)) {
        m_selectedConnexion = nullptr;
        m_selectedLine = none;
    }
    backgroundChanged();
}

void TCircleDrawingControl::restoreHost(const cHost& host) {
    if (m_grouping.groups() || !m_graphHosts->add(host))
        return;
    // Found again by address: the list may have sorted the new graph host into place.
    cGraphHost& graphHost = *m_graphHosts->find(host.address());
    const auto spot = m_removedSpots.find(host.address());
    if (spot != m_removedSpots.end()) {
        graphHost.setWidth(spot->second.width);
        graphHost.setHeight(spot->second.height);
        graphHost.setAngle(spot->second.angle);
        m_removedSpots.erase(spot);
    } else {
        graphHost.setWidth(20);
        graphHost.setHeight(20);
    }
    placeFromAngle(graphHost, width(), height());
}

void TCircleDrawingControl::setHostFilter(const cHostFilter& filter) {
    if (filter == m_filter)
        return;
    m_filter = filter;
    if (m_attached) {
        buildScene();
        update();
    }
}

const cHost* TCircleDrawingControl::selectedModelHost() const {
    return m_selectedHost == nullptr || isGroup(m_selectedHost) ? nullptr : m_selectedHost->host();
}

std::uint32_t TCircleDrawingControl::sceneIndexOf(const cGraphHost* graphHost) const {
    return graphHost != nullptr && m_scene ? m_scene->indexOf(graphHost->address()) : none;
}

const std::shared_ptr<const std::vector<cHostPlace>>& TCircleDrawingControl::places() {
    // Made anew, never changed in place: a picture being drawn may still read the old one.
    if (!m_places && m_scene)
        m_places = std::make_shared<const std::vector<cHostPlace>>(
            placesOf(*m_scene, m_sceneGraphHosts, m_view, width(), height()));
    return m_places;
}

} // namespace vastrel
