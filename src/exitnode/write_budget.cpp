/*
 * Keeps two byte counts under one lock, queued and waiting, each checked against its own bound
 * before it grows. Giving back queued bytes makes the noted queues try again.
 */
#include "src/exitnode/write_budget.hpp"

#include "src/exitnode/chunk_queue.hpp"

namespace qor::exitnode {

bool WriteBudget::take_queued_or_wait(std::size_t bytes, const std::weak_ptr<ChunkQueue>& queue) {
  std::lock_guard lock(mutex_);
  if (queued_ + bytes <= queued_bound_) {
    queued_ += bytes;
    return true;
  }
  // Noted under the same lock as the failed check, so bytes given back in between cannot be
  // missed.
  waiting_for_room_.push_back(queue);
  return false;
}

bool WriteBudget::take_waiting(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (waiting_ + bytes > waiting_bound_) return false;
  waiting_ += bytes;
  return true;
}

void WriteBudget::give_back(std::size_t queued, std::size_t waiting) {
  if (queued == 0 && waiting == 0) return;
  std::vector<std::weak_ptr<ChunkQueue>> woken;
  {
    std::lock_guard lock(mutex_);
    queued_ -= queued;
    waiting_ -= waiting;
    // Swapped out because a woken queue may come back for this lock; freed waiting bytes make no
    // room for it.
    if (queued > 0) woken.swap(waiting_for_room_);
  }
  // Each tries again; those that still find no room note themselves again.
  for (const auto& queue : woken) {
    if (const auto alive = queue.lock()) alive->room_in_budget();
  }
}

}  // namespace qor::exitnode
