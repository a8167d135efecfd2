/*
 * Collects the UTF-16 parts of a call's texts as UTF-8 under the call's id and hands them over
 * together. `add` runs once per part and makes the entry on the first; `take` removes the entry
 * whether the call succeeds or is refused. `bytes_` is the sum of `Pending::bytes` over the
 * entries, so code that changes one must change the other.
 */
#include "framework/core/dispatch/argument_parts.hpp"

#include <utility>

#include "framework/core/text/excerpt.hpp"
#include "framework/core/text/utf16.hpp"

namespace qor::fw {
// The entry stays, holding only its reason, so later parts are ignored and `take` can report it.
// `why` must not be empty: an empty refusal means the call is still accepted.
void ArgumentParts::refuse(Pending& pending, std::string why) {
  bytes_ -= pending.bytes;
  pending.bytes = 0;
  pending.texts.clear();
  pending.refusal = std::move(why);
}

void ArgumentParts::add(const std::string& call_id, const std::string& name,
                        std::u16string_view part) {
  auto found = pending_.find(call_id);
  if (found == pending_.end()) {
    // Past the limit nothing of the call is kept: it arrives without its texts and is refused.
    if (pending_.size() >= kMaxCallsInProgress || call_id.size() > kMaxCallIdBytes) return;
    found = pending_.emplace(call_id, Pending{}).first;
  }
  auto& pending = found->second;
  if (!pending.refusal.empty()) return;
  const bool new_text = !pending.texts.contains(name);
  if (new_text && pending.texts.size() >= kMaxTextsPerCall) {
    return refuse(pending, "more than " + std::to_string(kMaxTextsPerCall) + " texts sent apart");
  }
  // A high surrogate that ended the last part goes in front of this one; one that ends this part
  // waits for the next.
  std::u16string joined;
  std::u16string_view units = part;
  // A new name is not looked up here, since `[]` would insert it before the limit below has
  // admitted it.
  if (const char16_t before = new_text ? 0 : pending.texts[name].unpaired_high) {
    joined.reserve(part.size() + 1);
    joined.push_back(before);
    joined.append(part);
    units = joined;
  }
  char16_t carried = 0;
  if (!units.empty() && is_high_surrogate(units.back())) {
    carried = units.back();
    units.remove_suffix(1);
  }
  const std::string utf8 = utf8_of_utf16(units);
  // A name is charged once: "abc" as the first part of `body` adds 3 + 4 = 7 bytes, a later "de"
  // adds 2.
  const std::size_t added = utf8.size() + (new_text ? name.size() : 0);
  // Compares with the room left, as `bytes_ + added` could wrap; the first test keeps the
  // subtraction from wrapping.
  if (bytes_ > max_bytes_ || added > max_bytes_ - bytes_) {
    return refuse(pending, "arguments larger than " + std::to_string(max_bytes_) + " bytes");
  }
  auto& text = pending.texts[name];
  text.utf8.append(utf8);
  // Counts the part as it came, a held-back surrogate included, to match the length the call
  // names.
  text.units += part.size();
  text.unpaired_high = carried;
  pending.bytes += added;
  bytes_ += added;
}

Result<ArgumentParts::Texts> ArgumentParts::take(const std::string& call_id,
                                                 const Lengths& lengths) {
  Pending pending;
  if (const auto found = pending_.find(call_id); found != pending_.end()) {
    pending = std::move(found->second);
    pending_.erase(found);
    bytes_ -= pending.bytes;
  }
  // An unknown id leaves `pending` empty, which succeeds only if the call names no texts.
  if (!pending.refusal.empty()) return fail(std::move(pending.refusal));
  for (const auto& [name, length] : lengths) {
    const auto text = pending.texts.find(name);
    if (text == pending.texts.end() || text->second.units != length) {
      return fail("the text `" + excerpt(name) + "` did not arrive whole");
    }
  }
  if (pending.texts.size() != lengths.size()) {
    return fail(std::string("a text sent apart is not among the call's texts"));
  }
  Texts texts;
  for (auto& [name, text] : pending.texts) {
    if (text.unpaired_high) text.utf8.append(utf8_of_utf16({&text.unpaired_high, 1}));
    texts.emplace(name, std::move(text.utf8));
  }
  return texts;
}

void ArgumentParts::clear() {
  pending_.clear();
  bytes_ = 0;
}

}  // namespace qor::fw
