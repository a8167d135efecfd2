#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace qor::fw::qt {

// The callbacks of the notifications the desktop still shows, by the id its server gave each.
// A server that never reports closing would grow the table without end: past kMaxTracked the
// notification shown longest ago is forgotten (ids say nothing of age: a server may start them
// again at 1). Safe from any thread.
class NotificationCallbacks {
 public:
  static constexpr std::size_t kMaxTracked = 512;

  using OnAction = std::function<void(std::uint32_t, const std::string&)>;
  using OnClosed = std::function<void(std::uint32_t)>;

  // A notification shown now; one shown again under a known id (it replaced that one) counts as
  // shown now.
  void track(std::uint32_t id, OnAction on_action, OnClosed on_closed);
  // The action callback of a tracked notification; empty when it is not tracked.
  OnAction action_of(std::uint32_t id) const;
  // Forgets a closed notification and answers its close callback; empty when it was not tracked.
  OnClosed take_closed(std::uint32_t id);

  bool tracks(std::uint32_t id) const;
  std::size_t size() const;

 private:
  struct Tracked {
    OnAction on_action;
    OnClosed on_closed;
    std::uint64_t shown = 0;  // the key in by_age_
  };

  mutable std::mutex mutex_;
  std::map<std::uint32_t, Tracked> by_id_;
  std::map<std::uint64_t, std::uint32_t> by_age_;  // oldest first
  std::uint64_t next_shown_ = 0;
};

}  // namespace qor::fw::qt
