#include "circle/UCircleDrawing.h"

#include "capture/uCapture.h"
#include "circle/UCirclePictureFile.h"
#include "model/uConnexions.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string_view>
#include <utility>

namespace vastrel {

namespace {

constexpr std::uint32_t none = cCircleScene::noHost;

// Each step of the wheel or of Ctrl+plus.
constexpr double zoomStep = 1.25;

QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// A host as a tooltip names it: its name, and its address when the name is another text.
QString hostTitle(const cCircleScene& scene, std::uint32_t host) {
    const QString address = text(addressToText(scene.hosts()[host].address));
    const QString name = text(scene.name(host));
    return name == address ? address : QStringLiteral("%1 (%2)").arg(name, address);
}

} // namespace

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
    m_removedSpots.clear();
    m_capture = capture;
    m_attached = true;
    m_view.reset();
    if (capture != nullptr) {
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
    buildScene();
}

void TCircleDrawingControl::buildScene() {
    m_sceneGraphHosts.clear();
    m_selectedLine = none;
    if (m_capture == nullptr) {
        m_scene.reset();
    } else {
        m_scene =
            std::make_shared<const cCircleScene>(*m_graphHosts, m_capture->connexions(), &m_helper);
        m_sceneGraphHosts.reserve(m_graphHosts->count());
        // The scene took the graph hosts in this same order.
        for (const cGraphHost* const graphHost : m_graphHosts->items())
            m_sceneGraphHosts.push_back(graphHost);
        if (m_selectedConnexion != nullptr)
            m_selectedLine = m_scene->lineBetween(m_scene->indexOf(m_selectedConnexion->addressA),
                                                  m_scene->indexOf(m_selectedConnexion->addressB));
    }
    m_dimmed.reset();
    if (m_scene && !m_filter.empty()) {
        auto dimmed = std::make_shared<std::vector<bool>>(m_scene->hosts().size());
        for (std::size_t host = 0; host < dimmed->size(); ++host)
            (*dimmed)[host] =
                !m_filter.matches(m_scene->hosts()[host].address, m_scene->name(host));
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
    const ipv4 address = graphHost.address();
    const auto found = std::find(m_marked.begin(), m_marked.end(), address);
    const bool wasMarked = found != m_marked.end() ||
                           (m_selectedHost != nullptr && m_selectedHost->address() == address);
    // The selected host counts among the marked ones: Ctrl+press on another keeps it.
    if (m_selectedHost != nullptr &&
        std::find(m_marked.begin(), m_marked.end(), m_selectedHost->address()) == m_marked.end())
        m_marked.push_back(m_selectedHost->address());
    if (wasMarked) {
        std::erase(m_marked, address);
        // The last one marked stands for the group.
        m_selectedHost = m_marked.empty() ? nullptr : m_graphHosts->find(m_marked.back());
    } else {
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
        if (graphHost == nullptr || graphHost->host()->name() == m_scene->name(index))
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
        m_selectedHost = m_graphHosts->find(host->address());
}

void TCircleDrawingControl::removeHost(ipv4 address) {
    if (m_selectedHost != nullptr && m_selectedHost->address() == address)
        m_selectedHost = nullptr;
    std::erase(m_marked, address);
    // The scene stops referring to the graph host before it is freed.
    if (m_scene) {
        const std::uint32_t index = m_scene->indexOf(address);
        if (index < m_sceneGraphHosts.size())
            m_sceneGraphHosts[index] = nullptr;
    }
    if (const cGraphHost* const leaving = m_graphHosts->lookup(address))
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
    if (!m_graphHosts->add(host))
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

void TCircleDrawingControl::zoomAt(QPoint point, double factor) {
    const cCircleView before = m_view;
    m_view.zoomAt({point.x(), point.y()}, factor, width(), height());
    if (m_view == before)
        return;
    backgroundChanged();
    update();
}

void TCircleDrawingControl::zoomBy(double factor) {
    // Around the selected host, which stays where it shows; else around the centre.
    const std::uint32_t selected = sceneIndexOf(m_selectedHost);
    const auto& placed = places();
    if (placed && selected < placed->size() && (*placed)[selected].present) {
        const cHostPlace& at = (*placed)[selected];
        zoomAt(QPoint(at.x, at.y), factor);
        return;
    }
    zoomAt(rect().center(), factor);
}

void TCircleDrawingControl::resetZoom() {
    if (m_view.whole())
        return;
    m_view.reset();
    backgroundChanged();
    update();
}

const cHost* TCircleDrawingControl::selectedModelHost() const {
    return m_selectedHost == nullptr ? nullptr : m_selectedHost->host();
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

TCircleFrame TCircleDrawingControl::frame() {
    TCircleFrame frame;
    frame.scene = m_scene;
    frame.places = places();
    frame.dimmed = m_dimmed;
    frame.marked = m_markedScene;
    frame.size = size();
    frame.pixelRatio = devicePixelRatioF();
    frame.font = font();
    // Labels come out the size the same font has on the control itself.
    frame.dotsPerMeterX = qRound(logicalDpiX() / 0.0254);
    frame.dotsPerMeterY = qRound(logicalDpiY() / 0.0254);
    frame.ring = m_view.toSurface(ellipseRect(width(), height()));
    frame.selectedHost = sceneIndexOf(m_selectedHost);
    frame.selectedLine = m_selectedLine;
    if (m_dragging && m_dragMoved) {
        frame.draggedHost = frame.selectedHost;
        frame.draggedPlace = draggedPlace();
    }
    frame.backgroundKey = m_backgroundKey;
    return frame;
}

cHostPlace TCircleDrawingControl::draggedPlace() const {
    if (m_selectedHost == nullptr)
        return {};
    const cPoint at = m_view.toSurface(cPoint{m_selectedHost->x(), m_selectedHost->y()});
    return {at.x, at.y, drawnSize(m_selectedHost->width()), drawnSize(m_selectedHost->height()),
            true};
}

bool TCircleDrawingControl::drawsAtOnce() const {
    return !m_scene || m_scene->hosts().size() + m_scene->lines().size() <= drawnAtOnce;
}

void TCircleDrawingControl::paintEvent(QPaintEvent*) {
    // A control of no area shows nothing, and an image of no area cannot be painted on.
    if (width() <= 0 || height() <= 0)
        return;
    // A small circle reads its names at each paint, as it always has; a large one is told of
    // renames through captureChanged.
    if (drawsAtOnce())
        followNames();
    TCircleFrame current = frame();
    const Request request{current.scene.get(),
                          current.places.get(),
                          current.dimmed.get(),
                          current.selectedHost,
                          current.selectedLine,
                          current.draggedHost,
                          current.backgroundKey,
                          width(),
                          height(),
                          current.draggedPlace.x,
                          current.draggedPlace.y,
                          current.marked.get()};
    if (drawsAtOnce()) {
        TCirclePicture picture = m_renderer.render(current);
        m_shown = std::move(picture.image);
        m_shownClassic = picture.classic;
        m_requested = request;
        m_shownGeneration = ++m_generation;
    } else if (request != m_requested) {
        m_requested = request;
        if (!m_worker)
            m_worker = std::make_unique<TCircleRenderWorker>(
                m_helper, [this](std::uint64_t generation, TCirclePicture picture) {
                    // Shown on the window's thread. The picture goes there under a lock of
                    // ours, the signal carrying nothing.
                    {
                        const std::lock_guard lock(m_deliveredMutex);
                        m_delivered.emplace(generation, std::move(picture));
                    }
                    emit pictureDelivered(QPrivateSignal());
                });
        m_worker->submit(++m_generation, std::move(current));
    }
    QPainter painter(this);
    // Until the first picture of a new size arrives, what it does not cover stays white.
    const QRect covered =
        m_shown.isNull() ? QRect() : QRect(QPoint(0, 0), m_shown.deviceIndependentSize().toSize());
    if (covered != rect()) {
        QRegion uncovered(rect());
        painter.setClipRegion(uncovered.subtracted(covered));
        painter.fillRect(rect(), Qt::white);
        painter.setClipping(false);
    }
    if (!m_shown.isNull())
        painter.drawImage(0, 0, m_shown);
}

void TCircleDrawingControl::takeDelivered() {
    std::optional<std::pair<std::uint64_t, TCirclePicture>> delivered;
    {
        const std::lock_guard lock(m_deliveredMutex);
        delivered.swap(m_delivered);
    }
    if (delivered)
        showPicture(delivered->first, std::move(delivered->second));
}

void TCircleDrawingControl::showPicture(std::uint64_t generation, TCirclePicture picture) {
    // An older picture than the one shown is of no use; a newer one is shown even when later
    // ones are asked for, so that a long drag shows its way.
    if (generation <= m_shownGeneration)
        return;
    m_shown = std::move(picture.image);
    m_shownClassic = picture.classic;
    m_shownGeneration = generation;
    update();
}

bool TCircleDrawingControl::pictureIsCurrent() const {
    if (m_shownGeneration != m_generation || (m_scene && !m_places))
        return false;
    const std::uint32_t selected = sceneIndexOf(m_selectedHost);
    return std::get<0>(m_requested) == m_scene.get() &&
           std::get<1>(m_requested) == m_places.get() &&
           std::get<2>(m_requested) == m_dimmed.get() && std::get<3>(m_requested) == selected &&
           std::get<4>(m_requested) == m_selectedLine &&
           std::get<5>(m_requested) == (m_dragging && m_dragMoved ? selected : none) &&
           std::get<6>(m_requested) == m_backgroundKey && std::get<7>(m_requested) == width() &&
           std::get<8>(m_requested) == height() &&
           std::get<11>(m_requested) == m_markedScene.get() &&
           (!(m_dragging && m_dragMoved) || (std::get<9>(m_requested) == draggedPlace().x &&
                                             std::get<10>(m_requested) == draggedPlace().y));
}

QImage TCircleDrawingControl::picture() {
    TCircleFrame drawn = frame();
    drawn.pixelRatio = 1;
    return m_renderer.render(drawn).image;
}

bool TCircleDrawingControl::writePicture(const std::string& path, QString& error) {
    // A file holds the control's own pixels, whatever the screen's scale.
    TCircleFrame drawn = frame();
    drawn.pixelRatio = 1;
    return writeCirclePicture(m_renderer, drawn, path, error);
}

void TCircleDrawingControl::resizeEvent(QResizeEvent*) {
    m_view.pan(0, 0, width(), height());
    backgroundChanged();
}

bool TCircleDrawingControl::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = toolTipAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, this);
        }
        return true;
    }
    return QWidget::event(event);
}

QString TCircleDrawingControl::toolTipAt(QPoint point) {
    if (!m_scene || !m_attached)
        return {};
    const cCircleScene& scene = *m_scene;
    if (const cGraphHost* const graphHost = hostAt(point.x(), point.y())) {
        const std::uint32_t index = sceneIndexOf(graphHost);
        if (index == none)
            return {};
        const cCircleScene::Host& host = scene.hosts()[index];
        return QStringLiteral("Adresse : %1\nNom : %2\nTrames : %3\nCorrespondants : %4")
            .arg(text(addressToText(host.address)), text(scene.name(index)))
            .arg(host.frames)
            .arg(host.peers);
    }
    const std::uint32_t line = lineNear(scene, *places(), {point.x(), point.y()}, 5);
    if (line == none)
        return {};
    const cCircleScene::Line& found = scene.lines()[line];
    return QStringLiteral("%1 — %2\nTrames : %3")
        .arg(hostTitle(scene, found.a), hostTitle(scene, found.b))
        .arg(found.frames);
}

int TCircleDrawingControl::drawnSize(int size) const {
    if (!m_scene)
        return size;
    return hostDiameter(drawnHosts(*m_scene, m_sceneGraphHosts), width(), height(), m_view.scale(),
                        size);
}

cGraphHost* TCircleDrawingControl::hostAt(int X, int Y) {
    const std::size_t drawn = m_scene ? drawnHosts(*m_scene, m_sceneGraphHosts) : 0;
    const auto sizeOf = [&](int size) {
        return hostDiameter(drawn, width(), height(), m_view.scale(), size);
    };
    if (m_view.whole() && sizeOf(20) == 20)
        return m_graphHosts->findAt(X, Y);
    // The boxes as drawn: the centre follows the zoom, the size shrinks where hosts crowd.
    for (cGraphHost* const graphHost : m_graphHosts->items()) {
        const cPoint at = m_view.toSurface(cPoint{graphHost->x(), graphHost->y()});
        const cHostPlace place{at.x, at.y, sizeOf(graphHost->width()), sizeOf(graphHost->height()),
                               true};
        if (place.contains({X, Y}))
            return graphHost;
    }
    return nullptr;
}

void TCircleDrawingControl::mousePressEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        m_clickPressed = true;
    CircleMouseDown(event->button(), event->modifiers(), point.x(), point.y());
}

