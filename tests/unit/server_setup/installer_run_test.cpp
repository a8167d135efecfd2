/*
 * Checks the installer run from the command it builds to the status it reports. The command tests
 * look at the text and process settings without starting anything. The run tests put a fake
 * installer on PATH, choose its behaviour through environment variables, start it on a task pool
 * and poll copies of the shared status until the run is done. Variables have to be set before the
 * start, since the installer inherits them. Output can still arrive after the run counts as done,
 * so some tests wait for a line and not just for the end.
 */
#include "src/server_setup/installer_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "build_settings.hpp"
#include "framework/core/async/task_pool.hpp"
#include "support/test_env.hpp"

namespace qor::server_setup {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::ScopedEnv;
using testing::TempDir;

// 64 hex digits in lower case; the command is expected to hold them in upper case.
constexpr const char* kValidDigest =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

bool contains_line(const SetupStatus& status, const std::string& line) {
  return std::find(status.lines.begin(), status.lines.end(), line) != status.lines.end();
}

// A run against the stand-in installer, put first on PATH under the name "powershell".
class InstallerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_symlink(FAKE_INSTALLER_PATH, bin_.path() / "powershell");
    // PATH holds this one folder, so a real PowerShell on the machine cannot be found instead.
    env_.set("PATH", bin_.path().string());
    // Cleared so that values from the surrounding environment cannot change what the fake
    // installer does.
    for (const char* name : {"FAKE_INSTALLER_MODE", "FAKE_INSTALLER_EXIT", "FAKE_INSTALLER_RECORD",
                             "FAKE_INSTALLER_LINES", "FAKE_INSTALLER_STREAMS",
                             "FAKE_INSTALLER_LATE_MS", "FAKE_INSTALLER_DONE_FILE"}) {
      env_.set(name, std::nullopt);
    }
  }
  // Some tests end with the installer still sleeping, so the run is cancelled here; without a run
  // this changes nothing.
  void TearDown() override { setup_cancel(*state_); }

  // The exit code is set along with the mode, so a code from an earlier call in the same test does
  // not linger.
  void mode(const std::string& name, int exit_code = 0) {
    env_.set("FAKE_INSTALLER_MODE", name);
    env_.set("FAKE_INSTALLER_EXIT", std::to_string(exit_code));
  }
  fw::Result<void> start() { return setup_start(state_, pool_.executor()); }
  SetupStatus status() { return copy_status(*state_); }
  // The run's end as the status shows it, after at most `limit`.
  SetupStatus ended(std::chrono::milliseconds limit = 30s) {
    // A timeout is recorded as a failure but does not stop the test, which then goes on with the
    // unfinished status.
    EXPECT_TRUE(eventually([&] { return status().done; }, limit)) << "the run did not end";
    return status();
  }

  // Members are destroyed in reverse order, so the pool goes before the environment and the
  // folders.
  TempDir bin_;
  TempDir work_;
  ScopedEnv env_;
  fw::TaskPool pool_{2};
  std::shared_ptr<SetupState> state_ = std::make_shared<SetupState>();
};

TEST(InstallerCommand, DescribesAHiddenPowerShellWithPipedOutput) {
  const auto spec = installer_command();
  EXPECT_EQ(spec.program, "powershell");
  // An assertion that stops the test, because the lines below index the arguments up to 4.
  ASSERT_EQ(spec.args.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(spec.args.begin(), spec.args.begin() + 4),
            (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));
  EXPECT_EQ(spec.args[4],
            installer_command_text(settings::kServiceOrigin, settings::kServiceInstallSha256));
  EXPECT_EQ(spec.extra_env, (std::vector<std::pair<std::string, std::string>>{{"QOR_AUTO", "1"},
                                                                              {"NO_COLOR", "1"}}));
  EXPECT_EQ(spec.stdin_mode, fw::StdioMode::Null);
  EXPECT_EQ(spec.stdout_mode, fw::StdioMode::Pipe);
  EXPECT_EQ(spec.stderr_mode, fw::StdioMode::Pipe);
  EXPECT_FALSE(spec.kill_on_drop);
}

