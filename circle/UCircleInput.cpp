// The control's input: presses, drags and clicks, the wheel and the keys, zoom and pan, and
// the tooltips.
#include "capture/uCapture.h"
#include "circle/UCircleDrawing.h"
#include "model/uConnexions.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>
#include <utility>

namespace vastrel {

namespace {

QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// A host as a tooltip names it: its name, and its address when the name is another text.
QString hostTitle(const cCircleScene& scene, std::uint32_t host) {
    if (scene.isGroup(host))
        return text(scene.name(host));
    const QString address = text(addressToText(scene.hosts()[host].address));
    const QString name = text(scene.name(host));
    return name == address ? address : QStringLiteral("%1 (%2)").arg(name, address);
}

} // namespace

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
        if (scene.isGroup(index))
            return QStringLiteral("Bloc : %1\nHôtes : %2\nTrames : %3\nCorrespondants : %4")
                .arg(text(m_grouping.blockText(host.address)))
                .arg(scene.members(index).size())
                .arg(host.frames)
                .arg(host.peers);
        return QStringLiteral("Adresse : %1\nNom : %2\nTrames : %3\nCorrespondants : %4")
            .arg(text(addressToText(host.address)), text(scene.name(index)))
            .arg(host.frames)
            .arg(host.peers);
    }
    const std::uint32_t line = lineNear(scene, *places(), {point.x(), point.y()}, 5);
    if (line == none)
        return {};
    const cCircleScene::Line& found = scene.lines()[line];
    const QString tip = QStringLiteral("%1 — %2\nTrames : %3")
                            .arg(hostTitle(scene, found.a), hostTitle(scene, found.b))
                            .arg(found.frames);
    const std::uint32_t connexions = scene.connexionCount(line);
    return connexions == 1 ? tip : tip + QStringLiteral("\nConnexions : %1").arg(connexions);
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
    // A group stands for its hosts.
    m_marked = groupMembers(pressed);
    buildMarks();
    m_dragging = true;
    m_dragMoved = false;
    repaint();
    tellSelection();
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
    m_selectedConnexion = m_capture->connexions().get(m_scene->connexionOf(chosen));
    m_selectedLine = chosen;
    repaint();
    // A line between groups stands for several connexions: none of them is the one meant.
    if (onConnexionSelected && m_scene->connexionCount(chosen) == 1)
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
    m_marked = groupMembers(m_selectedHost);
    buildMarks();
    repaint();
    tellSelection();
}

} // namespace vastrel
