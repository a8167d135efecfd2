/*
 * Decides whether an operation may bring a window forward: focus_grant_of finds the grant inside
 * it, and decide_focus weighs the grant's source against the facts of the moment.
 */
#include "framework/core/platform/focus_grant.hpp"

namespace qor::fw {

FocusOutcome decide_focus(const FocusGrant& grant, const FocusFacts& facts) {
  switch (grant.source) {
    case FocusSource::PageRequest:
      if (facts.page_activated || (facts.application_active && facts.target_shown)) {
        return FocusOutcome::Carry;
      }
      return FocusOutcome::AskAttention;
    case FocusSource::Popup:
      return facts.target_shows_without_focus ? FocusOutcome::Carry : FocusOutcome::AskAttention;
    case FocusSource::Start:
    case FocusSource::Tray:
    case FocusSource::Hotkey:
    case FocusSource::Menu:
    case FocusSource::SystemDeepLink:
    case FocusSource::NotificationClick:
      return FocusOutcome::Carry;
  }
  return FocusOutcome::AskAttention;
}

const FocusGrant* focus_grant_of(const WindowOp& op) {
  return std::visit(
      [](const auto& alternative) -> const FocusGrant* {
        // Chosen at compile time by the presence of a `grant` member; the pointer aims into `op`
        // and must not outlive it.
        if constexpr (requires { alternative.grant; }) {
          return &alternative.grant;
        } else {
          return nullptr;
        }
      },
      op);
}

}  // namespace qor::fw
