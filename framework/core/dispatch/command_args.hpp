#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/base/result.hpp"
#include "framework/core/dispatch/command.hpp"

namespace qor::fw {

// Decoders of a call's arguments by camelCase key. Each failure is one text that names the command
// and the key: "invalid args `{key}` for command `{command}`: {reason}".
Result<std::string> command_arg_string(const CommandCall& call, std::string_view key);
// The text in place, for large arguments read once: valid while `call` lives and is not changed.
Result<std::string_view> command_arg_string_view(const CommandCall& call, std::string_view key);
Result<std::optional<std::string>> command_arg_optional_string(const CommandCall& call,
                                                               std::string_view key);
Result<bool> command_arg_bool(const CommandCall& call, std::string_view key);
Result<JsonValue> command_arg_json(const CommandCall& call, std::string_view key);
Result<std::uint16_t> command_arg_u16(const CommandCall& call, std::string_view key);
Result<std::uint32_t> command_arg_u32(const CommandCall& call, std::string_view key);
Result<std::uint64_t> command_arg_u64(const CommandCall& call, std::string_view key);
Result<std::optional<std::uint64_t>> command_arg_optional_u64(const CommandCall& call,
                                                              std::string_view key);
Result<std::int32_t> command_arg_i32(const CommandCall& call, std::string_view key);
Result<std::optional<std::int32_t>> command_arg_optional_i32(const CommandCall& call,
                                                             std::string_view key);
// Any JSON number, integers included.
Result<double> command_arg_f64(const CommandCall& call, std::string_view key);
// Any JSON value; null when the key is absent.
JsonValue command_arg_optional_json(const CommandCall& call, std::string_view key);
// A JSON object, or nothing when the key is absent or null.
Result<std::optional<JsonValue>> command_arg_optional_object(const CommandCall& call,
                                                             std::string_view key);

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace qor::fw
