#include "framework/core/dispatch/argument_parts.hpp"

#include <utility>

#include "framework/core/text/excerpt.hpp"

namespace qor::fw {
namespace {

bool is_high_surrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Writes `point` as UTF-8 at `out` and answers the end of what it wrote.
char* put_code_point(char* out, char32_t point) {
  if (point < 0x80) {
    *out++ = static_cast<char>(point);
  } else if (point < 0x800) {
    *out++ = static_cast<char>(0xC0 | (point >> 6));
    *out++ = static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (point >> 12));
    *out++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (point & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (point >> 18));
    *out++ = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (point & 0x3F));
  }
  return out;
}

}  // namespace

std::string ArgumentParts::utf8_of(std::u16string_view units) {
  // At most three bytes per unit.
  std::string out(3 * units.size(), '\0');
  char* end = out.data();
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      const char16_t low = units[++i];
      end = put_code_point(end, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (low - 0xDC00));
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      *end++ = '?';
    } else {
      end = put_code_point(end, unit);
    }
  }
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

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
  const std::string utf8 = convert_(units);
  const std::size_t added = utf8.size() + (new_text ? name.size() : 0);
  if (bytes_ > max_bytes_ || added > max_bytes_ - bytes_) {
    return refuse(pending, "arguments larger than " + std::to_string(max_bytes_) + " bytes");
  }
  auto& text = pending.texts[name];
  text.utf8.append(utf8);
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
    if (text.unpaired_high) text.utf8.push_back('?');
    texts.emplace(name, std::move(text.utf8));
  }
  return texts;
}

void ArgumentParts::clear() {
  pending_.clear();
  bytes_ = 0;
}

}  // namespace qor::fw
