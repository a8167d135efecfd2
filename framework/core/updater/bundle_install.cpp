#include "framework/core/updater/bundle_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace qor::fw::updater {
namespace {

namespace fs = std::filesystem;

// A bundle holds one program with its pages and icons; these bounds stop a decompression bomb.
constexpr std::uint64_t kMaxUnpackedBytes = 2ull << 30;
constexpr std::size_t kMaxEntries = 100'000;

// A name inside the tree: relative, no "..", no empty parts once "." parts are dropped.
std::optional<fs::path> tree_relative(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  fs::path out;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const auto part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    start = end + 1;
  }
  return out;
}

// A symbolic link may point only at something inside the tree.
bool link_stays_inside(const fs::path& entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  int depth = 0;
  for (const auto& part : entry.parent_path()) {
    if (part != ".") ++depth;
  }
  std::size_t start = 0;
  while (start <= target.size()) {
    auto end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    const auto part = target.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

std::string archive_error(archive* handle, std::string_view fallback) {
  const char* text = archive_error_string(handle);
  return text ? std::string(text) : std::string(fallback);
}

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

Result<void> unpack(const fs::path& bundle, const fs::path& into) {
  Reader reader(archive_read_new(), archive_read_free);
  Writer writer(archive_write_disk_new(), archive_write_free);
  if (!reader || !writer) return fail("the archive library could not start");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                        ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(reader.get(), bundle.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return fail("the update is not a .tar.gz bundle: " + archive_error(reader.get(), "unreadable"));
  }
  std::uint64_t unpacked = 0;
  std::size_t entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) {
      return fail("the update bundle is damaged: " + archive_error(reader.get(), "unreadable"));
    }
    if (++entries > kMaxEntries) return fail("the update bundle holds too many files");
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    const auto relative = tree_relative(name);
    if (!relative) return fail("the update bundle holds a name outside its tree: " + name);
    const auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (hardlink) {
      const auto target = tree_relative(hardlink);
      if (!target || target->empty()) {
        return fail("the update bundle holds a link out of its tree: " + name);
      }
      archive_entry_set_hardlink(entry, (into / *target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*relative, target)) {
        return fail("the update bundle holds a link out of its tree: " + name);
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return fail("the update bundle holds a special file: " + name);
    }
    if (relative->empty()) continue;  // the tree's own "./" entry
    unpacked += static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
    if (unpacked > kMaxUnpackedBytes) return fail("the update bundle unpacks to too many bytes");
    archive_entry_set_pathname(entry, (into / *relative).c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return fail("the update bundle could not be unpacked: " + archive_error(writer.get(), name));
    }
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (int r;
         (r = archive_read_data_block(reader.get(), &block, &size, &offset)) != ARCHIVE_EOF;) {
      if (r != ARCHIVE_OK ||
          archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
        return fail("the update bundle could not be unpacked: " + name);
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return fail("the update bundle could not be unpacked: " + name);
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return fail("the update bundle could not be unpacked");
  }
  return {};
}

bool is_executable_file(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace

Result<void> install_bundle(const fs::path& bundle, const InstallLayout& layout) {
  if (auto writable = check_user_install(layout); !writable) return writable;
  std::error_code error;
  const auto root = fs::canonical(layout.root, error);
  if (error) return fail("the install folder is unreadable: " + error.message());
  std::string pattern =
      root.parent_path() / std::string(".").append(root.filename().string()).append(".new-XXXXXX");
  if (!::mkdtemp(pattern.data())) return fail("no folder for the update beside the install");
  const fs::path staged = pattern;

  if (auto unpacked = unpack(bundle, staged); !unpacked) {
    remove_quietly(staged);
    return unpacked;
  }
  if (!is_executable_file(staged / layout.executable)) {
    remove_quietly(staged);
    return fail("the update bundle does not hold the program (" + layout.executable.string() + ")");
  }
  struct stat original {};
  if (::stat(root.c_str(), &original) == 0) ::chmod(staged.c_str(), original.st_mode & 07777);

  const auto previous = previous_tree_of(InstallLayout{root, layout.executable});
  remove_quietly(previous);
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) != 0) {
    const std::string reason = std::generic_category().message(errno);
    remove_quietly(staged);
    return fail("the update could not replace the install: " + reason);
  }
  // `staged` now names the old tree; it stays until the new program has started once.
  if (::rename(staged.c_str(), previous.c_str()) != 0) remove_quietly(staged);
  return {};
}

}  // namespace qor::fw::updater
