#include <malloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "src/exitnode/chunk_queue.hpp"
#include "tests/peers/exitnode_loopback/loopback_peers.hpp"
#include "tests/unit/exitnode/exitnode_test_app.hpp"

namespace qor::exitnode::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// AddressSanitizer keeps freed memory in quarantine and ThreadSanitizer adds shadow memory, so
// resident size says nothing there.
constexpr bool kResidentSizeTells = false;
#else
constexpr bool kResidentSizeTells = true;
#endif

constexpr std::size_t kMiB = 1024 * 1024;
constexpr unsigned kStreams = 8;
constexpr std::size_t kChunk = 256 * 1024;
// What each page would send if nothing held it back: 8 times the bound.
constexpr std::size_t kWanted = 8 * kQueueBoundBytes;

// Large blocks come from the system from the start of the process, as the program fixes it too:
// otherwise glibc raises its threshold each time an earlier test frees a large block, and later
// chunks come from the heap, which keeps freed pages.
// (AddressSanitizer's allocator takes no such setting.)
const bool kMmapThresholdFixed =
    !kResidentSizeTells || mallopt(M_MMAP_THRESHOLD, static_cast<int>(kChunk / 2)) == 1;

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Samples this process's resident size from its making until `stop`: the highest seen.
class PeakResident {
 public:
  explicit PeakResident(std::size_t start)
      : peak_(start), sampler_([this] {
          while (sampling_) {
            peak_ = std::max(peak_.load(), resident_bytes());
            std::this_thread::sleep_for(2ms);
          }
        }) {}
  ~PeakResident() { stop(); }
  void stop() {
    sampling_ = false;
    if (sampler_.joinable()) sampler_.join();
  }
  std::size_t bytes() const { return peak_; }

 private:
  std::atomic<bool> sampling_{true};
  std::atomic<std::size_t> peak_;
  std::thread sampler_;
};

// A page that awaits each write: sends until a write has not been answered for a while, and
// leaves that write's answer with the caller.
std::future<std::string> write_until_held(ExitNodeApp& app, std::uint32_t stream) {
  std::mt19937 random(stream);
  std::string chunk(kChunk, '\0');
  for (auto& b : chunk) b = static_cast<char>(random());
  const auto data = base64(chunk);
  for (std::size_t sent = 0; sent < kWanted; sent += kChunk) {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    app.call_async("exit_write", {{"stream", stream}, {"data", data}},
                   [answer](const fw::CommandOutcome& outcome) {
                     answer->set_value(outcome ? outcome->dump() : "error: " + outcome.error());
                   });
    if (future.wait_for(300ms) != std::future_status::ready) return future;
    if (future.get() != "null") break;
  }
  return {};
}

