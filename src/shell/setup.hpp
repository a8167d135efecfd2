#pragma once

#include <string>

#include "framework/core/app/application.hpp"

namespace qor::shell {

// The setup hook: states, hotkey, window main, tray and deep-link routing, in that order.
fw::Result<void> setup_app(const fw::ApplicationHandle& app);
void on_tray_menu_event(const fw::ApplicationHandle& app, const std::string& item_id);

}  // namespace qor::shell
