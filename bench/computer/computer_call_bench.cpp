// Tool-call round trips through computer_call against a driver that answers at once, beside a raw
// pipe ping-pong with a child that echoes, measured in the same run.
//
//   raw:   write one request-sized line to a child's standard input, read the echoed line back.
//   call:  computer_call on a live session: request built and written, reply read, parsed, routed
//          by id to the waiting call, its result answered.
//
// Usage: computer_call_bench [calls for the memory run, default 1000000]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/async/task_pool.hpp"
#include "src/computer/computer_state.hpp"
#include "src/computer/tool_call.hpp"

namespace {

using namespace qor;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

// Warm-up rounds run first in the same loop and are never recorded, so each latency series ends up
// with exactly 20000 samples.
constexpr int kLatencyRounds = 20000;
constexpr int kWarmUpRounds = 2000;
// This is the number of coroutines spawned. Each awaits its own call before making the next, so it
// is also the ceiling on calls outstanding at once.
constexpr int kInFlight = 64;
constexpr int kThroughputCalls = 200000;

const fw::JsonValue kArgs = {{"x", 640}, {"y", 360}, {"button", "left"}};

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

struct Percentiles {
  double p50;
  double p99;
};

// Takes the samples by value because it sorts them. The ranks are plain indexes: with 20000
// samples p50 is element 10000 and p99 is element 19800. The vector must not be empty.
Percentiles percentiles(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Resident memory of this process in KiB.
long rss_kib() {
  // The second field of statm is the resident set, counted in pages; the first is read only to get
  // past it. With 4096-byte pages the factor is 4, so 5000 resident pages give 20000 KiB.
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

Percentiles raw_pipe_round_trips() {
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  // The child must not keep the parent's ends. If it held a copy of the write end of its own
  // input, its read would never see end of file, and the waitpid at the end would hang.
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  char program[] = INSTANT_DRIVER_PATH;
  char echo[] = "echo";
  char* argv[] = {program, echo, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) std::abort();
  ::close(to_child[0]);
  ::close(from_child[1]);

  // Carries the same tool name and arguments as the measured call, so both sides move a similar
  // request. The trailing newline is what the read loop below waits for.
  const std::string line =
      R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"button":"left","x":640,"y":360},"name":"click"}})"
      "\n";
  std::string reply(4096, '\0');
  std::vector<double> samples;
  for (int round = 0; round < kWarmUpRounds + kLatencyRounds; ++round) {
    const auto started = Clock::now();
    if (::write(to_child[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      std::abort();
    std::size_t got = 0;
    // A read may return only part of the line, so the pieces are gathered until the last byte is a
    // newline. With one line outstanding at a time nothing can follow that newline. The test for
    // zero keeps the index from going below the start.
    while (got == 0 || reply[got - 1] != '\n') {
      const ssize_t n = ::read(from_child[0], reply.data() + got, reply.size() - got);
      if (n <= 0) std::abort();
      got += static_cast<std::size_t>(n);
    }
    if (round >= kWarmUpRounds) samples.push_back(micros(Clock::now() - started));
  }
  ::close(to_child[1]);
  ::close(from_child[0]);
  ::waitpid(pid, nullptr, 0);
  return percentiles(std::move(samples));
}

// Runs a coroutine on the pool and blocks the calling thread for its value, so it is meant for
// threads outside the pool. The completion handler refers to the local promise, which is why the
// function has to wait here and cannot hand the future back.
template <class T>
T run(fw::TaskPool& pool, asio::awaitable<T> task) {
  std::promise<T> answer;
  asio::co_spawn(pool.executor(), std::move(task), [&](std::exception_ptr error, T value) {
    if (error) std::abort();
    answer.set_value(std::move(value));
  });
  return answer.get_future().get();
}

asio::awaitable<fw::CommandOutcome> one_call(std::shared_ptr<computer::ComputerState> state) {
  co_return co_await computer::computer_call(state, "bench", "click", kArgs, std::nullopt);
}

// Round trips one after another inside one task, as a command body makes them (microseconds).
asio::awaitable<std::vector<double>> sequential_calls(
    std::shared_ptr<computer::ComputerState> state) {
  std::vector<double> samples;
  for (int round = 0; round < kWarmUpRounds + kLatencyRounds; ++round) {
    const auto started = Clock::now();
    if (!co_await one_call(state)) std::abort();
    // Only the rounds after the warm-up count, and the time covers the whole await, including any
    // hop between threads on the way back.
    if (round >= kWarmUpRounds) samples.push_back(micros(Clock::now() - started));
  }
  co_return samples;
}

// Each of `workers` tasks makes calls one after another until `calls` have been made in all.
asio::awaitable<int> calls_in_flight(std::shared_ptr<computer::ComputerState> state,
                                     std::atomic<int>& left) {
  int failures = 0;
  // fetch_sub returns the value from before the subtraction. When one call is left, a single
  // worker sees 1 and makes it, while the others see 0 or less and stop. The counter therefore
  // ends below zero, which is harmless as nothing reads it afterwards.
  while (left.fetch_sub(1) > 0) {
    const auto answer = co_await one_call(state);
    failures += !answer;
  }
  co_return failures;
}

// Wall time for `calls` with kInFlight at once; aborts on any failed call.
Clock::duration concurrent_calls(fw::TaskPool& pool,
                                 const std::shared_ptr<computer::ComputerState>& state, int calls) {
  // The coroutines hold a reference to this local counter, so the function may only return once
  // every worker has finished. Waiting on all the futures below ensures that.
  std::atomic<int> left = calls;
  std::vector<std::future<int>> workers;
  const auto started = Clock::now();
  for (int i = 0; i < kInFlight; ++i) {
    auto done = std::make_shared<std::promise<int>>();
    workers.push_back(done->get_future());
    // A worker that throws is reported as one failure, whatever it had counted so far, which is
    // enough to make the run abort.
    asio::co_spawn(
        pool.executor(), calls_in_flight(state, left),
        [done](std::exception_ptr error, int failures) { done->set_value(error ? 1 : failures); });
  }
  int failures = 0;
  for (auto& worker : workers) failures += worker.get();
  if (failures != 0) {
    std::fprintf(stderr, "%d calls failed\n", failures);
    std::abort();
  }
  return Clock::now() - started;
}

void row(const char* figure, double value, double baseline, const char* target) {
  std::printf("%-34s %12.1f %12.1f %8.2f   %s\n", figure, value, baseline,
              baseline > 0 ? value / baseline : 0.0, target);
}

}  // namespace

int main(int argc, char** argv) {
  const long memory_calls = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const auto bin =
      std::filesystem::temp_directory_path() / ("computer-bench-" + std::to_string(::getpid()));
  // The process id in the name keeps simultaneous runs apart. The directory and the changed
  // environment must be ready before the first call, and changing the environment before the pool
  // starts its threads avoids a race with threads that read it.
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(INSTANT_DRIVER_PATH, bin / "cua-driver.exe");
  ::setenv("PATH", bin.c_str(), 1);
  ::unsetenv("LOCALAPPDATA");

  // hardware_concurrency may return 0 when the count is unknown, so the pool gets at least two
  // threads.
  fw::TaskPool pool(std::max<std::size_t>(2, std::thread::hardware_concurrency()));
  auto state = std::make_shared<computer::ComputerState>(pool.executor());
  if (!run(pool, one_call(state))) std::abort();  // starts and greets the session

  const auto raw = raw_pipe_round_trips();
  const auto samples = run(pool, sequential_calls(state));
  const auto call = percentiles(std::move(samples));

  const double rate =
      kThroughputCalls /
      std::chrono::duration<double>(concurrent_calls(pool, state, kThroughputCalls)).count();

  // Taken after the latency and throughput runs, so the session, the threads and buffers already
  // grown are part of the starting figure and only later growth shows.
  const long rss_start = rss_kib();
  long rss_peak = rss_start;
  // Splits the calls into about ten batches. 1000000 gives steps of 100000; 25 gives steps of 2,
  // thus 13 batches with a single call in the last. The lower bound of 1 keeps the loop moving
  // when fewer than 10 calls are asked for.
  const long step = std::max<long>(1, memory_calls / 10);
  for (long done = 0; done < memory_calls; done += step) {
    concurrent_calls(pool, state, static_cast<int>(std::min(step, memory_calls - done)));
    // Sampled between batches, when no call is in flight, so a short peak inside a batch is not
    // seen.
    rss_peak = std::max(rss_peak, rss_kib());
  }
  const long rss_end = rss_kib();

  std::printf("computer_call against an instant driver, %u hardware threads, pool of %u\n",
              std::thread::hardware_concurrency(),
              std::max(2u, std::thread::hardware_concurrency()));
  std::printf("%-34s %12s %12s %8s   %s\n", "figure", "value", "baseline", "ratio", "target");
  row("round trip p50 (us) vs raw pipe", call.p50, raw.p50, "<= raw + 50 us");
  row("round trip p99 (us) vs raw pipe", call.p99, raw.p99, "(reported)");
  // This is the difference of the two medians, not the median of paired differences, since the raw
  // and call rounds are run separately.
  std::printf("%-34s %12.1f %12s %8s   %s  [%s]\n", "added p50 (us)", call.p50 - raw.p50, "-", "-",
              "<= 50", call.p50 - raw.p50 <= 50 ? "met" : "MISSED");
  std::printf("%-34s %12.0f %12s %8s   %s  [%s]\n", "calls/s, 64 in flight", rate, "-", "-",
              ">= 20000", rate >= 20000 ? "met" : "MISSED");
  std::printf("%-34s %12ld %12ld %8.2f   %s\n", "RSS KiB after / before calls", rss_end, rss_start,
              static_cast<double>(rss_end) / static_cast<double>(rss_start), "flat");
  std::printf("%-34s %12ld %12s %8s   (%ld calls)\n", "RSS KiB peak", rss_peak, "-", "-",
              memory_calls);

  std::filesystem::remove_all(bin);
  return 0;
}