void TCircleDrawingControl::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    CircleMouseMove(event->modifiers(), point.x(), point.y());
}

void TCircleDrawingControl::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    CircleMouseUp(event->button(), event->modifiers(), point.x(), point.y());
    // A left press and a left release on the control make a click, after the release; a pan
    // is none.
    const bool panned = std::exchange(m_panned, false);
    if (event->button() == Qt::LeftButton && std::exchange(m_clickPressed, false) &&
        rect().contains(point) && !panned)
        CircleClick(point.x(), point.y());
}

void TCircleDrawingControl::wheelEvent(QWheelEvent* event) {
    const int steps = event->angleDelta().y();
    if (steps == 0) {
        event->ignore();
        return;
    }
    zoomAt(event->position().toPoint(), std::pow(zoomStep, steps / 120.0));
}

void TCircleDrawingControl::CircleMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift,
                                            int X, int Y) {
    if (button != Qt::LeftButton || m_capture == nullptr || !m_attached)
        return;
    cGraphHost* const pressed = hostAt(X, Y);
    if (pressed != nullptr && (shift & Qt::ControlModifier)) {
        toggleMark(*pressed);
        // Pressed on a host: the release is no click on a line.
        m_clickPressed = false;
        repaint();
        if (onMarksChanged)
            onMarksChanged();
        return;
    }
    if (pressed == nullptr) {
        // A zoomed circle pans from empty space and keeps its selection; a press that does
        // not pan clears it at its release.
        if (!m_view.whole()) {
            m_panning = true;
            m_pressedAway = true;
            m_panFrom = QPoint(X, Y);
            return;
        }
        // A press away from every host clears the selection, and says so.
        const bool wasSelected = m_selectedHost != nullptr;
        m_selectedHost = nullptr;
        if (wasSelected && onHostSelected)
            onHostSelected(nullptr);
        return;
    }
    m_selectedHost = pressed;
    m_marked.clear();
    buildMarks();
    m_dragging = true;
    m_dragMoved = false;
    repaint();
    if (onHostSelected)
        onHostSelected(pressed->host());
}

