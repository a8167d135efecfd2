#include "src/exitnode/exit_state.hpp"

#include "framework/core/platform/platform.hpp"

namespace qor::exitnode {

// Entries taken out of the table are released after the lock, so that waking a writer or
// shutting a connection down never happens under it.

namespace {

// Ends the removed streams' connections with `end`, then frees at once what their queues hold,
// written or not: in this order, so that no writer woken by the drop sends its peer a FIN first.
void end_removed(StreamTable& removed, void (StreamConnection::*end)()) {
  for (auto& [stream, entry] : removed) {
    if (entry.connection) (*entry.connection.*end)();
    if (entry.sender) entry.sender->drop();
    entry.sender.reset();
  }
}

}  // namespace

ExitState::ExitState(ExitLimits limits)
    : limits_(limits),
      slots_(std::make_shared<StreamSlots>(limits.streams_per_window, limits.streams_per_process)),
      budget_(std::make_shared<WriteBudget>(limits.queued_budget, limits.waiting_budget)) {}

fw::Result<StreamSlot> ExitState::reserve(const std::string& window_label) {
  return slots_->take(window_label);
}

fw::Result<void> ExitState::put(std::uint32_t stream, StreamEntry entry) {
  StreamEntry displaced;
  const bool done = with_streams([&](StreamTable& streams) {
    auto [it, inserted] = streams.try_emplace(stream, std::move(entry));
    if (!inserted) displaced = std::exchange(it->second, std::move(entry));
  });
  if (!done) return fw::fail(kExitStatePoisoned);
  displaced.sender.reset();
  if (displaced.connection) displaced.connection->supersede();
  return {};
}

fw::Result<StreamEntry> ExitState::entry_of(std::uint32_t stream) {
  StreamEntry found;
  const bool done = with_streams([&](StreamTable& streams) {
    if (const auto it = streams.find(stream); it != streams.end()) found = it->second;
  });
  if (!done) return fw::fail(kExitStatePoisoned);
  return found;
}

void ExitState::close(std::uint32_t stream) {
  StreamEntry closed;
  with_streams([&](StreamTable& streams) {
    const auto it = streams.find(stream);
    if (it == streams.end() || !it->second.sender) return;
    closed.sender = std::move(it->second.sender);
    closed.connection = it->second.connection;
  });
  closed.sender.reset();
  if (closed.connection) closed.connection->watch_idle();
}

bool ExitState::remove_connection(std::uint32_t stream, const StreamConnection& connection) {
  StreamTable::node_type removed;
  bool none_left = false;
  with_streams([&](StreamTable& streams) {
    const auto it = streams.find(stream);
    if (it != streams.end() && it->second.connection.get() == &connection) {
      removed = streams.extract(it);
      none_left = streams.empty();
    }
  });
  return none_left;
}

void ExitState::drop_all() {
  StreamTable removed;
  with_streams([&](StreamTable& streams) { removed.swap(streams); });
  end_removed(removed, &StreamConnection::end);
}

void ExitState::cut_window(const std::string& window_label) {
  StreamTable removed;
  with_streams([&](StreamTable& streams) {
    for (auto it = streams.begin(); it != streams.end();) {
      const auto& connection = it->second.connection;
      if (connection && connection->window_label() == window_label) {
        removed.insert(streams.extract(it++));
      } else {
        ++it;
      }
    }
  });
  end_removed(removed, &StreamConnection::cut);
}

void remove_exit_stream(const fw::ApplicationHandle& app, std::uint32_t stream,
                        const StreamConnection& connection) {
  const auto state = app.state<ExitState>();
  // The last stream has ended: the heap its queue and events took goes back to the system.
  if (state && (*state)->remove_connection(stream, connection)) {
    app.platform().give_back_freed_memory();
  }
}

}  // namespace qor::exitnode
