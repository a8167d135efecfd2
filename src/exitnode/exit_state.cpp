#include "src/exitnode/exit_state.hpp"

namespace qor::exitnode {

// Sending ends taken out of the table are released after the lock, so that waking a writer never
// happens under it.

fw::Result<void> ExitState::put(std::uint32_t stream, StreamEntry entry) {
  std::shared_ptr<ChunkSender> displaced;
  const bool done = with_streams([&](StreamTable& streams) {
    auto [it, inserted] = streams.try_emplace(stream, std::move(entry));
    if (!inserted) displaced = std::exchange(it->second, std::move(entry)).sender;
  });
  if (!done) return fw::fail(kExitStatePoisoned);
  return {};
}

fw::Result<std::shared_ptr<ChunkSender>> ExitState::sender_of(std::uint32_t stream) {
  std::shared_ptr<ChunkSender> sender;
  const bool done = with_streams([&](StreamTable& streams) {
    if (const auto it = streams.find(stream); it != streams.end()) sender = it->second.sender;
  });
  if (!done) return fw::fail(kExitStatePoisoned);
  return sender;
}

void ExitState::remove(std::uint32_t stream) {
  StreamTable::node_type removed;
  with_streams([&](StreamTable& streams) { removed = streams.extract(stream); });
}

void ExitState::remove_connection(std::uint32_t stream, std::uint64_t connection) {
  StreamTable::node_type removed;
  with_streams([&](StreamTable& streams) {
    const auto it = streams.find(stream);
    if (it != streams.end() && it->second.connection == connection) removed = streams.extract(it);
  });
}

void ExitState::drop_all() {
  StreamTable removed;
  with_streams([&](StreamTable& streams) { removed.swap(streams); });
  for (auto& [stream, entry] : removed) {
    entry.sender->drop();
    if (entry.deliveries) entry.deliveries->end();
  }
}

void remove_exit_stream(const fw::ApplicationHandle& app, std::uint32_t stream,
                        std::uint64_t connection) {
  if (auto state = app.state<ExitState>()) (*state)->remove_connection(stream, connection);
}

}  // namespace qor::exitnode
