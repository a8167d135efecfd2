/*
 * Checks how the driver program is located, run to its end and asked for the host name. The path
 * tests call the splitting functions directly, while the others use a fixture whose environment
 * variables decide what the fake programs print, how they exit and how long they sleep. run_task
 * drives each asynchronous run on the fixture's pool and hands back its finished result. The two
 * time limit tests then read a process id from the fake program's log to prove that the child is
 * gone.
 */
#include "src/computer/driver_runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "driver_fixture.hpp"

namespace qor::computer {
namespace {

using namespace std::chrono_literals;
using testing::run_task;
using Entries = std::vector<std::string>;

// Quotes are ordinary characters under this rule, so `"/a:b"` is cut at the colon into `"/a` and
// `b"`. Empty parts are kept: `/a::/b:` gives four entries, and an empty path gives one empty
// entry rather than none.
TEST(SearchPath, SplitsByThisPlatformsRule) {
  const struct {
    std::string path;
    Entries entries;
  } cases[] = {
      {"", {""}},
      {"/a:/b", {"/a", "/b"}},
      {"/a::/b:", {"/a", "", "/b", ""}},
      {"\"/a:b\"", {"\"/a", "b\""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_search_path(c.path), c.entries) << c.path;
}

// A semicolon inside double quotes does not split, and the quotes themselves are dropped wherever
// they stand, so `C:\p"q;r"s` is the single entry `C:\pq;rs`.
TEST(SearchPath, SplitsByTheWindowsRule) {
  const struct {
    std::string path;
    Entries entries;
  } cases[] = {
      {"", {""}},
      {"C:\\a;C:\\b", {"C:\\a", "C:\\b"}},
      {"C:\\a;;C:\\b;", {"C:\\a", "", "C:\\b", ""}},
      {"\"C:\\x;y\";C:\\z", {"C:\\x;y", "C:\\z"}},
      {"C:\\p\"q;r\"s", {"C:\\pq;rs"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_windows_search_path(c.path), c.entries) << c.path;
}

class Locator : public testing::DriverFixture {};

TEST_F(Locator, FindsTheDriverWhereTheRulesSay) {
  const auto local = work_.path() / "local";
  const auto installed = local / "Programs/Cua/cua-driver/bin/cua-driver.exe";
  work_.write("local/Programs/Cua/cua-driver/bin/cua-driver.exe", "");
  work_.write("second/cua-driver.exe", "");
  // A folder with the driver's name counts as a find, because the lookup does not ask for a
  // regular file.
  std::filesystem::create_directories(work_.path() / "dir/cua-driver.exe");
  std::filesystem::create_symlink(work_.path() / "nowhere", work_.path() / "dangling");
  std::filesystem::create_directories(work_.path() / "dangling-dir");
  // A link whose target does not exist is passed over, and the search goes on to the next PATH
  // entry.
  std::filesystem::create_symlink(work_.path() / "nowhere",
                                  work_.path() / "dangling-dir/cua-driver.exe");
  const auto in = [&](const char* folder) { return (work_.path() / folder).string(); };

  // The install folder under LOCALAPPDATA is enough without any PATH. Where it holds no driver,
  // PATH entries are tried in order: "first" has nothing, so "second" gives the answer.
  const struct {
    std::optional<std::string> localappdata;
    std::optional<std::string> path;
    std::optional<std::string> found;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {local.string(), std::nullopt, installed.string()},
      {in("empty"), in("first") + ":" + in("second"), in("second") + "/cua-driver.exe"},
      {std::nullopt, in("dir") + ":" + in("second"), in("dir") + "/cua-driver.exe"},
      {std::nullopt, in("dangling-dir") + ":" + in("second"), in("second") + "/cua-driver.exe"},
      {std::nullopt, in("first"), std::nullopt},
  };
  for (const auto& c : cases) {
    env_.set("LOCALAPPDATA", c.localappdata);
    env_.set("PATH", c.path);
    EXPECT_EQ(find_driver_executable(), c.found)
        << c.localappdata.value_or("-") << " " << c.path.value_or("-");
  }
}

TEST_F(Locator, AnEmptyPathEntryMeansTheCurrentFolder) {
  // The current folder belongs to the whole process, so it is put back before the check to keep
  // later tests unaffected.
  const auto before = std::filesystem::current_path();
  work_.write("cua-driver.exe", "");
  std::filesystem::current_path(work_.path());
  env_.set("PATH", "");
  const auto found = find_driver_executable();
  std::filesystem::current_path(before);
  EXPECT_EQ(found, "./cua-driver.exe");
}

class RunDriver : public testing::DriverFixture {
 protected:
  // Blocks until the run ends; the default limit is ample for a fake driver that does not sleep.
  fw::Result<std::string> run(std::vector<std::string> args,
                              std::chrono::milliseconds limit = 10s) {
    return run_task(pool_, run_driver(driver(), std::move(args), limit));
  }
};

// The exit code only chooses between success and failure; the text is built the same way for both,
// and may be empty. A byte that is not UTF-8 becomes U+FFFD, so `\xFF` turns into the three bytes
// EF BF BD.
TEST_F(RunDriver, AnswersStandardOutputThenStandardError) {
  const struct {
    const char* out;
    const char* err;
    const char* exit;
    fw::Result<std::string> answer;
  } cases[] = {
      {"A", "B", "0", "AB"},
      {"text\n", "", "1", fw::fail("text\n")},
      {"", "", "1", fw::fail("")},
      {"bad \xFF", "", "0", "bad \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    env_.set("FAKE_STOP_OUT", c.out);
    env_.set("FAKE_STOP_ERR", c.err);
    env_.set("FAKE_STOP_EXIT", c.exit);
    EXPECT_EQ(run({"stop"}), c.answer) << c.out << c.err << c.exit;
  }
}

TEST_F(RunDriver, KillsAChildThatOutlivesTheLimit) {
  env_.set("FAKE_STOP_SLEEP_MS", "60000");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run({"stop"}, 300ms), fw::Result<std::string>(fw::fail("timed out")));
  // The child would sleep for 60 s, so ending within 30 s shows that the run did not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  const auto records = log();
  ASSERT_EQ(records.size(), 1u);
  const pid_t pid = records[0]["pid"].get<pid_t>();
  // Signal 0 sends nothing and only asks whether the process exists. An exited child that nobody
  // has waited for still exists, so this holds only once it has been reaped too.
  EXPECT_TRUE(testing::eventually([&] { return ::kill(pid, 0) != 0; })) << "the child still runs";
}

TEST_F(RunDriver, AMissingProgramFailsWithTheSystemsText) {
  const auto answer = run_task(pool_, run_driver((work_.path() / "missing").string(), {}, 10s));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "No such file or directory");
}

// COMPUTERNAME is answered untouched, spaces included. The output of hostname is trimmed, and is
// used even though the program exits with 3.
TEST_F(RunDriver, HostNameComesFromTheEnvironmentOrHostname) {
  const auto name = [&](std::chrono::milliseconds limit = kHostNameLimit) {
    return run_task(pool_, host_name(limit));
  };
  env_.set("COMPUTERNAME", "  DESK-1 ");
  EXPECT_EQ(name(), "  DESK-1 ");
  env_.set("COMPUTERNAME", std::nullopt);
  env_.set("FAKE_HOSTNAME_OUT", " desk-2\r\n");
  env_.set("FAKE_HOSTNAME_EXIT", "3");
  EXPECT_EQ(name(), "desk-2");
  // This folder holds no hostname program, so nothing can be started and the name falls back to
  // empty.
  env_.set("PATH", work_.path().string());
  EXPECT_EQ(name(), "");
}

TEST_F(RunDriver, AHostnameThatHangsIsKilledAtTheLimit) {
  env_.set("COMPUTERNAME", std::nullopt);
  env_.set("FAKE_HOSTNAME_OUT", "late\n");
  env_.set("FAKE_HOSTNAME_SLEEP_MS", "60000");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_task(pool_, host_name(300ms)), "");
  // The lower bound shows that the limit was really waited out, the upper one that the 60 s sleep
  // was not.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  const auto records = log();
  ASSERT_EQ(records.size(), 1u);
  const pid_t pid = records[0]["pid"].get<pid_t>();
  EXPECT_TRUE(testing::eventually([&] { return ::kill(pid, 0) != 0; })) << "hostname still runs";
}

}  // namespace
}  // namespace qor::computer
