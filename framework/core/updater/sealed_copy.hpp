#pragma once

#include "framework/core/base/result.hpp"
#include "framework/core/files/unique_fd.hpp"

namespace qor::fw::updater {

// A copy of the open `file`, from its start, that no process can change any more: a memory file
// sealed against writing, growing and shrinking. What is verified and unpacked is read from it.
Result<UniqueFd> sealed_copy(int file);

}  // namespace qor::fw::updater
