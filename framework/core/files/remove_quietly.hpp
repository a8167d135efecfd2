#pragma once

#include <filesystem>

namespace qor::fw {

// Removes a file or a whole tree where it can, for clean-ups whose failure changes nothing. Folders
// their owner may not read, write or search (0555, 0000) are given those rights first, so that what
// they hold can go too.
void remove_quietly(const std::filesystem::path& path);

}  // namespace qor::fw
