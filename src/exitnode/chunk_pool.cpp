/*
 * Keeps a mutex-guarded stack of emptied buffers that writers return and the makers of new chunks
 * take from.
 */
#include "src/exitnode/chunk_pool.hpp"

#include <mutex>
#include <vector>

namespace qor::exitnode {
namespace {

struct ChunkPool {
  std::mutex mutex;
  std::vector<Chunk> spares;
  std::size_t bytes = 0;  // the spares' capacities
};

ChunkPool& pool() {
  static ChunkPool instance;
  return instance;
}

}  // namespace

Chunk take_chunk(std::size_t size) {
  Chunk chunk;
  {
    auto& p = pool();
    std::lock_guard lock(p.mutex);
    if (!p.spares.empty()) {
      chunk = std::move(p.spares.back());
      p.spares.pop_back();
      p.bytes -= chunk.capacity();
    }
  }
  // Outside the lock, because a spare smaller than `size` has to reallocate here.
  chunk.resize(size);
  return chunk;
}

void recycle_chunk(Chunk chunk) {
  const std::size_t capacity = chunk.capacity();
  // Judged by capacity, not size: a 100-byte chunk in a 128 KiB buffer is not kept.
  if (capacity == 0 || capacity > kPooledChunkBytes) return;
  chunk.clear();
  auto& p = pool();
  std::lock_guard lock(p.mutex);
  if (p.bytes + capacity > kPoolBytes) return;
  p.bytes += capacity;
  p.spares.push_back(std::move(chunk));
}

}  // namespace qor::exitnode
