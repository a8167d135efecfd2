/*
 * Opens /dev/null for real descriptors and asks the kernel, through fcntl, whether each is still
 * open after its owner is destroyed, moved from, released or reset. The number is copied out with
 * get() or release() first, since the owner can't name it afterwards.
 */
#include "framework/core/files/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace qor::fw {
namespace {

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

int open_null() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(UniqueFd, ClosesWithTheObject) {
  int fd = -1;
  {
    const UniqueFd owner(open_null());
    fd = owner.get();
    ASSERT_TRUE(owner.valid());
  }
  EXPECT_FALSE(is_open(fd));
}

TEST(UniqueFd, MovingHandsTheDescriptorOn) {
  UniqueFd first(open_null());
  const int fd = first.get();
  UniqueFd second(std::move(first));
  EXPECT_FALSE(first.valid());
  EXPECT_EQ(second.get(), fd);
  UniqueFd third(open_null());
  const int replaced = third.get();
  // Assigning over an owner closes what it held, while the incoming descriptor stays open.
  third = std::move(second);
  EXPECT_FALSE(is_open(replaced));
  EXPECT_EQ(third.get(), fd);
  EXPECT_TRUE(is_open(fd));
}

TEST(UniqueFd, ReleaseLeavesItOpenAndResetCloses) {
  UniqueFd owner(open_null());
  const int released = owner.release();
  EXPECT_FALSE(owner.valid());
  EXPECT_TRUE(is_open(released));
  owner.reset(released);
  EXPECT_EQ(owner.get(), released);
  owner.reset();
  EXPECT_FALSE(owner.valid());
  EXPECT_FALSE(is_open(released));
}

}  // namespace
}  // namespace qor::fw
