#pragma once

#include <cstdint>
#include <span>

namespace qor::config {

// An RGBA image, 8 bits per channel, rows from the top, used in place from the program's data.
struct WindowIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The 16 x 16 image of icons/icon.ico.
WindowIcon default_window_icon();

}  // namespace qor::config
