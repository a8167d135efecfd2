#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/app/app_handle.hpp"
#include "framework/core/base/result.hpp"

namespace qor::computer {

// The largest allow-list file that is read: thousands of workspace names, and a bound on what a
// file of another hand can make the program hold.
inline constexpr std::size_t kMaxAllowListBytes = 1u << 20;

// computer-use.json in the application's configuration folder; none without such a folder.
std::optional<std::filesystem::path> allow_list_path(const fw::ApplicationHandle& app);

// The stored workspaces; a file that cannot be read (a folder, no permission, over the size
// limit), is not UTF-8 or not JSON (also nested past the depth limit) gives the empty list.
std::vector<std::string> read_allowed_workspaces(const fw::ApplicationHandle& app);

// Removes every entry equal to `text` byte for byte.
void remove_string_from_list(std::vector<std::string>& list, std::string_view text);

// Adds (`on`) or removes a workspace and rewrites the file through a temporary file and a rename.
// Errors: "No config folder", the system's text, or a refusal when the file would pass the limit.
fw::Result<void> computer_allow(const fw::ApplicationHandle& app, const std::string& workspace,
                                bool on);

}  // namespace qor::computer
