#include "src/server_setup/output_text.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/core/text/utf8.hpp"
#include "framework/core/text/white_space.hpp"

namespace qor::server_setup {
namespace {

constexpr char kEscape = '\x1b';
constexpr char kBell = '\x07';
constexpr std::string_view kPairingMarker = "link?code=";
constexpr std::size_t kPairingCodeLength = 9;

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_ascii_alphanumeric(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9');
}

unsigned char byte_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

// Bytes taken by the character that starts at `i`: its UTF-8 length as the lead byte announces
// it, cut short at the end of the text or at a byte that cannot continue it.
std::size_t character_length(std::string_view text, std::size_t i) {
  const unsigned char lead = byte_at(text, i);
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  std::size_t taken = 1;
  while (taken < length && i + taken < text.size() && fw::is_utf8_continuation(text[i + taken])) {
    ++taken;
  }
  return taken;
}

// Index just past an operating-system command whose text starts at `i` (after "ESC ]"): past its
// BEL, or past an escape and the one character after it, or the end of the text.
std::size_t end_of_os_command(std::string_view line, std::size_t i) {
  for (; i < line.size(); ++i) {
    if (line[i] == kBell) return i + 1;
    if (line[i] == kEscape)
      return i + 1 < line.size() ? i + 1 + character_length(line, i + 1) : i + 1;
  }
  return line.size();
}

// Index just past a control sequence whose text starts at `i` (after "ESC ["): past its first
// ASCII letter, or the end of the text.
std::size_t end_of_control_sequence(std::string_view line, std::size_t i) {
  while (i < line.size() && !is_ascii_letter(line[i])) ++i;
  return i < line.size() ? i + 1 : line.size();
}

// Where the first "link?code=" starts. Looks for its "?", which is rare in output, rather than
// for its "l", which is not.
std::size_t find_pairing_marker(std::string_view line) {
  constexpr std::size_t kQuestion = 4;  // "link" comes before it
  std::size_t at = kQuestion;
  while (at < line.size()) {
    const void* found = std::memchr(line.data() + at, '?', line.size() - at);
    if (!found) return std::string_view::npos;
    at = static_cast<std::size_t>(static_cast<const char*>(found) - line.data());
    if (line.substr(at - kQuestion, kPairingMarker.size()) == kPairingMarker) return at - kQuestion;
    ++at;
  }
  return std::string_view::npos;
}

struct LineTraits {
  bool ascii;     // only ASCII bytes
  bool plain;     // no escape and no carriage return: cleaning leaves it as it is
  bool question;  // holds a "?", so it may hold a pairing link
};

// The three traits in one pass over the bytes, sixteen at a time where SSE2 allows.
LineTraits scan_line(std::string_view line) {
  const char* bytes = line.data();
  const std::size_t n = line.size();
  std::size_t i = 0;
  unsigned high = 0;
  unsigned special = 0;
  unsigned question = 0;
#if defined(__SSE2__)
  const __m128i escape = _mm_set1_epi8(kEscape);
  const __m128i carriage_return = _mm_set1_epi8('\r');
  const __m128i question_mark = _mm_set1_epi8('?');
  const auto scan16 = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    high |= static_cast<unsigned>(_mm_movemask_epi8(v));
    special |= static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, escape), _mm_cmpeq_epi8(v, carriage_return))));
    question |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, question_mark)));
  };
  if (n >= 16) {
    for (; i + 16 <= n; i += 16) scan16(i);
    if (i < n) scan16(n - 16);  // the tail, overlapping what was seen already
    i = n;
  }
#endif
  for (; i < n; ++i) {
    const char c = bytes[i];
    high |= static_cast<unsigned char>(c) & 0x80u;
    special |= static_cast<unsigned>(c == kEscape || c == '\r');
    question |= static_cast<unsigned>(c == '?');
  }
  return {high == 0, special == 0, question != 0};
}

}  // namespace

std::string clean_output_line(std::string_view line) {
  std::string out;
  clean_output_line_into(line, out);
  return out;
}

