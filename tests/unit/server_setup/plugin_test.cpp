/*
 * Calls the setup plugin's commands through an application built on a fake platform, the way a
 * page would, and compares the answers as text. The App helper assembles the application and,
 * unless told otherwise, registers the shared SetupState that the start, status and cancel
 * commands work on. Tests that start an installer control which program is found by replacing
 * PATH, so they run either a fake one or none.
 */
#include "src/server_setup/plugin.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "framework/core/groups/core_groups.hpp"
#include "src/server_setup/installer_run.hpp"
#include "src/server_setup/setup_state.hpp"
#include "support/app_fixture.hpp"
#include "support/test_env.hpp"

namespace qor::server_setup {
namespace {

using qor::testing::allow_all_context;
using qor::testing::call_command;
using qor::testing::describe;
using testing::eventually;
using testing::ScopedEnv;
using testing::TempDir;

const std::string kPrefix = "plugin:qor-server-setup|";

// state is a second owner of the object the application manages, so the helper can still reach it
// for cleanup.
struct App {
  explicit App(bool with_state = true) {
    fw::ApplicationBuilder builder(fw::core_group_plugins());
    builder.plugin(init_server_setup_plugin());
    auto built = std::move(builder).build(allow_all_context(),
                                          std::make_shared<fw::testing::FakePlatform>(), 2);
    // The build result is unwrapped without a check, so these tests depend on the build
    // succeeding.
    app.emplace(std::move(*built));
    handle = app->handle();
    if (with_state) {
      state = std::make_shared<SetupState>();
      handle.manage_shared_state(state);
    }
  }
  ~App() {
    // Also runs when an ASSERT leaves a test early, so an installer started by that test is still
    // told to stop. There is nothing to cancel when the state was left out.
    if (state) setup_cancel(*state);
  }
  // setup_status answers the record's text; read it back as JSON.
  fw::JsonValue status() {
    const auto answer = call("setup_status");
    // A failed call becomes a null value here, so the polling lambdas compare unequal and try
    // again.
    return answer ? fw::JsonValue::parse(fw::json_to_string_compact(*answer)) : fw::JsonValue();
  }
  fw::CommandOutcome call(const std::string& command) {
    return call_command(handle, kPrefix + command);
  }

  std::optional<fw::Application> app;
  fw::ApplicationHandle handle;
  std::shared_ptr<SetupState> state;
};

TEST(ServerSetupPlugin, IsNamedAndHasNoSetupStep) {
  const auto plugin = init_server_setup_plugin();
  EXPECT_EQ(plugin.name, "qor-server-setup");
  EXPECT_TRUE(plugin.handler);
  EXPECT_FALSE(plugin.setup);
}

TEST(ServerSetupPlugin, AvailableAndInitialStatus) {
  App app;
  EXPECT_EQ(describe(app.call("setup_available")), "ok true");
  const auto status = app.call("setup_status");
  ASSERT_TRUE(status) << describe(status);
  EXPECT_EQ(fw::json_to_string_compact(*status),
            R"({"running":false,"done":false,"ok":false,"exit_code":null,"code":null,"lines":[]})");
}

TEST(ServerSetupPlugin, OtherCommandNamesAreNotHandled) {
  App app;
  // The match is exact and case-sensitive: "Setup_status" is as unknown as a name that does not
  // exist.
  EXPECT_EQ(describe(app.call("setup_restart")), "error Command setup_restart not found");
  EXPECT_EQ(describe(app.call("Setup_status")), "error Command Setup_status not found");
}

TEST(ServerSetupPlugin, CommandsThatNeedTheStateAnswerTheMissingStateError) {
  // Without the managed state three commands must answer an error, not crash, while
  // setup_available and setup_local do not need it and still work.
  App app(false);
  const auto expected = "error " + fw::missing_state_error(typeid(SetupState).name());
  for (const char* command : {"setup_status", "setup_start", "setup_cancel"}) {
    EXPECT_EQ(describe(app.call(command)), expected) << command;
  }
  EXPECT_EQ(describe(app.call("setup_available")), "ok true");
  EXPECT_TRUE(app.call("setup_local"));
}

TEST(ServerSetupPlugin, LocalAnswersTheInstallAndPairingState) {
  TempDir home;
  ScopedEnv env;
  env.set("HOME", home.path().string());
  env.set("LOCALAPPDATA", std::nullopt);
  home.write(".qor/config.json", R"({"qor_workspace_id":"ws-9"})");
  App app;
  EXPECT_EQ(describe(app.call("setup_local")),
            R"(ok {"installed":false,"machine_id":null,"paired":true,"workspace_id":"ws-9"})");
}

TEST(ServerSetupPlugin, StartWithoutPowerShellIsRejectedWithTheBareError) {
  TempDir empty;
  ScopedEnv env;
  // PATH holds one empty folder, so the lookup of powershell fails. The caller gets the system's
  // message alone; the status record has the same message with "could not start the installer: "
  // before it, and the run counts as done.
  env.set("PATH", empty.path().string());
  App app;
  EXPECT_EQ(describe(app.call("setup_start")), "error No such file or directory");
  const auto status = app.status();
  EXPECT_EQ(status["done"], true);
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["lines"],
            fw::JsonValue::array({"could not start the installer: No such file or directory"}));
}

TEST(ServerSetupPlugin, RunsAndCancelsThroughCommands) {
  TempDir bin;
  // The fake installer is found under the name the plugin starts, because this folder is all that
  // PATH contains.
  std::filesystem::create_symlink(FAKE_INSTALLER_PATH, bin.path() / "powershell");
  ScopedEnv env;
  env.set("PATH", bin.path().string());
  env.set("FAKE_INSTALLER_MODE", "sleep");
  App app;
  EXPECT_EQ(describe(app.call("setup_start")), "ok null");
  // Waiting for this line before cancelling proves that the child process is running and its
  // output is being read; a cancel sent earlier could miss that stage.
  ASSERT_TRUE(eventually(
      [&] { return app.status()["lines"] == fw::JsonValue::array({"installer waiting"}); }));
  EXPECT_EQ(describe(app.call("setup_cancel")), "ok null");
  // The end of the run is polled for, so the test does not depend on it being recorded by the time
  // setup_cancel answers.
  ASSERT_TRUE(eventually([&] { return app.status()["done"] == true; }));
  const auto status = app.status();
  // A cancelled run has no exit code to report and does not count as ok.
  EXPECT_EQ(status["exit_code"], nullptr);
  EXPECT_EQ(status["ok"], false);
  EXPECT_EQ(describe(app.call("setup_available")), "ok true");
}

}  // namespace
}  // namespace qor::server_setup
