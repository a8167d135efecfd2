#pragma once

// Plain C++ with no framework dependency, so fuzzed and standard-library-only modules use it too.

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/core/text/ascii_runs.hpp"

namespace qor::fw {

inline bool is_high_surrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

inline bool is_low_surrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// UTF-16 as UTF-8. A surrogate without its partner becomes U+FFFD, as the web's own encoders
// write it, so a page's text means the same whichever way it reached us. ASCII runs are narrowed
// many units at a time.
inline std::string utf8_of_utf16(std::u16string_view units) {
  const std::size_t count = units.size();
  std::string out(count, '\0');
  std::size_t i = narrow_ascii_run(units.data(), count, out.data());
  if (i == count) return out;
  // At most three bytes per unit from here: a pair's four bytes come from two units.
  out.resize(i + 3 * (count - i));
  char* at = out.data() + i;
  const auto put = [&at](char32_t point) {
    if (point < 0x800) {
      *at++ = static_cast<char>(0xC0 | (point >> 6));
      *at++ = static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      *at++ = static_cast<char>(0xE0 | (point >> 12));
      *at++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (point & 0x3F));
    } else {
      *at++ = static_cast<char>(0xF0 | (point >> 18));
      *at++ = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      *at++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (point & 0x3F));
    }
  };
  while (i < count) {
    const char16_t unit = units[i];
    if (unit < 0x80) {
      const std::size_t run = narrow_ascii_run(units.data() + i, count - i, at);
      at += run;
      i += run;
    } else if (is_high_surrogate(unit) && i + 1 < count && is_low_surrogate(units[i + 1])) {
      put(0x10000 + ((char32_t{unit} - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      i += 2;
    } else {
      put(is_high_surrogate(unit) || is_low_surrogate(unit) ? char32_t{0xFFFD} : char32_t{unit});
      ++i;
    }
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
  return out;
}

}  // namespace qor::fw
