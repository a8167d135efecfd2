#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/base/result.hpp"
#include "framework/core/plugins/notification_args.hpp"
#include "framework/core/text/json.hpp"

namespace qor::fw::notification {

// Every table here is fed by pages: each has a bound.
inline constexpr std::size_t kMaxActive = 512;
inline constexpr std::size_t kMaxActiveBytes = 4 * 1024 * 1024;  // of the records, as JSON text
inline constexpr std::size_t kMaxListeners = 64;

struct Listener {
  std::string window_label;
  std::string event;
  std::uint32_t handler = 0;
};

// What the notification plugin remembers: action types, the notifications the desktop still
// shows, channels and the pages' listeners. Safe from any thread.
class NotificationState {
 public:
  // Adds the types; a type of a known id replaces it.
  Result<void> register_action_types(std::vector<ActionType> types);
  std::optional<std::vector<NotificationAction>> actions_of(const std::string& type_id) const;

  // `record` is the notification as get_active shows it. Past either bound the oldest are
  // forgotten.
  void add_active(std::uint32_t id, JsonValue record);
  bool remove_active(std::uint32_t id);
  bool is_active(std::uint32_t id) const;
  std::optional<JsonValue> active_record(std::uint32_t id) const;
  std::vector<std::uint32_t> active_ids() const;
  JsonValue active_list() const;

  // A channel of a known id replaces it; the list keeps the order of creation.
  Result<void> create_channel(JsonValue channel);
  bool delete_channel(const std::string& id);
  JsonValue channel_list() const;

  // One listener per window, event and handler: registering again replaces it.
  Result<void> add_listener(Listener listener);
  bool remove_listener(const Listener& listener);
  std::vector<Listener> listeners_of(const std::string& event) const;

 private:
  void forget_active(std::uint32_t id);  // with the lock held; the id is active

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<NotificationAction>> action_types_;
  struct Active {
    JsonValue record;
    std::size_t bytes = 0;
  };
  std::map<std::uint32_t, Active> active_;
  std::vector<std::uint32_t> active_order_;  // oldest first
  std::size_t active_bytes_ = 0;
  std::vector<JsonValue> channels_;
  std::vector<Listener> listeners_;
};

}  // namespace qor::fw::notification
