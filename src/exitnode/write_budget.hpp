#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace qor::exitnode {

// The page's bytes all streams together may hold: queued for their peers, and waiting for room.
// One stream holds at most two of its own bounds (queued and waiting), so it is these that keep
// many streams to peers that never read from taking the process's memory.
inline constexpr std::size_t kQueuedBudgetBytes = 128 * 1024 * 1024;
inline constexpr std::size_t kWaitingBudgetBytes = 128 * 1024 * 1024;

class ChunkQueue;

// Counts the bytes every stream's queue holds. A chunk the queued budget has no room for waits in
// its stream, which is woken once another stream's writer has made room; a chunk the waiting
// budget has no room for is refused. Its lock is taken inside a queue's and never calls out
// under it.
class WriteBudget {
 public:
  WriteBudget(std::size_t queued_bound = kQueuedBudgetBytes,
              std::size_t waiting_bound = kWaitingBudgetBytes)
      : queued_bound_(queued_bound), waiting_bound_(waiting_bound) {}

  // Counts `bytes` as queued when there is room; else notes the queue, to be woken when there is.
  bool take_queued_or_wait(std::size_t bytes, const std::weak_ptr<ChunkQueue>& queue);
  bool take_waiting(std::size_t bytes);
  // Gives bytes back and wakes the queues that wait for room. Never called under a queue's lock.
  void give_back(std::size_t queued, std::size_t waiting);

 private:
  const std::size_t queued_bound_;
  const std::size_t waiting_bound_;
  std::mutex mutex_;
  std::size_t queued_ = 0;
  std::size_t waiting_ = 0;
  std::vector<std::weak_ptr<ChunkQueue>> waiting_for_room_;
};

}  // namespace qor::exitnode
