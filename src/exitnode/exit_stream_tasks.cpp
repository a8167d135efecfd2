#include "src/exitnode/exit_stream_tasks.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "framework/core/text/base64_codec.hpp"
#include "src/exitnode/chunk_pool.hpp"
#include "src/exitnode/exit_event.hpp"
#include "src/exitnode/exit_state.hpp"

namespace qor::exitnode {
namespace {

namespace asio = boost::asio;

// Both tasks first try without blocking, so that a ready socket is served on the same thread with
// no hop through the pool per chunk. Only when the socket is not ready do they start the
// asynchronous operation, which tries again under the reactor's lock before it waits, so no
// readiness that came in between is missed.

// False on a write error, a write that accepts zero bytes, or the queue dropped while the peer
// takes nothing (a peer that never reads must not keep the chunk alive).
asio::awaitable<bool> write_whole(tcp::socket& write_half, ChunkQueue& queue, const Chunk& chunk,
                                  StreamConnection& connection) {
  using namespace asio::experimental::awaitable_operators;
  std::size_t written = 0;
  while (written < chunk.size()) {
    const auto rest = asio::buffer(chunk.data() + written, chunk.size() - written);
    boost::system::error_code error;
    std::size_t n = write_half.write_some(rest, error);
    if (error == asio::error::would_block) {
      auto outcome =
          co_await (write_half.async_write_some(rest, asio::as_tuple(asio::use_awaitable)) ||
                    queue.dropped());
      if (outcome.index() == 1) co_return false;
      std::tie(error, n) = std::get<0>(outcome);
    }
    if (error || n == 0) co_return false;
    written += n;
    connection.note_written();
  }
  co_return true;
}

// The number of bytes read; nothing when the stream has ended (peer shutdown or read error).
asio::awaitable<std::optional<std::size_t>> read_some(tcp::socket& read_half,
                                                      std::vector<std::uint8_t>& buffer) {
  boost::system::error_code error;
  std::size_t n = read_half.read_some(asio::buffer(buffer), error);
  if (error == asio::error::would_block) {
    std::tie(error, n) = co_await read_half.async_read_some(asio::buffer(buffer),
                                                            asio::as_tuple(asio::use_awaitable));
  }
  if (error || n == 0) co_return std::nullopt;
  co_return n;
}

}  // namespace

asio::awaitable<void> exit_writer_task(tcp::socket write_half, std::shared_ptr<ChunkQueue> queue,
                                       std::shared_ptr<StreamConnection> connection) {
  boost::system::error_code ignored;
  write_half.non_blocking(true, ignored);
  bool failed = false;
  while (auto chunk = co_await queue->next()) {
    if (!co_await write_whole(write_half, *queue, *chunk, *connection)) {
      failed = true;
      break;
    }
    recycle_chunk(std::move(*chunk));
  }
  // Chunks the page was told were queued are lost: the stream is cut, so the page learns it and the
  // peer gets a reset, never the end of a whole stream.
  if (failed) {
    connection->cut();
  } else {
    write_half.shutdown(tcp::socket::shutdown_send, ignored);
  }
  queue->close_receiving();
  connection->release_writer(write_half);
}

asio::awaitable<void> exit_reader_task(fw::WeakApplicationHandle weak_app, tcp::socket read_half,
                                       std::uint32_t stream,
                                       std::shared_ptr<StreamConnection> connection) {
  std::vector<std::uint8_t> buffer(kReadBufferBytes);
  // Reused for every event: no allocation per read.
  std::string event_text;
  boost::system::error_code ignored;
  read_half.non_blocking(true, ignored);
  auto& deliveries = connection->deliveries();
  bool refused = false;
  while (co_await deliveries.room()) {
    const auto read = co_await read_some(read_half, buffer);
    if (!read) break;
    connection->note_read();
    write_data_event(event_text, stream, std::span(buffer.data(), *read));
    const auto app = weak_app.lock();
    if (!app) break;
    bool tried = false;
    const bool emitted = connection->emit_data([&] {
      tried = true;
      return app
          ->emit_app_event_json(kExitEventName, event_text, deliveries.take(event_text.size()))
          .has_value();
    });
    if (!emitted) {
      // Not tried: the connection has ended or been superseded meanwhile.
      refused = tried;
      break;
    }
  }
  // An event that did not reach the pages leaves a hole: the stream is cut, the peer gets a reset,
  // and the pages "error", so neither end takes it for a whole one.
  const bool data_lost = refused || deliveries.lost();
  if (data_lost) connection->cut();
  connection->release_reader(read_half);
  const auto app = weak_app.lock();
  // The application is gone: nobody is left to tell, and the connection ends with it.
  if (!app) {
    connection->end();
    co_return;
  }
  connection->finish([&](bool cut) {
    remove_exit_stream(*app, stream, *connection);
    if (cut || data_lost) {
      (void)app->emit_app_event_json(
          kExitEventName, serialize_exit_event({stream, ExitEventKind::error, std::nullopt}));
    }
    (void)app->emit_app_event_json(
        kExitEventName, serialize_exit_event({stream, ExitEventKind::closed, std::nullopt}));
  });
  // The writer still sends what was queued, while the peer takes it.
  connection->watch_idle();
}

}  // namespace qor::exitnode
