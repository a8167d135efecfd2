/*
 * Starts a notification from the application's own context: its name as sender, its identifier as
 * both application id and icon.
 */
#include "framework/core/plugins/notification_sender.hpp"

#include "framework/core/app/application.hpp"

namespace qor::fw::notification {

NotificationSpec application_notification(const ApplicationHandle& app) {
  const auto& context = framework_context(app);
  NotificationSpec spec;
  spec.app_name = context.name;
  spec.app_id = context.identifier;
  spec.icon = context.identifier;
  return spec;
}

}  // namespace qor::fw::notification
