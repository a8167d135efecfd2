#include "framework/core/updater/bundle_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "framework/core/files/remove_quietly.hpp"

namespace qor::fw::updater {
namespace {

namespace fs = std::filesystem;

// A bundle holds one program with its pages and icons; these bounds stop a decompression bomb.
constexpr std::uint64_t kMaxUnpackedBytes = 2ull << 30;
constexpr std::size_t kMaxEntries = 100'000;
// The longest release label a tree's marker may hold.
constexpr std::size_t kMaxLabelBytes = 256;
// What an installed file or folder may keep of its mode: no setuid, setgid or sticky bit, and no
// one but the owner may write.
constexpr mode_t kInstalledModeBits = 0755;

// An open descriptor, closed with the object.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Opens `relative` under the folder `base`, failing when resolving it would leave that folder at
// any step (a "..", an absolute name, or a link that leads out of it).
Descriptor open_beneath(int base, const fs::path& relative, std::uint64_t flags,
                        std::uint64_t resolve) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.resolve = resolve | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return Descriptor(static_cast<int>(fd));
}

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

std::string archive_error(archive* handle, std::string_view fallback) {
  const char* text = archive_error_string(handle);
  return text ? std::string(text) : std::string(fallback);
}

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

// A hard link may name only a plain file already unpacked, reached without following any link.
bool hardlink_target_is_inside(int tree, const fs::path& target) {
  const auto file = open_beneath(tree, target, O_PATH | O_NOFOLLOW, RESOLVE_NO_SYMLINKS);
  struct stat info {};
  return file.ok() && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode);
}

Result<void> unpack(int bundle, const fs::path& into, int tree) {
  Reader reader(archive_read_new(), archive_read_free);
  Writer writer(archive_write_disk_new(), archive_write_free);
  if (!reader || !writer) return fail("the archive library could not start");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                        ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (::lseek(bundle, 0, SEEK_SET) != 0 ||
      archive_read_open_fd(reader.get(), bundle, 64 * 1024) != ARCHIVE_OK) {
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
      if (!target || target->empty() || !hardlink_target_is_inside(tree, *target)) {
        return fail("the update bundle holds a link out of its tree: " + name);
      }
      archive_entry_set_hardlink(entry, (into / *target).c_str());
    } else if (type == AE_IFLNK) {
      // Judged once the whole tree is unpacked, where the link lands.
      const char* target = archive_entry_symlink(entry);
      if (!target || !*target) {
        return fail("the update bundle holds a link out of its tree: " + name);
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return fail("the update bundle holds a special file: " + name);
    }
    if (relative->empty()) continue;  // the tree's own "./" entry
    unpacked += static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
    if (unpacked > kMaxUnpackedBytes) return fail("the update bundle unpacks to too many bytes");
    archive_entry_set_pathname(entry, (into / *relative).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & kInstalledModeBits);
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

// Every link of the unpacked tree must land inside it, followed as the system follows it: a chain
// of links that each look harmless can still climb out. Every other entry loses the mode bits an
// install must not carry.
Result<void> settle_tree(const fs::path& staged, int tree) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(staged, error), end; !error && it != end;
       it.increment(error)) {
    const auto relative = it->path().lexically_relative(staged);
    struct stat info {};
    if (::fstatat(tree, relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail("the update bundle could not be unpacked: " + relative.string());
    }
    if (S_ISLNK(info.st_mode)) {
      if (!open_beneath(tree, relative, O_PATH, 0).ok()) {
        return fail("the update bundle holds a link out of its tree: " + relative.string());
      }
    } else if ((info.st_mode & 07777 & ~kInstalledModeBits) != 0 &&
               ::fchmodat(tree, relative.c_str(), info.st_mode & kInstalledModeBits, 0) != 0) {
      return fail("the update bundle could not be unpacked: " + relative.string());
    }
  }
  if (error) return fail("the update bundle could not be unpacked: " + error.message());
  return {};
}

// The tree names its own release in its marker; it must be the release that was verified.
Result<void> check_label(int tree, std::string_view label) {
  const auto marker =
      open_beneath(tree, kUserBundleMarker, O_RDONLY | O_NOFOLLOW, RESOLVE_NO_SYMLINKS);
  struct stat info {};
  if (!marker.ok() || ::fstat(marker.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail(std::string("the update bundle does not hold its label (") + kUserBundleMarker +
                ")");
  }
  std::string text(kMaxLabelBytes + 1, '\0');
  const auto n = ::pread(marker.get(), text.data(), text.size(), 0);
  if (n < 0) return fail("the update bundle's label could not be read");
  text.resize(static_cast<std::size_t>(n));
  if (text.ends_with('\n')) text.pop_back();
  if (text != label) {
    return fail("the update bundle's tree is labelled \"" + text.substr(0, kMaxLabelBytes) +
                "\", not \"" + std::string(label) + "\"");
  }
  return {};
}

bool is_executable_file(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

Result<void> unpack_and_check(int bundle, const fs::path& staged, const InstallLayout& layout,
                              std::string_view label) {
  const Descriptor tree(::open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!tree.ok()) return fail("no folder for the update beside the install");
  if (auto unpacked = unpack(bundle, staged, tree.get()); !unpacked) return unpacked;
  if (auto settled = settle_tree(staged, tree.get()); !settled) return settled;
  if (auto labelled = check_label(tree.get(), label); !labelled) return labelled;
  if (!is_executable_file(staged / layout.executable)) {
    return fail("the update bundle does not hold the program (" + layout.executable.string() + ")");
  }
  return {};
}

}  // namespace

Result<void> install_bundle(int bundle, const InstallLayout& layout, std::string_view label) {
  if (auto writable = check_user_install(layout); !writable) return writable;
  std::error_code error;
  const auto root = fs::canonical(layout.root, error);
  if (error) return fail("the install folder is unreadable: " + error.message());
  std::string pattern = root.parent_path() / staging_prefix_of(root).append("XXXXXX");
  if (!::mkdtemp(pattern.data())) return fail("no folder for the update beside the install");
  const fs::path staged = pattern;

  if (auto checked = unpack_and_check(bundle, staged, layout, label); !checked) {
    remove_quietly(staged);
    return checked;
  }
  struct stat original {};
  if (::stat(root.c_str(), &original) == 0) {
    ::chmod(staged.c_str(), original.st_mode & kInstalledModeBits);
  }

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
