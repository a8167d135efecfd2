#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "framework/core/app/application.hpp"
#include "framework/core/app/plugin_support.hpp"
#include "framework/core/async/task_pool.hpp"
#include "framework/core/dispatch/command_args.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"
#include "framework/core/plugins/image_decode_budget.hpp"
#include "framework/core/plugins/notification_args.hpp"
#include "framework/core/plugins/notification_limits.hpp"
#include "framework/core/plugins/notification_sender.hpp"
#include "framework/core/plugins/notification_state.hpp"
#include "framework/core/text/base64_codec.hpp"
#include "framework/core/text/excerpt.hpp"

namespace qor::fw {
namespace {

using notification::Listener;
using notification::NotificationState;
using notification::Options;
using StatePtr = std::shared_ptr<NotificationState>;

std::string no_active(std::uint32_t id) {
  return "no active notification with id " + std::to_string(id);
}

// Commands that wait on the desktop's notification service run on its blocking pool, never on the
// caller's thread (the main thread, for pages) nor on the I/O pool.
template <class Work>
void answer_on_pool(CommandCall& call, Work work) {
  spawn_blocking_command(std::move(call), std::move(work), BlockingKind::DesktopServices);
}

JsonValue record_of(std::uint32_t id, const Options& options) {
  JsonValue record = {{"id", id}, {"title", options.title}, {"body", options.body}};
  if (options.action_type_id) record["actionTypeId"] = *options.action_type_id;
  if (options.channel_id) record["channelId"] = *options.channel_id;
  if (options.group) record["group"] = *options.group;
  if (options.extra) record["extra"] = *options.extra;
  return record;
}

// Sends one page event per listener of `event`; each names the page's handler.
void tell_listeners(const ApplicationHandle& app, const NotificationState& state,
                    const std::string& event, const std::string& page_event, JsonValue payload) {
  for (const auto& listener : state.listeners_of(event)) {
    payload["handler"] = listener.handler;
    (void)app.emit_app_event(page_event, payload);
  }
}

// `caller` is the window whose page shows the notification.
NotificationSpec spec_of(const ApplicationHandle& app, const StatePtr& state,
                         const Options& options, std::vector<NotificationAction> actions,
                         const std::string& caller) {
  auto spec = notification::application_notification(app);
  spec.title = options.title;
  spec.body = options.body;
  if (!options.icon.empty()) spec.icon = options.icon;
  spec.silent = options.silent;
  spec.actions = std::move(actions);
  if (options.id && state->is_active(*options.id)) spec.replaces_id = *options.id;
  // The platform keeps these while the notification is shown: they must not keep the
  // application alive.
  std::weak_ptr<NotificationState> weak_state = state;
  spec.on_action = [weak_app = app.weak(), weak_state, caller](std::uint32_t id,
                                                               const std::string& action) {
    const auto app = weak_app.lock();
    const auto state = weak_state.lock();
    if (!app || !state) return;
    // The user's click: the page that showed the notification may bring its window forward from
    // its handler. Other windows listening heard of a click that was not on anything of theirs.
    for (const auto& listener : state->listeners_of(notification::kActionPerformed)) {
      if (listener.window_label == caller) {
        app->platform().grant_user_activation(caller);
        break;
      }
    }
    tell_listeners(*app, *state, notification::kActionPerformed, kNotificationActionEvent,
                   {{"actionId", action},
                    {"notification", state->active_record(id).value_or(JsonValue{{"id", id}})}});
  };
  spec.on_closed = [weak_state](std::uint32_t id) {
    if (const auto state = weak_state.lock()) state->remove_active(id);
  };
  return spec;
}

// The actions of each notification's type; an unknown type is an error before anything shows.
Result<std::vector<std::vector<NotificationAction>>> actions_for(
    const NotificationState& state, const std::vector<Options>& batch) {
  std::vector<std::vector<NotificationAction>> all;
  for (const auto& options : batch) {
    if (!options.action_type_id) {
      all.emplace_back();
      continue;
    }
    auto actions = state.actions_of(*options.action_type_id);
    if (!actions) return fail("no action type with id `" + excerpt(*options.action_type_id) + "`");
    all.push_back(std::move(*actions));
  }
  return all;
}

// Shows one notification through the service and answers its id; when the service refuses, the
// tray's message stands in and the answer is null (there is nothing to cancel).
CommandOutcome show_one(const ApplicationHandle& app, const StatePtr& state, const Options& options,
                        std::vector<NotificationAction> actions, const std::string& caller) {
  auto& platform = app.platform();
  auto spec = spec_of(app, state, options, std::move(actions), caller);
  if (options.icon_image) {
    auto image = platform.decode_image(*options.icon_image, notification::kIconImageSide);
    if (!image) return fail("the icon image cannot be read: " + image.error());
    spec.image = std::move(*image);
  }
  auto shown = platform.show_notification(spec);
  if (!shown) {
    auto fallback = platform.show_fallback_notification(options.title, options.body);
    if (!fallback) return fail(notification_not_shown(shown.error(), fallback.error()));
    return nullptr;
  }
  auto record = record_of(*shown, options);
  state->add_active(*shown, record);
  tell_listeners(app, *state, notification::kNotificationShown, kNotificationShownEvent,
                 {{"notification", std::move(record)}});
  return *shown;
}

// The error of one of a batch's notifications.
std::string in_batch(std::size_t index, std::size_t size, const std::string& error) {
  return "notification " + std::to_string(index + 1) + " of " + std::to_string(size) + ": " + error;
}

// The pixels of the batch's images, read from their headers: an image that cannot be decoded is
// refused before anything is shown or decoded.
Result<std::uint64_t> image_pixels(Platform& platform, const std::vector<Options>& batch,
                                   bool numbered) {
  std::uint64_t pixels = 0;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!batch[i].icon_image) continue;
    const auto size = platform.image_size(*batch[i].icon_image);
    auto refusal = size ? Platform::oversized_image(*size) : size.error();
    if (refusal) {
      const auto error = "the icon image cannot be read: " + *refusal;
      return fail(numbered ? in_batch(i, batch.size(), error) : error);
    }
    pixels += size->pixels();
  }
  return pixels;
}

