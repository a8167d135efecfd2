#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/base/result.hpp"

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

// Outside input is parsed with limits: deeper nesting would exhaust the stack when the value is
// copied or compared, and a size cap keeps one message from taking all memory.
inline constexpr std::size_t kMaxJsonDepth = 512;
inline constexpr std::size_t kDefaultMaxJsonBytes = 64u << 20;

// The deepest nesting of arrays and objects in `text`, counted without parsing (brackets inside
// strings do not count); stops counting once past `limit`.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit = kMaxJsonDepth);

// Parses JSON text of at most `max_bytes` bytes nested at most kMaxJsonDepth deep; the whole text
// is the value, with nothing after it but white space.
Result<JsonValue> parse_json(std::string_view text, std::size_t max_bytes = kDefaultMaxJsonBytes);

// Equality of JSON-RPC ids: 1 and 1.0 are different ids, unlike nlohmann's operator==.
bool json_ids_equal(const JsonValue& a, const JsonValue& b);

}  // namespace qor::fw
