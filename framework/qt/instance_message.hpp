#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::fw::qt {

// What a second start hands to the running program: its arguments (the program's path first) and
// the activation token the desktop started it with, which lets the running program bring its
// window forward on desktops that ask for one.
struct InstanceStart {
  std::vector<std::string> args;
  std::string activation_token;

  bool operator==(const InstanceStart&) const = default;
};

// The most a hand-over carries, its line end included; a start with more is never sent.
inline constexpr std::size_t kMaxInstanceMessageBytes = std::size_t{1} << 20;

// One line: a JSON object {"args": [...], "activation_token": "..."} and a line end.
std::string encode_instance_start(const InstanceStart& start);

// The message without its line end. Besides the object, a JSON list of texts (the arguments
// alone, as earlier versions send them) is taken. Anything else is refused, so is anything after
// the JSON value, a NUL included.
std::optional<InstanceStart> decode_instance_start(std::string_view message);

}  // namespace qor::fw::qt
