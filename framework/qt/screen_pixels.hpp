#pragma once

#include <QRect>

#include "framework/core/platform/window_types.hpp"

namespace qor::fw::qt {

// A rectangle in Qt's logical pixels as device pixels at `scale`; each value is truncated.
inline Rect physical_pixels(const QRect& logical, double scale) {
  return Rect{static_cast<int>(logical.x() * scale), static_cast<int>(logical.y() * scale),
              static_cast<int>(logical.width() * scale),
              static_cast<int>(logical.height() * scale)};
}

}  // namespace qor::fw::qt
