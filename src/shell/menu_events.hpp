#pragma once

#include <optional>
#include <string>

#include "framework/core/app/application.hpp"

namespace qor::shell {

void on_menu_event(const fw::ApplicationHandle& app, const std::string& id);
void dispatch_menu_event(const fw::ApplicationHandle& app, const std::string& detail);
// The focused window, else main, else none.
std::optional<std::string> pick_target_window(const fw::ApplicationHandle& app);
// Hands a URL to the system's default handler; nothing waits for it or looks at the result.
void open_url_with_shell(const fw::ApplicationHandle& app, const std::string& url);

}  // namespace qor::shell
