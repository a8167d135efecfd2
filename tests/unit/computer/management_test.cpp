/*
 * Checks the commands that install, grant, restart, stop and elevate the driver. The install
 * script is first checked as plain text, then as the argument handed to a fake PowerShell. The
 * other tests send commands through a small app and read their effect from the answer, from the
 * session table in the app's state and from the order of the programs recorded in the log.
 * Commands that need the service go through the same status, kick and serve steps as the service
 * tests.
 */
#include "src/computer/management.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "build_settings.hpp"
#include "driver_fixture.hpp"

namespace qor::computer {
namespace {

using namespace std::chrono_literals;
using qor::testing::describe;
using testing::eventually;
using Runs = std::vector<std::vector<std::string>>;

// Written in lower case here, while the script is expected to carry it in upper case.
constexpr std::string_view kDigest =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kUrl = "https://qorapp.example/driver/install.ps1";

// The order of the text is the order of execution, so comparing positions is enough: the version
// must be set before the script is fetched, and the digest compared before anything is run.
// PowerShell's -cne is case sensitive, which is why the case of the digest matters.
TEST(InstallCommandText, PinsFetchesVerifiesAndOnlyThenRuns) {
  const auto text = driver_install_command_text(kUrl, kDigest);
  const auto pin = text.find("$env:CUA_DRIVER_RS_VERSION = '0.30.4'");
  const auto fetch = text.find("DownloadData('https://qorapp.example/driver/install.ps1')");
  const auto verify =
      text.find("-cne '0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF'");
  const auto run = text.find("Invoke-Expression");
  ASSERT_NE(pin, std::string::npos);
  ASSERT_NE(fetch, std::string::npos);
  ASSERT_NE(verify, std::string::npos);
  ASSERT_NE(run, std::string::npos);
  EXPECT_LT(pin, fetch);
  EXPECT_LT(fetch, verify);
  EXPECT_LT(verify, run);
}

// The digest must be 64 hex digits, so an empty one, a short one and one with a "g" are refused.
// The address must use https, name a host and end in the expected path, and a quote in it would
// close the script's string early. A refusal is still a script, but one that only ends with exit
// code 1.
TEST(InstallCommandText, RefusesWhatCannotBeVerifiedOrQuotedSafely) {
  const struct {
    std::string_view url;
    std::string_view digest;
  } cases[] = {
      {kUrl, ""},
      {kUrl, "0123"},
      {kUrl, "g123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
      {"http://qorapp.example/driver/install.ps1", kDigest},
      {"https://qorapp.example/other.ps1", kDigest},
      {"https://x'); Remove-Item C:\\ ;('/driver/install.ps1", kDigest},
      {"https:///driver/install.ps1", kDigest},
  };
  for (const auto& c : cases) {
    const auto text = driver_install_command_text(c.url, c.digest);
    EXPECT_EQ(text.find("Invoke-Expression"), std::string::npos) << c.url << " " << c.digest;
    EXPECT_EQ(text.find("DownloadData"), std::string::npos) << c.url << " " << c.digest;
    EXPECT_TRUE(text.ends_with("exit 1")) << text;
  }
}

class Management : public testing::DriverFixture {
 protected:
  fw::CommandOutcome call(const std::string& command) { return app_.call(command); }
  testing::ComputerApp app_{work_.path().string()};
};

TEST_F(Management, InstallRunsPowershellAndAnswersTheLastLines) {
  std::string thirty;
  // Thirty lines with Windows endings: the answer keeps the last twelve, 19 to 30, joined by plain
  // newlines.
  for (int i = 1; i <= 30; ++i) thirty += std::to_string(i) + "\r\n";
  const struct {
    std::string out;
    std::string err;
    const char* exit;
    std::string answer;
  } cases[] = {
      {thirty, "", "0", "ok \"19\\n20\\n21\\n22\\n23\\n24\\n25\\n26\\n27\\n28\\n29\\n30\""},
      {"a\nb\n", "c\n", "0", "ok \"a\\nb\\nc\""},
      {"", "", "0", "ok \"\""},
      {"", "", "1", "error "},
      {"out", "err\n", "2", "error outerr"},
  };
  // Standard error follows standard output in the answer. On failure the text becomes the error,
  // so "out" and "err" run together when the first has no newline.
  for (const auto& c : cases) {
    env_.set("FAKE_POWERSHELL_OUT", c.out);
    env_.set("FAKE_POWERSHELL_ERR", c.err);
    env_.set("FAKE_POWERSHELL_EXIT", c.exit);
    EXPECT_EQ(describe(call("computer_install")), c.answer) << c.out;
  }
  const auto made = runs("powershell");
  ASSERT_FALSE(made.empty());
  // The whole script travels as one argument after -Command, so the shell gets it unsplit.
  ASSERT_EQ(made[0].size(), 5u);
  EXPECT_EQ((std::vector<std::string>(made[0].begin(), made[0].begin() + 4)),
            (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));
  EXPECT_EQ(made[0][4], driver_install_command_text(settings::kDriverInstallUrl,
                                                    settings::kDriverInstallSha256));
}

TEST_F(Management, InstallWithoutPowershellAnswersTheSystemsText) {
  env_.set("PATH", work_.path().string());
  EXPECT_EQ(describe(call("computer_install")), "error No such file or directory");
}

TEST_F(Management, CommandsThatNeedTheDriverSayWhenItIsMissing) {
  env_.set("PATH", work_.path().string());
  for (const char* command :
       {"computer_grant", "computer_restart_driver", "computer_allow_admin"}) {
    EXPECT_EQ(describe(call(command)), "error Cua Driver is not installed") << command;
  }
  // Stopping succeeds without a driver, unlike the three commands above.
  EXPECT_EQ(describe(call("computer_stop")), "ok null");
}

TEST_F(Management, GrantStartsThePermissionRunAlsoWhenTheServiceStaysDown) {
  env_.set("FAKE_DRIVER_SERVICE_NEVER", "1");
  env_.set("FAKE_PERMISSIONS_GRANT_SLEEP_MS", "60000");  // the answer does not wait for it
  EXPECT_EQ(describe(call("computer_grant")), "ok null");
  // The grant run is started without being waited for, so its record may appear only after the
  // answer.
  ASSERT_TRUE(eventually([&] {
    return runs().back() == std::vector<std::string>{"permissions", "grant"};
  }));
  // That run would sleep on for a minute, so it is ended here through its recorded process id.
  const auto records = log();
  (void)::kill(records.back()["pid"].get<pid_t>(), SIGKILL);
}

// The first status check already finds a socket, so neither a kick nor serve follows.
TEST_F(Management, RestartWithARunningServiceOnlyAsksForStatus) {
  service_up();
  EXPECT_EQ(describe(call("computer_restart_driver")), "ok null");
  EXPECT_EQ(runs(), (Runs{{"status"}}));
}

TEST_F(Management, AllowAdminReportsAFailedAutostartTrimmedAndKeepsSessions) {
  service_up();
  // Opens a session that the failed command below must leave alone.
  ASSERT_TRUE(app_.call("computer_call", {{"session", "s"}, {"tool", "click"}, {"args", nullptr}}));
  env_.set("FAKE_AUTOSTART_ENABLE_OUT", "   access denied\r\n");
  env_.set("FAKE_AUTOSTART_ENABLE_EXIT", "1");
  EXPECT_EQ(describe(call("computer_allow_admin")), "error access denied");
  EXPECT_EQ(
      describe(app_.call("computer_call", {{"session", "s"}, {"tool", "click"}, {"args", nullptr}}))
          .substr(0, 2),
      "ok");
  // Each new session starts the driver with "mcp", so a single start shows that the second call
  // reused the first session.
  std::size_t starts = 0;
  for (const auto& run : runs()) starts += run[0] == "mcp";
  EXPECT_EQ(starts, 1u);
  (void)call("computer_stop");
}

TEST_F(Management, AllowAdminEndsSessionsBeforeStopAndRestartsTheService) {
  service_up();
  for (const char* name : {"a", "b"}) {
    ASSERT_TRUE(
        app_.call("computer_call", {{"session", name}, {"tool", "click"}, {"args", nullptr}}));
  }
  auto state = *app_.handle.state<ComputerState>();
  // The command empties the table, so shared copies are taken under the lock to check the sessions
  // themselves afterwards.
  std::vector<std::shared_ptr<DriverSession>> sessions;
  {
    auto guard = state->sessions_lock.try_lock();
    for (const auto& [name, session] : state->sessions) sessions.push_back(session);
  }
  env_.set("FAKE_STOP_SLEEP_MS", "30000");  // "stop" times out; the command goes on
  EXPECT_EQ(describe(call("computer_allow_admin")), "ok null");
  {
    auto guard = state->sessions_lock.try_lock();
    EXPECT_TRUE(state->sessions.empty());
  }
  for (const auto& session : sessions) {
    EXPECT_TRUE(eventually([&] { return !session_is_live(*session); }));
  }
  const auto made = runs();
  // Earlier calls have runs of their own in the log, so the order is checked from the enable run
  // on: stop must come next, then the status check that begins the restart.
  const auto enable =
      std::find(made.begin(), made.end(), std::vector<std::string>{"autostart", "enable"});
  ASSERT_NE(enable, made.end());
  EXPECT_EQ(*(enable + 1), std::vector<std::string>{"stop"});
  EXPECT_EQ(*(enable + 2), std::vector<std::string>{"status"});
}

// The autostart step succeeds here; the error comes from the service checks that run out.
TEST_F(Management, AllowAdminSaysWhenTheServiceDoesNotComeBack) {
  env_.set("FAKE_DRIVER_SERVICE_NEVER", "1");
  EXPECT_EQ(describe(call("computer_allow_admin")),
            "error Cua Driver's background service did not start again");
}

}  // namespace
}  // namespace qor::computer
