#pragma once

#include <string_view>

#include "framework/core/base/result.hpp"
#include "framework/core/updater/install_layout.hpp"

namespace qor::fw::updater {

// Unpacks the open bundle (a .tar.gz of the install tree, read from its start) beside the install,
// checks that its links stay inside it, that its marker names `label` and that it holds the
// program executable, and swaps it in atomically; the old tree goes to previous_tree_of(layout).
// Nothing installed keeps a setuid, setgid or sticky bit or a group or other write bit. On any
// failure the install tree is left as it was and the unpacked folder is removed.
Result<void> install_bundle(int bundle, const InstallLayout& layout, std::string_view label);

}  // namespace qor::fw::updater
