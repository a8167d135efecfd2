#include "framework/qt/large_message_memory.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace qor::fw::qt {
namespace {

const std::string kOurs =
    "glibc.malloc.mmap_threshold=16777216:glibc.malloc.trim_threshold=16777216";

struct TunablesCase {
  const char* current;
  std::string expected;
};

class TunablesKeepingFreedMemory : public ::testing::TestWithParam<TunablesCase> {};

TEST_P(TunablesKeepingFreedMemory, AddsOursAndKeepsTheUsers) {
  EXPECT_EQ(tunables_keeping_freed_memory(GetParam().current), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TunablesKeepingFreedMemory,
    ::testing::Values(TunablesCase{"", kOurs},
                      TunablesCase{"glibc.malloc.hugetlb=1", "glibc.malloc.hugetlb=1:" + kOurs},
                      TunablesCase{"glibc.malloc.mmap_threshold=4096",
                                   "glibc.malloc.mmap_threshold=4096"},
                      TunablesCase{"glibc.malloc.check=3:glibc.malloc.trim_threshold=1",
                                   "glibc.malloc.check=3:glibc.malloc.trim_threshold=1"}));

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// A message's buffers of a few megabytes, allocated, written and freed again and again, reuse the
// same memory: no page is faulted in anew once the first round has.
TEST(LargeMessageMemory, FreedMessageBuffersAreReusedWithoutNewFaults) {
  unsetenv("GLIBC_TUNABLES");
  keep_freed_memory_for_large_messages();
  constexpr std::size_t kMessage = 4 << 20;
  const auto round = [] {
    auto* buffer = static_cast<char*>(std::malloc(kMessage));
    ASSERT_NE(buffer, nullptr);
    std::memset(buffer, 'm', kMessage);
    asm volatile("" : : "r"(buffer) : "memory");
    std::free(buffer);
  };
  round();
  const long before = minor_faults();
  for (int i = 0; i < 50; ++i) round();
  // Without the setting every round faults all 1,024 pages in again.
  EXPECT_LT(minor_faults() - before, 100);
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  ASSERT_NE(tunables, nullptr);
  EXPECT_NE(std::string(tunables).find("glibc.malloc.mmap_threshold="), std::string::npos);
}

}  // namespace
}  // namespace qor::fw::qt
