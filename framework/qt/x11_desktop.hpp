#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/platform/platform.hpp"

class QWidget;

namespace qor::fw::qt {

// True when Qt runs on X11 (the xcb platform).
bool x11_available();

// Window-manager states that Qt never sets: it keeps what it finds in _NET_WM_STATE when it maps
// the window, so they are set before each show.
struct WindowManagerHints {
  bool skip_taskbar = false;  // _NET_WM_STATE_SKIP_TASKBAR
  // Shown on every workspace: _NET_WM_STATE_STICKY, and _NET_WM_DESKTOP 0xFFFFFFFF for window
  // managers that keep workspaces by that property alone (openbox).
  bool sticky = false;
};
void set_window_manager_hints(QWidget* window, WindowManagerHints hints);

// The startup id a start of the program was given by the desktop (_NET_STARTUP_ID), set on the
// window it brings forward: the window manager reads from it when the user asked for the window.
void set_startup_id(QWidget* window, const std::string& id);

// The work area of the current workspace as the window manager publishes it now (_NET_WORKAREA),
// in physical pixels; none without one. Any thread: it asks the X server, never Qt's copy.
std::optional<Rect> x11_work_area();

// Whether the X server's keyboard focus is now on a window of this program: a window of Qt's
// connection, whose ids all fall in the connection's own range. Qt hears of a focus change only
// when it reads the event, and on losing the focus it waits a little longer for a focus-in to
// another of its windows; the server knows at once. None without X11. Any thread.
std::optional<bool> x11_focus_in_program();

// Global shortcuts as X11 key grabs on the root window. A grab matches the modifier mask exactly,
// so each shortcut is grabbed four times: with and without NumLock and CapsLock.
class X11ShortcutGrabber : public QAbstractNativeEventFilter {
 public:
  using Handler = std::function<void(std::uint32_t id, bool pressed)>;
  explicit X11ShortcutGrabber(Handler handler);
  ~X11ShortcutGrabber() override;

  Result<void> grab(const GlobalShortcut& shortcut);

  bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

 private:
  struct Grab {
    std::uint32_t id;
    std::uint8_t keycode;
    std::uint16_t modifiers;
  };
  Handler handler_;
  std::vector<Grab> grabs_;
};

}  // namespace qor::fw::qt
