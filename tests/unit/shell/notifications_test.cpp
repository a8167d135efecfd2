/*
 * Sends notify commands through call_command and checks the answer text, what the fake platform
 * recorded as shown, and where a later click leads. A notification goes to the desktop service
 * first and becomes a tray message if the service refuses it; an error is answered when both fail.
 * The channel and message ids given with the command decide the link that a click delivers to the
 * calling window, or to main if that window has closed. Bad arguments and an exhausted rate budget
 * end in an error with nothing shown.
 */
#include "src/shell/notifications.hpp"

#include <gtest/gtest.h>

#include "framework/core/plugins/notification_limits.hpp"
#include "src/shell/windows.hpp"
#include "support/shell_fixture.hpp"

namespace qor::shell {
namespace {

using testing::call_command;
using testing::describe;
using testing::ShellApp;

TEST(Notifications, ClickTargetRules) {
  struct Case {
    std::optional<std::string> channel;
    std::optional<std::string> message;
    std::optional<std::string> target;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt}, {"abc", std::nullopt, "qor://channel/abc"},
      {"abc", "42", "qor://channel/abc/42"},      {std::nullopt, "42", std::nullopt},
      {"a'b", std::nullopt, "qor://channel/a'b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notification_click_target(c.channel, c.message), c.target);
  }
}

TEST(Notifications, ClickWithAChannelSendsTheDeepLinkToTheCallerElseMain) {
  ShellApp shell;
  // The calling window needs to exist under this label, because the click is expected to return to
  // the window that sent the command rather than to main.
  create_app_window(shell.handle, "aux-77");
  ASSERT_EQ(describe(call_command(
                shell.handle, "plugin:qor-notify|notify",
                {{"title", "T"}, {"body", "B"}, {"channelId", "abc"}, {"messageId", "42"}},
                fw::CallerOrigin::local_page(), "aux-77")),
            "ok null");
  ASSERT_EQ(shell.platform->notifications().size(), 1u);
  const auto shown = shell.platform->notifications()[0];
  EXPECT_EQ(shown.title, "T");
  EXPECT_EQ(shown.body, "B");
  EXPECT_EQ(shown.app_id, "com.zarvon.qor");

  EXPECT_TRUE(shell.platform->invoke_notification_action(1, fw::kNotificationClick));
  using DomEvent = fw::testing::FakePlatform::DomEvent;
  // The link travels as the detail of a qor-deeplink DOM event, put together from channelId abc
  // and messageId 42.
  auto events = shell.platform->dom_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (DomEvent{"aux-77", "qor-deeplink", "qor://channel/abc/42"}));

  // The same notification is clicked again after its caller has closed. The event list keeps the
  // first click, so the second one is read at index 1 and must name main.
  ASSERT_FALSE(shell.platform->request_close("aux-77"));
  EXPECT_TRUE(shell.platform->invoke_notification_action(1, fw::kNotificationClick));
  events = shell.platform->dom_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].label, "main");
}

TEST(Notifications, ClickWithoutAChannelOnlyBringsTheWindowForward) {
  ShellApp shell;
  // Main starts out minimized so that the click has a visible effect to check, even though no
  // event is sent.
  ASSERT_TRUE(shell.handle.send_window_message("main", fw::window_op::Minimize{}));
  // A null channelId is accepted and counts as absent. The messageId 42 then has no channel to
  // belong to, so the click has no link to deliver.
  ASSERT_EQ(describe(call_command(
                shell.handle, "plugin:qor-notify|notify",
                {{"title", "T"}, {"body", "B"}, {"channelId", nullptr}, {"messageId", "42"}})),
            "ok null");
  ASSERT_EQ(shell.platform->notifications().size(), 1u);
  EXPECT_TRUE(shell.platform->invoke_notification_action(1, fw::kNotificationClick));
  EXPECT_TRUE(shell.platform->evals().empty());
  EXPECT_TRUE(shell.platform->dom_events().empty());
  EXPECT_FALSE(shell.platform->window("main")->minimized);
}

