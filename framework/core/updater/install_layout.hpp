#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "framework/core/base/result.hpp"

namespace qor::fw::updater {

// Where the running program lives: `root` is the install tree (the prefix holding bin/), and
// `executable` the program's path inside it.
struct InstallLayout {
  std::filesystem::path root;
  std::filesystem::path executable;  // relative to root, e.g. "bin/qor"
};

// The layout of the running program, from /proc/self/exe.
Result<InstallLayout> running_install_layout();

// The tree an update replaced: kept beside the install until the new program has started once.
std::filesystem::path previous_tree_of(const InstallLayout& layout);

// The folders an install unpacks into, beside the install tree: this prefix and six characters.
std::string staging_prefix_of(const std::filesystem::path& root);

// The file at the root of a tree unpacked from the per-user bundle; a packaged install has none.
// It holds the tree's release label (see release_label) on one line.
inline constexpr const char* kUserBundleMarker = ".user-bundle";

// Fails with the package-manager advice when the user cannot replace the install tree, and with
// the reason when anyone but the user could write to the tree or to the folder that holds it.
Result<void> check_user_install(const InstallLayout& layout);

// Fails, saying why, when anyone but the user could write to `folder` (described by `info`): in the
// install tree or the folder holding it, they could put a tree of their own in the update's place.
Result<void> check_only_user_writes(const struct stat& info, const std::filesystem::path& folder);

// Called once the program has started: the tree it replaced is no longer needed.
void remove_previous_tree(const InstallLayout& layout);

}  // namespace qor::fw::updater
