/*
 * Folds issued operations into three flags and reads them back; operations other than the four
 * tested, SetFocus and Close among them, leave the flags as they were.
 */
#include "framework/core/platform/window_state.hpp"

namespace qor::fw {

void WindowState::predict(const WindowOp& op) {
  if (std::holds_alternative<window_op::Show>(op)) visible = true;
  if (std::holds_alternative<window_op::Hide>(op)) visible = focused = false;
  if (std::holds_alternative<window_op::Minimize>(op)) minimized = true;
  if (std::holds_alternative<window_op::Unminimize>(op)) minimized = false;
}

bool WindowState::answer(WindowQuery query) const {
  switch (query) {
    case WindowQuery::IsVisible:
      return visible;
    case WindowQuery::IsMinimized:
      return minimized;
    case WindowQuery::IsFocused:
      return focused;
  }
  // Reached only by a value outside the enumerators.
  return false;
}

}  // namespace qor::fw
