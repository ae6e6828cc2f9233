// The control's groups of hosts: the nodes made by block, a group selected as its hosts, and
// groups opened and closed by a double click.
#include "capture/uCapture.h"
#include "circle/UCircleDrawing.h"

#include <QMouseEvent>
#include <algorithm>
#include <utility>

namespace vastrel {

// False for null, and while grouping is off or no scene exists; those tests come first so that the
// index is looked up only in a scene that is there.
bool TCircleDrawingControl::isGroup(const cGraphHost* graphHost) const {
    return graphHost != nullptr && m_scene && m_grouping.groups() &&
           m_scene->isGroup(sceneIndexOf(graphHost));
}

// Empty for a single host as well as for null. Presses and arrow keys assign the result straight
// to m_marked, so selecting a single host clears the marks.
std::vector<ipv4> TCircleDrawingControl::groupMembers(const cGraphHost* graphHost) const {
    if (!isGroup(graphHost))
        return {};
    const auto members = m_scene->members(sceneIndexOf(graphHost));
    return {members.begin(), members.end()};
}

// Marks come first, then the selected node's hosts that are not marked yet: marks A, B and a
// selected group of B, C give A, B, C.
std::vector<ipv4> TCircleDrawingControl::selectedHosts() const {
    std::vector<ipv4> hosts = m_marked;
    if (m_selectedHost == nullptr)
        return hosts;
    std::vector<ipv4> selected = groupMembers(m_selectedHost);
    if (selected.empty())
        selected.push_back(m_selectedHost->address());
    for (const ipv4 address : selected)
        if (std::find(hosts.begin(), hosts.end(), address) == hosts.end())
            hosts.push_back(address);
    return hosts;
}

cGraphHost* TCircleDrawingControl::nodeOf(ipv4 address) {
    if (!m_grouping.groups() || !m_scene)
        return m_graphHosts->find(address);
    const std::uint32_t index = m_scene->indexOf(address);
    if (index >= m_sceneGraphHosts.size() || m_sceneGraphHosts[index] == nullptr)
        return nullptr;
    // Found by the node's own address, which for a group need not be the address asked for.
    return m_graphHosts->find(m_sceneGraphHosts[index]->address());
}

// Addresses without a node are dropped, and the last one kept decides the selected node. A and B
// mark both and select B's node; A alone, on a node of its own, is selected without a mark, while
// one host inside a group keeps its mark.
void TCircleDrawingControl::selectHosts(const std::vector<ipv4>& hosts) {
    std::vector<ipv4> kept;
    for (const ipv4 address : hosts)
        if (nodeOf(address) != nullptr)
            kept.push_back(address);
    m_selectedHost = kept.empty() ? nullptr : nodeOf(kept.back());
    if (kept.size() < 2 && !isGroup(m_selectedHost))
        kept.clear();
    m_marked = std::move(kept);
    buildMarks();
}

// A group has no single host to hand over, so its selection is told through the marks. A null host
// tells that nothing is selected.
void TCircleDrawingControl::tellSelection() {
    if (isGroup(m_selectedHost)) {
        if (onMarksChanged)
            onMarksChanged();
    } else if (onHostSelected) {
        onHostSelected(m_selectedHost == nullptr ? nullptr : m_selectedHost->host());
    }
}

void TCircleDrawingControl::setGrouping(int prefix) {
    if (prefix == m_grouping.prefix)
        return;
    // Blocks opened under the old prefix are forgotten with it.
    m_grouping = {prefix, {}};
    // Until the capture has changed, nothing of it is read: captureChanged groups.
    m_groupingPending = !m_attached;
    if (m_attached)
        applyGrouping();
}

void TCircleDrawingControl::applyGrouping() {
    m_groupingPending = false;
    // Kept as addresses, which outlive the graph hosts, and read while the old scene can still
    // list a group's members.
    const std::vector<ipv4> selected = selectedHosts();
    // Every graph host goes: nothing may refer to one any more.
    m_selectedHost = nullptr;
    m_dragging = false;
    m_dragMoved = false;
    m_sceneGraphHosts.clear();
    m_scene.reset();
    m_graphHosts = std::make_unique<cGraphHostsList>();
    m_groupHosts.clear();
    m_removedSpots.clear();
    m_view.reset();
    if (m_capture == nullptr) {
        m_marked.clear();
        return;
    }
    // With groups the list stays empty here, and buildGroupedScene makes the nodes.
    if (!m_grouping.groups()) {
        const cHostsList& hosts = m_capture->hosts();
        for (std::size_t index = 0; index < hosts.count(); ++index)
            m_graphHosts->add(*hosts.get(index));
        spreadEvenly(*m_graphHosts, width(), height());
    }
    buildScene();
    // Only now can addresses be matched to nodes again, since nodeOf reads the new scene and list.
    selectHosts(selected);
}

void TCircleDrawingControl::buildGroupedScene() {
    const std::vector<ipv4> selected = selectedHosts();
    // The ungrouped scene is kept too: passesFilter takes the names of a group's members from it.
    m_hostScene = std::make_shared<const cCircleScene>(m_capture->hosts(), m_capture->connexions(),
                                                       &m_helper);
    auto scene =
        std::make_shared<const cCircleScene>(cCircleScene::grouped(*m_hostScene, m_grouping));
    // The same nodes keep their graph hosts, and so where they were dragged.
    const auto nodes = scene->hosts();
    // Compared before m_scene is replaced: isGroup asks the old scene, scene->isGroup the new one.
    // An equal address is not enough, as a host and a block may share it.
    bool same = m_scene && m_graphHosts->count() == nodes.size();
    for (std::uint32_t node = 0; same && node < nodes.size(); ++node) {
        const cGraphHost* const graphHost = m_graphHosts->get(node);
        same = graphHost->address() == nodes[node].address &&
               isGroup(graphHost) == scene->isGroup(node);
    }
    m_scene = std::move(scene);
    if (!same) {
        m_selectedHost = nullptr;
        m_dragging = false;
        m_dragMoved = false;
        m_graphHosts = std::make_unique<cGraphHostsList>();
        m_groupHosts.clear();
        // In address order, as the list keeps them.
        for (std::uint32_t node = 0; node < nodes.size(); ++node) {
            // A block has no host in the capture, so one is made for it and owned by m_groupHosts;
            // behind its own pointer, it stays put as that list grows.
            const cHost* host =
                m_scene->isGroup(node)
                    ? m_groupHosts.emplace_back(std::make_unique<cHost>(nodes[node].address)).get()
                    : m_capture->hosts().lookup(nodes[node].address);
            m_graphHosts->add(*host);
        }
        spreadEvenly(*m_graphHosts, width(), height());
    }
    // Entry n stands for scene node n, as nodeOf expects. Entries are only appended, so the list
    // must be empty on entry.
    for (const cGraphHost* const graphHost : m_graphHosts->items())
        m_sceneGraphHosts.push_back(graphHost);
    if (!same)
        selectHosts(selected);
}

// A group passes as soon as one member matches by address or name.
bool TCircleDrawingControl::passesFilter(std::uint32_t node) const {
    if (!m_grouping.groups() || !m_hostScene || !m_scene->isGroup(node))
        return m_filter.matches(m_scene->hosts()[node].address, m_scene->name(node));
    const auto members = m_scene->members(node);
    return std::any_of(members.begin(), members.end(), [this](ipv4 address) {
        return m_filter.matches(address, m_hostScene->name(m_hostScene->indexOf(address)));
    });
}

void TCircleDrawingControl::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    // Null also for another button, without groups or while detached, so the empty-space case
    // below tests these again.
    const cGraphHost* const node =
        m_grouping.groups() && m_scene && m_attached && event->button() == Qt::LeftButton
            ? hostAt(point.x(), point.y())
            : nullptr;
    std::vector<ipv4> opened = m_grouping.opened;
    std::vector<ipv4> selected;
    if (isGroup(node)) {
        // Opened, its hosts stay selected, now one by one.
        opened.push_back(node->address());
        selected = groupMembers(node);
    } else if (node != nullptr && m_grouping.isOpened(m_grouping.blockOf(node->address()))) {
        // Closed again, the group of its hosts is selected.
        const ipv4 block = m_grouping.blockOf(node->address());
        std::erase(opened, block);
        // The block is still open in this scene, so its hosts are found one by one.
        for (const cCircleScene::Host& host : m_scene->hosts())
            if (m_grouping.blockOf(host.address) == block)
                selected.push_back(host.address);
    } else if (node == nullptr && m_grouping.groups() && !m_grouping.opened.empty() && m_scene &&
               m_attached && event->button() == Qt::LeftButton) {
        // On empty space every opened block closes, and the selection ends up empty.
        opened.clear();
    } else {
        // As a press.
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // The release that follows must not count as a click.
    m_clickPressed = false;
    m_grouping.opened = std::move(opened);
    // Set before the rebuild, because buildGroupedScene starts from selectedHosts and would
    // otherwise bring the old node back in.
    m_selectedHost = nullptr;
    m_marked = selected;
    buildScene();
    selectHosts(selected);
    repaint();
    tellSelection();
}

} // namespace vastrel
