#pragma once

#include "circle/UCircleFrame.h"

#include <cstddef>

class QFontMetrics;
class QPainter;

namespace vastrel {

// The circle as it always was drawn: a line per connexion, then each host with its label beside
// it over every line, in list order; the selected host's lines and the selected connexion's in
// red. Only for a circle whose labels all fit and whose lines are sparse.

// Lines per pixel up to which lines are drawn opaque.
inline constexpr double sparseLines = 0.25;
// Beyond this many hosts on the surface, labels cannot all fit.
inline constexpr std::size_t classicHostLimit = 300;

// Whether the frame is drawn so: true for a frame with no scene.
bool isClassic(const TCircleFrame& frame, const QFontMetrics& metrics);
// Draws it, on a white surface with the ring.
void drawClassic(QPainter& painter, const TCircleFrame& frame, const QFontMetrics& metrics);

} // namespace vastrel
