#include "circle/UCircleFrame.h"

#include "capture/uCapture.h"

#include <numbers>
#include <utility>

namespace vastrel {

const TCircleFrame& withDragged(const TCircleFrame& frame, TCircleFrame& patched) {
    if (frame.draggedHost == TCircleFrame::none || !frame.hasScene() ||
        frame.draggedHost >= frame.places->size())
        return frame;
    patched = frame;
    auto places = std::make_shared<std::vector<cHostPlace>>(*frame.places);
    (*places)[frame.draggedHost] = frame.draggedPlace;
    patched.places = std::move(places);
    return patched;
}

TCircleFrame emptyFrame(QSize size, const QFont& font, int dotsPerInch) {
    TCircleFrame frame;
    frame.size = size;
    frame.font = font;
    frame.dotsPerMeterX = qRound(dotsPerInch / 0.0254);
    frame.dotsPerMeterY = frame.dotsPerMeterX;
    frame.ring = ellipseRect(size.width(), size.height());
    return frame;
}

std::shared_ptr<const cCircleScene> initialScene(const cCapture& capture, cCircleWorker* helper) {
    return std::make_shared<const cCircleScene>(capture.hosts(), capture.connexions(), helper);
}

std::shared_ptr<const std::vector<cHostPlace>> initialPlaces(std::size_t count, QSize size) {
    // The graph hosts a control makes take the host list's order (see setCapture) and are
    // spread as spreadEvenly does; here each is placed in passing, without keeping one.
    auto places = std::make_shared<std::vector<cHostPlace>>(count);
    if (count > 0) {
        // Where a graph host goes depends on its angle and size alone.
        const cHost anyHost(0);
        cGraphHost graphHost(anyHost);
        const double step = static_cast<double>(std::numbers::pi_v<long double> * 2 /
                                                static_cast<long double>(count));
        double sum = 0;
        for (cHostPlace& place : *places) {
            graphHost.setAngle(sum);
            graphHost.setWidth(20);
            graphHost.setHeight(20);
            placeFromAngle(graphHost, size.width(), size.height());
            place = {graphHost.x(), graphHost.y(), 20, 20, true};
            sum = step + sum;
        }
    }
    return places;
}

TCircleFrame initialFrame(std::shared_ptr<const cCircleScene> scene,
                          std::shared_ptr<const std::vector<cHostPlace>> places, QSize size,
                          const QFont& font, int dotsPerInch) {
    TCircleFrame frame = emptyFrame(size, font, dotsPerInch);
    // Hosts that would overlap are drawn smaller, as the control draws them; known once the
    // scene tells which hosts have lines.
    if (scene && places && places->size() == scene->hosts().size()) {
        std::size_t drawn = 0;
        for (std::uint32_t host = 0; host < places->size(); ++host)
            drawn += !scene->linesOf(host).empty();
        const int diameter = hostDiameter(drawn, size.width(), size.height(), 1);
        if (diameter != 20) {
            auto smaller = std::make_shared<std::vector<cHostPlace>>(*places);
            for (cHostPlace& place : *smaller) {
                place.width = diameter;
                place.height = diameter;
            }
            places = std::move(smaller);
        }
    }
    frame.scene = std::move(scene);
    frame.places = std::move(places);
    return frame;
}

TCircleFrame initialFrame(const cCapture& capture, QSize size, const QFont& font, int dotsPerInch) {
    return initialFrame(initialScene(capture), initialPlaces(capture.hosts().count(), size), size,
                        font, dotsPerInch);
}

} // namespace vastrel
