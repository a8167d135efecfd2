/*
 * Counts open connections per window and in total under one lock. A successful take returns a slot
 * whose destructor lowers both counts again, so the claim lasts as long as the slot.
 */
#include "src/exitnode/stream_slots.hpp"

#include "framework/core/async/descriptor_limit.hpp"

namespace qor::exitnode {

std::size_t streams_per_process_from_descriptor_limit() {
  // Should the limit be unreadable, the usual default soft limit stands in for it.
  constexpr std::uint64_t kFallbackLimit = 1024;
  const auto limit = fw::descriptor_limit();
  const std::uint64_t descriptors = limit ? limit->soft : kFallbackLimit;
  // A soft limit of 1024 gives 1024 / 4 / 2 = 128 streams; one below 8 gives 0, and every take is
  // then refused.
  return static_cast<std::size_t>(descriptors / 4 / 2);
}

StreamSlot::~StreamSlot() {
  // A moved-from slot holds an empty pointer, so one claim is given back once.
  if (const auto slots = slots_.lock()) slots->give_back(window_label_);
}

fw::Result<StreamSlot> StreamSlots::take(const std::string& window_label) {
  {
    std::lock_guard lock(mutex_);
    if (held_in_all_ >= per_process_) return fw::fail(kTooManyStreamsInAllWindows);
    auto& held = held_[window_label];
    if (held >= per_window_) return fw::fail(kTooManyStreams);
    ++held;
    ++held_in_all_;
  }
  return StreamSlot(weak_from_this(), window_label);
}

void StreamSlots::give_back(const std::string& window_label) {
  std::lock_guard lock(mutex_);
  const auto it = held_.find(window_label);
  if (it == held_.end()) return;
  --held_in_all_;
  if (--it->second == 0) held_.erase(it);
}

}  // namespace qor::exitnode
