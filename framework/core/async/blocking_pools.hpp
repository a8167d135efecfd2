#pragma once

#include <array>
#include <optional>

#include "framework/core/async/pool_thread.hpp"
#include "framework/core/async/task_pool.hpp"

namespace qor::fw {

// The application's blocking work, one capped pool per kind: a kind whose threads are all held
// (page-driven host lookups, a slow D-Bus server) holds back only work of its own kind. Ended in
// the two steps of a TaskPool, every kind at once.
class BlockingPools {
 public:
  BlockingPools();

  // Valid until destroy().
  asio::any_io_executor executor(BlockingKind kind);
  void stop_and_join();
  void destroy();

 private:
  std::array<std::optional<TaskPool>, kBlockingKinds> pools_;
};

}  // namespace qor::fw
