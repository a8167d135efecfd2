#pragma once

#include <cstddef>
#include <filesystem>

#include "framework/core/updater/install_layout.hpp"

namespace qor::fw::updater {

// At start: removes what an update that was cut short (a killed or crashed program) left behind,
// the folders it unpacked into beside the user's own install and its download folders under
// `download_parent`, and logs one line when it removed anything. Folders that another running
// program holds are its work in progress and stay. Answers how many folders went.
std::size_t remove_update_leftovers(const InstallLayout& layout,
                                    const std::filesystem::path& download_parent);

}  // namespace qor::fw::updater
