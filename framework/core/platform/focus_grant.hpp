#pragma once

#include "framework/core/platform/window_types.hpp"

namespace qor::fw {

// What the desktop says at the moment an operation that brings a window forward is carried out.
struct FocusFacts {
  // The asking page's window had the user's click or key a moment ago while the program stayed
  // the active application, or its page was told of the user's click on a notification.
  bool page_activated = false;
  // One of the program's windows has the keyboard focus.
  bool application_active = false;
  // The window is on the screen: visible and not minimised.
  bool target_shown = false;
  // The window appears without taking the focus.
  bool target_shows_without_focus = false;
};

enum class FocusOutcome {
  Carry,         // carry the operation out
  AskAttention,  // only mark the window as wanting the user's attention
};

// The focus is the user's. What the program saw the user do (start, tray, hotkey, menu, a link
// from the system, a click on a notification) brings a window forward. A page does so only after
// the user's own click or key in it, or while the user is already in the program and the window
// is on the screen: a window the user minimised or closed comes back only by their gesture. A
// popup may appear only as a window that never takes the focus.
FocusOutcome decide_focus(const FocusGrant& grant, const FocusFacts& facts);

// The grant an operation carries; null for one that brings nothing forward.
const FocusGrant* focus_grant_of(const WindowOp& op);

}  // namespace qor::fw
