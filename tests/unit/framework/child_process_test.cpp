/*
 * Runs real child processes on a small task pool and checks what they inherit, what their pipes
 * carry, how they end and who reaps them. The fixture's helpers turn asynchronous reads and waits
 * into plain blocking calls, so a test spawns, takes the streams it needs, reads them and then
 * waits for the exit status. The free helpers look at /proc and signals from outside, which lets a
 * test check a process after its handle is gone. Most programs are sh scripts or a long sleep that
 * has to be killed.
 */
#include "framework/core/async/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/core/async/line_reader.hpp"
#include "framework/core/async/task_pool.hpp"
#include "support/all_lines.hpp"
#include "support/run_on_pool.hpp"

namespace qor::fw {
namespace {

using namespace std::chrono_literals;

using qor::testing::all_lines;
using qor::testing::run_on;

// The pid of the resulting child is that of the shell, so `$$` in a script names the child itself
// and `$!` names a grandchild.
ChildSpec shell(const std::string& script) {
  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  return spec;
}

// Polls every 5 ms on the steady clock, so changes to the wall clock do not move the deadline.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the deadline counts a condition that came true during the final sleep, and
  // gives even a zero limit one check.
  return done();
}

// The process state letter from /proc ('S', 'R', 'Z', ...), or nothing once it is gone.
std::optional<char> process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  // The program name stands in parentheses and may hold spaces or ')' itself, so the search starts
  // from the end. In "42 (sleep) S 1" the last ')' is at index 9 and the state letter at index 11.
  const auto paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return std::nullopt;
  return text[paren + 2];
}

// A killed process that nobody has reaped still has its /proc entry, with state 'Z'. That counts
// as not alive here; tests that also need the reaping ask process_state for nothing at all.
bool alive(pid_t pid) {
  const auto state = process_state(pid);
  return state && *state != 'Z';
}

// SIGKILL to the whole process group that `leader` leads.
bool kill_group(pid_t leader) {
  // A negative pid addresses the group. ESRCH means no member is left, which is the wanted end
  // state and so counts as success.
  return ::kill(-leader, SIGKILL) == 0 || errno == ESRCH;
}

std::string link_target(const std::string& path) {
  std::error_code error;
  // The error_code overload gives an empty path on failure, so a link that cannot be read becomes
  // "" and no exception is thrown.
  return std::filesystem::read_symlink(path, error).string();
}

class ChildProcessTest : public ::testing::Test {
 protected:
  // Returns null after a failed spawn. ASSERT macros need a void function, so this one only
  // records the failure and each caller has to assert the pointer before using it.
  std::unique_ptr<ChildProcess> spawn(const ChildSpec& spec) {
    auto child = ChildProcess::spawn(spec, pool_.executor());
    EXPECT_TRUE(child) << child.error();
    return child ? std::move(*child) : nullptr;
  }
  std::vector<std::string> lines_of(std::unique_ptr<asio::posix::stream_descriptor> stream) {
    return run_on(pool_, all_lines(LineReader(std::move(stream))));
  }
  ExitStatus wait(ChildProcess& child) { return run_on(pool_, child.async_wait()); }

  // As a fixture member the pool outlives the handles and streams that are local to a test body
  // and bound to its executor.
  TaskPool pool_{2};
};