// Peers that accept and never read: each stream's page is held at the bound, the process stays
// within the streams' bounds plus a margin, and a reset gives the memory back.
TEST(ExitMemory, PeersThatNeverReadHoldEachStreamAtItsBound) {
  ASSERT_TRUE(kMmapThresholdFixed);
  ExitNodeApp app;
  PeerListener listener;
  std::vector<PeerSocket> peers;
  for (std::uint32_t stream = 0; stream < kStreams; ++stream) {
    ASSERT_EQ(app.call("exit_open",
                       {{"stream", stream}, {"host", "127.0.0.1"}, {"port", listener.port()}}),
              "null");
    auto peer = listener.accept();
    ASSERT_TRUE(peer);
    peers.push_back(std::move(*peer));
  }
  malloc_trim(0);
  const std::size_t start = resident_bytes();

  PeakResident peak(start);
  std::vector<std::future<std::future<std::string>>> pages;
  for (std::uint32_t stream = 0; stream < kStreams; ++stream) {
    pages.push_back(std::async(std::launch::async, write_until_held, std::ref(app), stream));
  }
  std::vector<std::future<std::string>> held;
  for (auto& page : pages) held.push_back(page.get());
  peak.stop();

  for (const auto& write : held) ASSERT_TRUE(write.valid()) << "a page was never held back";
  if (kResidentSizeTells) {
    EXPECT_LT(peak.bytes(), kQueueBoundBytes * kStreams + 64 * kMiB)
        << "started at " << start / kMiB << " MiB";
  }

  // The held writes are refused, and what the queues held is freed at once. glibc keeps freed
  // pages for reuse rather than handing them back; trimming shows that they are free.
  EXPECT_EQ(app.call("exit_reset"), "null");
  for (auto& write : held) {
    ASSERT_EQ(write.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(write.get(), "error: stream closed");
  }
  // Each writer let go of its chunk, though the peer took nothing: the peer gets what the kernel
  // already had, then a reset, as the rest is lost.
  for (auto& peer : peers) EXPECT_EQ(peer.read_ending(), PeerSocket::Ending::reset);
  // The readers end with their peers, before the application goes.
  for (auto& peer : peers) peer.close();
  for (std::uint32_t stream = 0; stream < kStreams; ++stream) {
    ASSERT_TRUE(app.events.wait_for_closed(stream));
  }
  if (!kResidentSizeTells) return;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  std::size_t now = 0;
  do {
    std::this_thread::sleep_for(10ms);
    malloc_trim(0);
    now = resident_bytes();
  } while (now > start + 16 * kMiB && std::chrono::steady_clock::now() < deadline);
  EXPECT_LE(now, start + 16 * kMiB)
      << "peak " << peak.bytes() / kMiB << " MiB, started at " << start / kMiB << " MiB";
}

// A page that does not await its writes to a peer that never reads: past the queue's bound and one
// more bound of waiting chunks each write is refused, in call order, and so is every later one. The
// writes before keep their order and their answers, and the peer gets exactly their bytes, then the
// FIN.
TEST(ExitMemory, UnawaitedWritesPastTheBoundsAreRefusedInOrder) {
  constexpr std::size_t kWrites = 300;
  // The idle time only has to outlast the test: the peer reads once every write has been made.
  ExitNodeApp app(ExitLimits{.idle_time = std::chrono::hours(1)});
  PeerListener listener;
  ASSERT_EQ(
      app.call("exit_open", {{"stream", 1}, {"host", "127.0.0.1"}, {"port", listener.port()}}),
      "null");
  auto peer = listener.accept();
  ASSERT_TRUE(peer);

  const auto chunk_of = [](std::size_t write) { return std::string(kMiB, char('a' + write % 26)); };
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<std::string> answers(kWrites);
  std::vector<std::size_t> answer_order;
  for (std::size_t write = 0; write < kWrites; ++write) {
    app.call_async("exit_write", {{"stream", 1}, {"data", base64(chunk_of(write))}},
                   [&, write](const fw::CommandOutcome& outcome) {
                     {
                       std::lock_guard lock(mutex);
                       answers[write] = outcome ? outcome->dump() : "error: " + outcome.error();
                       answer_order.push_back(write);
                     }
                     answered.notify_all();
                   });
  }

  std::size_t taken = 0;
  {
    std::lock_guard lock(mutex);
    while (taken < kWrites && answers[taken] != "error: stream write queue full") ++taken;
    for (std::size_t write = taken; write < kWrites; ++write) {
      EXPECT_EQ(answers[write], "error: stream write queue full") << write;
    }
    std::vector<std::size_t> refused_order;
    for (const auto write : answer_order) {
      if (write >= taken) refused_order.push_back(write);
    }
    EXPECT_TRUE(std::is_sorted(refused_order.begin(), refused_order.end()));
  }
  // The two bounds, the writer's chunk and what the kernel buffers hold: far fewer than were sent.
  EXPECT_GE(taken, 2 * kQueueBoundBytes / kMiB);
  EXPECT_LE(taken, 64u);

  const auto received = peer->read_to_end();
  ASSERT_TRUE(received);
  ASSERT_EQ(received->size(), taken * kMiB);
  for (std::size_t write = 0; write < taken; ++write) {
    ASSERT_EQ(received->compare(write * kMiB, kMiB, chunk_of(write)), 0) << write;
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(answered.wait_for(lock, kWait, [&] { return answer_order.size() == kWrites; }));
    for (std::size_t write = 0; write < taken; ++write) EXPECT_EQ(answers[write], "null") << write;
  }
  peer->close();
  ASSERT_TRUE(app.events.wait_for_closed(1));
}

// Four windows write 8 MiB chunks to peers that never read without awaiting them, and one also
// sends chunks of 40 MiB: every write is answered, the process holds no more than the streams'
// bounds and the writes in hand, a new stream still opens meanwhile, and a reset frees it all.
TEST(ExitMemory, FourWindowsOfUnawaitedLargeWritesStayWithinTheBounds) {
  ASSERT_TRUE(kMmapThresholdFixed);
  constexpr std::size_t kWindows = 4;
  constexpr std::size_t kWrites = 40;
  ExitNodeApp app(ExitLimits{.idle_time = std::chrono::hours(1)});
  PeerListener listener;
  std::vector<PeerSocket> peers;
  for (std::uint32_t stream = 0; stream < kWindows; ++stream) {
    ASSERT_EQ(app.call("exit_open",
                       {{"stream", stream}, {"host", "127.0.0.1"}, {"port", listener.port()}},
                       "window-" + std::to_string(stream)),
              "null");
    auto peer = listener.accept();
    ASSERT_TRUE(peer);
    peers.push_back(std::move(*peer));
  }
  const std::string chunk = base64(std::string(kQueueBoundBytes, 'c'));
  const std::string huge = base64(std::string(40 * kMiB, 'h'));
  malloc_trim(0);
  const std::size_t start = resident_bytes();
  PeakResident peak(start);
  std::atomic<std::size_t> answered{0};
  std::vector<std::thread> windows;
  for (std::uint32_t stream = 0; stream < kWindows; ++stream) {
    windows.emplace_back([&, stream] {
      const auto window = "window-" + std::to_string(stream);
      for (std::size_t write = 0; write < kWrites; ++write) {
        const auto& data = stream == 0 && write % 5 == 0 ? huge : chunk;
        app.call_async(
            "exit_write", {{"stream", stream}, {"data", data}},
            [&](const fw::CommandOutcome&) { ++answered; }, window);
      }
    });
  }
  for (auto& window : windows) window.join();
  EXPECT_EQ(
      app.call("exit_open", {{"stream", 9}, {"host", "127.0.0.1"}, {"port", listener.port()}}),
      "null");
  EXPECT_TRUE(listener.accept());
  peak.stop();
  if (kResidentSizeTells) {
    // Each stream's queued and waiting bounds, a write in the hands of each window, and the text
    // of a 40 MiB chunk in hand: never the chunk decoded.
    EXPECT_LT(peak.bytes(),
              start + kWindows * 2 * kQueueBoundBytes + kWindows * 32 * kMiB + huge.size())
        << "started at " << start / kMiB << " MiB, peak " << peak.bytes() / kMiB << " MiB";
  }
  EXPECT_EQ(app.call("exit_reset"), "null");
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (answered < kWindows * kWrites && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(answered.load(), kWindows * kWrites);
}

// The heap the streams took goes back to the system once the last stream has ended, and after a
// reset.
TEST(ExitMemory, FreedMemoryGoesBackWhenTheStreamsEnd) {
  ExitNodeApp app;
  PeerListener listener;
  for (const std::uint32_t stream : {1u, 2u}) {
    ASSERT_EQ(app.call("exit_open",
                       {{"stream", stream}, {"host", "127.0.0.1"}, {"port", listener.port()}}),
              "null");
  }
  auto first = listener.accept();
  auto second = listener.accept();
  ASSERT_TRUE(first && second);
  first->close();
  ASSERT_TRUE(app.events.wait_for_closed(1));
  EXPECT_EQ(app.platform->memory_given_back(), 0);
  second->close();
  ASSERT_TRUE(app.events.wait_for_closed(2));
  EXPECT_EQ(app.platform->memory_given_back(), 1);
  EXPECT_EQ(app.call("exit_reset"), "null");
  EXPECT_EQ(app.platform->memory_given_back(), 2);
}

}  // namespace
}  // namespace qor::exitnode::testing
