#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qor::fw::updater {

// Why a write failed when the cause is a lack of room the user can act on, naming which: the
// device is full (ENOSPC), or the file-size limit (`ulimit -f`, EFBIG) is reached. `written` names
// what was being written ("the download"). Nothing for any other error.
std::optional<std::string> lack_of_room(int error, std::string_view written);

}  // namespace qor::fw::updater
