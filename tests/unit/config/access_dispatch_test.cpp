/*
 * Sends commands through a built application to show that access decisions take effect before any
 * handler runs. Each call carries a key, a caller origin and a window label; once allowed, it goes
 * to one of two counting handlers or to the opener plugin, whose work the fake platform records.
 * The tests compare the answers and also these side effects, because a refusal text alone would
 * not prove that the handler stayed idle.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "context_fixture.hpp"
#include "framework/core/groups/core_groups.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"
#include "framework/testing/fake_platform.hpp"
#include "support/app_fixture.hpp"

namespace qor::config {
namespace {

using qor::testing::call_command;
using qor::testing::describe;
using testing::app_context;
using testing::service_page;

// The real framework with the program's access check in front of two stand-in handlers.
struct DispatchFixture {
  // Shared with the application, so a test can read afterwards what was opened.
  std::shared_ptr<fw::testing::FakePlatform> platform =
      std::make_shared<fw::testing::FakePlatform>();
  // Atomic, so the counts hold whichever thread runs the handlers.
  std::atomic<int> computer_calls{0};
  std::atomic<int> app_calls{0};
  fw::ApplicationHandle handle;
  // Filled once the build succeeds. Being the last member, it is destroyed first, while the
  // counters its handlers write to still exist.
  std::optional<fw::Application> app;

  // The handlers capture this, so the fixture must stay where it was built.
  DispatchFixture() {
    fw::ApplicationBuilder builder(fw::core_group_plugins());
    builder.plugin(fw::opener_plugin());
    builder.plugin(*fw::new_plugin_builder("qor-computer")
                        .command_handler([this](fw::CommandCall& call) {
                          // The handler sees the bare command, without the "plugin:qor-computer|"
                          // part of the key. Returning false leaves the command unhandled.
                          if (call.command != "computer_call") return false;
                          ++computer_calls;
                          call.resolver.resolve("ran");
                          return true;
                        })
                        .build());
    builder.invoke_handler([this](fw::CommandCall& call) {
      if (call.command != "open_in_browser") return false;
      ++app_calls;
      call.resolver.resolve("opened");
      return true;
    });
    auto built = std::move(builder).build(framework_context_of(app_context()), platform);
    // The ASSERT macros cannot be used in a constructor, so a failed build throws and the test
    // fails with the build's message.
    if (!built) throw std::runtime_error(built.error());
    app.emplace(std::move(*built));
    handle = app->handle();
  }
};

// Plugin keys depend on both origin and label, while a plain app command needs only a local
// origin: open_in_browser works even in the callout but not from the service page. An unknown
// plugin key is refused by the access check; an unknown app command passes it and is then not
// found.
TEST(AccessDispatch, RefusedCallsNeverReachTheirHandler) {
  DispatchFixture fixture;
  const auto local = fw::CallerOrigin::local_page();
  const auto service = fw::CallerOrigin::remote(service_page());
  const auto foreign = fw::CallerOrigin::remote("https://evil.test/");
  struct Case {
    const char* key;
    fw::CallerOrigin origin;
    const char* label;
    const char* outcome;
  };
  const Case cases[] = {
      {"plugin:qor-computer|computer_call", service, "main", "ok \"ran\""},
      {"plugin:qor-computer|computer_call", local, "aux-2", "ok \"ran\""},
      {"plugin:qor-computer|computer_call", local, "callout",
       "error Command plugin:qor-computer|computer_call not allowed by ACL"},
      {"plugin:qor-computer|computer_call", foreign, "main",
       "error Command plugin:qor-computer|computer_call not allowed by ACL"},
      {"plugin:nope|x", local, "main", "error Command plugin:nope|x not allowed by ACL"},
      {"open_in_browser", local, "callout", "ok \"opened\""},
      {"open_in_browser", service, "main", "error Command open_in_browser not allowed by ACL"},
      {"not_a_command", local, "main", "error Command not_a_command not found"},
  };
  int expected_computer = 0, expected_app = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " in " + c.label);
    EXPECT_EQ(
        describe(call_command(fixture.handle, c.key, fw::JsonValue::object(), c.origin, c.label)),
        c.outcome);
    // The expected counts follow from the table: two plugin cases and one app case succeed, so any
    // extra handler run shows up as a difference.
    const bool ran = std::string_view(c.outcome).starts_with("ok");
    if (ran && std::string_view(c.key).starts_with("plugin:")) ++expected_computer;
    if (ran && std::string_view(c.key) == "open_in_browser") ++expected_app;
  }
  EXPECT_EQ(fixture.computer_calls.load(), expected_computer);
  EXPECT_EQ(fixture.app_calls.load(), expected_app);
}

// The opener checks the URL against the scope that the access check handed over.
TEST(AccessDispatch, OpenUrlIsLimitedToHttpAndHttps) {
  DispatchFixture fixture;
  const auto service = fw::CallerOrigin::remote(service_page());
  const auto open = [&](const std::string& url) {
    return describe(
        call_command(fixture.handle, "plugin:opener|open_url", {{"url", url}}, service, "main"));
  };
  EXPECT_EQ(open("https://qorapp.example/help"), "ok null");
  EXPECT_EQ(open("http://example.org/a?b#c"), "ok null");
  // The command itself is allowed here, so the refusal is the opener's own text about the URL and
  // not the access check's.
  EXPECT_EQ(open("mailto:support@qorapp.example"),
            "error Not allowed to open url mailto:support@qorapp.example");
  EXPECT_EQ(open("tel:+100"), "error Not allowed to open url tel:+100");
  EXPECT_EQ(open("file:///etc/passwd"), "error Not allowed to open url file:///etc/passwd");
  // Only the two accepted URLs reached the platform, in call order.
  EXPECT_EQ(fixture.platform->opened(), (std::vector<std::string>{"url https://qorapp.example/help",
                                                                  "url http://example.org/a?b#c"}));
  // The callout window has no grant for this command, so even an https URL is refused, this time
  // by the access check.
  EXPECT_EQ(describe(call_command(fixture.handle, "plugin:opener|open_url",
                                  {{"url", "https://qorapp.example/"}},
                                  fw::CallerOrigin::local_page(), "callout")),
            "error Command plugin:opener|open_url not allowed by ACL");
}

}  // namespace
}  // namespace qor::config
