#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/base/result.hpp"
#include "framework/core/dispatch/command.hpp"
#include "framework/core/platform/platform.hpp"

// The argument shapes of the notification plugin's commands, decoded with the framework's
// decoders; every wrong shape is the framework's argument error.
namespace qor::fw::notification {

inline constexpr std::size_t kMaxBatch = 32;
inline constexpr std::size_t kMaxActionTypes = 64;
inline constexpr std::size_t kMaxActionsPerType = 8;
inline constexpr std::size_t kMaxChannels = 64;

// One notification as the page describes it (`options` of notify and show, an entry of batch).
struct Options {
  std::optional<std::uint32_t> id;  // a shown notification to replace
  std::string title;
  std::string body;
  std::string icon;                       // an icon-theme name; empty for the application's
  std::optional<std::string> icon_image;  // PNG or JPEG bytes the page sent, in place of `icon`
  bool silent = false;
  std::optional<std::string> action_type_id;
  std::optional<std::string> channel_id;
  std::optional<std::string> group;
  std::optional<JsonValue> extra;
};

struct ActionType {
  std::string id;
  std::vector<NotificationAction> actions;
};

// The page events a listener can be registered for.
inline constexpr const char* kActionPerformed = "actionPerformed";
inline constexpr const char* kNotificationShown = "notification";

struct ListenerArgs {
  std::string event;
  std::uint32_t handler = 0;
};

Result<Options> options_arg(const CommandCall& call);                    // `options`
Result<std::vector<Options>> batch_arg(const CommandCall& call);         // `notifications`
Result<std::vector<std::uint32_t>> cancel_arg(const CommandCall& call);  // `notifications`
// `notifications`, a list of {id}; absent or null means every active notification.
Result<std::optional<std::vector<std::uint32_t>>> remove_active_arg(const CommandCall& call);
Result<std::vector<ActionType>> action_types_arg(const CommandCall& call);  // `types`
Result<ListenerArgs> listener_arg(const CommandCall& call);                 // `event`, `handler`
// The channel's fields at the top level; answers the channel as list_channels shows it.
Result<JsonValue> channel_arg(const CommandCall& call);

}  // namespace qor::fw::notification
