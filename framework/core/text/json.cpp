#include "framework/core/text/json.hpp"
#include "framework/core/text/excerpt.hpp"

#include <algorithm>

namespace qor::fw {

namespace {
constexpr std::uint64_t kRawJsonSubtype = 0x4a;  // binary values of this subtype hold JSON text
}  // namespace

JsonValue raw_json(std::string text) {
  return JsonValue::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kRawJsonSubtype);
}

std::optional<std::string> raw_json_text(const JsonValue& value) {
  if (!value.is_binary() || value.get_binary().subtype() != kRawJsonSubtype) return std::nullopt;
  const auto& bytes = value.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

std::string json_to_string_compact(const JsonValue& value) {
  if (auto text = raw_json_text(value)) return std::move(*text);
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

Result<JsonValue> parse_json(std::string_view text, std::size_t max_bytes) {
  if (text.size() > max_bytes) {
    return fail("JSON text of " + std::to_string(text.size()) + " bytes is over the limit of " +
                std::to_string(max_bytes));
  }
  // The parser takes a NUL for the end of the text and would pass over whatever follows it. JSON
  // has no place for a raw NUL, so a text with one is refused whole.
  if (text.find('\0') != std::string_view::npos) return fail("JSON text holds a NUL byte");
  if (json_nesting_depth(text) > kMaxJsonDepth) {
    return fail("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  try {
    return JsonValue::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(excerpt(e.what()));
  }
}

bool json_ids_equal(const JsonValue& a, const JsonValue& b) {
  if (a.is_number_integer() != b.is_number_integer()) return false;
  if (a.is_number_float() != b.is_number_float()) return false;
  return a == b;
}

}  // namespace qor::fw
