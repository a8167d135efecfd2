#pragma once

#include "framework/core/app/app_handle.hpp"
#include "framework/core/platform/platform.hpp"

namespace qor::fw::notification {

// A notification of this application, before the page's content: the product's name as its
// sender, its desktop entry and the icon installed under the application identifier.
NotificationSpec application_notification(const ApplicationHandle& app);

}  // namespace qor::fw::notification
