#pragma once

#include <functional>
#include <optional>
#include <string>

#include "framework/core/app/application.hpp"

namespace qor::shell {

bool notify_invoke_handler(fw::CommandCall& call);

// Shows a notification on the blocking pool, which reports to `done` whether it (or the tray's
// message in its place) was shown; a click leads back to the calling window.
void notify(const fw::ApplicationHandle& app, const std::string& caller_label,
            const std::string& title, const std::string& body,
            const std::optional<std::string>& channel_id,
            const std::optional<std::string>& message_id,
            std::function<void(fw::Result<void>)> done);

// The deep link a click on the notification sends to the page, if it names a channel.
std::optional<std::string> notification_click_target(const std::optional<std::string>& channel_id,
                                                     const std::optional<std::string>& message_id);

}  // namespace qor::shell
