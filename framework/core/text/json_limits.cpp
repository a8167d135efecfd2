#include "framework/core/text/json_limits.hpp"

#include <vector>

namespace qor::fw {
namespace {

// Bytes the value takes when written compactly, not counting its children; numbers are counted at
// their longest so the estimate never falls short.
std::size_t own_bytes(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::string:
      return value.get_ref<const std::string&>().size() + 2;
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
      bytes += own_bytes(*next);
      if (next->is_object()) {
        for (const auto& member : next->items()) bytes += member.key().size() + 2;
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
