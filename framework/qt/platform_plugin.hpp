#pragma once

#include <optional>
#include <string>

namespace qor::fw::qt {

// What the environment says about the desktop session; empty for a variable that is unset.
struct SessionDisplays {
  std::string chosen_plugin;    // QT_QPA_PLATFORM: the user's own choice
  std::string x11_display;      // DISPLAY: an X server, or XWayland under a Wayland compositor
  std::string wayland_display;  // WAYLAND_DISPLAY
};

// The Qt platform plugins to try, in order, when the user has chosen none: the X server (XWayland
// under Wayland) wherever there is one, since the hotkey and the window hints need X11, and the
// native Wayland plugin where there is no X server or it cannot be reached. Nothing where the user
// chose, or where there is no display at all (Qt then says so).
std::optional<std::string> platform_plugins_for(const SessionDisplays& session);

// Sets QT_QPA_PLATFORM to what platform_plugins_for() answers for the process's environment, if
// anything. Before the QApplication and before any thread starts.
void choose_platform_plugin();

}  // namespace qor::fw::qt
