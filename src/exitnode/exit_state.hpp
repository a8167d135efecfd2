#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "framework/core/app/app_handle.hpp"
#include "framework/core/base/result.hpp"
#include "src/exitnode/chunk_queue.hpp"
#include "src/exitnode/stream_connection.hpp"
#include "src/exitnode/stream_slots.hpp"
#include "src/exitnode/write_budget.hpp"

namespace qor::exitnode {

inline constexpr const char* kExitStatePoisoned = "exit state poisoned";

struct ExitLimits {
  std::size_t streams_per_window = kStreamsPerWindow;
  std::size_t streams_per_process = streams_per_process_from_descriptor_limit();
  std::chrono::steady_clock::duration idle_time = kHalfClosedIdleTime;
  std::size_t queued_budget = kQueuedBudgetBytes;
  std::size_t waiting_budget = kWaitingBudgetBytes;
};

// One stream's registration. `sender` is null once the page has closed the sending side: the
// entry stays until the connection has ended, so that a newer connection under the same id
// supersedes it (and silences its events) even then.
struct StreamEntry {
  std::shared_ptr<ChunkSender> sender;
  std::shared_ptr<StreamConnection> connection;
};

using StreamTable = std::unordered_map<std::uint32_t, StreamEntry>;

// The process-wide table of open streams by id, shared by every page. Each step holds the lock for
// that step only. A step that fails with an exception while holding the lock breaks it for good;
// from then on no step runs: `put` and `entry_of` answer "exit state poisoned", the others do
// nothing.
class ExitState {
 public:
  explicit ExitState(ExitLimits limits = {});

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

  const ExitLimits& limits() const { return limits_; }
  // The write budget every stream's queue draws on.
  const std::shared_ptr<WriteBudget>& write_budget() const { return budget_; }
  // A slot for one more connection of the window, or the error when the window or all windows
  // together hold their limit.
  fw::Result<StreamSlot> reserve(const std::string& window_label);

  // Registers a connection under `stream`; an entry already there is replaced, which ends the
  // older connection's sending side and supersedes it.
  fw::Result<void> put(std::uint32_t stream, StreamEntry entry);
  // A second reference to the stream's entry; its sender is null when the id has no open one.
  fw::Result<StreamEntry> entry_of(std::uint32_t stream);
  // Ends the stream's sending side; its connection goes on until the peer closes, or is cut once
  // it has idled.
  void close(std::uint32_t stream);
  // Removes the entry of `stream` only while it still belongs to `connection`; true when that
  // leaves no stream.
  bool remove_connection(std::uint32_t stream, const StreamConnection& connection);
  // Removes every entry, frees at once what their queues hold, written or not, and shuts every
  // connection down: after a reset no stream keeps memory or descriptors for a peer that may
  // never read or close.
  void drop_all();
  // Cuts the streams a window's pages opened, as it closes: nothing of the window is left to read
  // them, and their slots and queued bytes are freed at once.
  void cut_window(const std::string& window_label);

 private:
  const ExitLimits limits_;
  const std::shared_ptr<StreamSlots> slots_;
  const std::shared_ptr<WriteBudget> budget_;
  std::mutex mutex_;
  bool broken_ = false;
  StreamTable streams_;
};

// Called by a stream's reader when its connection ends; once no stream is left, freed memory goes
// back to the system.
void remove_exit_stream(const fw::ApplicationHandle& app, std::uint32_t stream,
                        const StreamConnection& connection);

}  // namespace qor::exitnode
