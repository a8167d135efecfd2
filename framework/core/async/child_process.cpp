/*
 * Starts a child with posix_spawn and follows it through a pidfd until it is reaped. Spawning
 * resolves the program, plans the three standard streams, builds arguments and environment, and
 * then wraps the parent's pipe ends as asio streams. Polling, awaiting and the destructor all
 * depend on the stored exit status: once it is set, the process has been reaped and must not be
 * waited for or signalled again.
 */
#include "framework/core/async/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace qor::fw {
namespace {

std::string system_error_text(int error) {
  return std::strerror(error);
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Sets up one standard stream of the child. A piped one gets a new pipe in `pipe`: the child's end
// goes onto `child_fd`, and the other end is ours once the child has started.
Result<void> plan_stdio(FileActions& actions, StdioMode mode, int child_fd, Pipe& pipe) {
  // No action is needed: the child keeps our stream, as only descriptors from 3 up are closed.
  if (mode == StdioMode::Inherit) return {};
  if (mode == StdioMode::Null) {
    const int flags = child_fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    if (posix_spawn_file_actions_addopen(actions.get(), child_fd, "/dev/null", flags, 0) != 0) {
      return fail(system_error_text(errno));
    }
    return {};
  }
  int ends[2];
  // Close-on-exec keeps both ends out of other programs started meanwhile; the copy that dup2
  // makes in the child does not carry the flag.
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  pipe.read_end.reset(ends[0]);
  pipe.write_end.reset(ends[1]);
  const int child_end = child_fd == STDIN_FILENO ? pipe.read_end.get() : pipe.write_end.get();
  if (posix_spawn_file_actions_adddup2(actions.get(), child_end, child_fd) != 0) {
    return fail(system_error_text(errno));
  }
  return {};
}

// Builds the child's "NAME=value" list. Extras are applied after our own variables and so win:
// with A=1 in ours and A=2 in the extras, the child gets only A=2.
std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // Splits at the first "=", so a value may itself contain more of them; entries without one are
    // skipped.
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    merged.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  for (const auto& [name, value] : extra) merged[name] = value;
  std::vector<std::string> out;
  out.reserve(merged.size());
  for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
  return out;
}

// A PATH among the extras decides where the program is searched for, ahead of our own; the fixed
// list serves only when neither has one.
std::string path_variable(const std::vector<std::pair<std::string, std::string>>& extra) {
  for (const auto& [name, value] : extra) {
    if (name == "PATH") return value;
  }
  const char* path = std::getenv("PATH");
  return path ? path : "/usr/local/bin:/usr/bin:/bin";
}

// An exit with code 3 gives {3, 0}; an end by SIGKILL gives {none, 9}. The waits ask only for
// ended processes, so whatever is not a normal exit was ended by a signal.
ExitStatus decode_status(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus{info.si_status, 0};
  return ExitStatus{std::nullopt, info.si_status};
}

std::unique_ptr<asio::posix::stream_descriptor> adopt(const asio::any_io_executor& executor,
                                                      UniqueFd& fd) {
  if (!fd.valid()) return nullptr;
  auto stream = std::make_unique<asio::posix::stream_descriptor>(executor, fd.get());
  // Given up only after the stream has taken the descriptor, so if construction throws, it still
  // has an owner.
  fd.release();
  return stream;
}

}  // namespace

