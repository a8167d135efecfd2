#pragma once

#include "framework/core/command.hpp"
#include "framework/core/task_pool.hpp"

namespace qor::exitnode {

// Connects to (`host`, `port`) and registers the stream under `stream`, replacing an entry there.
fw::asio::awaitable<fw::CommandOutcome> exit_open(fw::CommandCall call);
// Queues the base64-decoded `data` on the stream's writer; null means queued, not written. It
// never waits, so it is answered on the calling thread: no pool round trip per chunk, and chunks
// queue in the order of the calls. Decoding costs less than parsing the call's JSON text did.
fw::CommandOutcome exit_write(const fw::CommandCall& call);
// Ends the sending side of `stream` (its events go on until the peer closes); always null.
fw::CommandOutcome exit_close(const fw::CommandCall& call);
// Ends the sending side of every stream; always null.
fw::CommandOutcome exit_reset(const fw::CommandCall& call);

}  // namespace qor::exitnode
