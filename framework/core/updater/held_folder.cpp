#include "framework/core/updater/held_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "framework/core/files/remove_quietly.hpp"

namespace qor::fw::updater {
namespace {

constexpr int kMakeAttempts = 100;
// A record is one short line; anything longer is not one.
constexpr std::size_t kMaxRecordBytes = 512;

UniqueFd open_folder(int parent, const char* name) {
  return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A file system without locks (some network ones) refuses them to the clean-up as well, which then
// goes by the owner record: only EWOULDBLOCK means that another program holds the folder.
bool held_elsewhere(int folder) {
  return ::flock(folder, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Who works in a folder: the machine (its name and this boot of it) and the process (its id and
// its start time, which a later process of the same id does not share).
struct Owner {
  std::string host;
  std::string boot;
  std::string pid;
  std::string started;
};

std::string first_line_of(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The start time of a process (field 22 of /proc/PID/stat, after the name in parentheses), or
// empty when there is no such process.
std::string start_time_of(const std::string& pid) {
  const auto stat = first_line_of(("/proc/" + pid + "/stat").c_str());
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return {};
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  return fields ? field : std::string();
}

const Owner& this_program() {
  static const Owner owner = [] {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return Owner{host, first_line_of("/proc/sys/kernel/random/boot_id"), std::to_string(::getpid()),
                 start_time_of("self")};
  }();
  return owner;
}

bool write_record(int folder) {
  const auto& owner = this_program();
  const auto text = owner.host + " " + owner.boot + " " + owner.pid + " " + owner.started + "\n";
  const UniqueFd file(
      ::openat(folder, kOwnerRecord, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  return file.valid() &&
         ::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Whether the folder's record names a program that still runs, or one on another machine, which
// this one cannot see. A folder without a record (or with one cut short) is nobody's.
bool owner_may_live(int folder) {
  const UniqueFd file(::openat(folder, kOwnerRecord, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return false;
  std::string text(kMaxRecordBytes, '\0');
  const auto n = ::read(file.get(), text.data(), text.size());
  if (n <= 0 || text[static_cast<std::size_t>(n) - 1] != '\n') return false;
  std::istringstream in(text.substr(0, static_cast<std::size_t>(n)));
  Owner owner;
  if (!(in >> owner.host >> owner.boot >> owner.pid >> owner.started)) return false;
  const auto& self = this_program();
  if (owner.host != self.host) return true;
  return owner.boot == self.boot &&
         owner.pid.find_first_not_of("0123456789") == std::string::npos &&
         start_time_of(owner.pid) == owner.started;
}

}  // namespace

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
    if (!folder.valid() || held_elsewhere(folder.get())) continue;
    if (!write_record(folder.get())) {
      const auto reason = std::generic_category().message(errno);
      ::unlinkat(folder.get(), kOwnerRecord, 0);
      ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
      return fail(reason);
    }
    // Between the folder's making and its record, a clean-up may have taken and removed it.
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0 || info.st_nlink == 0) continue;
    return HeldFolder(std::move(folder), name);
  }
  return fail("no free name for the folder");
}

void HeldFolder::drop_record() const {
  ::unlinkat(folder_.get(), kOwnerRecord, 0);
}

bool remove_unless_held(const std::filesystem::path& folder) {
  auto held = open_folder(AT_FDCWD, folder.c_str());
  // A folder its owner may not read (0000) cannot be locked until it may.
  if (!held.valid() && errno == EACCES &&
      ::fchmodat(AT_FDCWD, folder.c_str(), S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0) {
    held = open_folder(AT_FDCWD, folder.c_str());
  }
  if (!held.valid() || held_elsewhere(held.get()) || owner_may_live(held.get())) return false;
  remove_quietly(folder);
  return true;
}

}  // namespace qor::fw::updater
