#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "framework/core/app_handle.hpp"
#include "framework/core/result.hpp"
#include "src/exitnode/chunk_queue.hpp"
#include "src/exitnode/delivery_budget.hpp"

namespace qor::exitnode {

inline constexpr const char* kExitStatePoisoned = "exit state poisoned";

// One stream's registration. `connection` tells the connections apart that use the same id one
// after another, so that a finished reader removes only its own entry; `deliveries` is the budget
// its reader waits on.
struct StreamEntry {
  std::uint64_t connection = 0;
  std::shared_ptr<ChunkSender> sender;
  std::shared_ptr<DeliveryBudget> deliveries;
};

using StreamTable = std::unordered_map<std::uint32_t, StreamEntry>;

// The process-wide table of open streams by id, shared by every page. Each step holds the lock for
// that step only. A step that fails with an exception while holding the lock breaks it for good;
// from then on no step runs: `put` and `sender_of` answer "exit state poisoned", the removals do
// nothing.
class ExitState {
 public:
  // Runs one step on the table under the lock; false when the lock is broken.
  template <class Step>
  bool with_streams(Step&& step) {
    std::lock_guard lock(mutex_);
    if (broken_) return false;
    try {
      step(streams_);
    } catch (...) {
      broken_ = true;
      throw;
    }
    return true;
  }

  // Registers a connection under `stream`; an entry already there is replaced, which ends the
  // older connection's sending side.
  fw::Result<void> put(std::uint32_t stream, StreamEntry entry);
  // A second reference to the stream's sending end; null when the id has no entry.
  fw::Result<std::shared_ptr<ChunkSender>> sender_of(std::uint32_t stream);
  void remove(std::uint32_t stream);
  // Removes the entry of `stream` only while it still belongs to `connection`.
  void remove_connection(std::uint32_t stream, std::uint64_t connection);
  // Removes every entry and frees at once what their queues hold, written or not: after a reset no
  // stream keeps memory for a peer that may never read. A reader that waits, or would have to
  // wait, for its events to be delivered ends: after a reset no page may be taking them.
  void drop_all();

  std::uint64_t next_connection() { return ++connections_; }

 private:
  std::mutex mutex_;
  bool broken_ = false;
  StreamTable streams_;
  std::atomic<std::uint64_t> connections_{0};
};

// Called by a stream's reader when its connection ends.
void remove_exit_stream(const fw::ApplicationHandle& app, std::uint32_t stream,
                        std::uint64_t connection);

}  // namespace qor::exitnode
