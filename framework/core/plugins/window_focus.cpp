/*
 * Decides, from the given facts alone, whether a focus request is carried out or only asks for
 * attention.
 */
#include "framework/core/plugins/window_focus.hpp"

namespace qor::fw {

FocusRequestOutcome decide_focus_request(const FocusRequestFacts& facts) {
  if (facts.caller_activated) return FocusRequestOutcome::Carry;
  // Being active is not enough: with a target that is not shown, the request still falls through
  // to AskAttention.
  if (facts.application_active && facts.target_shown) return FocusRequestOutcome::Carry;
  return FocusRequestOutcome::AskAttention;
}

}  // namespace qor::fw