void TCircleDrawingControl::CircleMouseMove(Qt::KeyboardModifiers, int X, int Y) {
    if (m_panning) {
        const QPoint moved = QPoint(X, Y) - m_panFrom;
        // A hand that shakes a little still clicks.
        if (!m_panned && moved.manhattanLength() < 3)
            return;
        m_panned = true;
        m_panFrom = QPoint(X, Y);
        const cCircleView before = m_view;
        m_view.pan(moved.x(), moved.y(), width(), height());
        if (!(m_view == before)) {
            backgroundChanged();
            update();
        }
        return;
    }
    if (m_selectedHost == nullptr || !m_dragging)
        return;
    // The angle follows only when the drag ends.
    const cPoint plane = m_view.toPlane(cPoint{X, Y});
    projectOnEllipse(plane, *m_selectedHost, width(), height());
    // The background is drawn once without the dragged host; later steps move it over that,
    // the other places staying as they are.
    if (!std::exchange(m_dragMoved, true))
        backgroundChanged(false);
    repaint();
}

void TCircleDrawingControl::CircleMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y) {
    m_panning = false;
    if (std::exchange(m_pressedAway, false) && !m_panned) {
        const bool wasSelected = m_selectedHost != nullptr;
        m_selectedHost = nullptr;
        if (wasSelected && onHostSelected)
            onHostSelected(nullptr);
    }
    // Any button ends the drag, also one whose host was taken away meanwhile.
    if (!m_dragging)
        return;
    if (m_selectedHost != nullptr) {
        const cPoint plane = m_view.toPlane(cPoint{X, Y});
        projectOnEllipse(plane, *m_selectedHost, width(), height());
        angleFromPlace(*m_selectedHost, width(), height());
        m_dragMoved = false;
        backgroundChanged();
        repaint();
    }
    m_dragging = false;
    m_dragMoved = false;
}