TEST(Notifications, AnActionOtherThanTheClickDoesNothing) {
  ShellApp shell;
  ASSERT_TRUE(shell.handle.send_window_message("main", fw::window_op::Minimize{}));
  ASSERT_EQ(describe(call_command(shell.handle, "plugin:qor-notify|notify",
                                  {{"title", "T"}, {"body", "B"}, {"channelId", "abc"}})),
            "ok null");
  // The call returns true, so the action did reach a known notification; the window staying
  // minimized and the empty lists show that its name was ignored. The channel is set here, so a
  // click would have produced a link.
  EXPECT_TRUE(shell.platform->invoke_notification_action(1, "other"));
  EXPECT_TRUE(shell.platform->evals().empty());
  EXPECT_TRUE(shell.platform->dom_events().empty());
  EXPECT_TRUE(shell.platform->window("main")->minimized);
}

TEST(Notifications, ARefusedToastFallsBackToTheTrayMessageAndAnswersNull) {
  ShellApp shell;
  // Makes the fake refuse the notification with this reason. The page still gets null, because
  // title and body reach the user through the tray message instead.
  shell.platform->fail_notification = "no notification service";
  EXPECT_EQ(describe(call_command(shell.handle, "plugin:qor-notify|notify",
                                  {{"title", "T"}, {"body", "B"}})),
            "ok null");
  ASSERT_EQ(shell.platform->fallback_notifications().size(), 1u);
  EXPECT_EQ(shell.platform->fallback_notifications()[0],
            (std::pair<std::string, std::string>{"T", "B"}));
}

TEST(Notifications, NeitherServiceNorTrayAnswersAnErrorSayingSo) {
  ShellApp shell;
  // With both ways failing, the error text joins the two reasons: the service's goes in
  // parentheses and the tray's ends the sentence. Changing either wording changes what the page
  // receives.
  shell.platform->fail_notification = "ServiceUnknown";
  shell.platform->fail_fallback_notification = "no tray icon is visible";
  EXPECT_EQ(describe(call_command(shell.handle, "plugin:qor-notify|notify",
                                  {{"title", "T"}, {"body", "B"}})),
            "error notification not shown: no notification service (ServiceUnknown) and no tray "
            "icon is visible");
  EXPECT_TRUE(shell.platform->fallback_notifications().empty());
}

TEST(Notifications, BadArgumentsShowNothing) {
  ShellApp shell;
  EXPECT_EQ(describe(call_command(shell.handle, "plugin:qor-notify|notify", {{"body", "B"}})),
            "error invalid args `title` for command `notify`: missing required key");
  // The channel may be missing or null, but a value of another type is refused instead of being
  // treated as absent.
  EXPECT_EQ(describe(call_command(shell.handle, "plugin:qor-notify|notify",
                                  {{"title", "T"}, {"body", "B"}, {"channelId", 5}})),
            "error invalid args `channelId` for command `notify`: invalid type: expected a "
            "string, got number");
  EXPECT_EQ(describe(call_command(shell.handle, "plugin:qor-notify|notify",
                                  {{"title", "T"}, {"body", 5}})),
            "error invalid args `body` for command `notify`: invalid type: expected a string, got "
            "number");
  EXPECT_TRUE(shell.platform->notifications().empty());
}

TEST(Notifications, TheyNameTheProductAndCarryItsInstalledIcon) {
  ShellApp shell;
  ASSERT_EQ(describe(call_command(shell.handle, "plugin:qor-notify|notify",
                                  {{"title", "T"}, {"body", "B"}})),
            "ok null");
  ASSERT_EQ(shell.platform->notifications().size(), 1u);
  const auto shown = shell.platform->notifications()[0];
  EXPECT_EQ(shown.app_name, "QOR");
  // The icon carries the same string as the app id, not a file path, and no separate image is
  // attached.
  EXPECT_EQ(shown.icon, "com.zarvon.qor");
  EXPECT_FALSE(shown.image);
}

TEST(Notifications, TheyAreSilent) {
  ShellApp shell;
  ASSERT_EQ(describe(call_command(shell.handle, "plugin:qor-notify|notify",
                                  {{"title", "T"}, {"body", "B"}})),
            "ok null");
  ASSERT_EQ(shell.platform->notifications().size(), 1u);
  EXPECT_TRUE(shell.platform->notifications()[0].silent);
}

