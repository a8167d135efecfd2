#include "src/exitnode/stream_slots.hpp"

namespace qor::exitnode {

StreamSlot::~StreamSlot() {
  if (const auto slots = slots_.lock()) slots->give_back(window_label_);
}

std::optional<StreamSlot> StreamSlots::take(const std::string& window_label) {
  {
    std::lock_guard lock(mutex_);
    auto& held = held_[window_label];
    if (held >= per_window_) return std::nullopt;
    ++held;
  }
  return StreamSlot(weak_from_this(), window_label);
}

void StreamSlots::give_back(const std::string& window_label) {
  std::lock_guard lock(mutex_);
  const auto it = held_.find(window_label);
  if (it == held_.end()) return;
  if (--it->second == 0) held_.erase(it);
}

}  // namespace qor::exitnode
