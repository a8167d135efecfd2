#include "src/exitnode/chunk_pool.hpp"

#include <array>
#include <mutex>

namespace qor::exitnode {
namespace {

struct ChunkPool {
  std::mutex mutex;
  std::array<Chunk, kPooledChunks> spares;
  std::size_t count = 0;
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
    if (p.count > 0) chunk = std::move(p.spares[--p.count]);
  }
  chunk.resize(size);
  return chunk;
}

void recycle_chunk(Chunk chunk) {
  if (chunk.capacity() > kPooledChunkBytes) return;
  chunk.clear();
  auto& p = pool();
  std::lock_guard lock(p.mutex);
  if (p.count < p.spares.size()) p.spares[p.count++] = std::move(chunk);
}

}  // namespace qor::exitnode
