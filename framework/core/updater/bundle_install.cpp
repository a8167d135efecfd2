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

constexpr const char* kReplacedBeforeSwap =
    "the unpacked update was replaced before it could be swapped in";

std::string system_error_text(int error) {
  return std::generic_category().message(error);
}

// Opens `relative` under the folder `base`, failing when resolving it would leave that folder at
// any step (a "..", an absolute name, or a link that leads out of it).
UniqueFd open_beneath(int base, const fs::path& relative, std::uint64_t flags,
                      std::uint64_t resolve) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.resolve = resolve | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(static_cast<int>(fd));
}

// Whether `name` in the folder `parent` is, itself and not through a link, the open `folder`.
bool names_folder(int parent, const std::string& name, int folder) {
  struct stat named {
  }, held{};
  return ::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(folder, &held) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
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

// Why writing the unpacked tree failed, in the words of its cause where it has one that the user
// can act on.
std::string unpack_failure(archive* writer, const std::string& name) {
  switch (archive_errno(writer)) {
    case ENOSPC:
      return "no space left on the device while unpacking the update";
    case EFBIG:
      return "a file of the update is larger than the file-size limit allows: " + name;
    default:
      return "the update bundle could not be unpacked: " + name + ": " +
             archive_error(writer, "write failed");
  }
}

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

// A hard link may name only a plain file already unpacked, reached without following any link.
bool hardlink_target_is_inside(int tree, const fs::path& target) {
  const auto file = open_beneath(tree, target, O_PATH | O_NOFOLLOW, RESOLVE_NO_SYMLINKS);
  struct stat info {};
  return file.valid() && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode);
}

Result<void> unpack_into(int bundle, const fs::path& into, int tree) {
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
      return fail(unpack_failure(writer.get(), name));
    }
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (int r;
         (r = archive_read_data_block(reader.get(), &block, &size, &offset)) != ARCHIVE_EOF;) {
      if (r != ARCHIVE_OK) {
        return fail("the update bundle is damaged: " + archive_error(reader.get(), name));
      }
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
        return fail(unpack_failure(writer.get(), name));
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return fail(unpack_failure(writer.get(), name));
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return fail(unpack_failure(writer.get(), "the tree's folders"));
  }
  return {};
}

