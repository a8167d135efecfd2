// Installer output: the cost of cleaning one line, and how fast lines from a child's two pipes get
// through both output readers into the status, next to `cat > /dev/null` reading the same output.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>

#include "framework/core/async/child_process.hpp"
#include "framework/core/async/task_pool.hpp"
#include "src/server_setup/output_reader.hpp"
#include "src/server_setup/output_text.hpp"

namespace {

using namespace qor;
using server_setup::SetupState;

void clean_lines(benchmark::State& state, const std::string& line) {
  for (auto _ : state) benchmark::DoNotOptimize(server_setup::clean_output_line(line));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}

void BM_CleanPlainLine(benchmark::State& state) {
  clean_lines(state, "Installing the QOR command-line program into the local application folder.");
}
void BM_CleanColouredLine(benchmark::State& state) {
  clean_lines(state, "\x1b[32m[ok]\x1b[0m Downloaded \x1b[1mqor.exe\x1b[0m (12.4 MiB) in 3.2 s");
}
void BM_CleanProgressLine(benchmark::State& state) {
  clean_lines(state,
              " 10%\r 20%\r 30%\r 40%\r 50%\r 60%\r 70%\r 80%\r 90%\r100% done\x1b]0;QOR\x07");
}
// One read's worth of flood lines (64 KiB of 80-byte lines), as a reader hands them on.
void BM_CollectOutputLines(benchmark::State& state) {
  std::vector<std::string> text;
  for (int i = 0; i < 819; ++i) {
    std::string line = "line " + std::to_string(1000000 + i) + " ";
    line.resize(79, 'x');
    text.push_back(line);
  }
  const std::vector<std::string_view> lines(text.begin(), text.end());
  std::vector<std::string> recycled;
  for (auto _ : state) {
    auto collected =
        server_setup::collect_output_lines(lines, server_setup::kMaxOutputLines, recycled);
    benchmark::DoNotOptimize(collected);
    for (auto& line : collected.kept) recycled.push_back(std::move(line));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}

BENCHMARK(BM_CleanPlainLine);
BENCHMARK(BM_CollectOutputLines);
BENCHMARK(BM_CleanColouredLine);
BENCHMARK(BM_CleanProgressLine);

#ifdef FAKE_INSTALLER_PATH

constexpr long long kLinesPerStream = 1'000'000;
constexpr int kLineBytes = 80;

fw::ChildSpec flood_spec(int streams) {
  fw::ChildSpec spec;
  spec.program = FAKE_INSTALLER_PATH;
  spec.extra_env = {{"FAKE_INSTALLER_MODE", "flood"},
                    {"FAKE_INSTALLER_LINES", std::to_string(kLinesPerStream)},
                    {"FAKE_INSTALLER_WIDTH", std::to_string(kLineBytes)},
                    {"FAKE_INSTALLER_STREAMS", streams == 2 ? "both" : "out"}};
  return spec;
}

// The newest 160 lines are the tails of the (identical) numbered streams: counted down from the
// last number, each number appears at most `streams` times and never more often than the one
// after it.
bool holds_newest_lines(const server_setup::SetupStatus& status, int streams) {
  if (status.lines.size() != server_setup::kMaxOutputLines) return false;
  std::map<long long, int, std::greater<>> count;
  for (const auto& line : status.lines) count[std::stoll(line.substr(5, 7))]++;
  long long expected = kLinesPerStream - 1;
  int previous = streams;
  for (const auto& [number, times] : count) {
    if (number != expected-- || times > previous) return false;
    previous = times;
  }
  return true;
}

using Seconds = std::chrono::duration<double>;

// The flood read by the two output readers into a status, as an installer run reads it.
Seconds read_into_status(fw::TaskPool& pool, int streams, bool& newest_kept) {
  auto setup = std::make_shared<SetupState>();
  setup->run = 1;
  const auto start = std::chrono::steady_clock::now();
  auto child = fw::ChildProcess::spawn(flood_spec(streams), pool.executor());
  if (!child) throw std::runtime_error(child.error());
  auto out = boost::asio::co_spawn(
      pool.executor(), server_setup::installer_output_reader((*child)->take_stdout(), setup, 1),
      boost::asio::use_future);
  auto err = boost::asio::co_spawn(
      pool.executor(), server_setup::installer_output_reader((*child)->take_stderr(), setup, 1),
      boost::asio::use_future);
  out.get();
  err.get();
  const Seconds elapsed = std::chrono::steady_clock::now() - start;
  boost::asio::co_spawn(pool.executor(), (*child)->async_wait(), boost::asio::use_future).get();
  newest_kept = holds_newest_lines(server_setup::copy_status(*setup), streams);
  return elapsed;
}

// The same flood read by `cat > /dev/null`, one cat per pipe.
Seconds read_with_cat(fw::TaskPool& pool, int streams) {
  fw::ChildSpec spec = flood_spec(streams);
  spec.program = "/bin/sh";
  spec.args = {"-c",
               streams == 2 ? "( \"$0\" | cat > /dev/null ) 2>&1 | cat > /dev/null"
                            : "\"$0\" | cat > /dev/null",
               FAKE_INSTALLER_PATH};
  spec.stdout_mode = spec.stderr_mode = fw::StdioMode::Null;
  const auto start = std::chrono::steady_clock::now();
  auto child = fw::ChildProcess::spawn(spec, pool.executor());
  if (!child) throw std::runtime_error(child.error());
  boost::asio::co_spawn(pool.executor(), (*child)->async_wait(), boost::asio::use_future).get();
  return std::chrono::steady_clock::now() - start;
}

// Each iteration reads the flood with cat and then with the readers; the time shown is the
// readers'. cat_ratio is the readers' rate over cat's, over all iterations.
void BM_ReadersIntoStatus(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  fw::TaskPool pool(2);
  Seconds readers{0};
  Seconds cat{0};
  for (auto _ : state) {
    cat += read_with_cat(pool, streams);
    bool newest_kept = false;
    const Seconds elapsed = read_into_status(pool, streams, newest_kept);
    if (!newest_kept) return state.SkipWithError("the status lost some of the newest 160 lines");
    readers += elapsed;
    state.SetIterationTime(elapsed.count());
  }
  const double lines = static_cast<double>(state.iterations() * streams * kLinesPerStream);
  state.SetItemsProcessed(static_cast<std::int64_t>(lines));
  state.SetBytesProcessed(static_cast<std::int64_t>(lines) * kLineBytes);
  state.counters["cat_lines_per_s"] = lines / cat.count();
  state.counters["cat_ratio"] = cat.count() / readers.count();
}

BENCHMARK(BM_ReadersIntoStatus)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

#endif

}  // namespace

BENCHMARK_MAIN();
