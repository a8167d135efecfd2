#include "framework/core/updater/install_layout.hpp"

#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>

#include "framework/core/files/remove_quietly.hpp"
#include "framework/core/updater/held_folder.hpp"

namespace qor::fw::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPackageManagerAdvice =
    "this copy of the program was installed by the system's package manager: update it through "
    "the package manager";
constexpr std::string_view kRestartAdvice =
    "an update is installed already: restart the program to use it";

bool is_previous_name(std::string_view name) {
  return name.starts_with('.') && name.ends_with(".previous");
}

// ".NAME.tree-" and six characters: a tree an update unpacked.
bool is_update_tree_name(std::string_view name) {
  constexpr std::string_view kTree = ".tree-";
  return name.starts_with('.') && name.size() > kTree.size() + 6 &&
         name.substr(name.size() - 6 - kTree.size(), kTree.size()) == kTree;
}

// Whether the link `link` itself (not a chain of links) names the folder `tree`.
bool link_names(const fs::path& link, const fs::path& tree) {
  std::error_code error;
  const auto target = fs::read_symlink(link, error);
  if (error) return false;
  const auto named = target.is_absolute() ? target : link.parent_path() / target;
  return fs::symlink_status(named, error).type() == fs::file_type::directory &&
         fs::equivalent(named, tree, error);
}

}  // namespace

Result<InstallLayout> running_install_layout() {
  std::error_code error;
  const auto exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail("the program's own path is unknown: " + error.message());
  const auto folder = exe.parent_path();
  if (folder.filename() == "bin") {
    return InstallLayout{folder.parent_path(), fs::path("bin") / exe.filename()};
  }
  return InstallLayout{folder, exe.filename()};
}

Result<InstallPlace> find_install_place(const InstallLayout& layout) {
  std::error_code error;
  const auto tree = fs::canonical(layout.root, error);
  if (error) return fail("the install folder is unreadable: " + error.message());
  InstallPlace place{tree.parent_path(), {}, tree.filename().string()};
  bool replaced = false;
  for (fs::directory_iterator it(place.parent, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code kind_error;
    if (!it->is_symlink(kind_error) || !link_names(it->path(), tree)) continue;
    const auto name = it->path().filename().string();
    if (is_previous_name(name)) {
      replaced = true;
    } else if (!place.name.empty()) {
      return fail("the install cannot be updated in place: both " + place.name + " and " + name +
                  " in " + place.parent.string() + " lead to it");
    } else {
      place.name = name;
    }
  }
  if (error) return fail("the install folder is unreadable: " + error.message());
  if (place.name.empty()) {
    if (replaced || is_previous_name(place.tree) || is_update_tree_name(place.tree)) {
      return fail(std::string(kRestartAdvice));
    }
    place.name = place.tree;
  }
  return place;
}

Result<void> check_user_install(const InstallLayout& layout) {
  // Only a tree unpacked from the per-user bundle is ours to replace; the owner's write bit is
  // checked as well as access() because access() grants root everything.
  struct stat info {};
  const bool ours = std::filesystem::is_regular_file(layout.root / kUserBundleMarker) &&
                    ::stat(layout.root.c_str(), &info) == 0 && info.st_uid == ::geteuid() &&
                    (info.st_mode & S_IWUSR) && ::access(layout.root.c_str(), W_OK) == 0 &&
                    ::access(layout.root.parent_path().c_str(), W_OK) == 0;
  if (!ours) return fail(std::string(kPackageManagerAdvice));
  auto place = find_install_place(layout);
  if (!place) return fail(place.error());
  for (const auto& folder : {place->parent / place->tree, place->parent}) {
    if (::stat(folder.c_str(), &info) != 0) {
      return fail("the install folder is unreadable: " + std::generic_category().message(errno));
    }
    if (auto only_user = check_only_user_writes(info, folder); !only_user) return only_user;
  }
  return {};
}

Result<void> check_only_user_writes(const struct stat& info, const fs::path& folder,
                                    const AccountLookup& accounts) {
  if (info.st_uid != ::geteuid()) {
    return fail("the install cannot be updated in place: " + folder.string() +
                " belongs to another user");
  }
  const bool shared_with_group =
      (info.st_mode & S_IWGRP) != 0 && !is_private_group(info.st_gid, info.st_uid, accounts);
  if (shared_with_group || (info.st_mode & S_IWOTH) != 0) {
    return fail("the install cannot be updated in place: other users can write to " +
                folder.string() + " (chmod go-w " + folder.string() + " lets it update)");
  }
  return {};
}

void remove_replaced(const InstallPlace& place) {
  const auto previous = place.parent / place.previous();
  std::error_code error;
  if (!fs::is_symlink(previous, error)) {
    remove_quietly(previous);
    return;
  }
  // The old tree first, then the link: cut short between the two, the next start finds a link
  // that names nothing. Only a tree beside the install goes, and never the one in use.
  const auto target = fs::read_symlink(previous, error).string();
  const bool beside = !error && !target.empty() && target != "." && target != ".." &&
                      target.find('/') == std::string::npos;
  if (beside && target != place.tree && target != place.name) {
    remove_quietly(place.parent / target);
  }
  fs::remove(previous, error);
}

void remove_previous_tree(const InstallLayout& layout) {
  auto place = find_install_place(layout);
  if (!place) return;
  remove_replaced(*place);
  // A tree in use is no update's work any more, whatever its record says: the update that made it
  // may have ended before it dropped the record.
  if (place->linked()) ::unlink((place->parent / place->tree / kOwnerRecord).c_str());
}

}  // namespace qor::fw::updater
