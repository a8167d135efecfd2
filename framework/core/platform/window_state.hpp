#pragma once

#include "framework/core/platform/window_types.hpp"

namespace qor::fw {

// What can be asked of a window from any thread without reaching it: kept beside the window and
// updated as soon as an operation is issued, so a query after an operation already sees it.
struct WindowState {
  bool visible = false;
  bool minimized = false;
  bool focused = false;

  // The state an operation leads to (hiding a window also takes its focus).
  void predict(const WindowOp& op);
  bool answer(WindowQuery query) const;
};

}  // namespace qor::fw
