#include "framework/core/files/download_destination.hpp"

#include <filesystem>
#include <system_error>

#include "framework/core/text/excerpt.hpp"
#include "framework/core/text/utf8.hpp"

namespace qor::fw {
namespace {

namespace fs = std::filesystem;

// Characters that a name must not carry: they end lines, hide text or reorder what is shown.
bool invisible(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Valid UTF-8 with the invisible characters gone; a byte that is not UTF-8 becomes '_'.
std::string visible_text(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const Utf8Character c = decode_utf8(text);
    if (c.length == 0) {
      out += '_';
      text.remove_prefix(1);
      continue;
    }
    if (!invisible(c.code_point)) out += text.substr(0, c.length);
    text.remove_prefix(c.length);
  }
  return out;
}

// No leading dot (a hidden file, "." or "..") and no surrounding spaces.
std::string_view trimmed(std::string_view part) {
  while (!part.empty() && (part.front() == '.' || part.front() == ' ')) part.remove_prefix(1);
  while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
  return part;
}

std::size_t extension_start(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxDownloadExtensionBytes) {
    return name.size();
  }
  return dot;
}

// The longest prefix of `text` of at most `bytes` bytes that ends between two characters.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t length = utf8_sequence_length(text.substr(end));
    if (length == 0 || end + length > bytes) break;
    end += length;
  }
  return text.substr(0, end);
}

std::string shortened(std::string_view name) {
  if (name.size() <= kMaxDownloadNameBytes) return std::string(name);
  const auto dot = extension_start(name);
  const auto extension = name.substr(dot);
  auto stem = utf8_prefix(name.substr(0, dot), kMaxDownloadNameBytes - extension.size());
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  if (stem.empty()) return std::string(kDefaultDownloadName) + std::string(extension);
  return std::string(stem) + std::string(extension);
}

}  // namespace

std::string download_base_name(std::string_view suggested) {
  const std::string text = visible_text(suggested);
  std::string_view rest = text;
  // The last folder part that still names something once trimmed.
  while (!rest.empty()) {
    const auto slash = rest.find_last_of("/\\");
    const auto part = trimmed(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
    if (!part.empty()) return shortened(part);
    if (slash == std::string_view::npos) break;
    rest = rest.substr(0, slash);
  }
  return kDefaultDownloadName;
}

std::string numbered_download_name(std::string_view name, unsigned number) {
  const auto dot = extension_start(name);
  return std::string(name.substr(0, dot)) + " (" + std::to_string(number) + ")" +
         std::string(name.substr(dot));
}

Result<std::string> propose_download_destination(
    const std::string& downloads, std::string_view suggested,
    const std::function<bool(const std::string&)>& reserved) {
  std::error_code error;
  fs::create_directories(downloads, error);
  const fs::path folder = fs::canonical(downloads, error);
  if (error) return fail("the Downloads folder " + downloads + " is unusable: " + error.message());
  if (!fs::is_directory(folder, error)) return fail("the Downloads folder is not a folder");

  const std::string name = download_base_name(suggested);
  for (unsigned number = 0; number <= kMaxDownloadNumber; ++number) {
    const fs::path candidate = folder / (number == 0 ? name : numbered_download_name(name, number));
    if (reserved && reserved(candidate.string())) continue;
    // Anything already there, a link included, keeps its name; so does what cannot be looked at.
    if (fs::symlink_status(candidate, error).type() != fs::file_type::not_found) continue;
    const fs::path resolved = fs::weakly_canonical(candidate, error);
    if (error || resolved.parent_path() != folder) continue;
    return resolved.string();
  }
  return fail("no free name in the Downloads folder for " + excerpt(name));
}

}  // namespace qor::fw
