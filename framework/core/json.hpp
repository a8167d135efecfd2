#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/result.hpp"

namespace qor::fw {

// Objects keep their keys sorted (std::map), so run-time objects are written in key order.
using JsonValue = nlohmann::json;

// A fixed record whose fields must be written in their declared order travels as its pre-written
// compact text; json_to_string_compact writes such a value out as that text.
JsonValue raw_json(std::string text);
// The text of a raw_json value, or nothing for any other value.
std::optional<std::string> raw_json_text(const JsonValue& value);

// Compact JSON text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string json_to_string_compact(const JsonValue& value);

Result<JsonValue> parse_json(std::string_view text);

// Equality of JSON-RPC ids: 1 and 1.0 are different ids, unlike nlohmann's operator==.
bool json_ids_equal(const JsonValue& a, const JsonValue& b);

}  // namespace qor::fw
