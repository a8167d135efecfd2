/*
 * Keeps two maps in step under one mutex: callbacks by id, and ids by a rising number given at
 * each showing. Callbacks are handed to the caller, never run here under the lock.
 */
#include "framework/qt/notification_callbacks.hpp"

#include <utility>

namespace qor::fw::qt {

void NotificationCallbacks::track(std::uint32_t id, OnAction on_action, OnClosed on_closed) {
  std::lock_guard lock(mutex_);
  if (const auto known = by_id_.find(id); known != by_id_.end()) {
    // Left in place, the old number would later evict the notification just shown again.
    by_age_.erase(known->second.shown);
  }
  const auto shown = next_shown_++;
  by_id_[id] = Tracked{std::move(on_action), std::move(on_closed), shown};
  by_age_.emplace(shown, id);
  // A call adds at most one entry, so evicting one is enough: the 513th id pushes out the oldest.
  if (by_id_.size() <= kMaxTracked) return;
  const auto oldest = by_age_.begin();
  by_id_.erase(oldest->second);
  by_age_.erase(oldest);
}

NotificationCallbacks::OnAction NotificationCallbacks::action_of(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  const auto it = by_id_.find(id);
  return it == by_id_.end() ? OnAction{} : it->second.on_action;
}

NotificationCallbacks::OnClosed NotificationCallbacks::take_closed(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  const auto it = by_id_.find(id);
  if (it == by_id_.end()) return {};
  // Moved out first, as erasing the entry destroys it.
  auto on_closed = std::move(it->second.on_closed);
  by_age_.erase(it->second.shown);
  by_id_.erase(it);
  return on_closed;
}

bool NotificationCallbacks::tracks(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  return by_id_.contains(id);
}

std::size_t NotificationCallbacks::size() const {
  std::lock_guard lock(mutex_);
  return by_id_.size();
}

}  // namespace qor::fw::qt
