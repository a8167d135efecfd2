#pragma once

#include <filesystem>
#include <string_view>

#include "framework/core/base/result.hpp"

namespace qor::fw {

// Features whose libraries are large are built as modules and loaded on first use, so the program
// does not map those libraries at start. A module lives at a fixed place beside the program:
// <folder of the running executable>/../lib/qor/<name>.so, never found through a search path.
Result<std::filesystem::path> module_path(std::string_view name);

// Loads the module (resolving all its symbols now, keeping them local to it) and answers the
// address of `symbol`. A loaded module stays loaded for the rest of the process.
Result<void*> load_module_symbol(const std::filesystem::path& module, const char* symbol);

}  // namespace qor::fw