// What a batch holds while its images wait and decode: for each image, its text in the call's
// arguments, its bytes, and the pixels it decodes to.
std::size_t image_bytes_held(const std::vector<Options>& batch) {
  constexpr std::size_t kDecodedBytes =
      std::size_t{notification::kIconImageSide} * notification::kIconImageSide * 4;
  std::size_t bytes = 0;
  for (const auto& options : batch) {
    if (!options.icon_image) continue;
    bytes += base64_encoded_length(options.icon_image->size()) + options.icon_image->size() +
             kDecodedBytes;
  }
  return bytes;
}

CommandOutcome show_batch(const ApplicationHandle& app, const StatePtr& state,
                          const std::vector<Options>& batch,
                          std::vector<std::vector<NotificationAction>> actions, bool numbered,
                          const std::string& caller) {
  if (!numbered) return show_one(app, state, batch.front(), std::move(actions.front()), caller);
  JsonValue ids = JsonValue::array();
  for (std::size_t i = 0; i < batch.size(); ++i) {
    auto id = show_one(app, state, batch[i], std::move(actions[i]), caller);
    if (!id) return fail(in_batch(i, batch.size(), id.error()));
    ids.push_back(std::move(*id));
  }
  return ids;
}

// Shows `batch` (a batch's list, answered as their ids, or one notification) once the program's
// image budget allows its images, or refuses it when they could not start soon: the wait holds no
// thread; decoding and the service's calls run on the desktop services' blocking pool.
asio::awaitable<CommandOutcome> show_in_turn(CommandCall call, StatePtr state,
                                             std::vector<Options> batch, bool numbered) {
  auto actions = actions_for(*state, batch);
  if (!actions) co_return fail(actions.error());
  const auto pixels = image_pixels(call.app.platform(), batch, numbered);
  if (!pixels) co_return fail(pixels.error());
  if (auto taken = notification::take_from_budget(call.app, batch.size()); !taken) {
    co_return fail(taken.error());
  }
  // Held until the batch is shown: what it holds counts against the images' budget till then.
  std::optional<ImageDecodeBudget::Booking> booking;
  if (const auto bytes = image_bytes_held(batch); bytes > 0) {
    auto booked = image_decode_budget(call.app)->book(*pixels, bytes);
    if (!booked) co_return fail(booked.error());
    booking.emplace(std::move(*booked));
  }
  if (booking && booking->wait() > std::chrono::steady_clock::duration::zero()) {
    asio::steady_timer timer(co_await asio::this_coro::executor, booking->wait());
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return co_await run_blocking(call.app.blocking_executor(BlockingKind::DesktopServices), [&] {
    return show_batch(call.app, state, batch, std::move(*actions), numbered, call.window_label);
  });
}

void show(CommandCall& call, StatePtr state, std::vector<Options> batch, bool numbered) {
  spawn_command_future(std::move(call), [state = std::move(state), batch = std::move(batch),
                                         numbered](CommandCall call) mutable {
    return show_in_turn(std::move(call), std::move(state), std::move(batch), numbered);
  });
}

// Closes shown notifications; an id that is not active fails the call before any is closed.
CommandOutcome close_active(const ApplicationHandle& app, NotificationState& state,
                            const std::vector<std::uint32_t>& ids) {
  for (const auto id : ids) {
    if (!state.is_active(id)) return fail(no_active(id));
  }
  for (const auto id : ids) {
    if (auto closed = app.platform().close_notification(id); !closed) return fail(closed.error());
    state.remove_active(id);
  }
  return nullptr;
}

std::string permission_word(bool granted) {
  return granted ? "granted" : "denied";
}

using Command = std::function<void(const StatePtr&, CommandCall&)>;

void notify(const StatePtr& state, CommandCall& call) {
  auto options = notification::options_arg(call);
  if (!options) return call.resolver.reject(options.error());
  show(call, state, {std::move(*options)}, false);
}

const std::map<std::string, Command, std::less<>>& commands() {
  static const std::map<std::string, Command, std::less<>> table = {
      {"notify", notify},
      {"show", notify},
      {"batch",
       [](const StatePtr& state, CommandCall& call) {
         auto batch = notification::batch_arg(call);
         if (!batch) return call.resolver.reject(batch.error());
         show(call, state, std::move(*batch), true);
       }},
      {"cancel",
       [](const StatePtr& state, CommandCall& call) {
         auto ids = notification::cancel_arg(call);
         if (!ids) return call.resolver.reject(ids.error());
         answer_on_pool(call, [state, ids = std::move(*ids)](CommandCall& call) {
           return close_active(call.app, *state, ids);
         });
       }},
      {"remove_active",
       [](const StatePtr& state, CommandCall& call) {
         auto ids = notification::remove_active_arg(call);
         if (!ids) return call.resolver.reject(ids.error());
         answer_on_pool(call, [state, ids = std::move(*ids)](CommandCall& call) {
           return close_active(call.app, *state, ids.value_or(state->active_ids()));
         });
       }},
      {"get_active", [](const StatePtr& state,
                        CommandCall& call) { call.resolver.resolve(state->active_list()); }},
      // Nothing is ever scheduled: notify refuses a schedule.
      {"get_pending",
       [](const StatePtr&, CommandCall& call) { call.resolver.resolve(JsonValue::array()); }},
      {"register_action_types",
       [](const StatePtr& state, CommandCall& call) {
         auto types = notification::action_types_arg(call);
         if (!types) return call.resolver.reject(types.error());
         answer(call, state->register_action_types(std::move(*types)));
       }},
      {"register_listener",
       [](const StatePtr& state, CommandCall& call) {
         auto listener = notification::listener_arg(call);
         if (!listener) return call.resolver.reject(listener.error());
         answer(call, state->add_listener(
                          Listener{call.window_label, listener->event, listener->handler}));
       }},
      {"remove_listener",
       [](const StatePtr& state, CommandCall& call) {
         auto listener = notification::listener_arg(call);
         if (!listener) return call.resolver.reject(listener.error());
         if (!state->remove_listener(
                 Listener{call.window_label, listener->event, listener->handler})) {
           return call.resolver.reject("no such notification listener");
         }
         call.resolver.resolve(nullptr);
       }},
      {"create_channel",
       [](const StatePtr& state, CommandCall& call) {
         auto channel = notification::channel_arg(call);
         if (!channel) return call.resolver.reject(channel.error());
         answer(call, state->create_channel(std::move(*channel)));
       }},
      {"delete_channel",
       [](const StatePtr& state, CommandCall& call) {
         auto id = command_arg_string(call, "id");
         if (!id) return call.resolver.reject(id.error());
         if (!state->delete_channel(*id)) {
           return call.resolver.reject("no notification channel with id `" + excerpt(*id) + "`");
         }
         call.resolver.resolve(nullptr);
       }},
      {"list_channels", [](const StatePtr& state,
                           CommandCall& call) { call.resolver.resolve(state->channel_list()); }},
      {"is_permission_granted",
       [](const StatePtr&, CommandCall& call) {
         answer_on_pool(call, [](CommandCall& call) -> CommandOutcome {
           return call.app.platform().notification_service_available();
         });
       }},
      {"request_permission",
       [](const StatePtr&, CommandCall& call) {
         answer_on_pool(call, [](CommandCall& call) -> CommandOutcome {
           return permission_word(call.app.platform().notification_service_available());
         });
       }},
      {"permission_state",
       [](const StatePtr&, CommandCall& call) {
         answer_on_pool(call, [](CommandCall& call) -> CommandOutcome {
           return permission_word(call.app.platform().notification_service_available());
         });
       }},
      {"check_permissions",
       [](const StatePtr&, CommandCall& call) {
         answer_on_pool(call, [](CommandCall& call) -> CommandOutcome {
           return JsonValue{
               {"display", permission_word(call.app.platform().notification_service_available())}};
         });
       }},
  };
  return table;
}

}  // namespace

PluginDefinition notification_plugin() {
  auto state = std::make_shared<NotificationState>();
  return plugin_of("notification", [state](CommandCall& call) {
    const auto it = commands().find(call.command);
    if (it == commands().end()) return false;
    it->second(state, call);
    return true;
  });
}

}  // namespace qor::fw
