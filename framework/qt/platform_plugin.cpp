#include "framework/qt/platform_plugin.hpp"

#include <cstdlib>

namespace qor::fw::qt {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::optional<std::string> platform_plugins_for(const SessionDisplays& session) {
  if (!session.chosen_plugin.empty()) return std::nullopt;
  // Qt tries the names of a list in turn and takes the first that starts.
  if (!session.x11_display.empty()) return "xcb;wayland";
  if (!session.wayland_display.empty()) return "wayland";
  return std::nullopt;
}

void choose_platform_plugin() {
  const auto plugins = platform_plugins_for(SessionDisplays{
      environment("QT_QPA_PLATFORM"), environment("DISPLAY"), environment("WAYLAND_DISPLAY")});
  if (plugins) setenv("QT_QPA_PLATFORM", plugins->c_str(), 1);
}

}  // namespace qor::fw::qt
