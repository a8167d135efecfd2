#pragma once

#include "framework/core/app/plugin.hpp"
#include "framework/core/dispatch/command.hpp"

namespace qor::callout {

// Plugin "qor-callout": its command handler and nothing else (the shell manages CalloutState).
fw::PluginDefinition init_callout_plugin();

// Handles callout_show, callout_hide, callout_pending, callout_answer, callout_reply and
// callout_open; leaves any other command unanswered and reports it unhandled.
bool callout_invoke_handler(fw::CommandCall& call);

}  // namespace qor::callout
