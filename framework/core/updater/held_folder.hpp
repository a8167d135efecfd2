#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "framework/core/base/result.hpp"
#include "framework/core/files/unique_fd.hpp"

namespace qor::fw::updater {

// A folder an update works in (its download, its unpacked tree), made by this program and held with
// a lock on the folder itself for as long as the object lives, so that the clean-up of another
// program that starts meanwhile leaves it alone. The object does not remove the folder.
class HeldFolder {
 public:
  // Makes `prefix` and six letters or digits under the open folder `parent`, mode 0700.
  static Result<HeldFolder> make(int parent, std::string_view prefix);

  int fd() const { return folder_.get(); }
  const std::string& name() const { return name_; }

 private:
  HeldFolder(UniqueFd folder, std::string name)
      : folder_(std::move(folder)), name_(std::move(name)) {}

  UniqueFd folder_;
  std::string name_;
};

// For the clean-up at start: removes `folder`, whatever the modes inside, unless a living program
// holds it or it is not a folder. Answers whether it went.
bool remove_unless_held(const std::filesystem::path& folder);

}  // namespace qor::fw::updater
