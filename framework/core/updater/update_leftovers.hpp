#pragma once

#include <cstddef>
#include <filesystem>

#include "framework/core/updater/install_layout.hpp"

namespace qor::fw::updater {

// At start: removes what an update that was cut short (a killed or crashed program) left behind:
// the trees it unpacked beside the user's own install that the install does not lead to, the links
// it made to switch the install's name, and its download folders under `download_parent`; logs one
// line when it removed any folder. Folders that another running program holds (by lock or owner
// record) are its work in progress and stay. Answers how many folders went.
std::size_t remove_update_leftovers(const InstallLayout& layout,
                                    const std::filesystem::path& download_parent);

}  // namespace qor::fw::updater
