#pragma once

#include <string>

#include "framework/core/app/application.hpp"
#include "framework/core/app/plugin.hpp"
#include "src/exitnode/exit_state.hpp"

namespace qor::exitnode {

// The plugin "qor-exitnode": its command handler only. Its state, ExitState, is created by the
// shell's setup hook: app.manage_shared_state(std::make_shared<ExitState>()).
fw::PluginDefinition init_exitnode_plugin();

// Handles exit_open, exit_write, exit_close, exit_reset and exit_available; any other name is left
// unanswered and reported unhandled.
bool exitnode_invoke_handler(fw::CommandCall& call);

// A window listener: when a window is gone, the streams its pages opened are cut.
void on_exitnode_window_event(const fw::ApplicationHandle& app, const std::string& label,
                              fw::WindowEvent& event);

}  // namespace qor::exitnode
