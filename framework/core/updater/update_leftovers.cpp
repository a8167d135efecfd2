#include "framework/core/updater/update_leftovers.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>

#include "framework/core/base/log.hpp"
#include "framework/core/updater/held_folder.hpp"
#include "framework/core/updater/update_flow.hpp"

namespace qor::fw::updater {
namespace {

namespace fs = std::filesystem;

// The names of update folders and links: the prefix and six letters or digits.
bool is_update_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size())) {
    const bool letter_or_digit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit) return false;
  }
  return true;
}

// Removes the folders (never what a link points at) in `parent` named by `prefix`, but none that a
// living program still works in and none named in `kept`.
std::size_t remove_folders(const fs::path& parent, std::string_view prefix,
                           std::initializer_list<fs::path> kept = {}) {
  std::size_t removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename();
    if (!is_update_name(name.string(), prefix)) continue;
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    if (remove_unless_held(it->path())) ++removed;
  }
  return removed;
}

// The links an update makes to switch the install's name live only between two of its steps.
void remove_links(const fs::path& parent, std::string_view prefix) {
  std::error_code error;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind_error;
    if (is_update_name(it->path().filename().string(), prefix) && it->is_symlink(kind_error)) {
      fs::remove(it->path(), kind_error);
    }
  }
}

}  // namespace

std::size_t remove_update_leftovers(const InstallLayout& layout, const fs::path& download_parent) {
  std::size_t removed = remove_folders(download_parent, kDownloadFolderPrefix);
  // Only the user's own install is ever replaced, so only beside it can a tree be left.
  if (check_user_install(layout)) {
    if (const auto place = find_install_place(layout)) {
      std::error_code error;
      const auto previous = fs::read_symlink(place->parent / place->previous(), error);
      removed += remove_folders(place->parent, place->tree_prefix(), {place->tree, previous});
      remove_links(place->parent, place->link_prefix());
    }
  }
  if (removed > 0) {
    log_record(
        LogLevel::Info, "updater",
        "removed " + std::to_string(removed) + " folder(s) left by an update that did not finish");
  }
  return removed;
}

}  // namespace qor::fw::updater
