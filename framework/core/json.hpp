#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "framework/core/result.hpp"

namespace qor::fw {

// Objects keep their keys sorted (std::map), so run-time objects are written in key order.
using JsonValue = nlohmann::json;

// Compact JSON text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string json_to_string_compact(const JsonValue& value);

Result<JsonValue> parse_json(std::string_view text);

// Equality of JSON-RPC ids: 1 and 1.0 are different ids, unlike nlohmann's operator==.
bool json_ids_equal(const JsonValue& a, const JsonValue& b);

}  // namespace qor::fw
