#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/core/app/app_handle.hpp"
#include "src/exitnode/chunk_queue.hpp"
#include "src/exitnode/exit_connect.hpp"
#include "src/exitnode/stream_connection.hpp"

namespace qor::exitnode {

// Bytes of one read: at most 20000 base64 characters per "data" event.
inline constexpr std::size_t kReadBufferBytes = 15000;

// Writes the queued chunks in order until the queue ends or a write fails, then shuts down the
// sending direction and closes the queue's receiving side. A failed write cuts the whole
// connection: chunks the page was told were queued are lost, and the page learns it from the
// stream's "error" rather than not at all.
boost::asio::awaitable<void> exit_writer_task(tcp::socket write_half,
                                              std::shared_ptr<ChunkQueue> queue,
                                              std::shared_ptr<StreamConnection> connection);

// Emits one "data" event per read until the peer shuts down its direction, a read fails, an
// event is refused, or the connection is ended or superseded; then removes its own table entry
// and emits "closed", unless a newer connection has taken the id, with "error" just before when
// the program cut the stream short or an event never reached the pages (which cuts it: the peer
// gets a reset). It reads only while the
// pages lag by less than the budget's bound. It holds the application weakly and ends quietly once
// the application is gone.
boost::asio::awaitable<void> exit_reader_task(fw::WeakApplicationHandle app, tcp::socket read_half,
                                              std::uint32_t stream,
                                              std::shared_ptr<StreamConnection> connection);

}  // namespace qor::exitnode
