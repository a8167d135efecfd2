/*
 * Tracks page loads and the program's own navigation as flags and counters, changed only by the
 * calls reporting them.
 */
#include "framework/qt/navigation_state.hpp"

namespace qor::fw::qt {

void NavigationState::program_navigates() {
  withheld_ = Withheld::UntilStart;
}

void NavigationState::load_started() {
  navigating_ = true;
  load_since_open_ = true;
  ++loads_started_;
  ++loads_pending_;
  if (withheld_ == Withheld::UntilStart) withheld_ = Withheld::UntilEnd;
}

bool NavigationState::load_ended() {
  if (loads_pending_ > 0) --loads_pending_;
  // A load begun before program_navigates() ends here still in UntilStart, so it does not lift the
  // withholding.
  if (withheld_ != Withheld::UntilEnd) return false;
  withheld_ = Withheld::No;
  return true;
}

bool NavigationState::document_opens() {
  if (withheld_ != Withheld::No || !load_since_open_) return false;
  load_since_open_ = false;
  return true;
}

void NavigationState::settle() {
  navigating_ = false;
}

}  // namespace qor::fw::qt
