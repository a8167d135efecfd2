#pragma once

// Text rules for the installer's output lines. Kept free of the framework (the standard library
// and compiler intrinsics only) so that the fuzzing build, which uses an older compiler, can take
// it as it is.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor::server_setup {

// Drops terminal control sequences and everything before the last carriage return. Works on
// bytes; a valid UTF-8 input gives a valid UTF-8 output, never longer than the input.
std::string clean_output_line(std::string_view line);
// The same into `out`, whose storage it reuses.
void clean_output_line_into(std::string_view line, std::string& out);

// The pairing code that follows the first "link?code=" of the line, in upper case
// ("ABCD-1234"), or nothing when that first one is not followed by a valid code.
std::optional<std::string> parse_pairing_code(std::string_view line);

// What a run of consecutive raw output lines adds to the status.
struct OutputLines {
  std::vector<std::string> kept;          // the newest `keep` kept lines, oldest first
  std::optional<std::string> first_code;  // the first pairing code among all kept lines
  bool stopped = false;                   // a line that is not UTF-8 ended them (it is left out)
};

// Each line cleaned and trimmed as the status keeps it, empty ones dropped, up to the first line
// that is not UTF-8. Gives what adding them one by one would leave, but cleans and copies only
// the lines that can still be among the newest `keep`, into strings taken from `recycled` while
// it has some.
OutputLines collect_output_lines(std::span<const std::string_view> lines, std::size_t keep,
                                 std::vector<std::string>& recycled);

}  // namespace qor::server_setup