TEST_F(ChildProcessTest, InheritsNoDescriptorButTheStandardStreams) {
  const int plain = ::open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_GE(plain, 0);
  ChildSpec spec;
  spec.program = FD_LISTER_PATH;
  // Three descriptors without close-on-exec are open at this moment, so one that leaked into the
  // child would add a line to the list.
  auto child = spawn(spec);
  ASSERT_TRUE(child);
  EXPECT_EQ(lines_of(child->take_stdout()), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(wait(*child).code, 0);
  ::close(plain);
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST_F(ChildProcessTest, LeadsAProcessGroupOfItsOwn) {
  ChildSpec spec;
  spec.program = "sleep";
  spec.args = {"30"};
  auto child = spawn(spec);
  ASSERT_TRUE(child);
  // The group id equals the child's own pid, which is what lets kill_group take child->pid() as
  // the leader.
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  EXPECT_NE(::getpgid(child->pid()), ::getpgrp());
  ASSERT_TRUE(child->kill());
  EXPECT_EQ(wait(*child).signal, SIGKILL);
}

TEST_F(ChildProcessTest, StandardStreamsArePipedNullOrInherited) {
  struct Case {
    StdioMode mode;
    std::string (*expected)(int fd, const std::string& pipe_target);
  };
  const Case cases[] = {
      {StdioMode::Null, [](int, const std::string&) { return std::string("/dev/null"); }},
      {StdioMode::Inherit,
       [](int fd, const std::string&) {
         // An inherited stream has no fixed target: it is whatever the test process itself has at
         // that number.
         return link_target("/proc/self/fd/" + std::to_string(fd));
       }},
      {StdioMode::Pipe, [](int, const std::string& pipe_target) { return pipe_target; }},
  };
  for (const auto& c : cases) {
    ChildSpec spec;
    spec.program = "sleep";
    spec.args = {"30"};
    spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = c.mode;
    auto child = spawn(spec);
    ASSERT_TRUE(child);
    // Braced initialisers run left to right, so ours[fd] is our end of the child's descriptor fd.
    // Only the Pipe mode yields non-null streams.
    const std::unique_ptr<asio::posix::stream_descriptor> ours[] = {
        child->take_stdin(), child->take_stdout(), child->take_stderr()};
    for (int fd = 0; fd < 3; ++fd) {
      EXPECT_EQ(ours[fd] != nullptr, c.mode == StdioMode::Pipe) << fd;
      // On Linux both ends of a pipe show the same "pipe:[inode]" link, so the target of our end
      // is also the one expected on the child's side.
      const std::string pipe_target =
          ours[fd] ? link_target("/proc/self/fd/" + std::to_string(ours[fd]->native_handle())) : "";
      const auto theirs =
          link_target("/proc/" + std::to_string(child->pid()) + "/fd/" + std::to_string(fd));
      EXPECT_EQ(theirs, c.expected(fd, pipe_target)) << "fd " << fd;
    }
    // The kill comes after the checks because /proc/<pid>/fd can be read only while the child
    // runs.
    ASSERT_TRUE(child->kill());
    wait(*child);
  }
}

TEST_F(ChildProcessTest, PipesCarryDataBothWays) {
  ChildSpec spec = shell("while read line; do echo \"got $line\"; echo \"err $line\" >&2; done");
  spec.stdin_mode = StdioMode::Pipe;
  auto child = spawn(spec);
  ASSERT_TRUE(child);
  {
    auto input = child->take_stdin();
    const std::string text = "one\ntwo\n";
    asio::write(*input, asio::buffer(text));
  }  // closing our end ends the loop
  // Reading stdout to its end before touching stderr cannot stall the script, as its two short
  // error lines fit in the pipe's buffer.
  EXPECT_EQ(lines_of(child->take_stdout()), (std::vector<std::string>{"got one", "got two"}));
  EXPECT_EQ(lines_of(child->take_stderr()), (std::vector<std::string>{"err one", "err two"}));
  EXPECT_EQ(wait(*child).code, 0);
}

TEST_F(ChildProcessTest, ExtraEnvironmentIsAddedOrReplaces) {
  ::setenv("QOR_CHILD_TEST_KEEP", "kept", 1);
  ::setenv("QOR_CHILD_TEST_REPLACE", "old", 1);
  // One variable is only inherited, one is both inherited and overridden, and one exists only in
  // extra_env, which gives "kept|new|1".
  ChildSpec spec =
      shell("echo \"$QOR_CHILD_TEST_KEEP|$QOR_CHILD_TEST_REPLACE|$QOR_CHILD_TEST_NEW\"");
  spec.extra_env = {{"QOR_CHILD_TEST_REPLACE", "new"}, {"QOR_CHILD_TEST_NEW", "1"}};
  auto child = spawn(spec);
  ASSERT_TRUE(child);
  EXPECT_EQ(lines_of(child->take_stdout()), (std::vector<std::string>{"kept|new|1"}));
  wait(*child);
  ::unsetenv("QOR_CHILD_TEST_KEEP");
  ::unsetenv("QOR_CHILD_TEST_REPLACE");
}

TEST_F(ChildProcessTest, ExitCodeOrSignal) {
  auto exits = spawn(shell("exit 7"));
  ASSERT_TRUE(exits);
  const auto code = wait(*exits);
  EXPECT_EQ(code.code, 7);
  EXPECT_EQ(code.signal, 0);

  // The shell signals itself, so it ends by SIGTERM and has no exit code. A normal exit has a code
  // and signal 0.
  auto signalled = spawn(shell("kill -TERM $$"));
  ASSERT_TRUE(signalled);
  const auto status = wait(*signalled);
  EXPECT_EQ(status.code, std::nullopt);
  EXPECT_EQ(status.signal, SIGTERM);
  EXPECT_TRUE(signalled->kill()) << "killing an ended process is no error";
}

TEST_F(ChildProcessTest, TryWaitPollsWithoutBlocking) {
  auto child = spawn(shell("sleep 0.3; exit 3"));
  ASSERT_TRUE(child);
  // The result has two layers: the outer one tells whether polling worked, the inner optional is
  // empty while the child still runs.
  const auto first = child->try_wait();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::nullopt);
  std::optional<ExitStatus> seen;
  ASSERT_TRUE(eventually([&] {
    auto polled = child->try_wait();
    if (polled && *polled) seen = **polled;
    return seen.has_value();
  }));
  EXPECT_EQ(seen->code, 3);
  // A process can be reaped only once, so the handle has to remember the status for later polls.
  const auto again = child->try_wait();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->code, 3);
}

