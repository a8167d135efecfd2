#pragma once

#include <functional>
#include <string>

#include "framework/core/base/result.hpp"

namespace qor::fw {

// Runs `body` on a new thread with exactly `stack_bytes` of stack (whatever ulimit or the
// environment says), waits for it and answers whether it ran. The error is the system's text.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::string& name,
                                      std::function<void()> body);

}  // namespace qor::fw