TEST(InstallerCommand, VerifiesTheDownloadedScriptBeforeRunningIt) {
  const auto text = installer_command_text("https://qor.localhost:8443", kValidDigest);
  EXPECT_TRUE(text.starts_with("[Console]::OutputEncoding = [System.Text.Encoding]::UTF8;"));
  const auto download = text.find("DownloadData('https://qor.localhost:8443/install.ps1')");
  // PowerShell's -cne compares with regard to case, so the digest in the text must have the same
  // case as the computed one.
  const auto check = text.find(
      "if ($qorDigest -cne '0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF') {");
  const auto refuse = text.find("exit 1 }", check);
  const auto run = text.find("Invoke-Expression");
  ASSERT_NE(download, std::string::npos);
  ASSERT_NE(check, std::string::npos);
  ASSERT_NE(run, std::string::npos);
  EXPECT_LT(download, check);
  // A missing refusal fails here too: npos is the largest value and cannot be less than run.
  EXPECT_LT(refuse, run);
  // A second execution elsewhere in the text could bypass the order checked above.
  EXPECT_EQ(text.find("Invoke-Expression", run + 1), std::string::npos);
  // The text travels as a single -Command argument, and a double quote in it would need escaping
  // on a Windows command line.
  EXPECT_EQ(text.find('"'), std::string::npos);
}

TEST(InstallerCommand, RefusesWithoutAUsableDigestOrOrigin) {
  // The digests are empty, 63 digits long, or 64 characters with one that is no hex digit. The
  // origins hold a quote that would end the PowerShell string, lack https, or carry a path.
  const std::pair<std::string, std::string> cases[] = {
      {"https://qorapp.example", ""},
      {"https://qorapp.example", std::string(kValidDigest).substr(1)},
      {"https://qorapp.example", std::string(kValidDigest).substr(1) + "g"},
      {"https://qorapp.example", std::string(kValidDigest).substr(1) + "'"},
      {"https://qorapp.example'); calc; ('", kValidDigest},
      {"http://qorapp.example", kValidDigest},
      {"https://qorapp.example/path", kValidDigest},
  };
  for (const auto& [origin, digest] : cases) {
    const auto text = installer_command_text(origin, digest);
    EXPECT_TRUE(text.starts_with("[Console]::OutputEncoding = [System.Text.Encoding]::UTF8;"));
    // A refused input still gives a command, one that exits with 1, so the refusal shows up as a
    // failed run.
    EXPECT_TRUE(text.ends_with("'); exit 1")) << text;
    EXPECT_EQ(text.find("Download"), std::string::npos) << origin << " " << digest;
    EXPECT_EQ(text.find("Invoke-Expression"), std::string::npos) << origin << " " << digest;
  }
}

TEST_F(InstallerRun, PassesTheCommandLineAndTheTwoVariables) {
  mode("exit");
  const auto record = work_.path() / "record.json";
  env_.set("FAKE_INSTALLER_RECORD", record.string());
  env_.set("QOR_TEST_MARK", "inherited");
  ASSERT_TRUE(start());
  // The record is complete only once the installer has exited, so it is read after the end.
  ended();
  std::ifstream file(record);
  std::stringstream text;
  text << file.rdbuf();
  const auto json = fw::JsonValue::parse(text.str());
  fw::JsonValue args = fw::JsonValue::array();
  for (const auto& arg : installer_command().args) args.push_back(arg);
  EXPECT_EQ(json["args"], args);
  EXPECT_EQ(json["env"]["QOR_AUTO"], "1");
  EXPECT_EQ(json["env"]["NO_COLOR"], "1");
  EXPECT_EQ(json["env"]["QOR_TEST_MARK"], "inherited");
}

TEST_F(InstallerRun, TypicalOutputIsCleanedAndThePairingCodeFound) {
  mode("lines");
  ASSERT_TRUE(start());
  const auto status = ended();
  EXPECT_FALSE(status.running);
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.exit_code, 0);
  // The code is taken from the link and put in upper case. The first one found stays: the later
  // zzzz-9999 does not replace it.
  EXPECT_EQ(status.code, "ABCD-1234");
  // Standard output in its order, with the standard error line somewhere among it.
  std::vector<std::string> from_stdout;
  for (const auto& line : status.lines) {
    if (line != "warning: slow network") from_stdout.push_back(line);
  }
  EXPECT_EQ(from_stdout,
            (std::vector<std::string>{"100%", "Installed qor", "Pairing...",
                                      "Open https://qorapp.example/link?code=abcd-1234 to pair",
                                      "Again: link?code=zzzz-9999", "last line without newline"}));
  EXPECT_TRUE(contains_line(status, "warning: slow network"));
  EXPECT_EQ(status.lines.size(), 7u);
}

