#pragma once

#include "framework/core/app/plugin.hpp"

namespace qor::computer {

// The plugin "qor-computer": its eight commands and the setup step that manages ComputerState.
fw::PluginDefinition init_computer_plugin();
fw::Result<void> setup_computer_plugin(const fw::ApplicationHandle& app);
bool computer_invoke_handler(fw::CommandCall& call);

}  // namespace qor::computer
