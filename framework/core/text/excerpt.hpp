#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qor::fw {

// How much of a text from outside (a page, a peer) an error quotes back: a page may send megabytes
// where a name belongs, and an error that repeats it whole costs that much again.
inline constexpr std::size_t kMaxExcerptBytes = 200;

// `text` itself when it is short; else its first bytes, cut between two UTF-8 sequences, and how
// long it was.
inline std::string excerpt(std::string_view text) {
  if (text.size() <= kMaxExcerptBytes) return std::string(text);
  std::size_t end = kMaxExcerptBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace qor::fw