TEST_F(InstallerRun, ExitCodeDecidesOk) {
  struct Case {
    long long exit;
    std::int32_t shown;  // Linux keeps the low 8 bits of an exit status
    bool ok;
  };
  // 2^31 is a multiple of 256, so the low 8 bits of 2^31 + 5 are 5.
  const Case cases[] = {{0, 0, true}, {1, 1, false}, {(1LL << 31) + 5, 5, false}};
  for (const auto& c : cases) {
    env_.set("FAKE_INSTALLER_MODE", "exit");
    env_.set("FAKE_INSTALLER_EXIT", std::to_string(c.exit));
    ASSERT_TRUE(start());
    const auto status = ended();
    EXPECT_EQ(status.exit_code, c.shown) << c.exit;
    EXPECT_EQ(status.ok, c.ok) << c.exit;
    EXPECT_TRUE(status.done);
    EXPECT_FALSE(status.running);
  }
}

TEST_F(InstallerRun, AnInstallerEndedByASignalHasNoExitCode) {
  mode("signal");
  ASSERT_TRUE(start());
  const auto status = ended();
  // A process killed by a signal has no exit status, and the run must not pass for a success with
  // code 0.
  EXPECT_EQ(status.exit_code, std::nullopt);
  EXPECT_FALSE(status.ok);
}

TEST_F(InstallerRun, EndShowsNoSoonerThanOnePollAndTheSettle) {
  mode("exit");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(start());
  EXPECT_TRUE(status().running);
  ended();
  // The fake installer exits at once, so the time measured here is the run's own delay before it
  // shows the end.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 800ms);
}

TEST_F(InstallerRun, StartFailureEndsTheRunWithOneLine) {
  env_.set("PATH", work_.path().string());  // no "powershell" there
  const auto started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No such file or directory");
  const auto status = this->status();
  EXPECT_FALSE(status.running);
  // A failed start also ends the run, so whoever polls the status sees it finish and can read the
  // reason in its lines.
  EXPECT_TRUE(status.done);
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.exit_code, std::nullopt);
  EXPECT_EQ(status.lines,
            std::deque<std::string>{"could not start the installer: No such file or directory"});
}

TEST_F(InstallerRun, StartWhileRunningChangesNothing) {
  mode("sleep");
  ASSERT_TRUE(start());
  // Waits for the installer's line first; otherwise it could arrive between the two copies and
  // make them differ.
  ASSERT_TRUE(eventually([&] { return contains_line(status(), "installer waiting"); }));
  const auto before = status();
  // Starting again reports success although no second installer is started.
  EXPECT_TRUE(start());
  const auto after = status();
  EXPECT_TRUE(after.running);
  EXPECT_EQ(after.lines, before.lines);
  EXPECT_EQ(after.code, before.code);
}

TEST_F(InstallerRun, CancelEndsTheRunWithoutAnExitCode) {
  mode("sleep");
  ASSERT_TRUE(start());
  ASSERT_TRUE(eventually([&] { return contains_line(status(), "installer waiting"); }));
  // Kept for asking later with signal 0 whether the process exists. A zombie still counts as
  // existing, so this also shows that it was reaped.
  pid_t pid;
  {
    // The child is shared with the run's own work, so it is read under its lock, and before the
    // cancel.
    std::lock_guard lock(state_->child_lock);
    pid = state_->child->pid();
  }
  const auto cancelled = std::chrono::steady_clock::now();
  setup_cancel(*state_);
  // Cancelling does not wait for the end: the run still counts as running until the process is
  // gone.
  EXPECT_TRUE(status().running);
  EXPECT_TRUE(start());  // still running: starts nothing
  const auto status = ended();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 2s);
  EXPECT_EQ(status.exit_code, std::nullopt);
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.lines, std::deque<std::string>{"installer waiting"});
  // The process itself is gone (and reaped).
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
}

TEST_F(InstallerRun, CancelWithoutARunChangesNothing) {
  setup_cancel(*state_);
  const auto status = this->status();
  EXPECT_FALSE(status.running);
  EXPECT_FALSE(status.done);
  EXPECT_TRUE(status.lines.empty());
}

