/*
 * Reads and rewrites the JSON file that holds the allowed workspaces. Reading is all or nothing:
 * content of an unexpected form gives the empty list, not an error. A change reads the list
 * afresh, edits it in memory, writes the whole text to a temporary file and renames that over the
 * real one, so a failed write leaves the old list in place.
 */
#include "src/computer/allow_list.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/core/app/application.hpp"
#include "framework/core/platform/platform.hpp"
#include "framework/core/text/json.hpp"
#include "framework/core/text/utf8.hpp"

namespace qor::computer {
namespace {

constexpr std::string_view kFileName = "computer-use.json";
constexpr std::string_view kTempFileName = "computer-use.json.tmp";
constexpr std::string_view kKey = "allowed_workspaces";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The file's bytes, or nothing when it cannot be read (a folder, no permission) or is larger
// than the limit.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A signal may interrupt the call before any data arrives; that is no failure, so the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    // The sign is tested first, so the cast sees no negative count. The limit is tested before
    // appending: a file of exactly kMaxAllowListBytes passes, one byte more gives nothing.
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > kMaxAllowListBytes) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// One write may take only part of the text, so the loop drops what was taken and goes on with the
// rest. Empty text leaves an empty file.
fw::Result<void> write_whole_file(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fw::fail(std::strerror(errno));
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before the close, which may change errno. A write of 0 bytes sets no errno, so EIO
      // stands in for it.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return fw::fail(std::strerror(error));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // Closing can report a late write error, so success is answered only after it; on failure the
  // caller skips the rename.
  if (::close(fd) != 0) return fw::fail(std::strerror(errno));
  return {};
}

}  // namespace

std::optional<std::filesystem::path> allow_list_path(const fw::ApplicationHandle& app) {
  const auto folder = app.platform().config_dir();
  if (!folder) return std::nullopt;
  return std::filesystem::path(*folder) / fw::framework_context(app).identifier / kFileName;
}

std::vector<std::string> read_allowed_workspaces(const fw::ApplicationHandle& app) {
  const auto path = allow_list_path(app);
  if (!path) return {};
  const auto text = read_whole_file(*path);
  // The JSON reader would skip a byte-order mark; the file format has none.
  if (!text || !fw::is_valid_utf8(*text) || text->starts_with(kByteOrderMark)) return {};
  const auto value = fw::parse_json(*text, kMaxAllowListBytes);
  if (!value || !value->is_object()) return {};
  const auto member = value->find(kKey);
  if (member == value->end() || !member->is_array()) return {};
  std::vector<std::string> list;
  for (const auto& entry : *member) {
    // One entry of another kind discards the whole list: ["a", 1] reads as empty, not as "a".
    if (!entry.is_string()) return {};
    list.push_back(entry.get_ref<const std::string&>());
  }
  return list;
}

void remove_string_from_list(std::vector<std::string>& list, std::string_view text) {
  std::erase_if(list, [&](const std::string& entry) { return entry == text; });
}

fw::Result<void> computer_allow(const fw::ApplicationHandle& app, const std::string& workspace,
                                bool on) {
  const auto path = allow_list_path(app);
  if (!path) return fw::fail("No config folder");
  auto list = read_allowed_workspaces(app);
  // Removing first keeps a workspace from being listed twice: allowing "a" in ["a", "b"] gives
  // ["b", "a"].
  remove_string_from_list(list, workspace);
  if (on) list.push_back(workspace);

  const auto folder = path->parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fw::fail(error.message());

  fw::JsonValue document = fw::JsonValue::object();
  document[std::string(kKey)] = list;
  const std::string text = fw::json_to_string_compact(document);
  // A longer file would read back as the empty list: refuse rather than lose every entry.
  if (text.size() > kMaxAllowListBytes) return fw::fail("The list of allowed workspaces is full");
  // In the same folder as the real file, because a rename cannot cross file systems.
  const auto temp = folder / kTempFileName;
  if (auto written = write_whole_file(temp, text); !written) {
    return written;
  }
  std::filesystem::rename(temp, *path, error);
  if (error) return fw::fail(error.message());
  return {};
}

}  // namespace qor::computer
