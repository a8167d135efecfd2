#pragma once

#include <vector>

#include "framework/core/app/application.hpp"

namespace qor::shell {

// The program's plugins in their registration order, after the framework's six.
std::vector<fw::PluginDefinition> shell_plugins();

// Creates the managed states of the features, in their order: downloads, exit node, server
// setup, callout.
void manage_feature_states(const fw::ApplicationHandle& app);

}  // namespace qor::shell
