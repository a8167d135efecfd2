/*
 * Finds the driver's executable and runs programs for their output. The driver runs and the host
 * name query each fill in a spec and pass it to one shared routine, which pipes both outputs,
 * reads them side by side, waits for the exit and keeps the time limit. That routine does not
 * judge the exit code; only the driver runs treat a code other than 0 as a failure. No result is
 * kept between calls.
 */
#include "src/computer/driver_runner.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "framework/core/async/child_process.hpp"
#include "framework/core/async/task_pool.hpp"
#include "framework/core/text/white_space.hpp"
#include "src/computer/text_rules.hpp"

namespace qor::computer {
namespace {

namespace asio = boost::asio;
using Stream = asio::posix::stream_descriptor;

constexpr std::string_view kDriverFile = "cua-driver.exe";

// The result of one finished run. Both texts are raw bytes; the users of this type turn them into
// valid UTF-8.
struct Collected {
  std::string out;
  std::string err;
  fw::ExitStatus status;
};

// The overload with an error code does not throw on a failed lookup: it gives false, and the
// search goes on with the next place.
bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

asio::awaitable<fw::Result<std::string>> read_to_end(Stream& stream) {
  std::string text;
  std::string buffer(8192, '\0');
  for (;;) {
    // The error comes back as a value, so the end of the stream is an ordinary outcome here and
    // not an exception.
    auto [error, n] =
        co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    // Appended before the error is looked at, so bytes that arrive together with it are kept.
    text.append(buffer, 0, n);
    if (error == asio::error::eof) co_return text;
    if (error) co_return fw::fail(error.message());
  }
}

// Reads both outputs to their ends and then waits for the exit.
asio::awaitable<fw::Result<Collected>> collect(fw::ChildProcess& child, Stream& out, Stream& err) {
  using namespace asio::experimental::awaitable_operators;
  // Both pipes must be drained at the same time: a child that fills a pipe nobody reads would
  // block, and the other pipe would then never reach its end.
  auto [out_text, err_text] = co_await (read_to_end(out) && read_to_end(err));
  if (!out_text) co_return fw::fail(out_text.error());
  if (!err_text) co_return fw::fail(err_text.error());
  const fw::ExitStatus status = co_await child.async_wait();
  co_return Collected{std::move(*out_text), std::move(*err_text), status};
}

// Starts the child and collects both outputs and its exit; past `limit` it is killed and the
// answer is "timed out".
asio::awaitable<fw::Result<Collected>> run_collecting(fw::ChildSpec spec,
                                                      std::chrono::milliseconds limit) {
  // Both output modes are set here whatever the caller chose, because the reads below need the
  // pipes; callers choose only the standard input.
  spec.stdout_mode = fw::StdioMode::Pipe;
  spec.stderr_mode = fw::StdioMode::Pipe;
  spec.kill_on_drop = true;
  auto started = fw::ChildProcess::spawn(spec, co_await asio::this_coro::executor);
  if (!started) co_return fw::fail(started.error());
  const std::unique_ptr<fw::ChildProcess> child = std::move(*started);
  const auto out = child->take_stdout();
  const auto err = child->take_stderr();
  // The collecting task only borrows the child and the two streams, so these locals must outlive
  // the await.
  auto collected = co_await fw::with_time_limit(collect(*child, *out, *err), limit);
  if (!collected) {
    (void)child->kill();
    co_return fw::fail("timed out");
  }
  co_return std::move(*collected);
}

}  // namespace

// "a::b" gives "a", "" and "b", and an empty path gives one empty entry.
std::vector<std::string> split_search_path(std::string_view path) {
  std::vector<std::string> entries;
  for (;;) {
    const auto colon = path.find(':');
    entries.emplace_back(path.substr(0, colon));
    // With no colon left, the substr above has already taken the whole rest as the last entry.
    if (colon == std::string_view::npos) return entries;
    path.remove_prefix(colon + 1);
  }
}

std::vector<std::string> split_windows_search_path(std::string_view path) {
  // Starting with one empty entry keeps back() valid from the first character on.
  std::vector<std::string> entries(1);
  bool quoted = false;
  for (const char c : path) {
    if (c == '"') {
      // Quotes only switch the meaning of ";" and are dropped: "a;b";c gives a;b and c. After an
      // unclosed quote, the rest of the path stays in one entry.
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.emplace_back();
    } else {
      entries.back() += c;
    }
  }
  return entries;
}

std::optional<std::string> find_driver_executable() {
  if (const char* local = std::getenv("LOCALAPPDATA")) {
    const auto candidate =
        std::filesystem::path(local) / "Programs" / "Cua" / "cua-driver" / "bin" / kDriverFile;
    if (path_exists(candidate)) return candidate.string();
  }
  if (const char* path = std::getenv("PATH")) {
    for (const auto& entry : split_search_path(path)) {
      // An empty entry means the current folder; "./" keeps the spawn from searching PATH again.
      const auto candidate =
          (entry.empty() ? std::filesystem::path(".") : std::filesystem::path(entry)) / kDriverFile;
      if (path_exists(candidate)) return candidate.string();
    }
  }
  return std::nullopt;
}

asio::awaitable<fw::Result<std::string>> run_driver(std::string program,
                                                    std::vector<std::string> args,
                                                    std::chrono::milliseconds limit) {
  fw::ChildSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.stdin_mode = fw::StdioMode::Inherit;
  auto collected = co_await run_collecting(std::move(spec), limit);
  if (!collected) co_return fw::fail(collected.error());
  const Collected& result = *collected;
  // Each output is converted on its own, so a sequence cut off at the end of the first cannot join
  // with the first bytes of the second.
  std::string text = utf8_lossy(result.out) + utf8_lossy(result.err);
  if (result.status.code != 0) co_return fw::fail(std::move(text));
  co_return text;
}

asio::awaitable<std::string> host_name(std::chrono::milliseconds limit) {
  // Only an unset variable leads to the program below; one that is set but empty is the answer as
  // it stands.
  if (const char* name = std::getenv("COMPUTERNAME")) co_return utf8_lossy(name);
  fw::ChildSpec spec;
  spec.program = "hostname";
  // With no input attached, the program cannot wait for, or take, input meant for this process.
  spec.stdin_mode = fw::StdioMode::Null;
  auto collected = co_await run_collecting(std::move(spec), limit);
  if (!collected) co_return "";
  co_return std::string(fw::trim_white_space(utf8_lossy(collected->out)));
}

}  // namespace qor::computer
