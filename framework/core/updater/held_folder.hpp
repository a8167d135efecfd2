#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "framework/core/base/result.hpp"
#include "framework/core/files/unique_fd.hpp"

namespace qor::fw::updater {

// The file in each held folder that names the program working in it (host, boot, process id and
// start time): where the file system has no locks, the clean-up judges the folder by it.
inline constexpr const char* kOwnerRecord = ".update-owner";

// A folder an update works in (its download, its unpacked tree), made by this program and held with
// a lock on the folder itself for as long as the object lives, and named as this program's in its
// owner record, so that the clean-up of another program that starts meanwhile leaves it alone. The
// object does not remove the folder.
class HeldFolder {
 public:
  // Makes `prefix` and six letters or digits under the open folder `parent`, mode 0700, with its
  // owner record.
  static Result<HeldFolder> make(int parent, std::string_view prefix);

  int fd() const { return folder_.get(); }
  const std::string& name() const { return name_; }
  // For a folder that stops being an update's work (an unpacked tree, once it is the install).
  void drop_record() const;

 private:
  HeldFolder(UniqueFd folder, std::string name)
      : folder_(std::move(folder)), name_(std::move(name)) {}

  UniqueFd folder_;
  std::string name_;
};

// Six letters or digits for a name of the updater's own (folders, links), random.
std::string random_suffix();

// For the clean-up at start: removes `folder`, whatever the modes inside, unless a living program
// holds it (by its lock, or where there are no locks by its owner record) or it is not a folder.
// Answers whether it went.
bool remove_unless_held(const std::filesystem::path& folder);

}  // namespace qor::fw::updater
