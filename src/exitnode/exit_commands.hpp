#pragma once

#include "framework/core/command.hpp"
#include "framework/core/task_pool.hpp"

namespace qor::exitnode {

// Connects to (`host`, `port`) and registers the stream under `stream`, replacing an entry there.
fw::asio::awaitable<fw::CommandOutcome> exit_open(fw::CommandCall call);
// Queues the base64-decoded `data` on the stream's writer and answers null once it is queued (not
// written). With room in the queue it is answered on the calling thread: no pool round trip per
// chunk, and chunks queue in the order of the calls. Without room the chunk waits in call order and
// the answer comes from the writer's thread once it is let in, so a page that awaits its writes
// goes at the peer's pace; no thread waits meanwhile.
void exit_write(const fw::CommandCall& call);
// Ends the sending side of `stream` (its events go on until the peer closes); always null.
fw::CommandOutcome exit_close(const fw::CommandCall& call);
// Ends the sending side of every stream at once, dropping what is queued; always null.
fw::CommandOutcome exit_reset(const fw::CommandCall& call);

}  // namespace qor::exitnode
