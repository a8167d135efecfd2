#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/dispatch/command_args.hpp"
#include "framework/core/text/base64_codec.hpp"
#include "src/exitnode/chunk_pool.hpp"
#include "src/exitnode/exit_commands.hpp"
#include "src/exitnode/exit_state.hpp"

namespace qor::exitnode {

namespace {

constexpr const char* kStreamClosed = "stream closed";
constexpr const char* kQueueFull = "stream write queue full";
constexpr const char* kWriteBudgetFull = "write budget of all streams full";

std::string chunk_too_large() {
  return "chunk larger than " + std::to_string(kQueueBoundBytes) + " bytes";
}

// The bytes `text` decodes to, from its length and padding alone (whatever the decoder would say
// of the rest).
std::size_t decoded_size(std::string_view text) {
  std::size_t size = text.size() / 4 * 3;
  if (text.size() % 4 == 0) {
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    size -= std::min(size, padding);
  }
  return size;
}

fw::CommandOutcome answer_of(bool queued) {
  if (!queued) return fw::fail(kStreamClosed);
  return fw::JsonValue(nullptr);
}

// The answer now, or nothing when the chunk waits for room and its answer comes later.
std::optional<fw::CommandOutcome> queue_chunk(const fw::CommandCall& call) {
  const auto state = call.app.state<ExitState>();
  if (!state) return fw::fail(state.error());
  const auto stream = fw::command_arg_u32(call, "stream");
  if (!stream) return fw::fail(stream.error());
  const auto data = fw::command_arg_string_view(call, "data");
  if (!data) return fw::fail(data.error());

  // The chunk's bytes count against the write budget from here, before they are decoded: a chunk
  // too large, or one the budget has no room for, is refused from its size alone.
  const auto& budget = (*state)->write_budget();
  const std::size_t size = decoded_size(*data);
  std::optional<PushResult> refused;
  if (size > kQueueBoundBytes) {
    refused = PushResult::too_large;
  } else if (!budget->take_waiting(size)) {
    refused = PushResult::over_budget;
  }
  Chunk chunk;
  if (!refused) {
    // Decoding comes next: invalid data answers the decoder's message whether or not the id is
    // open. It goes straight from the argument's text into the chunk that is queued.
    chunk = take_chunk(fw::base64_decode_room(data->size()));
    auto decoded = fw::decode_base64_into(*data, chunk.data());
    if (decoded.error) {
      budget->give_back(0, size);
      return fw::fail(std::move(*decoded.error));
    }
    chunk.resize(decoded.size);
  }
  const auto entry = (*state)->entry_of(*stream);
  if (!entry || !entry->sender) {
    if (!refused) budget->give_back(0, size);
    return fw::fail(entry ? std::string("no such stream") : entry.error());
  }
  // Should the entry have gone meanwhile, releasing `entry` afterwards ends the queue behind this
  // chunk (or behind it once it is let in), so it is still written before the sending direction
  // shuts down. The chunk's share of the budget goes with it.
  const auto pushed =
      refused
          ? entry->sender->refuse(*refused)
          : entry->sender->send(
                std::move(chunk),
                [resolver = call.resolver](bool queued) { resolver.respond(answer_of(queued)); },
                true);
  switch (pushed) {
    case PushResult::waiting:
      return std::nullopt;
    case PushResult::overflowed:
    case PushResult::too_large:
    case PushResult::over_budget:
      // The queue has closed its sending side behind what it took; the connection goes the way of
      // a closed stream.
      entry->connection->watch_idle();
      if (pushed == PushResult::too_large) return fw::fail(chunk_too_large());
      return fw::fail(pushed == PushResult::overflowed ? kQueueFull : kWriteBudgetFull);
    case PushResult::queued:
    case PushResult::refused:
      break;
  }
  return answer_of(pushed == PushResult::queued);
}

}  // namespace

void exit_write(const fw::CommandCall& call) {
  if (auto answer = queue_chunk(call)) call.resolver.respond(std::move(*answer));
}

}  // namespace qor::exitnode
