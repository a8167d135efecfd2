#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qor::config {

// An RGBA image, 8 bits per channel, rows from the top, used in place from the program's data.
struct WindowIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The 16 x 16 image of icons/icon.ico.
WindowIcon default_window_icon();

// The PNG files of the icon that the package installs (icons/32x32.png, 128x128.png and
// 128x128@2x.png: 32, 128 and 256 pixels), compiled in and used in place.
std::vector<std::span<const std::uint8_t>> window_icon_files();

}  // namespace qor::config
