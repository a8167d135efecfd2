/*
 * Wraps 1024 bytes of compiled-in pixel data (16 * 16 * 4) as the default window icon.
 */
#include "config/window_icon.hpp"

namespace qor::config {
namespace {

constexpr std::uint32_t kSide = 16;
constexpr std::uint8_t kPixels[kSide * kSide * 4] = {
#include "config/window_icon_rgba.inc"
};

}  // namespace

WindowIcon default_window_icon() {
  return WindowIcon{kPixels, kSide, kSide};
}

}  // namespace qor::config
