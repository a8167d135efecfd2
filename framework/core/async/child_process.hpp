#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/streambuf.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/base/result.hpp"

namespace qor::fw {

namespace asio = boost::asio;

enum class StdioMode { Pipe, Null, Inherit };

struct ChildSpec {
  std::string program;  // a path, or a name searched on PATH
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> extra_env;  // added to (or replacing in) ours
  StdioMode stdin_mode = StdioMode::Null;
  StdioMode stdout_mode = StdioMode::Pipe;
  StdioMode stderr_mode = StdioMode::Pipe;
  bool kill_on_drop = true;  // false: dropping the handle leaves the process running
};

struct ExitStatus {
  std::optional<int> code;  // none when a signal ended the process
  int signal = 0;
};

// A child process started with posix_spawn: it inherits no descriptor but its three standard
// streams and leads a process group of its own. Its exit is observed through a pidfd, so nobody
// else's wait can steal it. The handle may outlive the executor's context, but its piped streams
// (taken or not) may not.
class ChildProcess {
 public:
  // The error is the system's text (as strerror gives it) when the program cannot be started.
  static Result<std::unique_ptr<ChildProcess>> spawn(const ChildSpec& spec,
                                                     const asio::any_io_executor& executor);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The piped streams; each can be taken once (empty when not piped or already taken).
  std::unique_ptr<asio::posix::stream_descriptor> take_stdin();
  std::unique_ptr<asio::posix::stream_descriptor> take_stdout();
  std::unique_ptr<asio::posix::stream_descriptor> take_stderr();

  // Polls for the exit without blocking; once seen, the status stays.
  Result<std::optional<ExitStatus>> try_wait();
  asio::awaitable<ExitStatus> async_wait();

  Result<void> kill();        // SIGKILL to the process alone
  Result<void> kill_group();  // SIGKILL to its whole process group
  // Lets the process run on after this handle goes away.
  void detach() { kill_on_drop_ = false; }

 private:
  ChildProcess(pid_t pid, int pidfd, const asio::any_io_executor& executor);

  pid_t pid_;
  int pidfd_;
  asio::any_io_executor executor_;
  bool kill_on_drop_ = true;
  std::optional<ExitStatus> status_;
  std::unique_ptr<asio::posix::stream_descriptor> stdin_, stdout_, stderr_;
};

// Reads a stream as lines: "\n" ends a line and is dropped with one "\r" just before it; a lone
// "\r" stays in the line. A last line without a newline is still delivered. Lines longer than
// max_line are cut into pieces of at most that size, never inside a UTF-8 sequence.
class LineReader {
 public:
  explicit LineReader(std::unique_ptr<asio::posix::stream_descriptor> stream,
                      std::size_t max_line = 1 << 20);
  // The next line, or nothing at the end of the stream or on a read error.
  asio::awaitable<std::optional<std::string>> next_line();
  // Every line buffered so far (at least one) into `lines`, as views into the reader's buffer that
  // stay valid until the next call; false, with no lines, at the end of the stream or on a read
  // error. For readers that take many short lines at once.
  asio::awaitable<bool> next_lines(std::vector<std::string_view>& lines);

 private:
  // The next complete line in the buffer, or nothing when more bytes are needed.
  std::optional<std::string_view> take_line();
  asio::awaitable<void> read_more();

  std::unique_ptr<asio::posix::stream_descriptor> stream_;
  std::unique_ptr<char[]> buffer_;  // read into directly
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;   // bytes held
  std::size_t start_ = 0;  // first unread byte
  std::size_t scan_ = 0;   // bytes before this one hold no newline
  std::size_t max_line_;
  bool eof_ = false;
};

// Searches PATH (":"-separated) for an executable file; a name with a "/" is taken as it is.
std::optional<std::string> find_on_path(const std::string& program, const std::string& path_var);

}  // namespace qor::fw
