#pragma once

#include <filesystem>

#include "framework/core/result.hpp"
#include "framework/core/updater/install_layout.hpp"

namespace qor::fw::updater {

// Unpacks the bundle (a .tar.gz of the install tree) beside the install, checks it holds the
// program executable and swaps it in atomically; the old tree goes to previous_tree_of(layout).
// On any failure the install tree is left as it was and the unpacked folder is removed.
Result<void> install_bundle(const std::filesystem::path& bundle, const InstallLayout& layout);

}  // namespace qor::fw::updater