// Every link of the unpacked tree must land inside it, followed as the system follows it: a chain
// of links that each look harmless can still climb out. Every other entry loses the mode bits an
// install must not carry. The tree is walked through its descriptor, never by its name.
Result<void> settle_tree(int tree) {
  const fs::path through = "/proc/self/fd/" + std::to_string(tree);
  std::error_code error;
  for (fs::recursive_directory_iterator it(through, error), end; !error && it != end;
       it.increment(error)) {
    const auto relative = it->path().lexically_relative(through);
    struct stat info {};
    if (::fstatat(tree, relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail("the update bundle could not be unpacked: " + relative.string());
    }
    if (S_ISLNK(info.st_mode)) {
      if (!open_beneath(tree, relative, O_PATH, 0).valid()) {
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
  if (!marker.valid() || ::fstat(marker.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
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

bool is_executable_file(int tree, const fs::path& relative) {
  struct stat info {};
  return ::fstatat(tree, relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

// The folder holding the install, open, when only the user can write to it and to the install.
Result<UniqueFd> open_install_parent(const fs::path& root) {
  const auto parent_path = root.parent_path();
  UniqueFd parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!parent.valid() || ::fstat(parent.get(), &info) != 0) {
    return fail("the install folder is unreadable: " + system_error_text(errno));
  }
  if (auto only_user = check_only_user_writes(info, parent_path); !only_user) {
    return fail(only_user.error());
  }
  if (::fstatat(parent.get(), root.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(info.st_mode)) {
    return fail("the install folder is unreadable: " + root.string());
  }
  if (auto only_user = check_only_user_writes(info, root); !only_user) {
    return fail(only_user.error());
  }
  return parent;
}

// The exchange is atomic; where the file system has none, two renames leave a moment in which
// the install is missing.
bool exchange_unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

}  // namespace

Result<StagedInstall> StagedInstall::unpack(int bundle, const InstallLayout& layout,
                                            std::string_view label) {
  if (auto writable = check_user_install(layout); !writable) return fail(writable.error());
  std::error_code error;
  auto root = fs::canonical(layout.root, error);
  if (error) return fail("the install folder is unreadable: " + error.message());
  auto parent = open_install_parent(root);
  if (!parent) return fail(parent.error());
  auto tree = HeldFolder::make(parent->get(), staging_prefix_of(root));
  if (!tree) return fail("no folder for the update beside the install: " + tree.error());
  StagedInstall staged(std::move(*parent), std::move(root), std::move(*tree));

  const int tree_fd = staged.tree_->fd();
  if (auto unpacked = unpack_into(bundle, staged.folder(), tree_fd); !unpacked) {
    return fail(unpacked.error());
  }
  if (auto settled = settle_tree(tree_fd); !settled) return fail(settled.error());
  if (auto labelled = check_label(tree_fd, label); !labelled) return fail(labelled.error());
  if (!is_executable_file(tree_fd, layout.executable)) {
    return fail("the update bundle does not hold the program (" + layout.executable.string() + ")");
  }
  struct stat original {};
  if (::fstatat(staged.parent_.get(), staged.root_.filename().c_str(), &original,
                AT_SYMLINK_NOFOLLOW) == 0) {
    ::fchmod(tree_fd, original.st_mode & kInstalledModeBits);
  }
  return staged;
}

StagedInstall::StagedInstall(StagedInstall&& other) noexcept
    : parent_(std::move(other.parent_)),
      root_(std::move(other.root_)),
      tree_(std::move(other.tree_)) {
  other.tree_.reset();
}

StagedInstall::~StagedInstall() {
  // Only the checked tree is removed: a name that leads elsewhere now is not ours to remove.
  if (tree_ && names_folder(parent_.get(), tree_->name(), tree_->fd())) remove_quietly(folder());
}

fs::path StagedInstall::folder() const {
  return tree_ ? root_.parent_path() / tree_->name() : fs::path();
}

Result<void> StagedInstall::swap_in() {
  if (!tree_) return fail("the update was swapped in already");
  const int parent = parent_.get();
  const std::string staged = tree_->name();
  const std::string root = root_.filename();
  const std::string previous = previous_tree_of(InstallLayout{root_, {}}).filename();
  if (!names_folder(parent, staged, tree_->fd())) return fail(kReplacedBeforeSwap);
  remove_quietly(root_.parent_path() / previous);

  if (::renameat2(parent, staged.c_str(), parent, root.c_str(), RENAME_EXCHANGE) == 0) {
    // The name may have changed between its check and the exchange: what is the install now must
    // be the checked tree, or the exchange is undone.
    if (!names_folder(parent, root, tree_->fd())) {
      ::renameat2(parent, staged.c_str(), parent, root.c_str(), RENAME_EXCHANGE);
      return fail(kReplacedBeforeSwap);
    }
    tree_.reset();
    // `staged` names the old tree now; it stays until the new program has started once.
    if (::renameat(parent, staged.c_str(), parent, previous.c_str()) != 0) {
      remove_quietly(root_.parent_path() / staged);
    }
    return {};
  }
  if (!exchange_unsupported(errno)) {
    return fail("the update could not replace the install: " + system_error_text(errno));
  }
  if (::renameat(parent, root.c_str(), parent, previous.c_str()) != 0) {
    return fail("the update could not replace the install: " + system_error_text(errno));
  }
  if (::renameat(parent, staged.c_str(), parent, root.c_str()) != 0) {
    const auto reason = system_error_text(errno);
    ::renameat(parent, previous.c_str(), parent, root.c_str());
    return fail("the update could not replace the install: " + reason);
  }
  if (!names_folder(parent, root, tree_->fd())) {
    ::renameat(parent, root.c_str(), parent, staged.c_str());
    ::renameat(parent, previous.c_str(), parent, root.c_str());
    return fail(kReplacedBeforeSwap);
  }
  tree_.reset();
  return {};
}

Result<void> install_bundle(int bundle, const InstallLayout& layout, std::string_view label) {
  auto staged = StagedInstall::unpack(bundle, layout, label);
  if (!staged) return fail(staged.error());
  return staged->swap_in();
}

}  // namespace qor::fw::updater
