/*
 * Reads typed values out of a call's JSON arguments and turns each mismatch into an error text.
 * Lookups go through `find_arg`; `required` adds the error for an absent key, while the optional
 * readers take absent and null alike as no value. Number readers check the range before narrowing,
 * so a value that does not fit is an error, never a wrapped number.
 */
#include "framework/core/dispatch/command_args.hpp"

#include <limits>

namespace qor::fw {
namespace {

// Points into `call.args`, so the result lasts only while those stay unchanged. Arguments that are
// not an object hold no keys, so a required key is then reported as missing.
const JsonValue* find_arg(const CommandCall& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  const auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

// Only absence fails here. A key present with null passes, and the caller's type check then
// refuses it, except in `command_arg_json`, which accepts null.
Result<const JsonValue*> required(const CommandCall& call, std::string_view key) {
  const JsonValue* value = find_arg(call, key);
  if (!value) return fail(argument_error(call.command, key, "missing required key"));
  return value;
}

std::string type_error(const CommandCall& call, std::string_view key, std::string_view expected,
                       const JsonValue& got) {
  return argument_error(
      call.command, key,
      "invalid type: expected " + std::string(expected) + ", got " + got.type_name());
}

// `T` must be an unsigned type of at most 64 bits. The value is compared at full width before the
// cast: 70000 read as u16 exceeds 65535 and fails, where a bare cast would give 4464.
template <class T>
Result<T> unsigned_arg(const CommandCall& call, std::string_view key, std::string_view type_name) {
  auto value = required(call, key);
  if (!value) return fail(value.error());
  const JsonValue& v = **value;
  // A non-negative integer may be stored as signed when the JSON was built in code rather than
  // parsed, so both forms are accepted.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    const auto n = v.get<std::uint64_t>();
    if (n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
    return fail(argument_error(
        call.command, key,
        "number " + std::to_string(n) + " out of range for " + std::string(type_name)));
  }
  // Only negative integers get this far, so -1 is reported as out of range rather than as a wrong
  // type. A fraction such as 1.5, or 1.0, which is stored as floating point, falls through to the
  // type error.
  if (v.is_number_integer()) {
    return fail(argument_error(
        call.command, key, "number " + v.dump() + " out of range for " + std::string(type_name)));
  }
  return fail(type_error(call, key, type_name, v));
}

// Takes the value already looked up, so the required and optional readers share one check.
Result<std::int32_t> i32_arg(const CommandCall& call, std::string_view key, const JsonValue& v) {
  if (!v.is_number_integer()) return fail(type_error(call, key, "i32", v));
  constexpr auto low = std::numeric_limits<std::int32_t>::min();
  constexpr auto high = std::numeric_limits<std::int32_t>::max();
  // An unsigned value is compared as unsigned: 18446744073709551615 read as signed 64-bit would
  // become -1 and seem to fit. It needs no lower check, and a signed value is tested at both ends.
  const bool fits = v.is_number_unsigned()
                        ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(high)
                        : v.get<std::int64_t>() >= low && v.get<std::int64_t>() <= high;
  if (!fits) {
    return fail(argument_error(call.command, key, "number " + v.dump() + " out of range for i32"));
  }
  return v.is_number_unsigned() ? static_cast<std::int32_t>(v.get<std::uint64_t>())
                                : static_cast<std::int32_t>(v.get<std::int64_t>());
}

}  // namespace

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

Result<std::string> command_arg_string(const CommandCall& call, std::string_view key) {
  auto value = required(call, key);
  if (!value) return fail(value.error());
  if (!(*value)->is_string()) return fail(type_error(call, key, "a string", **value));
  return (*value)->get<std::string>();
}

// `get_ref` gives the string stored in the call; `get` would make a temporary copy and leave the
// view dangling.
Result<std::string_view> command_arg_string_view(const CommandCall& call, std::string_view key) {
  auto value = required(call, key);
  if (!value) return fail(value.error());
  if (!(*value)->is_string()) return fail(type_error(call, key, "a string", **value));
  return std::string_view((*value)->get_ref<const std::string&>());
}

// An empty string is a value: "" comes back as a present, empty text, unlike null or an absent
// key.
Result<std::optional<std::string>> command_arg_optional_string(const CommandCall& call,
                                                               std::string_view key) {
  const JsonValue* value = find_arg(call, key);
  if (!value || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return fail(type_error(call, key, "a string", *value));
  return std::optional<std::string>(value->get<std::string>());
}

// Nothing is converted: 0, 1 and "true" are type errors.
Result<bool> command_arg_bool(const CommandCall& call, std::string_view key) {
  auto value = required(call, key);
  if (!value) return fail(value.error());
  if (!(*value)->is_boolean()) return fail(type_error(call, key, "a boolean", **value));
  return (*value)->get<bool>();
}

// Copies the value whatever its kind; only an absent key fails.
Result<JsonValue> command_arg_json(const CommandCall& call, std::string_view key) {
  auto value = required(call, key);
  if (!value) return fail(value.error());
  return **value;
}

Result<std::uint16_t> command_arg_u16(const CommandCall& call, std::string_view key) {
  return unsigned_arg<std::uint16_t>(call, key, "u16");
}

Result<std::uint32_t> command_arg_u32(const CommandCall& call, std::string_view key) {
  return unsigned_arg<std::uint32_t>(call, key, "u32");
}

Result<std::uint64_t> command_arg_u64(const CommandCall& call, std::string_view key) {
  return unsigned_arg<std::uint64_t>(call, key, "u64");
}

Result<std::optional<std::uint64_t>> command_arg_optional_u64(const CommandCall& call,
                                                              std::string_view key) {
  const JsonValue* value = find_arg(call, key);
  // Must come before `unsigned_arg`, which would report an absent key as missing and null as a
  // wrong type.
  if (!value || value->is_null()) return std::optional<std::uint64_t>{};
  auto n = unsigned_arg<std::uint64_t>(call, key, "u64");
  if (!n) return fail(n.error());
  return std::optional<std::uint64_t>(*n);
}

Result<std::int32_t> command_arg_i32(const CommandCall& call, std::string_view key) {
  auto value = required(call, key);
  if (!value) return fail(value.error());
  return i32_arg(call, key, **value);
}

Result<std::optional<std::int32_t>> command_arg_optional_i32(const CommandCall& call,
                                                             std::string_view key) {
  const JsonValue* value = find_arg(call, key);
  if (!value || value->is_null()) return std::optional<std::int32_t>{};
  auto n = i32_arg(call, key, *value);
  if (!n) return fail(n.error());
  return std::optional<std::int32_t>(*n);
}

// Integers are converted, and those beyond 2^53 in size may be rounded to the nearest double.
Result<double> command_arg_f64(const CommandCall& call, std::string_view key) {
  auto value = required(call, key);
  if (!value) return fail(value.error());
  if (!(*value)->is_number()) return fail(type_error(call, key, "f64", **value));
  return (*value)->get<double>();
}

// Cannot fail, and the caller cannot tell an absent key from an explicit null.
JsonValue command_arg_optional_json(const CommandCall& call, std::string_view key) {
  const JsonValue* value = find_arg(call, key);
  return value ? *value : JsonValue();
}

Result<std::optional<JsonValue>> command_arg_optional_object(const CommandCall& call,
                                                             std::string_view key) {
  const JsonValue* value = find_arg(call, key);
  if (!value || value->is_null()) return std::optional<JsonValue>{};
  // An array is refused too, so a caller that gets a value may look up keys in it at once.
  if (!value->is_object()) return fail(type_error(call, key, "an object", *value));
  return std::optional<JsonValue>(*value);
}

}  // namespace qor::fw
