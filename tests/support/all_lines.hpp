#pragma once

#include <string>
#include <vector>

#include "framework/core/async/line_reader.hpp"

namespace qor::testing {

// Every line of the reader's stream, taken one at a time.
inline boost::asio::awaitable<std::vector<std::string>> all_lines(fw::LineReader reader) {
  std::vector<std::string> lines;
  while (auto line = co_await reader.next_line()) lines.push_back(std::move(*line));
  co_return lines;
}

}  // namespace qor::testing
