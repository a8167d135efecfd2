#include "src/shell/notifications.hpp"

#include <map>
#include <mutex>

#include "framework/core/command_args.hpp"
#include "framework/core/thread.hpp"
#include "src/shell/deep_links.hpp"
#include "src/shell/windows.hpp"

namespace qor::shell {
namespace {

struct ClickRoute {
  std::string caller_label;
  std::optional<std::string> target;
};

// What each shown notification leads to when clicked, by its activation tag. Entries stay as long
// as the system may still deliver a click.
class ClickRoutes {
 public:
  std::string add(ClickRoute route) {
    std::lock_guard lock(mutex_);
    const std::string tag = "qor-notify-" + std::to_string(next_++);
    routes_.emplace(tag, std::move(route));
    return tag;
  }
  std::optional<ClickRoute> find(const std::string& tag) {
    std::lock_guard lock(mutex_);
    const auto it = routes_.find(tag);
    if (it == routes_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::string, ClickRoute> routes_;
};

ClickRoutes& click_routes() {
  static ClickRoutes routes;
  return routes;
}

void on_toast_activated(const fw::ApplicationHandle& app, const std::string& tag) {
  const auto route = click_routes().find(tag);
  if (!route) return;
  if (route->target) return dispatch_deep_link(app, route->caller_label, *route->target);
  focus_window_by_label(app, route->caller_label);
}

void show_notification_toast(const fw::ApplicationHandle& app, const std::string& title,
                             const std::string& body, ClickRoute route) {
  fw::NotificationSpec spec;
  spec.app_id = fw::framework_context(app).identifier;
  spec.title = title;
  spec.body = body;
  spec.activation_tag = click_routes().add(std::move(route));
  if (app.platform().show_notification(spec)) return;
  (void)app.platform().show_fallback_notification(title, body);
}

}  // namespace

std::optional<std::string> notification_click_target(const std::optional<std::string>& channel_id,
                                                     const std::optional<std::string>& message_id) {
  if (!channel_id) return std::nullopt;
  std::string target = "qor://channel/" + *channel_id;
  if (message_id) target += "/" + *message_id;
  return target;
}

fw::Result<void> notify(const fw::ApplicationHandle& app, const std::string& caller_label,
                        const std::string& title, const std::string& body,
                        const std::optional<std::string>& channel_id,
                        const std::optional<std::string>& message_id) {
  fw::set_notification_handler(app, on_toast_activated);
  ClickRoute route{caller_label, notification_click_target(channel_id, message_id)};
  return fw::spawn_thread([app, title, body, route = std::move(route)]() mutable {
    show_notification_toast(app, title, body, std::move(route));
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
  if (auto started = notify(call.app, call.window_label, *title, *body, *channel_id, *message_id);
      !started) {
    fw::fatal_stop(started.error());
  }
  call.resolver.resolve(nullptr);
  return true;
}

}  // namespace qor::shell
