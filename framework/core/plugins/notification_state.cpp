/*
 * Keeps the plugin's tables behind one mutex: the public methods hold the lock for their whole run
 * and answer with copies, so callers get no reference into a table. Active notifications live in
 * three members that change together: active_ holds the records, active_order_ the same ids oldest
 * first, and active_bytes_ the sum of their JSON sizes.
 */
#include "framework/core/plugins/notification_state.hpp"

#include <algorithm>

namespace qor::fw::notification {
namespace {

bool same_listener(const Listener& a, const Listener& b) {
  return a.window_label == b.window_label && a.event == b.event && a.handler == b.handler;
}

}  // namespace

Result<void> NotificationState::register_action_types(std::vector<ActionType> types) {
  std::lock_guard lock(mutex_);
  std::size_t added = 0;
  // New ids are counted before anything is stored, so a refusal changes nothing: with 62 types
  // held, a list of 3 new ids is refused whole, while known ids pass even at the bound of 64.
  for (const auto& type : types) added += action_types_.contains(type.id) ? 0 : 1;
  if (action_types_.size() + added > kMaxActionTypes) {
    return fail("more than " + std::to_string(kMaxActionTypes) + " action types");
  }
  for (auto& type : types) action_types_[type.id] = std::move(type.actions);
  return {};
}

std::optional<std::vector<NotificationAction>> NotificationState::actions_of(
    const std::string& type_id) const {
  std::lock_guard lock(mutex_);
  const auto it = action_types_.find(type_id);
  if (it == action_types_.end()) return std::nullopt;
  return it->second;
}

void NotificationState::add_active(std::uint32_t id, JsonValue record) {
  std::lock_guard lock(mutex_);
  // Measured before the record is moved away.
  const std::size_t bytes = json_to_string_compact(record).size();
  if (const auto it = active_.find(id); it != active_.end()) {
    active_bytes_ -= it->second.bytes;
    // A replaced id keeps its place in active_order_, so its age still counts from when it was
    // first added.
    it->second = Active{std::move(record), bytes};
  } else {
    active_.emplace(id, Active{std::move(record), bytes});
    active_order_.push_back(id);
  }
  active_bytes_ += bytes;
  // Ends at the latest with empty tables, since active_bytes_ is then 0; a single record over
  // kMaxActiveBytes is thus dropped along with everything older.
  while (active_order_.size() > kMaxActive || active_bytes_ > kMaxActiveBytes) {
    forget_active(active_order_.front());
  }
}

bool NotificationState::remove_active(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  if (!active_.contains(id)) return false;
  forget_active(id);
  return true;
}

// Takes the id by value because add_active passes the front of the very vector erased from here.
// Does not lock, as mutex_ is not recursive and the callers hold it.
void NotificationState::forget_active(std::uint32_t id) {
  const auto it = active_.find(id);
  active_bytes_ -= it->second.bytes;
  active_.erase(it);
  std::erase(active_order_, id);
}

bool NotificationState::is_active(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  return active_.contains(id);
}

std::optional<JsonValue> NotificationState::active_record(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  const auto it = active_.find(id);
  if (it == active_.end()) return std::nullopt;
  return it->second.record;
}

std::vector<std::uint32_t> NotificationState::active_ids() const {
  std::lock_guard lock(mutex_);
  return active_order_;
}

JsonValue NotificationState::active_list() const {
  std::lock_guard lock(mutex_);
  JsonValue list = JsonValue::array();
  for (const auto id : active_order_) list.push_back(active_.at(id).record);
  return list;
}

Result<void> NotificationState::create_channel(JsonValue channel) {
  std::lock_guard lock(mutex_);
  const auto same_id = [&](const JsonValue& other) { return other["id"] == channel["id"]; };
  // Replacing comes before the bound, so a full list still accepts changes to its channels.
  if (const auto it = std::ranges::find_if(channels_, same_id); it != channels_.end()) {
    *it = std::move(channel);
    return {};
  }
  if (channels_.size() >= kMaxChannels) {
    return fail("more than " + std::to_string(kMaxChannels) + " notification channels");
  }
  channels_.push_back(std::move(channel));
  return {};
}

bool NotificationState::delete_channel(const std::string& id) {
  std::lock_guard lock(mutex_);
  return std::erase_if(channels_, [&](const JsonValue& channel) { return channel["id"] == id; }) >
         0;
}

JsonValue NotificationState::channel_list() const {
  std::lock_guard lock(mutex_);
  return JsonValue(channels_);
}

Result<void> NotificationState::add_listener(Listener listener) {
  std::lock_guard lock(mutex_);
  // Erasing first lets a listener register again when all 64 places are taken; it then moves to
  // the end.
  std::erase_if(listeners_, [&](const Listener& other) { return same_listener(other, listener); });
  if (listeners_.size() >= kMaxListeners) {
    return fail("more than " + std::to_string(kMaxListeners) + " notification listeners");
  }
  listeners_.push_back(std::move(listener));
  return {};
}

bool NotificationState::remove_listener(const Listener& listener) {
  std::lock_guard lock(mutex_);
  return std::erase_if(listeners_,
                       [&](const Listener& other) { return same_listener(other, listener); }) > 0;
}

std::vector<Listener> NotificationState::listeners_of(const std::string& event) const {
  std::lock_guard lock(mutex_);
  std::vector<Listener> found;
  for (const auto& listener : listeners_) {
    if (listener.event == event) found.push_back(listener);
  }
  return found;
}

}  // namespace qor::fw::notification
