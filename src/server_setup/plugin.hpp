#pragma once

#include "framework/core/app/plugin.hpp"
#include "framework/core/dispatch/command.hpp"

namespace qor::server_setup {

// Plugin "qor-server-setup": its command handler and nothing else (no setup step; the shell
// manages SetupState).
fw::PluginDefinition init_server_setup_plugin();

// Handles setup_available, setup_local, setup_start, setup_status and setup_cancel; leaves any
// other command unanswered and reports it unhandled.
bool server_setup_invoke_handler(fw::CommandCall& call);

}  // namespace qor::server_setup
