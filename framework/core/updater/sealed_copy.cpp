/*
 * Copies an open file into an anonymous memory file and seals it, so that later readers see fixed
 * bytes.
 */
#include "framework/core/updater/sealed_copy.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>

#include <system_error>

#include "framework/core/updater/storage_failure.hpp"

namespace qor::fw::updater {
namespace {

constexpr std::size_t kCopyStep = 1 << 20;

std::string copy_error(int error) {
  if (auto room = lack_of_room(error, "the download's copy in memory")) return *room;
  return "the download could not be copied: " + std::generic_category().message(error);
}

}  // namespace

Result<UniqueFd> sealed_copy(int file) {
  UniqueFd copy(::memfd_create("qor-update", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!copy.valid()) return fail(copy_error(errno));
  off_t offset = 0;
  for (;;) {
    // The explicit offset starts the copy at byte 0 whatever the position of `file`, and moves on
    // by the bytes copied.
    const auto n = ::sendfile(copy.get(), file, &offset, kCopyStep);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(copy_error(errno));
    if (n == 0) break;
  }
  // Sealing must come after the copying, because a write seal would make sendfile fail.
  if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
      0) {
    return fail(copy_error(errno));
  }
  return copy;
}

}  // namespace qor::fw::updater
