#pragma once

#include <filesystem>
#include <optional>
#include <string>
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
  // the folder that holds it (see check_user_install).
  static Result<StagedInstall> unpack(int bundle, const InstallLayout& layout,
                                      std::string_view label);

  StagedInstall(StagedInstall&& other) noexcept;
  StagedInstall& operator=(StagedInstall&&) = delete;
  // Removes the unpacked folder unless it was swapped in.
  ~StagedInstall();

  // Where the unpacked tree waits for its swap.
  std::filesystem::path folder() const;

  // Makes the install's name lead to the checked tree in one atomic step, so that the name leads to
  // a whole tree, the old or the new, at every moment: a link is replaced by a new link (a rename,
  // on any file system); an install that is still a folder is exchanged for a link to the tree
  // (renameat2 RENAME_EXCHANGE; refused where the file system has no exchange). Looks again, on the
  // descriptors it works with, at the owners and modes of the folder holding the install, of the
  // install and of the checked tree, and refuses when the unpacked folder's name no longer leads
  // to that tree or the install changed meanwhile. What it replaced is InstallPlace::previous().
  // A swap found wrong afterwards is undone, and an undo that fails is answered as such.
  Result<void> swap_in();

 private:
  StagedInstall(UniqueFd parent, InstallPlace place, struct stat install, HeldFolder tree)
      : parent_(std::move(parent)),
        place_(std::move(place)),
        install_(install),
        tree_(std::move(tree)) {}

  Result<void> check_again() const;
  Result<void> switch_link();
  Result<void> exchange_folder();
  std::string not_put_back() const;

  UniqueFd parent_;
  InstallPlace place_;
  // The install's tree as it was when the update was unpacked.
  struct stat install_;
  // Empty once swapped in.
  std::optional<HeldFolder> tree_;
};

// Unpacks, checks and swaps in (see StagedInstall). On any failure the install tree is left as it
// was and the unpacked folder is removed.
Result<void> install_bundle(int bundle, const InstallLayout& layout, std::string_view label);

}  // namespace qor::fw::updater
