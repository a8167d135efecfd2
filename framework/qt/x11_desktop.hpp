#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <functional>
#include <vector>

#include "framework/core/platform.hpp"

class QWidget;

namespace qor::fw::qt {

// True when Qt runs on X11 (the xcb platform).
bool x11_available();

// Sets or clears _NET_WM_STATE_SKIP_TASKBAR on the window's X11 window. Qt never sets it and keeps
// what it finds there when it maps the window, so it is set before each show.
void set_skip_taskbar(QWidget* window, bool on);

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
