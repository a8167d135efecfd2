#include "framework/core/updater/held_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "framework/core/files/remove_quietly.hpp"

namespace qor::fw::updater {
namespace {

constexpr int kMakeAttempts = 100;

std::string random_suffix() {
  static constexpr std::string_view kLettersAndDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const auto n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno != EINTR) break;  // the name is then less random, still checked as free
    if (n > 0) filled += static_cast<std::size_t>(n);
  }
  std::string out;
  for (const unsigned char byte : bytes) out += kLettersAndDigits[byte % kLettersAndDigits.size()];
  return out;
}

UniqueFd open_folder(int parent, const char* name) {
  return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A file system without locks (some network ones) refuses them to the clean-up as well, which then
// leaves the folder alone: only EWOULDBLOCK means that another program holds it.
bool held_elsewhere(int folder) {
  return ::flock(folder, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace

Result<HeldFolder> HeldFolder::make(int parent, std::string_view prefix) {
  for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
    const std::string name = std::string(prefix) + random_suffix();
    if (::mkdirat(parent, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return fail(std::generic_category().message(errno));
    }
    auto folder = open_folder(parent, name.c_str());
    if (!folder.valid() && errno != ENOENT) {
      const auto reason = std::generic_category().message(errno);
      ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
      return fail(reason);
    }
    // Between the folder's making and its lock, a clean-up may have taken and removed it.
    struct stat info {};
    if (!folder.valid() || held_elsewhere(folder.get()) || ::fstat(folder.get(), &info) != 0 ||
        info.st_nlink == 0) {
      continue;
    }
    return HeldFolder(std::move(folder), name);
  }
  return fail("no free name for the folder");
}

bool remove_unless_held(const std::filesystem::path& folder) {
  auto held = open_folder(AT_FDCWD, folder.c_str());
  // A folder its owner may not read (0000) cannot be locked until it may.
  if (!held.valid() && errno == EACCES &&
      ::fchmodat(AT_FDCWD, folder.c_str(), S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0) {
    held = open_folder(AT_FDCWD, folder.c_str());
  }
  if (!held.valid() || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) return false;
  remove_quietly(folder);
  return true;
}

}  // namespace qor::fw::updater
