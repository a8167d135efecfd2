/*
 * Builds an application around the computer plugin for the tests that call its commands. The
 * constructor fixes the configuration folder on the fake platform before building, and `call` then
 * sends commands as a local page in `main` and waits for the outcome.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "framework/core/app/application.hpp"
#include "framework/core/groups/core_groups.hpp"
#include "framework/testing/fake_platform.hpp"
#include "src/computer/computer_plugin.hpp"
#include "support/app_fixture.hpp"

namespace qor::computer::testing {

inline const std::string kPrefix = "plugin:qor-computer|";

// An application with the plugin registered and a configuration folder of the test's choosing.
struct ComputerApp {
  explicit ComputerApp(std::optional<std::string> config_folder, bool with_plugin = true) {
    // Set before the build, so that code running during setup already finds the folder;
    // `std::nullopt` stands for a system without one.
    platform->config_folder = std::move(config_folder);
    fw::ApplicationBuilder builder(fw::core_group_plugins());
    // The alternative is a bare plugin with the same name and command handler, which leaves out
    // anything else `init_computer_plugin` sets up.
    builder.plugin(with_plugin ? init_computer_plugin()
                               : *fw::new_plugin_builder("qor-computer")
                                      .command_handler(computer_invoke_handler)
                                      .build());
    auto built = std::move(builder).build(qor::testing::allow_all_context(), platform, 4);
    app.emplace(std::move(*built));
    handle = app->handle();
  }
  // The wait is long, 200 seconds, so that a slow command is not mistaken for a failed one.
  fw::CommandOutcome call(const std::string& command,
                          fw::JsonValue args = fw::JsonValue::object()) {
    return qor::testing::call_command(handle, kPrefix + command, std::move(args),
                                      fw::CallerOrigin::local_page(), "main",
                                      std::chrono::seconds(200));
  }

  // Initialized before the constructor body runs, which uses it straight away.
  std::shared_ptr<fw::testing::FakePlatform> platform =
      std::make_shared<fw::testing::FakePlatform>();
  std::optional<fw::Application> app;
  fw::ApplicationHandle handle;
};

}  // namespace qor::computer::testing
