#include "framework/core/dispatch/command_args.hpp"
#include "src/exitnode/exit_commands.hpp"
#include "src/exitnode/exit_connect.hpp"
#include "src/exitnode/exit_state.hpp"
#include "src/exitnode/exit_stream_tasks.hpp"

namespace qor::exitnode {

fw::asio::awaitable<fw::CommandOutcome> exit_open(fw::CommandCall call) {
  const fw::ApplicationHandle app = call.app;
  const auto stream = fw::command_arg_u32(call, "stream");
  if (!stream) co_return fw::fail(stream.error());
  auto host = fw::command_arg_string(call, "host");
  if (!host) co_return fw::fail(host.error());
  const auto port = fw::command_arg_u16(call, "port");
  if (!port) co_return fw::fail(port.error());
  const auto state = app.state<ExitState>();
  if (!state) co_return fw::fail(state.error());
  // Claimed before connecting: a connection attempt holds a descriptor too. A page that opens more
  // than the window's or the program's share is told so, and may close streams and try again.
  auto slot = (*state)->reserve(call.window_label);
  if (!slot) co_return fw::fail(slot.error());

  auto candidates = co_await exit_candidates(app, std::move(*host), *port);
  if (!candidates) co_return fw::fail(candidates.error());
  auto connection = co_await connect_first(std::move(*candidates));
  if (!connection) co_return fw::fail(connection.error());
  boost::system::error_code ignored;
  connection->set_option(tcp::no_delay(true), ignored);
  auto halves = split_connection(std::move(*connection));
  if (!halves) co_return fw::fail(halves.error());

  const auto executor = app.executor();
  auto queue = std::make_shared<ChunkQueue>(executor, kQueueBoundBytes, (*state)->write_budget());
  queue->write_through(halves->write_half.native_handle());
  auto stream_connection =
      std::make_shared<StreamConnection>(executor, (*state)->limits().idle_time, std::move(*slot));
  stream_connection->track(halves->read_half.native_handle(), halves->write_half.native_handle());
  auto registered =
      (*state)->put(*stream, StreamEntry{std::make_shared<ChunkSender>(queue), stream_connection});
  if (!registered) co_return fw::fail(registered.error());

  // Answered before the reader starts, and after any older connection under the id has been
  // silenced: the page gets every event of the older one before this answer and every event of
  // this one after it. The runner's own answer afterwards is ignored.
  call.resolver.resolve(nullptr);
  fw::spawn_task(executor, exit_writer_task(std::move(halves->write_half), std::move(queue),
                                            stream_connection));
  fw::spawn_task(executor, exit_reader_task(app.weak(), std::move(halves->read_half), *stream,
                                            std::move(stream_connection)));
  co_return fw::JsonValue(nullptr);
}

}  // namespace qor::exitnode