TEST(Notifications, OversizedOrCutTextsAreRefused) {
  struct Case {
    fw::JsonValue args;
    std::string expected;
  };
  // Builds the full answer from the key and the reason, so a row states just the part that
  // differs.
  const auto refused = [](const std::string& key, const std::string& reason) {
    return "error invalid args `" + key + "` for command `notify`: " + reason;
  };
  // The oversized texts are one byte over their limit, for example 4097 bytes against 4096 for the
  // title. The strings with a NUL need an explicit length, since building "a\0b" from the pointer
  // alone would stop at the NUL and leave a plain, valid "a".
  const std::vector<Case> cases = {
      {{{"title", std::string(4097, 't')}, {"body", "B"}},
       refused("title", "longer than 4096 bytes")},
      {{{"title", "T"}, {"body", std::string(65537, 'b')}},
       refused("body", "longer than 65536 bytes")},
      {{{"title", std::string("a\0b", 3)}, {"body", "B"}},
       refused("title", "holds a NUL character")},
      {{{"title", "T"}, {"body", std::string("\0", 1)}}, refused("body", "holds a NUL character")},
      {{{"title", "T"}, {"body", "B"}, {"channelId", std::string(1025, 'c')}},
       refused("channelId", "longer than 1024 bytes")},
      {{{"title", "T"}, {"body", "B"}, {"channelId", "c"}, {"messageId", std::string(1025, 'm')}},
       refused("messageId", "longer than 1024 bytes")},
  };
  // One shell can serve all rows because refused calls must leave nothing behind; a single
  // notification from any row would fail the checks after the loop.
  ShellApp shell;
  for (const auto& c : cases) {
    EXPECT_EQ(describe(call_command(shell.handle, "plugin:qor-notify|notify", c.args)), c.expected);
  }
  EXPECT_TRUE(shell.platform->notifications().empty());
  EXPECT_TRUE(shell.platform->fallback_notifications().empty());
}

TEST(Notifications, TheProgramSharesOneRateBetweenItsNotificationCommands) {
  ShellApp shell;
  // The budget reads its time from this variable through a reference, so no time passes in the
  // test until the variable is moved. With the real clock, a slow run could regain allowance in
  // the loop and the expected refusal would not come.
  auto now = std::chrono::steady_clock::now();
  // Installed before the first notify call, so that the calls of both commands are counted against
  // this budget and its fixed clock.
  ASSERT_TRUE(shell.handle.manage_shared_state(
      std::make_shared<fw::notification::NotificationBudget>([&now] { return now; })));
  // Sixteen rounds of two calls make 32, exactly the burst allowance. Alternating the commands
  // proves the sharing: with a budget each, both would still have 16 left afterwards.
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(describe(call_command(shell.handle, "plugin:notification|notify",
                                      {{"options", {{"title", "n"}}}}))
                    .starts_with("ok "));
    ASSERT_EQ(describe(call_command(shell.handle, "plugin:qor-notify|notify",
                                    {{"title", "T"}, {"body", "B"}})),
              "ok null");
  }
  const std::string too_many = "error too many notifications: at most 32 at once, then 2 a second";
  // Calls 33 and 34, one through each command, are refused with the same text, and the count of
  // shown notifications stays at 32.
  EXPECT_EQ(describe(call_command(shell.handle, "plugin:qor-notify|notify",
                                  {{"title", "T"}, {"body", "B"}})),
            too_many);
  EXPECT_EQ(describe(call_command(shell.handle, "plugin:notification|notify",
                                  {{"options", {{"title", "n"}}}})),
            too_many);
  EXPECT_EQ(shell.platform->notifications().size(), 32u);
  // At 2 a second, 500 milliseconds give back exactly one notification. That the next call
  // succeeds also shows that the two refused calls used up no allowance.
  now += std::chrono::milliseconds(500);
  EXPECT_EQ(describe(call_command(shell.handle, "plugin:qor-notify|notify",
                                  {{"title", "T"}, {"body", "B"}})),
            "ok null");
}

}  // namespace
}  // namespace qor::shell
