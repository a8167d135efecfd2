#include "framework/core/updater/install_layout.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>

#include "framework/core/files/remove_quietly.hpp"

namespace qor::fw::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPackageManagerAdvice =
    "this copy of the program was installed by the system's package manager: update it through "
    "the package manager";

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

fs::path previous_tree_of(const InstallLayout& layout) {
  return layout.root.parent_path() /
         std::string(".").append(layout.root.filename().string()).append(".previous");
}

std::string staging_prefix_of(const fs::path& root) {
  return std::string(".").append(root.filename().string()).append(".new-");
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
  std::error_code error;
  const auto root = fs::canonical(layout.root, error);
  if (error) return fail("the install folder is unreadable: " + error.message());
  for (const auto& folder : {root, root.parent_path()}) {
    if (::stat(folder.c_str(), &info) != 0) {
      return fail("the install folder is unreadable: " + std::generic_category().message(errno));
    }
    if (auto only_user = check_only_user_writes(info, folder); !only_user) return only_user;
  }
  return {};
}

Result<void> check_only_user_writes(const struct stat& info, const fs::path& folder) {
  if (info.st_uid != ::geteuid()) {
    return fail("the install cannot be updated in place: " + folder.string() +
                " belongs to another user");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail("the install cannot be updated in place: other users can write to " +
                folder.string());
  }
  return {};
}

void remove_previous_tree(const InstallLayout& layout) {
  remove_quietly(previous_tree_of(layout));
}

}  // namespace qor::fw::updater
