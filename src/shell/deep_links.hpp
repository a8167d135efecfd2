#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/core/app/application.hpp"

namespace qor::shell {

// A second start handed over its arguments: raise its link, if any, and bring main forward.
void on_second_instance(const fw::ApplicationHandle& app, std::vector<std::string> args);
// Listener of "deep-link://new-url", which only the program raises (for a link the system handed
// over): each link of the payload goes to main as "qor-deeplink".
void on_deep_link_urls(const fw::ApplicationHandle& app, const fw::JsonValue& payload);
// Brings the window forward with `grant`, what the user did to open the link, and hands it the
// link.
void dispatch_deep_link(const fw::ApplicationHandle& app, const std::optional<std::string>& label,
                        const std::string& url, const fw::FocusGrant& grant);

// The address in the web app of the link this program was started with, if it names a channel.
std::optional<std::string> startup_link_address(const std::string& link);
void route_startup_deep_link(const fw::ApplicationHandle& app);

}  // namespace qor::shell
