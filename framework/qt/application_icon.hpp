#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qor::fw::qt {

// Makes the PNG files the application's icon, at each of their sizes: every window carries it
// beside its own, so that task switchers and docks find a sharp one. A file that does not decode is
// left out. After the QApplication is built, before any window; main thread only.
void set_application_icon(const std::vector<std::span<const std::uint8_t>>& png_files);

}  // namespace qor::fw::qt
