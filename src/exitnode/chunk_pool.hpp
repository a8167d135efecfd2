#pragma once

#include <cstddef>

#include "src/exitnode/chunk_queue.hpp"

namespace qor::exitnode {

// Written chunks' buffers, kept for the next writes. Allocating a buffer per write and freeing it
// on the writer's thread makes the C library give memory back to the system and fault it in again
// page by page, which costs more than decoding into it. Only small buffers are kept, up to a total
// far below one stream's bound; a stream's queued data is never kept here.
inline constexpr std::size_t kPooledChunkBytes = 64 * 1024;
inline constexpr std::size_t kPoolBytes = 1024 * 1024;

// A chunk of `size` bytes, their values unset.
Chunk take_chunk(std::size_t size);
// Keeps the chunk's buffer when it is small and the pool has room; frees it otherwise.
void recycle_chunk(Chunk chunk);

}  // namespace qor::exitnode
