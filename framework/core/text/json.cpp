#include "framework/core/text/json.hpp"
#include "framework/core/text/excerpt.hpp"

#include <algorithm>
#include <utility>

#include "framework/core/text/ascii_runs.hpp"
#include "framework/core/text/utf8.hpp"

namespace qor::fw {

namespace {
constexpr std::uint64_t kRawJsonSubtype = 0x4a;  // binary values of this subtype hold JSON text

std::string dump_compact(const JsonValue& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A string as nlohmann writes it, plain ASCII runs copied whole. Text that is not well-formed
// UTF-8 is left to nlohmann, whose replacement of the broken bytes is the rule.
void write_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t start = out.size();
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t run = plain_json_run(text.substr(i));
    out.append(text.substr(i, run));
    i += run;
    if (i == text.size()) break;
    const char byte = text[i];
    if (static_cast<unsigned char>(byte) >= 0x80) {
      const std::size_t length = utf8_sequence_length(text.substr(i));
      if (length == 0) {
        out.resize(start);
        out += dump_compact(JsonValue(std::string(text)));
        return;
      }
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:  // any other control
        out += "\\u00";
        out += kHex[(byte >> 4) & 0xF];
        out += kHex[byte & 0xF];
    }
    ++i;
  }
  out += '"';
}

// Compact JSON as nlohmann writes it; strings, the bulk of most values, are written here.
void write_compact(const JsonValue& value, std::string& out) {
  switch (value.type()) {
    case JsonValue::value_t::string:
      return write_string(value.get_ref<const std::string&>(), out);
    case JsonValue::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!std::exchange(first, false)) out += ',';
        write_compact(item, out);
      }
      out += ']';
      return;
    }
    case JsonValue::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!std::exchange(first, false)) out += ',';
        write_string(it.key(), out);
        out += ':';
        write_compact(it.value(), out);
      }
      out += '}';
      return;
    }
    default:
      out += dump_compact(value);
  }
}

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
  std::string out;
  write_compact(value, out);
  return out;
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
