#pragma once

#include <cstddef>

#include "src/exitnode/chunk_queue.hpp"

namespace qor::exitnode {

// A few written chunks' buffers, kept for the next writes. Allocating and freeing a buffer per
// write makes the C library give memory back to the system and fault it in again page by page,
// which costs more than decoding into it. Only small buffers are kept, and only a few, so what the
// pool holds stays far below one stream's bound.
inline constexpr std::size_t kPooledChunks = 4;
inline constexpr std::size_t kPooledChunkBytes = 64 * 1024;

// A chunk of `size` bytes, their values unset.
Chunk take_chunk(std::size_t size);
// Keeps the chunk's buffer when it is small and the pool has room; frees it otherwise.
void recycle_chunk(Chunk chunk);

}  // namespace qor::exitnode
