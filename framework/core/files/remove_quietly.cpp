#include "framework/core/files/remove_quietly.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

namespace qor::fw {
namespace {

namespace fs = std::filesystem;

// Never through a link: only a folder itself is changed. Answers whether `path` is a folder that
// its owner may now read, write and search.
bool give_owner_rights(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  return (info.st_mode & S_IRWXU) == S_IRWXU ||
         ::fchmodat(AT_FDCWD, path.c_str(), (info.st_mode & 07777) | S_IRWXU,
                    AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

void remove_quietly(const fs::path& path) {
  if (path.empty()) return;
  if (give_owner_rights(path)) {
    // The iterator enters a folder only after it was the current entry, so its rights come first.
    std::error_code error;
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end;
         it.increment(error)) {
      std::error_code kind_error;
      if (it->symlink_status(kind_error).type() == fs::file_type::directory) {
        give_owner_rights(it->path());
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace qor::fw