void TCircleDrawingControl::CircleClick(int X, int Y) {
    // A click whose press landed on a host never selects a connexion.
    if (m_dragging || m_selectedHost != nullptr || m_capture == nullptr || !m_attached || !m_scene)
        return;
    m_selectedConnexion = nullptr;
    m_selectedLine = none;
    const std::vector<cHostPlace>& placed = *places();
    const auto lines = m_scene->lines();
    std::uint32_t chosen = none;
    if (m_shownClassic) {
        // The first connexion in list order whose line, or its extension, is within reach.
        for (std::uint32_t index = 0; index < lines.size() && chosen == none; ++index) {
            const cCircleScene::Line& line = lines[index];
            if (line.a == none || line.b == none || !placed[line.a].present ||
                !placed[line.b].present)
                continue;
            const cHostPlace& a = placed[line.a];
            const cHostPlace& b = placed[line.b];
            if (distanceToLine({a.x, a.y}, {b.x, b.y}, {X, Y}) < 5)
                chosen = index;
        }
    } else {
        // Among many lines, the extension of some line passes nearly everywhere: the nearest
        // line drawn under the pointer is meant.
        chosen = lineNear(*m_scene, placed, {X, Y}, 5);
    }
    if (chosen == none)
        return; // the old red line stays on the screen until the next repaint
    m_selectedConnexion = m_capture->connexions().get(chosen);
    m_selectedLine = chosen;
    repaint();
    if (onConnexionSelected)
        onConnexionSelected(m_selectedConnexion);
}

