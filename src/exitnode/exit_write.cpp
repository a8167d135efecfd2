#include "framework/core/command_args.hpp"
#include "src/exitnode/base64_codec.hpp"
#include "src/exitnode/exit_commands.hpp"
#include "src/exitnode/exit_state.hpp"

namespace qor::exitnode {

fw::CommandOutcome exit_write(const fw::CommandCall& call) {
  const auto state = call.app.state<ExitState>();
  if (!state) return fw::fail(state.error());
  const auto stream = fw::command_arg_u32(call, "stream");
  if (!stream) return fw::fail(stream.error());
  const auto data = fw::command_arg_string(call, "data");
  if (!data) return fw::fail(data.error());

  // Decoding comes first: invalid data answers the decoder's message whether or not the id is open.
  auto decoded = decode_base64(*data);
  if (decoded.error) return fw::fail(std::move(*decoded.error));
  auto sender = (*state)->sender_of(*stream);
  if (!sender) return fw::fail(sender.error());
  if (!*sender) return fw::fail("no such stream");
  // Should the entry have gone meanwhile, releasing `sender` afterwards ends the queue behind this
  // chunk, so it is still written before the sending direction shuts down.
  if (!(*sender)->send(std::move(decoded.bytes))) return fw::fail("stream closed");
  return fw::JsonValue(nullptr);
}

}  // namespace qor::exitnode
