#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "framework/core/base/result.hpp"
#include "framework/core/updater/private_group.hpp"

namespace qor::fw::updater {

// Where the running program lives: `root` is the install tree (the prefix holding bin/), and
// `executable` the program's path inside it.
struct InstallLayout {
  std::filesystem::path root;
  std::filesystem::path executable;  // relative to root, e.g. "bin/qor"
};

// The layout of the running program, from /proc/self/exe.
Result<InstallLayout> running_install_layout();

// How the user's install is named: `name` in the folder `parent` is a link to the tree beside it
// that the program runs from (as the README installs it), or, unpacked straight into it, that tree.
// An update switches the name to a new tree in one step.
struct InstallPlace {
  std::filesystem::path parent;  // canonical
  std::string name;              // e.g. "qor"
  std::string tree;              // the tree's name in `parent`: what the link names, or `name`

  bool linked() const { return tree != name; }
  std::filesystem::path path() const { return parent / name; }
  // What an update replaced, kept until the new program has started once: a link to the old tree,
  // or the old folder itself.
  std::string previous() const { return "." + name + ".previous"; }
  // The trees updates unpack beside the install, and the links they switch the name with: this
  // prefix and six letters or digits.
  std::string tree_prefix() const { return "." + name + ".tree-"; }
  std::string link_prefix() const { return "." + name + ".link-"; }
};

// The place of the tree `layout.root`: the one link beside it that names it, else the tree itself.
// Refused when an update replaced the tree already (the program runs on until its restart).
Result<InstallPlace> find_install_place(const InstallLayout& layout);

// The file at the root of a tree unpacked from the per-user bundle; a packaged install has none.
// It holds the tree's release label (see release_label) on one line.
inline constexpr const char* kUserBundleMarker = ".user-bundle";

// Fails with the package-manager advice when the user cannot replace the install tree, and with
// the reason when anyone but the user could write to the tree or to the folder that holds it.
Result<void> check_user_install(const InstallLayout& layout);

// Fails, saying why and how to fix it, when anyone but the owner could write to `folder`
// (described by `info`) or someone else owns it: in the install tree or the folder holding it, they
// could put a tree of their own in the update's place. A group write bit is the owner's own when
// the group is the owner's private group.
Result<void> check_only_user_writes(const struct stat& info, const std::filesystem::path& folder,
                                    const AccountLookup& accounts = system_accounts());

// Removes what the last update replaced (see InstallPlace::previous), never the tree in use.
void remove_replaced(const InstallPlace& place);

// Called once the program has started: what the last update replaced is no longer needed, nor is
// the record of the update that made the tree in use.
void remove_previous_tree(const InstallLayout& layout);

}  // namespace qor::fw::updater
