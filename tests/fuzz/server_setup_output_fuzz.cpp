// Installer output lines: cleaning never grows a line, leaves no escape or carriage return (so no
// escape-introduced sequence survives), keeps UTF-8 valid and is idempotent; a pairing code is
// always the upper-cased nine characters after the line's first "link?code="; and taking many
// lines at once gives what taking them one by one does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/text/utf8.hpp"
#include "framework/core/text/white_space.hpp"
#include "src/server_setup/output_text.hpp"

namespace {

using namespace qor::server_setup;
using qor::fw::is_valid_utf8;
using qor::fw::trim_white_space;

void check(bool condition) {
  if (!condition) std::abort();
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

void check_pairing_code(std::string_view line) {
  const auto code = parse_pairing_code(line);
  const auto marker = line.find("link?code=");
  if (marker == std::string_view::npos) {
    check(!code);
    return;
  }
  if (!code) return;
  check(code->size() == 9);
  const auto after = line.substr(marker + 10, 9);
  check(after.size() == 9);
  for (std::size_t k = 0; k < 9; ++k) {
    const char c = (*code)[k];
    if (k == 4) {
      check(c == '-');
    } else {
      check((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    }
    check(c == upper(after[k]));
  }
}

// The input split at line feeds, taken once by collect_output_lines and once line by line.
void check_collected_lines(std::string_view text) {
  const std::size_t keep = text.empty() ? 1 : 1 + static_cast<unsigned char>(text[0]) % 8;
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    const auto end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> recycled{"an old line that must not show through", ""};
  const OutputLines collected = collect_output_lines(lines, keep, recycled);

  std::vector<std::string> kept;
  std::optional<std::string> first_code;
  bool stopped = false;
  for (const auto line : lines) {
    if (!is_valid_utf8(line)) {
      stopped = true;
      break;
    }
    const std::string cleaned = clean_output_line(line);
    const std::string trimmed(trim_white_space(cleaned));
    if (trimmed.empty()) continue;
    if (!first_code) first_code = parse_pairing_code(trimmed);
    kept.push_back(trimmed);
  }
  if (kept.size() > keep) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(keep));
  check(collected.kept == kept);
  check(collected.first_code == first_code);
  check(collected.stopped == stopped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = clean_output_line(line);
  check(cleaned.size() <= line.size());
  check(cleaned.find('\x1b') == std::string::npos);
  check(cleaned.find('\r') == std::string::npos);
  check(clean_output_line(cleaned) == cleaned);
  if (is_valid_utf8(line)) {
    check(is_valid_utf8(cleaned));
    const std::string_view kept = trim_white_space(cleaned);
    check(kept.size() <= cleaned.size());
    check(trim_white_space(kept) == kept);
    check(is_valid_utf8(kept));
  }
  check_pairing_code(line);
  check_pairing_code(cleaned);
  check_collected_lines(line);
  return 0;
}
