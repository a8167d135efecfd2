#include "framework/core/groups/window_focus.hpp"

namespace qor::fw {

FocusRequestOutcome decide_focus_request(const FocusRequestFacts& facts) {
  if (facts.caller_activated) return FocusRequestOutcome::Carry;
  if (facts.application_active && facts.target_shown) return FocusRequestOutcome::Carry;
  return FocusRequestOutcome::AskAttention;
}

FocusRequestFacts read_focus_request_facts(Platform& platform, const std::string& caller,
                                           bool target_shown) {
  FocusRequestFacts facts;
  facts.target_shown = target_shown;
  facts.application_active = platform.application_active();
  if (auto info = platform.window_info(caller)) facts.caller_activated = info->user_activation;
  return facts;
}

}  // namespace qor::fw
