#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "framework/core/base/result.hpp"
#include "framework/core/files/unique_fd.hpp"
#include "framework/core/updater/held_folder.hpp"
#include "framework/core/updater/install_layout.hpp"

namespace qor::fw::updater {

// An update unpacked beside the install and checked, held open from its unpacking to its swap so
// that what replaces the install is the tree that was checked, whatever happens to its name.
class StagedInstall {
 public:
  // Unpacks the open bundle (a .tar.gz of the install tree, read from its start) into a held folder
  // beside the install and checks that its links stay inside it, that its marker names `label` and
  // that it holds the program executable. Nothing unpacked keeps a setuid, setgid or sticky bit or
  // a group or other write bit. Refused unless only the user can write to the install tree and to
  // the folder that holds it.
  static Result<StagedInstall> unpack(int bundle, const InstallLayout& layout,
                                      std::string_view label);

  StagedInstall(StagedInstall&& other) noexcept;
  StagedInstall& operator=(StagedInstall&&) = delete;
  // Removes the unpacked folder unless it was swapped in.
  ~StagedInstall();

  // Where the unpacked tree waits for its swap.
  std::filesystem::path folder() const;

  // Swaps the checked tree in for the install atomically, refusing when the folder's name no longer
  // leads to that tree; the old tree goes to previous_tree_of(layout).
  Result<void> swap_in();

 private:
  StagedInstall(UniqueFd parent, std::filesystem::path root, HeldFolder tree)
      : parent_(std::move(parent)), root_(std::move(root)), tree_(std::move(tree)) {}

  UniqueFd parent_;
  std::filesystem::path root_;
  // Empty once swapped in.
  std::optional<HeldFolder> tree_;
};

// Unpacks, checks and swaps in (see StagedInstall). On any failure the install tree is left as it
// was and the unpacked folder is removed.
Result<void> install_bundle(int bundle, const InstallLayout& layout, std::string_view label);

}  // namespace qor::fw::updater