TEST_F(InstallerRun, ANewRunStartsFromAnEmptyStatus) {
  mode("lines");
  ASSERT_TRUE(start());
  ASSERT_EQ(ended().code, "ABCD-1234");
  mode("exit", 1);
  ASSERT_TRUE(start());
  // Read right after the start: the first run's code and lines must be gone before the second one
  // ends.
  const auto fresh = status();
  EXPECT_TRUE(fresh.running);
  EXPECT_FALSE(fresh.done);
  EXPECT_TRUE(fresh.lines.empty());
  EXPECT_EQ(fresh.code, std::nullopt);
  EXPECT_EQ(fresh.exit_code, std::nullopt);
  const auto second = ended();
  EXPECT_TRUE(second.lines.empty());
  EXPECT_EQ(second.exit_code, 1);
}

TEST_F(InstallerRun, AFloodKeepsTheNewest160Lines) {
  mode("flood");
  env_.set("FAKE_INSTALLER_LINES", "100000");
  ASSERT_TRUE(start());
  // The end can show before the last output has been read, so both are awaited; back() needs a
  // line to be there.
  ASSERT_TRUE(eventually([&] {
    const auto s = status();
    return s.done && !s.lines.empty() && s.lines.back().starts_with("line 0099999 ");
  }));
  const auto status = this->status();
  ASSERT_EQ(status.lines.size(), 160u);
  // Lines count from 0 to 99999, so the newest 160 begin at 100000 - 160 = 99840.
  EXPECT_TRUE(status.lines.front().starts_with("line 0099840 "));
  EXPECT_EQ(status.lines.back().size(), 79u);
  EXPECT_TRUE(status.ok);
}

TEST_F(InstallerRun, TextThatIsNotUtf8EndsOnlyItsOwnPipe) {
  mode("bad_utf8");
  ASSERT_TRUE(start());
  // Waits for the last line of standard error, which goes on after standard output has stopped at
  // the invalid text.
  ASSERT_TRUE(eventually([&] { return contains_line(status(), "err two"); }));
  const auto status = ended();
  EXPECT_TRUE(contains_line(status, "out before"));
  EXPECT_TRUE(contains_line(status, "err one"));
  EXPECT_FALSE(contains_line(status, "out after"));
  EXPECT_EQ(status.lines.size(), 3u);
}

TEST_F(InstallerRun, LinesAfterTheEndStillCount) {
  mode("grandchild");
  const auto done_file = work_.path() / "grandchild.done";
  env_.set("FAKE_INSTALLER_DONE_FILE", done_file.string());
  env_.set("FAKE_INSTALLER_LATE_MS", "1500");
  ASSERT_TRUE(start());
  const auto end = ended();
  EXPECT_EQ(end.exit_code, 0);
  // The line comes 1500 ms later from a process that outlives the installer and holds its pipe;
  // its code still enters the finished status.
  EXPECT_TRUE(eventually([&] { return contains_line(status(), "late link?code=late-0001"); }));
  EXPECT_EQ(status().code, "LATE-0001");
  EXPECT_TRUE(status().done);
  // Stays until the late process has written its file, which lies in this test's folder.
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(done_file); }));
}

TEST_F(InstallerRun, LeftoversOfAnEarlierRunDoNotReachANewOne) {
  mode("grandchild");
  const auto done_file = work_.path() / "grandchild.done";
  env_.set("FAKE_INSTALLER_DONE_FILE", done_file.string());
  env_.set("FAKE_INSTALLER_LATE_MS", "3000");
  ASSERT_TRUE(start());
  ended();
  // With the file already there, the late line came before the second run began and the test would
  // prove nothing.
  if (std::filesystem::exists(done_file)) GTEST_SKIP() << "the first run took too long to end";
  mode("sleep");
  ASSERT_TRUE(start());
  // The file shows that the late line was written while the second run was going on, so its
  // absence below means something.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(done_file); }));
  std::this_thread::sleep_for(200ms);  // the late line is written before the file
  const auto status = this->status();
  EXPECT_FALSE(contains_line(status, "late link?code=late-0001"));
  EXPECT_EQ(status.code, std::nullopt);
  EXPECT_TRUE(status.running);
}

}  // namespace
}  // namespace qor::server_setup
