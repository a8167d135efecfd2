/*
 * Words the two errors that mean a lack of room, and answers nothing otherwise so that callers can
 * use their own message.
 */
#include "framework/core/updater/storage_failure.hpp"

#include <cerrno>

namespace qor::fw::updater {

std::optional<std::string> lack_of_room(int error, std::string_view written) {
  switch (error) {
    case ENOSPC:
      return "no space left on the device for " + std::string(written);
    case EFBIG:
      return std::string(written) + " is larger than the file-size limit allows";
    default:
      return std::nullopt;
  }
}

}  // namespace qor::fw::updater