TEST_F(ChildProcessTest, KillEndsTheProcessAloneAndKillGroupEverything) {
  auto child = spawn(shell("sleep 30 & echo $!; wait"));
  ASSERT_TRUE(child);
  // Only one line is read: the background sleep also holds stdout open, so reading to the end
  // would last as long as the sleep.
  LineReader reader(child->take_stdout());
  const auto first = run_on(pool_, reader.next_line());
  ASSERT_TRUE(first);
  const pid_t grandchild = std::stoi(*first);
  ASSERT_TRUE(alive(grandchild));

  ASSERT_TRUE(child->kill());
  EXPECT_EQ(wait(*child).signal, SIGKILL);
  EXPECT_TRUE(alive(grandchild)) << "kill reaches the process alone";

  // The shell is already reaped, but its group id stays valid as long as the grandchild is a
  // member.
  ASSERT_TRUE(kill_group(child->pid()));
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }));
}

TEST_F(ChildProcessTest, DroppingTheHandleKillsUnlessDetached) {
  ChildSpec spec;
  spec.program = "sleep";
  spec.args = {"30"};
  auto killed = spawn(spec);
  ASSERT_TRUE(killed);
  const pid_t killed_pid = killed->pid();
  killed.reset();
  // Asks for the missing /proc entry and not for !alive, since a zombie would satisfy the latter
  // without having been reaped.
  EXPECT_TRUE(eventually([&] { return !process_state(killed_pid); })) << "killed and reaped";

  auto detached = spawn(spec);
  ASSERT_TRUE(detached);
  const pid_t detached_pid = detached->pid();
  detached->detach();
  detached.reset();
  // Leaves time for a wrongly sent kill to take effect before the check.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(alive(detached_pid));
  ::kill(detached_pid, SIGKILL);
  EXPECT_TRUE(eventually([&] { return !process_state(detached_pid); })) << "reaped after its end";
}

TEST(ChildProcessLifetime, AHandleMayOutliveThePoolItWasSpawnedOn) {
  // Held by pointer so that the pool can be destroyed while the child's handle still exists.
  auto pool = std::make_unique<TaskPool>(1);
  ChildSpec spec;
  spec.program = "sleep";
  spec.args = {"30"};
  spec.stdout_mode = spec.stderr_mode = StdioMode::Null;  // pipes may not outlive the pool
  auto spawned = ChildProcess::spawn(spec, pool->executor());
  ASSERT_TRUE(spawned) << spawned.error();
  auto child = std::move(*spawned);
  pool.reset();
  const pid_t pid = child->pid();
  child.reset();
  EXPECT_TRUE(eventually([&] { return !process_state(pid); })) << "killed and reaped";
}

TEST_F(ChildProcessTest, SpawnFailuresAnswerTheSystemText) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("qor-child-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto not_executable = dir / "plain.txt";
  // The temporary stream closes at the end of the statement. The file gets no execute permission,
  // which leads to the "Permission denied" case.
  std::ofstream(not_executable) << "text";
  struct Case {
    std::string program;
    std::string error;
  };
  const Case cases[] = {
      {"qor-no-such-program-anywhere", "No such file or directory"},
      {"/nonexistent/qor-program", "No such file or directory"},
      {not_executable.string(), "Permission denied"},
      {"", "No such file or directory"},
  };
  for (const auto& c : cases) {
    ChildSpec spec;
    spec.program = c.program;
    const auto child = ChildProcess::spawn(spec, pool_.executor());
    // A program that cannot be started fails the spawn call itself; it does not show up later as
    // an exit code.
    ASSERT_FALSE(child) << c.program;
    EXPECT_EQ(child.error(), c.error) << c.program;
  }
  std::filesystem::remove_all(dir);
}

TEST(FindOnPath, SearchesEachFolderInOrder) {
  EXPECT_EQ(find_on_path("sh", "/nonexistent:/bin:/usr/bin"), "/bin/sh");
  // A name with a slash comes back unchanged, even with an empty search path.
  EXPECT_EQ(find_on_path("./local", ""), "./local");
  EXPECT_EQ(find_on_path("qor-no-such-program", "/bin:/usr/bin"), std::nullopt);
}

}  // namespace
}  // namespace qor::fw
