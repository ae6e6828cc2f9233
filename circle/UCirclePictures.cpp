// The control's pictures: what each is drawn from, drawn in the paint or on the drawing
// thread, shown once finished, and written to files.
#include "circle/UCircleDrawing.h"
#include "circle/UCirclePictureFile.h"

#include <QPainter>
#include <QRegion>
#include <utility>

namespace vastrel {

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

} // namespace vastrel
