#include "framework/core/text/json_limits.hpp"

#include <string_view>
#include <vector>

#include "framework/core/text/ascii_runs.hpp"
#include "framework/core/text/utf8.hpp"

namespace qor::fw {
namespace {

// Bytes `text` takes as a JSON string, quotes and escapes included, as json_to_string_compact
// writes it: two for a quote, a backslash and the named controls, six for any other control, three
// for a byte that starts no well-formed UTF-8 sequence (it becomes U+FFFD). Counting stops once
// past `budget`, so a long text costs no more than the budget to judge.
std::size_t written_string_bytes(std::string_view text, std::size_t budget) {
  std::size_t bytes = 2;
  if (text.size() + bytes > budget) return text.size() + bytes;
  for (std::size_t i = 0; i < text.size() && bytes <= budget;) {
    const std::size_t run = plain_json_run(text.substr(i, budget - bytes + 1));
    bytes += run;
    i += run;
    if (i == text.size() || bytes > budget) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t length = utf8_sequence_length(text.substr(i));
      bytes += length ? length : 3;
      i += length ? length : 1;
      continue;
    }
    switch (byte) {
      case '"':
      case '\\':
      case '\b':
      case '\f':
      case '\n':
      case '\r':
      case '\t':
        bytes += 2;
        break;
      default:  // any other control
        bytes += 6;
    }
    ++i;
  }
  return bytes;
}

// Bytes the value takes when written compactly, not counting its children; numbers are counted at
// their longest so the estimate never falls short. Strings past `budget` are counted only so far.
std::size_t own_bytes(const JsonValue& value, std::size_t budget) {
  switch (value.type()) {
    case JsonValue::value_t::string:
      return written_string_bytes(value.get_ref<const std::string&>(), budget);
    case JsonValue::value_t::binary:
      return value.get_binary().size();
    case JsonValue::value_t::object:
      return 2 + 2 * value.size();  // braces, then a colon and a comma per member
    case JsonValue::value_t::array:
      return 2 + value.size();
    case JsonValue::value_t::number_float:
      return 24;
    case JsonValue::value_t::number_integer:
    case JsonValue::value_t::number_unsigned:
      return 20;
    default:
      return 5;
  }
}

}  // namespace

std::optional<std::string> json_limit_breach(const JsonValue& value, std::size_t max_depth,
                                             std::size_t max_bytes) {
  using Level = std::pair<JsonValue::const_iterator, JsonValue::const_iterator>;
  std::vector<Level> levels;
  std::size_t bytes = 0;
  const JsonValue* next = &value;
  while (true) {
    if (next) {
      const auto left = [&] { return bytes > max_bytes ? 0 : max_bytes - bytes; };
      bytes += own_bytes(*next, left());
      if (next->is_object()) {
        for (const auto& member : next->items()) {
          if (bytes > max_bytes) break;
          bytes += written_string_bytes(member.key(), left());
        }
      }
      if (bytes > max_bytes) {
        return "larger than " + std::to_string(max_bytes) + " bytes";
      }
      if (next->is_structured()) {
        if (levels.size() + 1 > max_depth) {
          return "nested deeper than " + std::to_string(max_depth) + " levels";
        }
        if (!next->empty()) levels.emplace_back(next->cbegin(), next->cend());
      }
      next = nullptr;
    }
    if (levels.empty()) return std::nullopt;
    auto& [it, end] = levels.back();
    if (it == end) {
      levels.pop_back();
      continue;
    }
    next = &*it;
    ++it;
  }
}

}  // namespace qor::fw
