#pragma once

#include <expected>
#include <string>

namespace qor::fw {

// Every fallible operation of the framework answers a value or an error text; the page sees the
// text as the rejection of its call.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

}  // namespace qor::fw
