#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/base/result.hpp"
#include "framework/core/files/unique_fd.hpp"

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

  Result<void> kill();  // SIGKILL to the process alone
  // Lets the process run on after this handle goes away.
  void detach() { kill_on_drop_ = false; }

 private:
  ChildProcess(pid_t pid, UniqueFd pidfd, const asio::any_io_executor& executor);

  pid_t pid_;
  UniqueFd pidfd_;
  asio::any_io_executor executor_;
  bool kill_on_drop_ = true;
  std::optional<ExitStatus> status_;
  std::unique_ptr<asio::posix::stream_descriptor> stdin_, stdout_, stderr_;
};

// Searches PATH (":"-separated) for an executable file; a name with a "/" is taken as it is.
std::optional<std::string> find_on_path(const std::string& program, const std::string& path_var);

}  // namespace qor::fw
