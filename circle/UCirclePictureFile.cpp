/*
 * Turns a circle's frame into the bytes of a picture file and saves them, as SVG or PNG by the
 * path's ending. For SVG the renderer paints through a generator into a memory buffer; for PNG it
 * renders an image, which is then encoded. Both branches fill the same byte string, and saveWhole
 * is reached only once that string is complete. A failed step sets the error and returns before
 * the next one.
 */
#include "circle/UCirclePictureFile.h"

#include "capture/uSaveOutput.h"
#include "circle/UCircleRenderer.h"
#include "circle/uPngEncoder.h"

#include <QBuffer>
#include <QPainter>
#include <QSvgGenerator>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>

namespace vastrel {

namespace {

// The image (opaque, 32 bits a pixel) as a PNG; false with the reason in `error`.
bool encodeImage(const QImage& given, std::string& png, QString& error) {
    // The cast below reads 32-bit pixels, so any other format is converted first. The local image
    // must live through the encoding, since the pixel view only points into it.
    const QImage image = given.format() == QImage::Format_RGB32
                             ? given
                             : given.convertToFormat(QImage::Format_RGB32);
    const cPngImage pixels{reinterpret_cast<const std::uint32_t*>(image.constBits()),
                           image.width(),
                           image.height(),
                           image.bytesPerLine() / 4,
                           image.dotsPerMeterX(),
                           image.dotsPerMeterY()};
    std::string failure;
    if (!encodePng(pixels, png, failure)) {
        error = QString::fromStdString(failure);
        return false;
    }
    return true;
}

bool endsWithSvg(std::string_view path) {
    constexpr std::string_view suffix = ".svg";
    if (path.size() < suffix.size())
        return false;
    // The size check above keeps path.end() minus four inside the path. Only the path's characters
    // are lowered, so "a.SVG" matches; the cast keeps bytes above 127 from reaching tolower as
    // negative values.
    return std::equal(suffix.begin(), suffix.end(), path.end() - suffix.size(),
                      [](char wanted, char given) {
                          return wanted == std::tolower(static_cast<unsigned char>(given));
                      });
}

} // namespace

bool writeCirclePicture(TCircleRenderer& renderer, const TCircleFrame& frame,
                        const std::string& path, QString& error) {
    // Made whole in memory first, then saved as a capture is: a failure leaves any old file
    // whole, and a device or a pipe is written to, not replaced.
    std::string bytes;
    if (endsWithSvg(path)) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(frame.size);
        svg.setViewBox(QRect(QPoint(0, 0), frame.size));
        // Dots per metre to dots per inch: 3780 * 0.0254 = 96.01, rounded to 96.
        svg.setResolution(qRound(frame.dotsPerMeterX * 0.0254));
        svg.setTitle(QStringLiteral("Vastrel"));
        QPainter painter;
        if (!painter.begin(&svg)) {
            error = QStringLiteral("SVG impossible à créer");
            return false;
        }
        renderer.paint(painter, frame);
        // Ending the painter completes the SVG document, so it must come before the buffer is
        // read.
        painter.end();
        bytes = buffer.data().toStdString();
    } else {
        const QImage image = renderer.render(frame).image;
        if (image.isNull()) {
            error = QStringLiteral("image vide");
            return false;
        }
        if (!encodeImage(image, bytes, error))
            return false;
    }
    std::string failure;
    std::string warning;
    if (!saveWhole(path, bytes, failure, warning)) {
        error = QString::fromStdString(failure);
        return false;
    }
    return true;
}

} // namespace vastrel
