#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qor::computer {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Lines of a program's output: a line ends at "\n", one "\r" just before it goes with the line
// end, a last part without "\n" is a line, and an empty text has none.
std::vector<std::string_view> split_output_lines(std::string_view text);

// The last 12 lines of an install run's output, joined by "\n" with none at the end.
std::string join_output_lines(std::string_view text);

}  // namespace qor::computer
