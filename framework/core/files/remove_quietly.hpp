#pragma once

#include <filesystem>
#include <system_error>

namespace qor::fw {

// Removes a file or a whole tree where it can, for clean-ups whose failure changes nothing.
inline void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

}  // namespace qor::fw