void clean_output_line_into(std::string_view line, std::string& out) {
  out.clear();
  out.reserve(line.size());
  std::size_t next_escape = line.find(kEscape);
  std::size_t next_return = line.find('\r');
  std::size_t i = 0;
  while (i < line.size()) {
    if (next_escape < i) next_escape = line.find(kEscape, i);
    if (next_return < i) next_return = line.find('\r', i);
    const std::size_t special = std::min(std::min(next_escape, next_return), line.size());
    out.append(line.data() + i, special - i);
    i = special;
    if (i == line.size()) break;
    if (line[i] == '\r') {
      out.clear();
      ++i;
      continue;
    }
    // An escape: a sequence after it is dropped whole, any other character is kept.
    if (i + 1 == line.size()) break;
    if (line[i + 1] == '[') {
      i = end_of_control_sequence(line, i + 2);
    } else if (line[i + 1] == ']') {
      i = end_of_os_command(line, i + 2);
    } else {
      ++i;
    }
  }
}

std::optional<std::string> parse_pairing_code(std::string_view line) {
  const auto marker = find_pairing_marker(line);
  if (marker == std::string_view::npos) return std::nullopt;
  const auto candidate = line.substr(marker + kPairingMarker.size(), kPairingCodeLength);
  if (candidate.size() != kPairingCodeLength) return std::nullopt;
  std::string code(candidate);
  for (std::size_t k = 0; k < code.size(); ++k) {
    if (k == 4) {
      if (code[k] != '-') return std::nullopt;
      continue;
    }
    if (!is_ascii_alphanumeric(code[k])) return std::nullopt;
    if (code[k] >= 'a' && code[k] <= 'z') code[k] = static_cast<char>(code[k] - 'a' + 'A');
  }
  return code;
}

namespace {

// The line as the status keeps it, cleaned and trimmed, into `out` (empty when it is not kept).
void kept_form(std::string_view line, bool plain, std::string& out) {
  if (plain) {
    out.assign(fw::trim_white_space(line));
    return;
  }
  clean_output_line_into(line, out);
  const std::string_view kept = fw::trim_white_space(out);
  const auto offset = static_cast<std::size_t>(kept.data() - out.data());
  out.erase(offset + kept.size());
  out.erase(0, offset);
}

// The pairing code of a line's kept form. Cleaning only removes text, so a plain line is its own
// cleaned form, and trimming never changes the code.
std::optional<std::string> pairing_code_of(std::string_view line, bool plain) {
  if (plain) return parse_pairing_code(line);
  return parse_pairing_code(clean_output_line(line));
}

}  // namespace

OutputLines collect_output_lines(std::span<const std::string_view> lines, std::size_t keep,
                                 std::vector<std::string>& recycled) {
  OutputLines out;
  std::vector<LineTraits> traits;
  traits.reserve(lines.size());
  for (const auto line : lines) {
    const LineTraits t = scan_line(line);
    if (!t.ascii && !fw::is_valid_utf8(line)) {
      out.stopped = true;
      break;
    }
    traits.push_back(t);
  }

  // From the newest back, until `keep` lines are kept.
  out.kept.reserve(std::min(keep, traits.size()));
  std::size_t first_examined = traits.size();
  while (first_examined > 0 && out.kept.size() < keep) {
    --first_examined;
    std::string line;
    if (!recycled.empty()) {
      line = std::move(recycled.back());
      recycled.pop_back();
    }
    kept_form(lines[first_examined], traits[first_examined].plain, line);
    if (!line.empty()) {
      out.kept.push_back(std::move(line));
    } else if (line.capacity() > std::string().capacity()) {
      recycled.push_back(std::move(line));
    }
  }
  std::reverse(out.kept.begin(), out.kept.end());

  // The first code may sit in a line that falls out of the window. Cleaning adds no "?".
  for (std::size_t i = 0; i < first_examined && !out.first_code; ++i) {
    if (traits[i].question) out.first_code = pairing_code_of(lines[i], traits[i].plain);
  }
  for (std::size_t i = 0; i < out.kept.size() && !out.first_code; ++i) {
    out.first_code = parse_pairing_code(out.kept[i]);
  }
  return out;
}

}  // namespace qor::server_setup
