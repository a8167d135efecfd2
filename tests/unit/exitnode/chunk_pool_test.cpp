#include "src/exitnode/chunk_pool.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qor::exitnode {
namespace {

void empty_the_pool() {
  for (std::size_t i = 0; i < kPooledChunks; ++i) (void)take_chunk(0);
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
  EXPECT_LE(take_chunk(1).capacity(), kPooledChunkBytes);
}

TEST(ChunkPool, KeepsOnlyAFewBuffers) {
  empty_the_pool();
  std::vector<Chunk> written;
  for (std::size_t i = 0; i <= kPooledChunks; ++i) written.push_back(take_chunk(1000));
  for (auto& chunk : written) recycle_chunk(std::move(chunk));
  std::size_t reused = 0;
  for (std::size_t i = 0; i <= kPooledChunks; ++i) reused += take_chunk(1).capacity() >= 1000;
  EXPECT_EQ(reused, kPooledChunks);
}

}  // namespace
}  // namespace qor::exitnode
