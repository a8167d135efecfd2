#pragma once

#include "framework/core/async/task_pool.hpp"
#include "framework/core/dispatch/command.hpp"

namespace qor::exitnode {

// Connects to (`host`, `port`) and registers the stream under `stream`, replacing an entry there.
// A window may hold a limited number of connections at once; past it the answer is an error.
fw::asio::awaitable<fw::CommandOutcome> exit_open(fw::CommandCall call);
// Queues the base64-decoded `data` on the stream's writer and answers null once it is queued (not
// written). With room in the queue it is answered on the calling thread: no pool round trip per
// chunk, and chunks queue in the order of the calls. Without room the chunk waits in call order and
// the answer comes from the writer's thread once it is let in, so a page that awaits its writes
// goes at the peer's pace; no thread waits meanwhile. A page that does not await them meets the
// bound of the waiting chunks: that write and every later one are refused, and the stream ends
// after what was taken. So does a chunk larger than the bound, or one past the write budget of all
// streams.
void exit_write(const fw::CommandCall& call);
// Ends the sending side of `stream` once its queued chunks are written; its events go on until the
// peer closes, unless the connection idles first and is cut; always null.
fw::CommandOutcome exit_close(const fw::CommandCall& call);
// Ends every stream at once, dropping what is queued and shutting the connections down; always
// null.
fw::CommandOutcome exit_reset(const fw::CommandCall& call);

}  // namespace qor::exitnode
