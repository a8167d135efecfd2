#pragma once

#include "framework/core/dispatch/command.hpp"

namespace qor::dictation {

// Command handler of the plugin "qor-dictation": answers dictation_available, dictation_start and
// dictation_stop at once; start and stop run on their own detached threads. Any other name is left
// unanswered and reported unhandled.
bool dictation_invoke_handler(fw::CommandCall& call);

}  // namespace qor::dictation
