/*
 * Checks that recycled buffers are handed out again and that the pool bounds what it keeps, per
 * buffer and in total. Spares outlive a test, so each one empties the pool first.
 */
#include "src/exitnode/chunk_pool.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qor::exitnode {
namespace {

// Takes every spare, so that what a test recycles next is all the pool holds.
void empty_the_pool() {
  for (std::size_t i = 0; i < kPoolBytes; ++i) {
    // Even at size zero a spare shows by its capacity; the chunk dies here unrecycled, so each
    // pass removes one.
    if (take_chunk(0).capacity() == 0) return;
  }
}

TEST(ChunkPool, ReusesTheBufferOfAWrittenChunk) {
  empty_the_pool();
  Chunk written = take_chunk(16387);
  ASSERT_EQ(written.size(), 16387u);
  const auto* buffer = written.data();
  recycle_chunk(std::move(written));

  const Chunk next = take_chunk(1000);
  EXPECT_EQ(next.size(), 1000u);
  EXPECT_EQ(next.data(), buffer);
}

TEST(ChunkPool, GrowsAReusedBufferThatIsTooSmall) {
  empty_the_pool();
  recycle_chunk(take_chunk(10));
  Chunk chunk = take_chunk(20000);
  ASSERT_EQ(chunk.size(), 20000u);
  chunk.back() = 1;  // writable to its end (AddressSanitizer checks)
}

TEST(ChunkPool, KeepsNoLargeBuffer) {
  empty_the_pool();
  recycle_chunk(take_chunk(kPooledChunkBytes + 1));
  EXPECT_EQ(take_chunk(0).capacity(), 0u);
}

TEST(ChunkPool, KeepsNoMoreThanItsBytes) {
  empty_the_pool();
  const std::size_t fitting = kPoolBytes / kPooledChunkBytes;
  std::vector<Chunk> written;
  // One chunk more than fits, all taken before the first is recycled: otherwise later takes would
  // reuse that buffer and the pool would never fill.
  for (std::size_t i = 0; i <= fitting; ++i) written.push_back(take_chunk(kPooledChunkBytes));
  for (auto& chunk : written) recycle_chunk(std::move(chunk));
  std::size_t reused = 0;
  while (take_chunk(0).capacity() != 0) ++reused;
  EXPECT_EQ(reused, fitting);
}

}  // namespace
}  // namespace qor::exitnode