void TCircleDrawingControl::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() & ~Qt::KeypadModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down:
        selectAlong(1);
        break;
    case Qt::Key_Left:
    case Qt::Key_Up:
        selectAlong(-1);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TCircleDrawingControl::selectAlong(int steps) {
    if (m_capture == nullptr || !m_attached || m_dragging || !m_scene)
        return;
    // The drawn hosts by their angle on the ellipse, counter-clockwise from its left end.
    std::vector<std::pair<long double, cGraphHost*>> along;
    for (cGraphHost* const graphHost : m_graphHosts->items()) {
        const std::uint32_t index = m_scene->indexOf(graphHost->address());
        if (index == none || m_scene->linesOf(index).empty())
            continue;
        const long double turn = 2 * std::numbers::pi_v<long double>;
        along.emplace_back(std::fmod(std::fmod(graphHost->angle(), turn) + turn, turn), graphHost);
    }
    if (along.empty())
        return;
    std::stable_sort(along.begin(), along.end(),
                     [](const auto& one, const auto& other) { return one.first < other.first; });
    const auto count = static_cast<std::ptrdiff_t>(along.size());
    const auto current = std::find_if(along.begin(), along.end(), [this](const auto& entry) {
        return entry.second == m_selectedHost;
    });
    const std::ptrdiff_t next = current == along.end()
                                    ? (steps > 0 ? 0 : count - 1)
                                    : ((current - along.begin() + steps) % count + count) % count;
    m_selectedHost = along[static_cast<std::size_t>(next)].second;
    m_marked.clear();
    buildMarks();
    repaint();
    if (onHostSelected)
        onHostSelected(m_selectedHost->host());
}

} // namespace vastrel
