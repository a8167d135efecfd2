#include "framework/qt/large_message_memory.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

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

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// What a closed window leaves: blocks of the heap freed between blocks still in use, which no
// trim threshold reaches since none of them is at the heap's top.
class FreedAmongBlocksInUse {
 public:
  static constexpr std::size_t kBlock = 64 << 10;
  static constexpr int kBlocks = 1024;
  static constexpr long kFreedKib = kBlock / 1024 * kBlocks / 2;

  FreedAmongBlocksInUse() {
    for (int i = 0; i < kBlocks; ++i) {
      auto* block = static_cast<char*>(std::malloc(kBlock));
      std::memset(block, 'w', kBlock);
      blocks_.push_back(block);
    }
    for (int i = 0; i < kBlocks; i += 2) std::free(std::exchange(blocks_[i], nullptr));
  }
  ~FreedAmongBlocksInUse() {
    for (auto* block : blocks_) std::free(block);
  }
  FreedAmongBlocksInUse(const FreedAmongBlocksInUse&) = delete;
  FreedAmongBlocksInUse& operator=(const FreedAmongBlocksInUse&) = delete;

 private:
  std::vector<char*> blocks_;
};

TEST(LargeMessageMemory, FreedHeapAmongBlocksInUseIsGivenBack) {
  unsetenv("GLIBC_TUNABLES");
  keep_freed_memory_for_large_messages();
  const FreedAmongBlocksInUse heap;
  const long kept = resident_kib();
  give_back_freed_memory();
  // Most of the freed half leaves the process; block headers share pages with blocks in use.
  EXPECT_LT(resident_kib(), kept - FreedAmongBlocksInUse::kFreedKib * 3 / 4);
}

TEST(LargeMessageMemory, FreedHeapIsGivenBackSoonByOneTimerOfTheApplication) {
  unsetenv("GLIBC_TUNABLES");
  keep_freed_memory_for_large_messages();
  int argc = 1;
  char name[] = "large_message_memory_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const FreedAmongBlocksInUse heap;
  const long kept = resident_kib();
  const long given_back = kept - FreedAmongBlocksInUse::kFreedKib * 3 / 4;
  give_back_freed_memory_soon();
  give_back_freed_memory_soon();
  EXPECT_EQ(app.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
  // Generous: the point is that it happens, not when.
  const QDeadlineTimer deadline(std::chrono::seconds(60));
  while (resident_kib() >= given_back && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 200);
  }
  EXPECT_LT(resident_kib(), given_back);
}

}  // namespace
}  // namespace qor::fw::qt
