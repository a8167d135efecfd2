/*
 * Assembles an application around the callout plugin and gives tests short ways to call its
 * commands and read the effects. A test sends a command through `call` or `show`, compares the
 * answer as text, then looks at the window operations, the scripts or the state. The platform and
 * the state are shared with the application, so a test can also change them between calls.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/app/application.hpp"
#include "framework/core/groups/core_groups.hpp"
#include "framework/testing/fake_platform.hpp"
#include "src/callout/callout_plugin.hpp"
#include "src/callout/callout_state.hpp"
#include "support/app_fixture.hpp"

namespace qor::callout::testing {

// The callout plugin on a fake platform, with CalloutState managed and the window `main` open, as
// the shell's setup hook leaves them.
struct CalloutApp {
  std::shared_ptr<fw::testing::FakePlatform> platform =
      std::make_shared<fw::testing::FakePlatform>();
  // Empty until the constructor body has built the application, since that takes several steps.
  std::optional<fw::Application> app;
  fw::ApplicationHandle handle;
  // The same object the commands use, so direct reads and writes here are seen on both sides.
  std::shared_ptr<CalloutState> state = std::make_shared<CalloutState>();

  explicit CalloutApp(bool with_main = true) {
    fw::ApplicationBuilder builder(fw::core_group_plugins());
    builder.plugin(init_callout_plugin());
    auto built = std::move(builder).build(qor::testing::allow_all_context(), platform);
    app.emplace(std::move(*built));
    handle = app->handle();
    // Must come before any callout command, because a command that finds no state stops the
    // process.
    handle.manage_shared_state(state);
    if (with_main) open_page_window("main");
  }

  void open_page_window(const std::string& label) const {
    fw::WindowSpec spec;
    spec.label = label;
    spec.url = "index.html";
    (void)handle.create_window(spec);
  }

  // Calls "plugin:qor-callout|{command}" from a page in `label` and answers "ok {json}" or
  // "error {text}".
  std::string call(const std::string& command, fw::JsonValue args = fw::JsonValue::object(),
                   const std::string& label = "main") const {
    return qor::testing::describe(
        qor::testing::call_command(handle, "plugin:qor-callout|" + command, std::move(args),
                                   fw::CallerOrigin::local_page(), label));
  }

  std::string show(const fw::JsonValue& callout, const std::string& label = "main") const {
    return call("callout_show", {{"callout", callout}}, label);
  }

  // A missing window gives an empty list too, so an empty answer alone does not prove that the
  // window exists.
  std::vector<std::string> ops(const std::string& label) const {
    const auto window = platform->window(label);
    return window ? window->ops : std::vector<std::string>{};
  }

  std::vector<std::string> evals_in(const std::string& label) const {
    std::vector<std::string> scripts;
    // The platform keeps one list for all windows; filtering it preserves the order in which the
    // scripts ran.
    for (const auto& [window, script] : platform->evals()) {
      if (window == label) scripts.push_back(script);
    }
    return scripts;
  }
};

}  // namespace qor::callout::testing
