#pragma once

#include <string>

#include "framework/core/app/application.hpp"

namespace qor::shell {

// The application's own command handler: answers open_in_browser only.
bool app_invoke_handler(fw::CommandCall& call);

// Opens URLs of the service's web application (production or staging) in the default browser;
// anything else fails with "origin not allowed".
fw::Result<void> open_in_browser(const fw::ApplicationHandle& app, const std::string& url);

}  // namespace qor::shell
