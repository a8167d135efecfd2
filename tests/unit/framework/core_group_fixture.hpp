#pragma once

#include <memory>
#include <string>

#include "framework/core/app/application.hpp"
#include "framework/core/groups/core_groups.hpp"
#include "framework/testing/fake_platform.hpp"
#include "support/app_fixture.hpp"

namespace qor::fw {

// An application on the fake platform with one window, "main", and every call allowed: the
// framework's command groups as a page in "main" reaches them.
struct CoreGroupApp {
  std::shared_ptr<testing::FakePlatform> platform = std::make_shared<testing::FakePlatform>();
  std::optional<Application> app;

  CoreGroupApp() {
    auto context = qor::testing::allow_all_context();
    context.name = "Example";
    context.version = "1.2.3";
    auto built = ApplicationBuilder(core_group_plugins()).build(std::move(context), platform, 2);
    if (!built) throw std::runtime_error(built.error());
    app.emplace(std::move(*built));
    if (!handle().create_window(WindowSpec{.label = "main"})) {
      throw std::runtime_error("no main window");
    }
  }

  ApplicationHandle handle() const { return app->handle(); }

  CommandOutcome call(const std::string& key, JsonValue args = JsonValue::object()) const {
    return qor::testing::call_command(handle(), key, std::move(args));
  }
};

}  // namespace qor::fw