std::optional<std::string> find_on_path(const std::string& program, const std::string& path_var) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return program;
  std::size_t start = 0;
  // The bound is inclusive so that an empty last entry counts: "/a:" tries "/a" and then, with
  // start at 3, the current directory.
  while (start <= path_var.size()) {
    auto end = path_var.find(':', start);
    if (end == std::string::npos) end = path_var.size();
    std::string dir = path_var.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    struct stat info {};
    // Directories commonly pass the X_OK test too, hence the check for a regular file.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const ChildSpec& spec,
                                                          const asio::any_io_executor& executor) {
  const auto program = find_on_path(spec.program, path_variable(spec.extra_env));
  if (!program) return fail(system_error_text(ENOENT));
  // A write to a child that has gone must fail with EPIPE, not end this process.
  if (spec.stdin_mode == StdioMode::Pipe) {
    static std::once_flag ignore_broken_pipes;
    std::call_once(ignore_broken_pipes, [] { ::signal(SIGPIPE, SIG_IGN); });
  }

  FileActions actions;
  // The child's ends stay open here until this function returns. They must not live longer: while
  // we held a write end of its stdout, a reader would never see end of file.
  Pipe in, out, err;
  if (auto r = plan_stdio(actions, spec.stdin_mode, STDIN_FILENO, in); !r) return fail(r.error());
  if (auto r = plan_stdio(actions, spec.stdout_mode, STDOUT_FILENO, out); !r)
    return fail(r.error());
  if (auto r = plan_stdio(actions, spec.stderr_mode, STDERR_FILENO, err); !r)
    return fail(r.error());
  // Nothing of ours but the three standard streams reaches the child.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

  SpawnAttributes attributes;
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t all_signals;
  sigfillset(&all_signals);
  // Signal masks and ignored signals survive exec. Clearing the mask and restoring the defaults
  // keeps the child from inheriting the ignored SIGPIPE set above, or signals blocked on the
  // calling thread.
  posix_spawnattr_setsigmask(attributes.get(), &no_signals);
  posix_spawnattr_setsigdefault(attributes.get(), &all_signals);
  // Group 0 means a new group whose id is the child's own pid.
  posix_spawnattr_setpgroup(attributes.get(), 0);
  posix_spawnattr_setflags(attributes.get(),
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text;
  // The child sees the name as the caller gave it, not the path that was found.
  argv_text.push_back(spec.program);
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argv_text is complete, as a later insertion could move the
  // strings. Both text vectors must outlive the posix_spawn call.
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  auto env_text = merged_environment(spec.extra_env);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int error = posix_spawn(&pid, program->c_str(), actions.get(), attributes.get(),
                                argv.data(), envp.data());
  // posix_spawn returns its error instead of setting errno.
  if (error != 0) return fail(system_error_text(error));

  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.valid()) {
    // Saved first, because the kill and the wait below can overwrite errno.
    const int open_error = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail(system_error_text(open_error));
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess(pid, std::move(pidfd), executor));
  child->kill_on_drop_ = spec.kill_on_drop;
  child->stdin_ = adopt(executor, in.write_end);
  child->stdout_ = adopt(executor, out.read_end);
  child->stderr_ = adopt(executor, err.read_end);
  return child;
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd pidfd, const asio::any_io_executor& executor)
    : pid_(pid), pidfd_(std::move(pidfd)), executor_(executor) {}

ChildProcess::~ChildProcess() {
  // Already reaped, so there is nothing left to signal or wait for.
  if (status_) return;
  if (kill_on_drop_) ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
  // Reap it when it ends, so it never lingers as a zombie. A thread of its own, not the executor:
  // the handle may outlive the pool it was spawned on. Without a thread the descriptor still
  // closes with the lambda.
  try {
    std::thread([pidfd = std::move(pidfd_)] {
      siginfo_t info{};
      while (::waitid(P_PIDFD, pidfd.get(), &info, WEXITED) != 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

std::unique_ptr<asio::posix::stream_descriptor> ChildProcess::take_stdin() {
  return std::move(stdin_);
}
std::unique_ptr<asio::posix::stream_descriptor> ChildProcess::take_stdout() {
  return std::move(stdout_);
}
std::unique_ptr<asio::posix::stream_descriptor> ChildProcess::take_stderr() {
  return std::move(stderr_);
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  // The wait below reaps the child, so a second one would fail; later calls answer from the stored
  // status.
  if (status_) return status_;
  siginfo_t info{};
  if (::waitid(P_PIDFD, pidfd_.get(), &info, WEXITED | WNOHANG) != 0) {
    return fail(system_error_text(errno));
  }
  // With WNOHANG, a child still running is also reported as success, and the pid left at zero
  // tells the two apart.
  if (info.si_pid == 0) return std::optional<ExitStatus>{};
  status_ = decode_status(info);
  return status_;
}

// Polls first, so a child that has already ended is answered without suspending. Otherwise it
// sleeps until the pidfd becomes readable, which happens when the process ends, and polls again. A
// failed poll is thrown as a runtime_error.
asio::awaitable<ExitStatus> ChildProcess::async_wait() {
  while (true) {
    auto polled = try_wait();
    if (!polled) throw std::runtime_error(polled.error());
    if (*polled) co_return **polled;
    // The stream closes its descriptor when destroyed, so it gets a duplicate and pidfd_ stays
    // open for later calls.
    asio::posix::stream_descriptor waiter(executor_, ::dup(pidfd_.get()));
    co_await waiter.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
  }
}

Result<void> ChildProcess::kill() {
  // Killing a child whose exit was already seen counts as success.
  if (status_) return {};
  if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) != 0) {
    return fail(system_error_text(errno));
  }
  return {};
}

}  // namespace qor::fw
