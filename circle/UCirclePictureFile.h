#pragma once

#include <QString>
#include <string>

namespace vastrel {

class TCircleRenderer;
struct TCircleFrame;

// Writes the frame's picture to a PNG file, or an SVG one when the path ends in ".svg", the
// way a capture is saved (see cSaveOutput); false, with the reason in `error`, when the file
// could not be written. The path is the file name's bytes.
bool writeCirclePicture(TCircleRenderer& renderer, const TCircleFrame& frame,
                        const std::string& path, QString& error);

} // namespace vastrel
