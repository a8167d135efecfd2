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
#include "framework/core/updater/storage_failure.hpp"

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
constexpr const char* kInstallChanged = "the install changed during the update";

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

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `parent` is, itself and not through a link, the file `expected`.
bool names_file(int parent, const std::string& name, const struct stat& expected) {
  struct stat named {};
  return ::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(named, expected);
}

// Whether `name` in the folder `parent` is, itself and not through a link, the open `folder`.
bool names_folder(int parent, const std::string& name, int folder) {
  struct stat held {};
  return ::fstat(folder, &held) == 0 && names_file(parent, name, held);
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
  if (auto room = lack_of_room(archive_errno(writer), "the update's file " + name)) return *room;
  return "the update bundle could not be unpacked: " + name + ": " +
         archive_error(writer, "write failed");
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

// The folder holding the install, open, when only the user can write to it.
Result<UniqueFd> open_install_parent(const InstallPlace& place) {
  UniqueFd parent(::open(place.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!parent.valid() || ::fstat(parent.get(), &info) != 0) {
    return fail("the install folder is unreadable: " + system_error_text(errno));
  }
  if (auto only_user = check_only_user_writes(info, place.parent); !only_user) {
    return fail(only_user.error());
  }
  return parent;
}

// The install's tree, seen in the folder holding it, when only the user can write to it.
Result<struct stat> install_tree_in(int parent, const InstallPlace& place) {
  struct stat info {};
  if (::fstatat(parent, place.tree.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(info.st_mode)) {
    return fail("the install folder is unreadable: " + (place.parent / place.tree).string());
  }
  if (auto only_user = check_only_user_writes(info, place.parent / place.tree); !only_user) {
    return fail(only_user.error());
  }
  return info;
}

// Whether `name` in `parent` is a link that leads to the file `expected`.
bool links_to(int parent, const std::string& name, const struct stat& expected) {
  struct stat link {
  }, reached{};
  return ::fstatat(parent, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(link.st_mode) && link.st_uid == ::geteuid() &&
         ::fstatat(parent, name.c_str(), &reached, 0) == 0 && same_file(reached, expected);
}

// A link to `target` under a free random name beside it, in `parent`.
Result<std::string> make_link(int parent, const std::string& target, const std::string& prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = prefix + random_suffix();
    if (::symlinkat(target.c_str(), parent, name.c_str()) == 0) return name;
    if (errno != EEXIST) return fail(system_error_text(errno));
  }
  return fail("no free name for a link");
}

std::string could_not_replace(int error) {
  return "the update could not replace the install: " + system_error_text(error);
}

// Where the file system has no exchange, a folder cannot become a link in one step.
bool exchange_unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

}  // namespace

Result<StagedInstall> StagedInstall::unpack(int bundle, const InstallLayout& layout,
                                            std::string_view label) {
  if (auto writable = check_user_install(layout); !writable) return fail(writable.error());
  auto place = find_install_place(layout);
  if (!place) return fail(place.error());
  auto parent = open_install_parent(*place);
  if (!parent) return fail(parent.error());
  const auto install = install_tree_in(parent->get(), *place);
  if (!install) return fail(install.error());
  auto tree = HeldFolder::make(parent->get(), place->tree_prefix());
  if (!tree) return fail("no folder for the update beside the install: " + tree.error());
  StagedInstall staged(std::move(*parent), std::move(*place), *install, std::move(*tree));

  const int tree_fd = staged.tree_->fd();
  if (auto unpacked = unpack_into(bundle, staged.folder(), tree_fd); !unpacked) {
    return fail(unpacked.error());
  }
  if (auto settled = settle_tree(tree_fd); !settled) return fail(settled.error());
  if (auto labelled = check_label(tree_fd, label); !labelled) return fail(labelled.error());
  if (!is_executable_file(tree_fd, layout.executable)) {
    return fail("the update bundle does not hold the program (" + layout.executable.string() + ")");
  }
  ::fchmod(tree_fd, install->st_mode & kInstalledModeBits);
  return staged;
}

StagedInstall::StagedInstall(StagedInstall&& other) noexcept
    : parent_(std::move(other.parent_)),
      place_(std::move(other.place_)),
      install_(other.install_),
      tree_(std::move(other.tree_)) {
  other.tree_.reset();
}

StagedInstall::~StagedInstall() {
  // Only the checked tree is removed: a name that leads elsewhere now is not ours to remove.
  if (tree_ && names_folder(parent_.get(), tree_->name(), tree_->fd())) remove_quietly(folder());
}

fs::path StagedInstall::folder() const {
  return tree_ ? place_.parent / tree_->name() : fs::path();
}

Result<void> StagedInstall::check_again() const {
  const int parent = parent_.get();
  struct stat info {};
  if (::fstat(parent, &info) != 0) return fail(could_not_replace(errno));
  if (auto only_user = check_only_user_writes(info, place_.parent); !only_user) return only_user;
  if (::fstat(tree_->fd(), &info) != 0) return fail(could_not_replace(errno));
  if (auto only_user = check_only_user_writes(info, folder()); !only_user) return only_user;
  auto install = install_tree_in(parent, place_);
  if (!install) return fail(install.error());
  const bool unchanged = same_file(*install, install_) &&
                         (!place_.linked() || links_to(parent, place_.name, install_));
  if (!unchanged) return fail(kInstallChanged);
  return {};
}

Result<void> StagedInstall::swap_in() {
  if (!tree_) return fail("the update was swapped in already");
  if (!names_folder(parent_.get(), tree_->name(), tree_->fd())) return fail(kReplacedBeforeSwap);
  if (auto safe = check_again(); !safe) return safe;
  remove_replaced(place_);
  auto swapped = place_.linked() ? switch_link() : exchange_folder();
  if (!swapped) return swapped;
  tree_->drop_record();
  tree_.reset();
  return {};
}

Result<void> StagedInstall::switch_link() {
  const int parent = parent_.get();
  const auto previous = place_.previous();
  // Named before the switch, so that a start after it, however it ends, knows the old tree.
  if (::symlinkat(place_.tree.c_str(), parent, previous.c_str()) != 0) {
    return fail(could_not_replace(errno));
  }
  const auto drop_previous = [&] { ::unlinkat(parent, previous.c_str(), 0); };
  auto link = make_link(parent, tree_->name(), place_.link_prefix());
  if (!link) {
    drop_previous();
    return fail("the update could not replace the install: " + link.error());
  }
  if (::renameat(parent, link->c_str(), parent, place_.name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(parent, link->c_str(), 0);
    drop_previous();
    return fail(could_not_replace(error));
  }
  struct stat tree {};
  if (::fstat(tree_->fd(), &tree) == 0 && links_to(parent, place_.name, tree)) return {};

  // The name changed between the rename and this look: it goes back to the old tree.
  auto back = make_link(parent, place_.tree, place_.link_prefix());
  const bool restored = back &&
                        ::renameat(parent, back->c_str(), parent, place_.name.c_str()) == 0 &&
                        links_to(parent, place_.name, install_);
  if (!restored) {
    if (back) ::unlinkat(parent, back->c_str(), 0);
    return fail(not_put_back());
  }
  drop_previous();
  return fail(kInstallChanged);
}

Result<void> StagedInstall::exchange_folder() {
  const int parent = parent_.get();
  const auto previous = place_.previous();
  // The link is made where the old folder will be, and the exchange puts each in the other's place.
  if (::symlinkat(tree_->name().c_str(), parent, previous.c_str()) != 0) {
    return fail(could_not_replace(errno));
  }
  if (::renameat2(parent, previous.c_str(), parent, place_.name.c_str(), RENAME_EXCHANGE) != 0) {
    const int error = errno;
    ::unlinkat(parent, previous.c_str(), 0);
    if (!exchange_unsupported(error)) return fail(could_not_replace(error));
    return fail("the install cannot be updated in place: the file system of " +
                place_.parent.string() + " cannot exchange the folder " + place_.name +
                " for a link in one step; move the folder beside it (e.g. to " + place_.name +
                "-current) and make " + place_.path().string() + " a link to it");
  }
  struct stat tree {};
  const bool old_set_aside = names_file(parent, previous, install_);
  if (old_set_aside && ::fstat(tree_->fd(), &tree) == 0 && links_to(parent, place_.name, tree)) {
    return {};
  }

  // Undone only where the exchange put the old folder aside; then the name must be it again.
  if (old_set_aside) {
    ::renameat2(parent, previous.c_str(), parent, place_.name.c_str(), RENAME_EXCHANGE);
  }
  if (!names_file(parent, place_.name, install_)) return fail(not_put_back());
  struct stat left {};
  if (::fstatat(parent, previous.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(left.st_mode)) {
    ::unlinkat(parent, previous.c_str(), 0);
  }
  return fail(kInstallChanged);
}

std::string StagedInstall::not_put_back() const {
  return "the update was not swapped in whole and the install could not be put back: " +
         place_.path().string() + " no longer leads to the previous program, which is in " +
         (place_.linked() ? place_.parent / place_.tree : place_.parent / place_.previous())
             .string();
}

Result<void> install_bundle(int bundle, const InstallLayout& layout, std::string_view label) {
  auto staged = StagedInstall::unpack(bundle, layout, label);
  if (!staged) return fail(staged.error());
  return staged->swap_in();
}

}  // namespace qor::fw::updater
