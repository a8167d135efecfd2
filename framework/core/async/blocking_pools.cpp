#include "framework/core/async/blocking_pools.hpp"

namespace qor::fw {
namespace {

struct KindPool {
  BlockingKind kind;
  std::size_t threads;  // work beyond this many at once waits in the kind's queue
  const char* thread_name;
};

constexpr std::array<KindPool, kBlockingKinds> kKindPools{{
    {BlockingKind::General, 2, "qor-blocking"},
    {BlockingKind::HostLookups, 2, "qor-lookups"},
    {BlockingKind::DesktopServices, 2, "qor-desktop"},
    {BlockingKind::Updates, 2, "qor-updates"},
    {BlockingKind::Dictation, 2, "qor-dictation"},
}};

std::size_t index_of(BlockingKind kind) {
  return static_cast<std::size_t>(kind);
}

}  // namespace

BlockingPools::BlockingPools() {
  for (const auto& kind_pool : kKindPools) {
    pools_[index_of(kind_pool.kind)].emplace(
        kind_pool.threads, PoolThread{PoolRole::Blocking, kind_pool.kind}, kind_pool.thread_name);
  }
}

asio::any_io_executor BlockingPools::executor(BlockingKind kind) {
  return pools_[index_of(kind)]->executor();
}

void BlockingPools::stop_and_join() {
  // Every kind stops before any is joined, so that their running work ends side by side.
  for (auto& pool : pools_) pool->stop();
  for (auto& pool : pools_) pool->stop_and_join();
}

void BlockingPools::destroy() {
  for (auto& pool : pools_) pool->destroy();
}

}  // namespace qor::fw
