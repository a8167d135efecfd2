#pragma once

#include <string>

#include "framework/core/platform/platform.hpp"

namespace qor::fw {

// What the desktop says at the moment a page asks to show, unminimize or focus a window.
struct FocusRequestFacts {
  // The calling page had a click or key of the user a moment ago, and the program has stayed the
  // active application since.
  bool caller_activated = false;
  // One of the program's windows has the keyboard focus.
  bool application_active = false;
  // The window asked for is on the screen: visible and not minimised.
  bool target_shown = false;
};

enum class FocusRequestOutcome {
  Carry,         // do what the page asked
  AskAttention,  // only mark the window as wanting the user's attention
};

// The focus is the user's: a page brings a window forward only in answer to the user's own click
// or key in it, or while the user is already in the program. A window the user minimised or closed
// comes back only by a gesture of the user in a page; the program's own paths (tray, notification,
// deep link, hotkey, second start) are not page requests and do not pass here.
FocusRequestOutcome decide_focus_request(const FocusRequestFacts& facts);

// Reads the facts for a request of the page in window `caller` about a window that is on the
// screen or not as `target_shown` says. A caller that is gone has no user activation. Any thread:
// it asks the platform only.
FocusRequestFacts read_focus_request_facts(Platform& platform, const std::string& caller,
                                           bool target_shown);

}  // namespace qor::fw
