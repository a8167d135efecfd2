#pragma once

#include <memory>

#include "framework/testing/fake_platform.hpp"
#include "src/shell/run.hpp"
#include "support/app_fixture.hpp"

namespace qor::testing {

// The program's own application (every plugin and hook of the shell, the real context) on a fake
// platform, with the setup hook already run.
struct ShellApp {
  std::shared_ptr<fw::testing::FakePlatform> platform =
      std::make_shared<fw::testing::FakePlatform>();
  std::optional<fw::Application> app;
  fw::ApplicationHandle handle;

  explicit ShellApp(std::vector<std::string> args = {}, bool run_setup = true) {
    auto context = config::build_app_context(fw::EmbeddedPages{});
    auto shared = std::make_shared<const config::AppContext>(std::move(*context));
    auto built = shell::make_builder(args).build(config::framework_context_of(shared), platform);
    app.emplace(std::move(*built));
    handle = app->handle();
    if (run_setup) app->run();
  }
};

}  // namespace qor::testing
