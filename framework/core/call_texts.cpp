/*
 * Collects texts that arrive in parts ahead of their call, until the call takes them. One byte
 * count covers the texts of all pending calls, and each path that drops texts lowers it to match.
 */
#include "framework/core/call_texts.hpp"

#include <utility>

namespace qor::fw {

// The entry stays, without its texts, so later parts are ignored and take() can report the reason.
void CallTexts::refuse(Pending& pending, std::string why) {
  for (const auto& [name, text] : pending.texts) bytes_ -= text.size();
  pending.texts.clear();
  pending.refusal = std::move(why);
}

void CallTexts::add(const std::string& call_id, const std::string& name, std::string_view part) {
  auto found = pending_.find(call_id);
  if (found == pending_.end()) {
    // Past the limit nothing of the call is kept: it arrives without its texts and is refused.
    if (pending_.size() >= kMaxCallsInProgress) return;
    found = pending_.emplace(call_id, Pending{}).first;
  }
  auto& pending = found->second;
  if (!pending.refusal.empty()) return;
  // Only a new name counts against the limit; further parts of a known text still pass.
  if (!pending.texts.contains(name) && pending.texts.size() >= kMaxTextsPerCall) {
    return refuse(pending, "more than " + std::to_string(kMaxTextsPerCall) + " texts sent apart");
  }
  // bytes_ never exceeds max_bytes_, so the subtraction cannot wrap: with 90 of 100 bytes held, a
  // part of 10 fits and one of 11 is refused.
  if (part.size() > max_bytes_ - bytes_) {
    return refuse(pending, "arguments larger than " + std::to_string(max_bytes_) + " bytes");
  }
  pending.texts[name].append(part);
  bytes_ += part.size();
}

Result<CallTexts::Texts> CallTexts::take(const std::string& call_id) {
  const auto found = pending_.find(call_id);
  if (found == pending_.end()) return Texts{};
  Pending pending = std::move(found->second);
  pending_.erase(found);
  // refuse() has already taken a refused call's bytes off the count.
  if (!pending.refusal.empty()) return fail(std::move(pending.refusal));
  for (const auto& [name, text] : pending.texts) bytes_ -= text.size();
  return std::move(pending.texts);
}

void CallTexts::clear() {
  pending_.clear();
  bytes_ = 0;
}

}  // namespace qor::fw
