/*
 * Turns raw program output into text fit to show. utf8_lossy replaces broken byte sequences, and
 * join_output_lines shortens the text to its last lines by way of split_output_lines, whose views
 * point into the caller's text.
 */
#include "src/computer/text_rules.hpp"

#include "framework/core/text/utf8.hpp"

namespace qor::computer {
namespace {

constexpr std::size_t kOutputLinesKept = 12;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How many bytes of valid continuation follow an invalid lead, so that one broken sequence
// becomes one U+FFFD (the maximal-subpart rule).
std::size_t maximal_subpart(std::string_view bytes) {
  std::size_t taken = 1;
  // Needs at least one byte; utf8_lossy calls it only inside its non-empty loop.
  const unsigned char lead = static_cast<unsigned char>(bytes[0]);
  const std::size_t length = lead > 0xF4    ? 1
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC2 ? 2
                                            : 1;
  for (; taken < length && taken < bytes.size(); ++taken) {
    const unsigned char next = static_cast<unsigned char>(bytes[taken]);
    unsigned char low = 0x80, high = 0xBF;
    // Only the second byte has narrower ranges: they exclude overlong forms (E0, F0), surrogates
    // (ED) and values above U+10FFFF (F4). For E2 82 41 the result is 2, so one replacement is
    // written and "A" survives.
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

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t length = fw::utf8_sequence_length(bytes);
    if (length == 0) {
      out += kReplacement;
      // At least one byte is removed, so the loop always ends.
      bytes.remove_prefix(maximal_subpart(bytes));
    } else {
      out += bytes.substr(0, length);
      bytes.remove_prefix(length);
    }
  }
  return out;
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
    // A "\r" is dropped only before a newline; a last line without one keeps it. "a\n\nb\n" gives
    // "a", "" and "b", with no empty line at the end.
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
