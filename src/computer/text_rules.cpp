#include "src/computer/text_rules.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "framework/core/text/utf8.hpp"

namespace qor::computer {
namespace {

constexpr std::size_t kOutputLinesKept = 12;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How many bytes of valid continuation follow an invalid lead, so that one broken sequence
// becomes one U+FFFD (the maximal-subpart rule).
std::size_t maximal_subpart(std::string_view bytes) {
  std::size_t taken = 1;
  const unsigned char lead = static_cast<unsigned char>(bytes[0]);
  const std::size_t length = lead > 0xF4    ? 1
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC2 ? 2
                                            : 1;
  for (; taken < length && taken < bytes.size(); ++taken) {
    const unsigned char next = static_cast<unsigned char>(bytes[taken]);
    unsigned char low = 0x80, high = 0xBF;
    if (taken == 1) {
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (next < low || next > high) break;
  }
  return taken;
}

// The code point of the valid sequence at the start of `text`, with its length.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view text) {
  const std::size_t length = fw::utf8_sequence_length(text);
  if (length == 0) return {0xFFFD, 1};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (length == 1) return {byte(0), 1};
  std::uint32_t point = byte(0) & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (byte(i) & 0x3F);
  return {point, length};
}

bool is_unicode_space(std::uint32_t point) {
  return (point >= 0x09 && point <= 0x0D) || point == 0x20 || point == 0x85 || point == 0xA0 ||
         point == 0x1680 || (point >= 0x2000 && point <= 0x200A) || point == 0x2028 ||
         point == 0x2029 || point == 0x202F || point == 0x205F || point == 0x3000;
}

// Length of the white space at the end of `text`.
std::size_t trailing_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const auto [point, length] = decode_at(text.substr(start, end - start));
    if (length != end - start || !is_unicode_space(point)) break;
    end = start;
  }
  return text.size() - end;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t length = fw::utf8_sequence_length(bytes);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t length = fw::utf8_sequence_length(bytes);
    if (length == 0) {
      out += kReplacement;
      bytes.remove_prefix(maximal_subpart(bytes));
    } else {
      out += bytes.substr(0, length);
      bytes.remove_prefix(length);
    }
  }
  return out;
}

std::string_view trim_unicode_start(std::string_view text) {
  while (!text.empty()) {
    const auto [point, length] = decode_at(text);
    if (!is_unicode_space(point) || fw::utf8_sequence_length(text) == 0) break;
    text.remove_prefix(length);
  }
  return text;
}

std::string_view trim_unicode(std::string_view text) {
  text = trim_unicode_start(text);
  text.remove_suffix(trailing_space(text));
  return text;
}

std::vector<std::string_view> split_output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    if (newline == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(newline + 1);
  }
  return lines;
}

std::string join_output_lines(std::string_view text) {
  const auto lines = split_output_lines(text);
  const std::size_t first = lines.size() > kOutputLinesKept ? lines.size() - kOutputLinesKept : 0;
  std::string joined;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

}  // namespace qor::computer
