// The updater plugin as pages reach it: configuration from the framework context, clear errors.
#include <gtest/gtest.h>

#include "framework/core/groups/core_groups.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"
#include "framework/core/updater/linked_backend.hpp"
#include "framework/testing/fake_platform.hpp"
#include "support/app_fixture.hpp"

namespace qor::fw {
namespace {

using qor::testing::call_command;
using qor::testing::describe;

// Builds an application on a fake platform with the core plugins plus the updater, so each test
// differs only in the plugin configuration it passes. The map is keyed by plugin name: the
// updater's settings go under "updater", and an empty map leaves it unconfigured.
Application app_with(std::unordered_map<std::string, JsonValue> plugin_config) {
  auto context = qor::testing::allow_all_context();
  context.version = "0.2.46";
  context.plugin_config = std::move(plugin_config);
  ApplicationBuilder builder(core_group_plugins());
  builder.plugin(updater_plugin());
  auto app =
      std::move(builder).build(std::move(context), std::make_shared<testing::FakePlatform>());
  if (!app) ADD_FAILURE() << app.error();
  return std::move(*app);
}

// Gives the well-formed shape: an array holding exactly one endpoint, and a public key as a
// string.
JsonValue updater_config(const std::string& endpoint) {
  return JsonValue{{"endpoints", JsonValue::array({endpoint})}, {"pubkey", "cHVi"}};
}

TEST(UpdaterPluginTest, AnUnconfiguredUpdaterSaysSo) {
  auto app = app_with({});
  const auto answer = call_command(app.handle(), "plugin:updater|check");
  EXPECT_EQ(describe(answer), "error the updater is not configured");
}

TEST(UpdaterPluginTest, AMalformedConfigurationIsAnError) {
  // Both fields have the wrong type here: the endpoint is a bare string instead of an array, and
  // the key is a number.
  auto app = app_with({{"updater", JsonValue{{"endpoints", "https://x"}, {"pubkey", 3}}}});
  const auto answer = call_command(app.handle(), "plugin:updater|check");
  EXPECT_EQ(describe(answer),
            "error the updater's configuration needs one endpoint and a public key");
}

TEST(UpdaterPluginTest, CheckReportsAnUnreachableService) {
  auto app = app_with({{"updater", updater_config("https://qor.localhost:1/latest?t={{target}}")}});
  const auto answer = call_command(app.handle(), "plugin:updater|check");
  // The error may be read only when the call failed, so this stops the test before the next line
  // if a check succeeds.
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("update check failed: ")) << answer.error();
}

TEST(UpdaterPluginTest, AProgramNotFromTheUserBundleIsUpdatedByThePackageManager) {
  // The test program's own folder holds no user-bundle marker, as a packaged install would not.
  auto app = app_with({{"updater", updater_config("https://qor.localhost:1/")}});
  // The configuration is well formed, so the expected answer can come only from how the program
  // was installed. All three commands must refuse with the same text.
  for (const char* command : {"download", "install", "download_and_install"}) {
    const auto answer = call_command(app.handle(), std::string("plugin:updater|") + command);
    EXPECT_EQ(describe(answer),
              "error this copy of the program was installed by the system's package manager: "
              "update it through the package manager")
        << command;
  }
}

TEST(UpdaterPluginTest, WithoutItsModuleTheUpdaterAnswersAClearError) {
  // The test program has no lib/qor beside its folder, so the module cannot be found.
  updater::set_updater_backend(nullptr);
  auto app = app_with({{"updater", updater_config("https://qor.localhost:1/latest")}});
  const auto answer = call_command(app.handle(), "plugin:updater|check");
  // The backend is shared by the whole process, so it is put back before any assertion: a failing
  // ASSERT_FALSE returns at once and would leave later tests with the null backend.
  updater::set_updater_backend(&updater::linked_updater_backend());
  ASSERT_FALSE(answer);
  EXPECT_TRUE(
      answer.error().starts_with("update check failed: the updater module could not be loaded: "))
      << answer.error();
  EXPECT_NE(answer.error().find("lib/qor/qor_updater_module.so"), std::string::npos)
      << answer.error();
}

TEST(UpdaterPluginTest, OtherNamesAreNotItsCommands) {
  auto app = app_with({});
  // Hyphens replace the underscores of download_and_install. The updater is also unconfigured, yet
  // the answer is about the name, so an unknown command is reported ahead of missing
  // configuration.
  const auto answer = call_command(app.handle(), "plugin:updater|download-and-install");
  EXPECT_EQ(describe(answer), "error Command download-and-install not found");
}

}  // namespace
}  // namespace qor::fw
