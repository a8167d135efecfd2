#include "src/shell/notifications.hpp"

#include "framework/core/async/task_pool.hpp"
#include "framework/core/dispatch/command_args.hpp"
#include "framework/core/plugins/notification_limits.hpp"
#include "framework/core/plugins/notification_sender.hpp"
#include "src/shell/deep_links.hpp"
#include "src/shell/windows.hpp"

namespace qor::shell {
namespace {

struct ClickRoute {
  std::string caller_label;
  std::optional<std::string> target;
};

void on_toast_activated(const fw::ApplicationHandle& app, const ClickRoute& route) {
  const auto grant = fw::FocusGrant::by(fw::FocusSource::NotificationClick);
  if (route.target) return dispatch_deep_link(app, route.caller_label, *route.target, grant);
  focus_window_by_label(app, route.caller_label, grant);
}

// Shows the notification, or the tray's message in its place; fails when neither could be shown.
fw::Result<void> show_notification_toast(const fw::ApplicationHandle& app, const std::string& title,
                                         const std::string& body, ClickRoute route) {
  auto spec = fw::notification::application_notification(app);
  spec.title = title;
  spec.body = body;
  // A chat message each: a sound for every one would be noise.
  spec.silent = true;
  // The desktop keeps this while it shows the notification: it must not keep the application.
  spec.on_action = [weak_app = app.weak(), route = std::move(route)](std::uint32_t,
                                                                     const std::string& action) {
    if (action != fw::kNotificationClick) return;
    if (const auto app = weak_app.lock()) on_toast_activated(*app, route);
  };
  auto& platform = app.platform();
  const auto shown = platform.show_notification(spec);
  if (shown) return {};
  const auto fallback = platform.show_fallback_notification(title, body);
  if (fallback) return {};
  return fw::fail(fw::notification_not_shown(shown.error(), fallback.error()));
}

}  // namespace

std::optional<std::string> notification_click_target(const std::optional<std::string>& channel_id,
                                                     const std::optional<std::string>& message_id) {
  if (!channel_id) return std::nullopt;
  std::string target = "qor://channel/" + *channel_id;
  if (message_id) target += "/" + *message_id;
  return target;
}

void notify(const fw::ApplicationHandle& app, const std::string& caller_label,
            const std::string& title, const std::string& body,
            const std::optional<std::string>& channel_id,
            const std::optional<std::string>& message_id,
            std::function<void(fw::Result<void>)> done) {
  ClickRoute route{caller_label, notification_click_target(channel_id, message_id)};
  fw::asio::post(
      app.blocking_executor(fw::BlockingKind::DesktopServices),
      [weak_app = app.weak(), title, body, route = std::move(route), done = std::move(done)] {
        const auto app = weak_app.lock();
        if (!app) return done(fw::fail(fw::kClosingError));
        fw::run_guarded("notification",
                        [&] { done(show_notification_toast(*app, title, body, route)); });
      });
}

bool notify_invoke_handler(fw::CommandCall& call) {
  if (call.command != "notify") return false;
  auto title = fw::command_arg_string(call, "title");
  if (!title) return call.resolver.reject(title.error()), true;
  auto body = fw::command_arg_string(call, "body");
  if (!body) return call.resolver.reject(body.error()), true;
  auto channel_id = fw::command_arg_optional_string(call, "channelId");
  if (!channel_id) return call.resolver.reject(channel_id.error()), true;
  auto message_id = fw::command_arg_optional_string(call, "messageId");
  if (!message_id) return call.resolver.reject(message_id.error()), true;
  // The click target lives as long as the desktop shows the notification.
  const auto id_size = [](const std::optional<std::string>& id) { return id ? id->size() : 0; };
  for (const auto& checked :
       {fw::notification::check_text(call, "title", *title, fw::notification::kMaxTitleBytes),
        fw::notification::check_text(call, "body", *body, fw::notification::kMaxBodyBytes),
        fw::notification::check_length(call, "channelId", id_size(*channel_id),
                                       fw::notification::kMaxNameBytes),
        fw::notification::check_length(call, "messageId", id_size(*message_id),
                                       fw::notification::kMaxNameBytes)}) {
    if (!checked) return call.resolver.reject(checked.error()), true;
  }
  if (auto taken = fw::notification::take_from_budget(call.app, 1); !taken) {
    return call.resolver.reject(taken.error()), true;
  }
  // Answered once the notification (or the tray's message) is shown, or with the reason none was.
  auto answer = [resolver = call.resolver](fw::Result<void> shown) {
    if (shown) return resolver.resolve(nullptr);
    resolver.reject(shown.error());
  };
  notify(call.app, call.window_label, *title, *body, *channel_id, *message_id, std::move(answer));
  return true;
}

}  // namespace qor::shell
