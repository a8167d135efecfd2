#pragma once

#include <cstddef>

namespace qor::fw {

// The kinds of blocking work, each on a capped pool of its own (BlockingPools), so that one kind
// holding all its threads never holds back another.
enum class BlockingKind {
  General,          // waits on the main thread, and blocking work of no kind below
  HostLookups,      // name resolution for connections that pages ask for
  DesktopServices,  // D-Bus calls: notifications, their images
  Updates,          // update checks, downloads and installs: network and disk
  Dictation,        // speech recognizer start and stop
};
inline constexpr std::size_t kBlockingKinds = 5;

enum class PoolRole { None, Io, Blocking };

// What a thread of ours is for: each pool thread carries its pool's tag from its start.
struct PoolThread {
  PoolRole role = PoolRole::None;
  BlockingKind kind = BlockingKind::General;  // of a blocking pool's thread
};

// The calling thread's tag; a thread that no pool started has PoolRole::None.
PoolThread this_pool_thread();
// Tags the calling thread for as long as it lives: for the pools' own threads.
void tag_this_thread(PoolThread tag);

// Marks a blocking wait (on the main thread, on a desktop service): an I/O pool thread never waits,
// and builds with checks stop when one does. `what` names the wait.
void check_may_block(const char* what);

}  // namespace qor::fw
