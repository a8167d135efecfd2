#include "src/shell/deep_links.hpp"

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"
#include "support/shell_fixture.hpp"

namespace qor::shell {
namespace {

using testing::ShellApp;

const std::string kOrigin(settings::kServiceOrigin);
const auto kLinkGrant = fw::FocusGrant::by(fw::FocusSource::SystemDeepLink);

TEST(StartupDeepLink, TextRules) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> navigated;  // the address main goes to, if any
  };
  const std::vector<Case> cases = {
      {{"qor://channel/general"}, kOrigin + "/app?ch=general"},
      {{"qor://channel/general/1234/"}, kOrigin + "/app?ch=general#msg/general/1234"},
      {{"qor://channel/a/b/c"}, kOrigin + "/app?ch=a#msg/a/b/c"},
      {{"qor://room/x"}, kOrigin + "/app?ch=room#msg/room/x"},
      {{"qor://channel/"}, std::nullopt},
      {{"qor://channel"}, kOrigin + "/app?ch=channel"},
      {{"qor://channel/channel/deep"}, kOrigin + "/app?ch=deep"},
      {{"qor://channel/general", "qor://channel/other"}, std::nullopt},  // not exactly one argument
      {{"https://example.test/x"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    ShellApp shell(c.args);
    const auto ops = shell.platform->window("main")->ops;
    std::vector<std::string> navigations;
    for (const auto& op : ops) {
      // "navigate " is nine characters long, so substr(9) leaves the address.
      if (op.starts_with("navigate ")) navigations.push_back(op.substr(9));
    }
    // front() on an empty vector is undefined, and one row has no arguments.
    const std::string what = c.args.empty() ? "(none)" : c.args.front();
    if (c.navigated) {
      EXPECT_EQ(navigations, std::vector<std::string>{*c.navigated}) << what;
    } else {
      EXPECT_TRUE(navigations.empty()) << what;
    }
    EXPECT_TRUE(shell.platform->dom_events().empty())
        << "a start link sends no page event: " << what;
  }
}

TEST(StartupDeepLink, OnlyTheFirstLinkOfTheListIsUsed) {
  // With false the shell is not run yet, so the links can be put into the state before run()
  // handles them.
  ShellApp shell({}, false);
  auto state = shell.handle.state<fw::DeepLinkState>();
  ASSERT_TRUE(state);
  (*state)->start_links = {"qor://channel/first", "qor://channel/second"};
  shell.app->run();
  // Looking at the last operation shows that no navigation to the second link came after the
  // first.
  EXPECT_EQ(shell.platform->window("main")->ops.back(), "navigate " + kOrigin + "/app?ch=first");
}

using DomEvent = fw::testing::FakePlatform::DomEvent;

// The event a link is expected to produce; the label is the window that receives it.
DomEvent deeplink(const std::string& link, const std::string& label = "main") {
  return DomEvent{label, "qor-deeplink", link};
}

TEST(DeepLinks, SecondStartRaisesTheLinkInMainAndBringsItForward) {
  ShellApp shell;
  // Hidden first, so that finding the window visible later can be put down to the link.
  ASSERT_TRUE(shell.handle.send_window_message("main", fw::window_op::Hide{}));
  shell.platform->host().second_instance({"qor://channel/abc"});
  EXPECT_EQ(shell.platform->dom_events(), std::vector{deeplink("qor://channel/abc")});
  EXPECT_TRUE(shell.platform->window("main")->visible);

  // No argument, two links, and an address of another scheme are each ignored: the count stays at
  // the one event from above.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"qor://channel/a", "qor://channel/b"}, {"https://example.test/"}}) {
    shell.platform->host().second_instance(args);
  }
  EXPECT_EQ(shell.platform->dom_events().size(), 1u);
}

// The link goes to the page as data: quotes, backslashes, line ends and script text all arrive as
// they were, and no script is built from it.
TEST(DeepLinks, TheDetailIsTheLinkWhateverItHolds) {
  ShellApp shell;
  const std::vector<std::string> links = {
      "qor://channel/a'b", "qor://channel/a\\'b", "qor://channel/a\nb\r\u2028c",
      "qor://channel/'}));alert(1);//", "qor://channel/</script>\"x"};
  // No window is named here, and the event is expected in main.
  for (const auto& link : links) dispatch_deep_link(shell.handle, std::nullopt, link, kLinkGrant);
  // A label that matches no window falls back to main as well, so the link is not lost.
  dispatch_deep_link(shell.handle, "aux-gone", "qor://channel/c", kLinkGrant);
  std::vector<DomEvent> expected;
  for (const auto& link : links) expected.push_back(deeplink(link));
  expected.push_back(deeplink("qor://channel/c"));
  EXPECT_EQ(shell.platform->dom_events(), expected);
  EXPECT_TRUE(shell.platform->evals().empty());
}

TEST(DeepLinks, PayloadArrayInOrderAndBadPayloadsIgnored) {
  ShellApp shell;
  ASSERT_TRUE(shell.handle.emit_app_event(fw::kDeepLinkEvent,
                                          fw::JsonValue{"qor://channel/1", "qor://channel/2"}));
  // A single string is ignored even though it is a valid link, because the payload has to be an
  // array. Emitting still succeeds; the refusal happens in the listener, so it shows in the
  // missing page event.
  ASSERT_TRUE(shell.handle.emit_app_event(fw::kDeepLinkEvent, "qor://channel/3"));
  ASSERT_TRUE(shell.handle.emit_app_event(fw::kDeepLinkEvent, fw::JsonValue{1, 2}));
  EXPECT_EQ(shell.platform->dom_events(),
            (std::vector{deeplink("qor://channel/1"), deeplink("qor://channel/2")}));
}

}  // namespace
}  // namespace qor::shell
