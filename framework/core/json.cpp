/*
 * Wraps nlohmann's writing, parsing and comparison of JSON, turning a parse exception into a
 * failed Result.
 */
#include "framework/core/json.hpp"

namespace qor::fw {

std::string json_to_string_compact(const JsonValue& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<JsonValue> parse_json(std::string_view text) {
  try {
    return JsonValue::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

bool json_ids_equal(const JsonValue& a, const JsonValue& b) {
  // Signed and unsigned integers both count as integers here, so they can still match.
  if (a.is_number_integer() != b.is_number_integer()) return false;
  if (a.is_number_float() != b.is_number_float()) return false;
  return a == b;
}

}  // namespace qor::fw
