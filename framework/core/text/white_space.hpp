#pragma once

// Plain C++ with no framework dependency, like utf8.hpp.

#include <cstddef>
#include <string_view>

#include "framework/core/text/utf8.hpp"

namespace qor::fw {

// Unicode's White_Space property, not only ASCII's.
inline bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The UTF-8 text without white space at its start. Bytes that are not UTF-8 are never white space.
inline std::string_view trim_white_space_start(std::string_view text) {
  while (!text.empty()) {
    const Utf8Character c = decode_utf8(text);
    if (c.length == 0 || !is_unicode_white_space(c.code_point)) break;
    text.remove_prefix(c.length);
  }
  return text;
}

// The UTF-8 text without white space at either end.
inline std::string_view trim_white_space(std::string_view text) {
  text = trim_white_space_start(text);
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_utf8_continuation(text[start])) --start;
    const Utf8Character c = decode_utf8(text.substr(start, end - start));
    if (c.length != end - start || !is_unicode_white_space(c.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

}  // namespace qor::fw
