/*
 * Drives the notification plugin through the same text commands a page would send, against a fake
 * desktop that records what it is asked to show. Apart from the test of the decode budget, each
 * test builds its own NotificationApp, compares the one-line answers with the exact expected text
 * and, where side effects matter, reads the fake's records. Those records come in two kinds: a log
 * that keeps growing with each notification handed over, and the list of ids still on screen.
 * Order counts within a test, because ids are handed out in sequence and listeners, action types
 * and rate tokens carry over from one call to the next. Tests of rates and waits swap in a budget
 * that reads a local time variable, so time moves only when the test moves it.
 */
#include <gtest/gtest.h>

#include <future>

#include "framework/core/app/application.hpp"
#include "framework/core/groups/core_groups.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"
#include "framework/core/plugins/image_decode_budget.hpp"
#include "framework/core/plugins/notification_limits.hpp"
#include "framework/core/plugins/notification_state.hpp"
#include "support/app_fixture.hpp"

namespace qor::fw {
namespace {

using qor::testing::allow_all_context;
using qor::testing::call_command;
using qor::testing::describe;
using testing::FakePlatform;

// The notification plugin alone on a fake desktop.
struct NotificationApp {
  // Declared before `app`, so it is destroyed after it. Tests keep this share to set failures and
  // to read back what the application asked of the desktop.
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  std::optional<Application> app;
  ApplicationHandle handle;

  // The name has to be set before the build, because the context is moved into it. A later test
  // expects this same `Example` as the application name on notifications.
  NotificationApp() {
    ApplicationBuilder builder(core_group_plugins());
    builder.plugin(notification_plugin());
    auto context = allow_all_context();
    context.name = "Example";
    // `build` is called on the builder as an rvalue and its result is unwrapped and moved into the
    // optional. `platform` is passed as a copy of the shared pointer, so the fixture and the
    // application work on one and the same fake.
    app.emplace(std::move(*std::move(builder).build(std::move(context), platform)));
    handle = app->handle();
  }

  // The budget runs on `now` instead of the clock.
  void set_clock(std::chrono::steady_clock::time_point* now) const {
    // The lambda holds the pointer and reads through it on each request, so adding to the test's
    // variable moves the budget's time. The tests install it right after construction, before they
    // send any notification. ASSERT_TRUE leaves only this method on failure, not the calling test.
    ASSERT_TRUE(handle.manage_shared_state(
        std::make_shared<notification::NotificationBudget>([now] { return *now; })));
  }

  // Adds the plugin prefix, so tests name the bare command, and flattens the outcome into one
  // string: `ok ` plus the JSON of the result, or `error ` plus the message. `label` is the window
  // the call appears to come from, which matters for listeners and for click activation.
  std::string call(const std::string& command, JsonValue args = JsonValue::object(),
                   const std::string& label = "main") const {
    return describe(call_command(handle, "plugin:notification|" + command, std::move(args),
                                 CallerOrigin::local_page(), label));
  }
};

// Builds the whole answer for a refused argument. For example `title`, `notify` and `missing
// required key` give "error invalid args `title` for command `notify`: missing required key".
// `key` is the innermost field at fault, so a bad title inside `options` is reported as `title`.
std::string arg_error(const std::string& key, const std::string& command,
                      const std::string& reason) {
  return "error invalid args `" + key + "` for command `" + command + "`: " + reason;
}

TEST(NotificationPlugin, WrongArgumentShapesAnswerTheArgumentErrorAndShowNothing) {
  struct Case {
    std::string command;
    JsonValue args;
    std::string expected;
  };
  const std::string got_number = "invalid type: expected a string, got number";
  // Braces make an object when each element is a pair led by a string, otherwise an array:
  // `{{"title", "x"}}` is an object and is refused where `batch` wants an array, while `{1}` is an
  // array holding a number. Limits are probed just outside: 33 entries against 32, importance 9
  // against 4, and -1 for an unsigned id. The visibility 18446744073709551615 is the largest
  // 64-bit value, which would turn into the permitted -1 if it were narrowed to a signed number
  // before the range check.
  const std::vector<Case> cases = {
      {"notify", 5, arg_error("options", "notify", "missing required key")},
      {"notify", JsonValue::array({1}), arg_error("options", "notify", "missing required key")},
      {"notify",
       {{"options", "hi"}},
       arg_error("options", "notify", "invalid type: expected an object, got string")},
      {"notify",
       {{"options", {{"body", "b"}}}},
       arg_error("title", "notify", "missing required key")},
      {"notify", {{"options", {{"title", 5}}}}, arg_error("title", "notify", got_number)},
      {"notify",
       {{"options", {{"title", "x"}, {"body", 5}}}},
       arg_error("body", "notify", got_number)},
      {"notify",
       {{"options", {{"title", "x"}, {"id", -1}}}},
       arg_error("id", "notify", "number -1 out of range for u32")},
      {"notify",
       {{"options", {{"title", "x"}, {"silent", "yes"}}}},
       arg_error("silent", "notify", "invalid type: expected a boolean, got string")},
      {"notify",
       {{"options", {{"title", "x"}, {"extra", JsonValue::array()}}}},
       arg_error("extra", "notify", "invalid type: expected an object, got array")},
      {"notify",
       {{"options", {{"title", "x"}, {"schedule", {{"at", 1}}}}}},
       "error scheduled notifications are not supported by this build"},
      {"show",
       {{"options", {{"title", JsonValue::object()}}}},
       arg_error("title", "show", "invalid type: expected a string, got object")},
      {"batch",
       {{"notifications", {{"title", "x"}}}},
       arg_error("notifications", "batch", "invalid type: expected an array, got object")},
      {"batch",
       {{"notifications", {1}}},
       arg_error("notifications", "batch",
                 "invalid type: expected an array of objects, got number")},
      {"batch",
       {{"notifications", JsonValue(std::vector<JsonValue>(33, {{"title", "x"}}))}},
       arg_error("notifications", "batch", "more than 32 entries")},
      {"cancel", JsonValue::object(), arg_error("notifications", "cancel", "missing required key")},
      {"cancel",
       {{"notifications", {"1"}}},
       arg_error("notifications", "cancel", "invalid type: expected u32, got string")},
      {"remove_active",
       {{"notifications", {7}}},
       arg_error("notifications", "remove_active",
                 "invalid type: expected an array of objects, got number")},
      {"remove_active",
       {{"notifications", {{{"id", "7"}}}}},
       arg_error("id", "remove_active", "invalid type: expected u32, got string")},
      {"register_action_types",
       {{"types", {{{"id", "t"}}}}},
       arg_error("actions", "register_action_types", "missing required key")},
      {"register_action_types",
       {{"types", {{{"id", "t"}, {"actions", {{{"id", "default"}, {"title", "x"}}}}}}}},
       arg_error("id", "register_action_types",
                 "an action id must be neither empty nor `default`")},
      {"register_listener",
       {{"event", "closed"}, {"handler", 1}},
       arg_error("event", "register_listener", "unknown event `closed`")},
      {"register_listener",
       {{"event", "actionPerformed"}, {"handler", "1"}},
       arg_error("handler", "register_listener", "invalid type: expected u32, got string")},
      {"create_channel",
       {{"id", "c"}},
       arg_error("name", "create_channel", "missing required key")},
      {"create_channel",
       {{"id", "c"}, {"name", "n"}, {"importance", 9}},
       arg_error("importance", "create_channel", "importance runs from 0 to 4")},
      {"create_channel",
       {{"id", "c"}, {"name", "n"}, {"visibility", 18446744073709551615u}},
       arg_error("visibility", "create_channel", "visibility is -1, 0 or 1")},
      {"delete_channel", {{"id", 5}}, arg_error("id", "delete_channel", got_number)},
  };
  // One application serves all the cases, so the two checks after the loop cover them together: a
  // single case that showed a notification or kept a channel would fail them.
  NotificationApp app;
  for (const auto& c : cases) {
    EXPECT_EQ(app.call(c.command, c.args), c.expected) << c.command << " " << c.args.dump();
  }
  EXPECT_TRUE(app.platform->notifications().empty());
  EXPECT_EQ(app.call("list_channels"), "ok []");
}

TEST(NotificationPlugin, UnknownIdsAreRefusedAndCloseNothing) {
  NotificationApp app;
  ASSERT_EQ(app.call("notify", {{"options", {{"title", "a"}}}}), "ok 1");
  // Id 1 is on screen and comes first in the list, yet it must stay open. The ids therefore have
  // to be checked as a whole before any of them is closed.
  EXPECT_EQ(app.call("cancel", {{"notifications", {1, 99}}}),
            "error no active notification with id 99");
  EXPECT_EQ(app.call("remove_active", {{"notifications", {{{"id", 42}}}}}),
            "error no active notification with id 42");
  // Still only id 1, after a refused `cancel` that named it and a refused `remove_active` that did
  // not.
  EXPECT_EQ(app.platform->shown_notification_ids(), std::vector<std::uint32_t>{1});
  EXPECT_EQ(app.call("delete_channel", {{"id", "nope"}}),
            "error no notification channel with id `nope`");
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "a"}, {"actionTypeId", "nope"}}}}),
            "error no action type with id `nope`");
  // The first entry is valid and only the second names an unknown action type. The batch has to be
  // checked to its end before its first entry is shown, or `b` would appear.
  EXPECT_EQ(app.call("batch", {{"notifications",
                                {{{"title", "b"}}, {{"title", "c"}, {"actionTypeId", "nope"}}}}}),
            "error no action type with id `nope`");
  // This log counts notifications handed to the desktop, closed or not, so 1 means that neither
  // the single `notify` nor the batch got that far.
  EXPECT_EQ(app.platform->notifications().size(), 1u);
}

TEST(NotificationPlugin, NotifyAnswersTheServiceIdAndActiveFollowsCancelAndDismissal) {
  NotificationApp app;
  // `extra` is opaque to the plugin and comes back unchanged from `get_active`, while `icon` and
  // `silent` go to the desktop and are not listed there.
  EXPECT_EQ(app.call("notify", {{"options",
                                 {{"title", "T"},
                                  {"body", "B"},
                                  {"icon", "dialog-information"},
                                  {"silent", true},
                                  {"extra", {{"k", 1}}}}}}),
            "ok 1");
  EXPECT_EQ(app.call("show", {{"options", {{"title", "U"}}}}), "ok 2");
  // A batch answers with an array of ids in the order of its entries, numbered on from the single
  // calls before it.
  EXPECT_EQ(app.call("batch", {{"notifications", {{{"title", "V"}}, {{"title", "W"}}}}}),
            "ok [3,4]");
  const auto first = app.platform->notifications()[0];
  EXPECT_EQ(first.app_id, "com.example.test");
  EXPECT_EQ(first.icon, "dialog-information");
  EXPECT_TRUE(first.silent);
  // The comparison is on text, so it also fixes the form: keys in alphabetical order, a missing
  // body written as an empty string, and absent optional fields left out.
  EXPECT_EQ(app.call("get_active"),
            R"(ok [{"body":"B","extra":{"k":1},"id":1,"title":"T"},{"body":"","id":2,"title":"U"},)"
            R"({"body":"","id":3,"title":"V"},{"body":"","id":4,"title":"W"}])");

  EXPECT_EQ(app.call("cancel", {{"notifications", {1}}}), "ok null");
  // This closes the notification from the desktop's side, as a user would, without any command.
  // The plugin has to hear of it and drop id 3 from its own list.
  ASSERT_TRUE(app.platform->dismiss_notification(3));
  // Three ways of closing have now removed 1, 3 and 2 of the four ids, which leaves just 4 for the
  // next check.
  EXPECT_EQ(app.call("remove_active", {{"notifications", {{{"id", 2}}}}}), "ok null");
  EXPECT_EQ(app.call("get_active"), R"(ok [{"body":"","id":4,"title":"W"}])");
  // Without a list, `remove_active` closes whatever is still shown. That differs from `cancel`,
  // where a missing list is an argument error.
  EXPECT_EQ(app.call("remove_active"), "ok null");
  EXPECT_EQ(app.call("get_active"), "ok []");
  EXPECT_TRUE(app.platform->shown_notification_ids().empty());
  // Nothing can ever be pending here, since a notification with a schedule is refused outright.
  EXPECT_EQ(app.call("get_pending"), "ok []");
}

TEST(NotificationPlugin, AnIdOfAShownNotificationReplacesIt) {
  NotificationApp app;
  ASSERT_EQ(app.call("notify", {{"options", {{"title", "a"}}}}), "ok 1");
  // The answer is the old id and not a new one, so a page can go on using the id it already holds.
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "b"}, {"id", 1}}}}), "ok 1");
  // Index 1 is the second hand-over in the log, not an id. The replacement is logged as an entry
  // of its own next to the one it replaces.
  EXPECT_EQ(app.platform->notifications()[1].replaces_id, 1u);
  // An id nothing shows any more is not passed on.
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "c"}, {"id", 9}}}}), "ok 3");
  // Zero stands for replacing nothing. The requested 9 is dropped and the answer is 3, because the
  // replacement before it used up a number although it kept id 1.
  EXPECT_EQ(app.platform->notifications()[2].replaces_id, 0u);
  EXPECT_EQ(app.call("get_active"),
            R"(ok [{"body":"","id":1,"title":"b"},{"body":"","id":3,"title":"c"}])");
}

TEST(NotificationPlugin, TheActionTheUserPicksReachesTheRegisteredListener) {
  NotificationApp app;
  // The type has to be registered before `notify` names it, since an unknown action type is
  // refused.
  ASSERT_EQ(app.call("register_action_types",
                     {{"types",
                       {{{"id", "reply"},
                         {"actions",
                          {{{"id", "yes"}, {"title", "Yes"}, {"foreground", true}},
                           {{"id", "no"}, {"title", "No"}}}}}}}}),
            "ok null");
  ASSERT_EQ(app.call("notify", {{"options", {{"title", "Q"}, {"actionTypeId", "reply"}}}}), "ok 1");
  // A copy of the log entry taken at this point. The buttons come from the registered type and
  // keep its order, although the notification itself named only `reply`.
  const auto shown = app.platform->notifications()[0];
  ASSERT_EQ(shown.actions.size(), 2u);
  EXPECT_EQ(shown.actions[0].id, "yes");
  EXPECT_EQ(shown.actions[1].title, "No");

  // No listener yet: the pick goes nowhere.
  ASSERT_TRUE(app.platform->invoke_notification_action(1, "yes"));
  // The desktop accepted the pick, so an empty event list means the plugin dropped it. It isn't
  // stored for later either: the listener registered next gets two events for two picks, not
  // three.
  EXPECT_TRUE(app.platform->page_events().empty());

  ASSERT_EQ(app.call("register_listener", {{"event", "actionPerformed"}, {"handler", 7}}),
            "ok null");
  // Registering the same handler again replaces it rather than doubling the events.
  ASSERT_EQ(app.call("register_listener", {{"event", "actionPerformed"}, {"handler", 7}}),
            "ok null");
  ASSERT_TRUE(app.platform->invoke_notification_action(1, "no"));
  // A click on the notification itself, rather than on one of its buttons, goes down the same path
  // as an action.
  ASSERT_TRUE(app.platform->invoke_notification_action(1, kNotificationClick));
  const auto events = app.platform->page_events();
  // Two picks give two events. Had the second registration been kept beside the first, there would
  // be four.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, kNotificationActionEvent);
  // The payload names the handler, so the page can find its callback, and carries the whole
  // notification in the form `get_active` uses.
  EXPECT_EQ(events[0].second,
            R"({"actionId":"no","handler":7,"notification":{"actionTypeId":"reply","body":"",)"
            R"("id":1,"title":"Q"}})");
  // A plain click is reported under the id `default`. That is why `register_action_types` refuses
  // `default` as the id of a button: the page couldn't tell the two apart.
  EXPECT_EQ(parse_json(events[1].second)->at("actionId"), "default");

  EXPECT_EQ(app.call("remove_listener", {{"event", "actionPerformed"}, {"handler", 7}}), "ok null");
  // Removing is not idempotent. The second attempt is an error, which also proves that the double
  // registration left nothing behind.
  EXPECT_EQ(app.call("remove_listener", {{"event", "actionPerformed"}, {"handler", 7}}),
            "error no such notification listener");
  ASSERT_TRUE(app.platform->invoke_notification_action(1, "yes"));
  // Still the two earlier events, so the pick made after the removal reached nobody.
  EXPECT_EQ(app.platform->page_events().size(), 2u);
}

// A click lets the page that showed the notification bring its window forward; the other pages
// listening for clicks hear of it, but gain nothing they could pull their windows forward with.
TEST(NotificationPlugin, AClickGrantsActivationToTheShowingWindowOnly) {
  NotificationApp app;
  for (const auto* label : {"main", "aux-1"}) {
    // The windows must exist on the fake, because the activation flag is read from the window's
    // own record at the end.
    ASSERT_TRUE(app.platform->create_window(WindowSpec{.label = label}));
    // Both windows use handler 1. They still count as two listeners, since a listener is told
    // apart by its window label as well as its handler.
    ASSERT_EQ(app.call("register_listener", {{"event", "actionPerformed"}, {"handler", 1}}, label),
              "ok null");
  }
  // Sent from `aux-1` although `main` listens too, so the grant can be seen to follow the sender
  // and not the list of listeners.
  ASSERT_EQ(app.call("notify", {{"options", {{"title", "Q"}}}}, "aux-1"), "ok 1");
  ASSERT_TRUE(app.platform->invoke_notification_action(1, kNotificationClick));
  // One click, two listening windows, two events. Only the activation checked below differs
  // between them.
  EXPECT_EQ(app.platform->page_events().size(), 2u);
  EXPECT_TRUE(app.platform->window_info("aux-1")->user_activation);
  EXPECT_FALSE(app.platform->window_info("main")->user_activation);
}

TEST(NotificationPlugin, ShownListenersHearEachNotification) {
  NotificationApp app;
  ASSERT_EQ(app.call("register_listener", {{"event", "notification"}, {"handler", 3}}), "ok null");
  // Channel `c` was never created and the call still succeeds: the channel id is passed along
  // without being looked up, unlike an action type id.
  ASSERT_EQ(app.call("notify", {{"options", {{"title", "T"}, {"channelId", "c"}}}}), "ok 1");
  // Read straight after the call, so the event has to be out before `notify` answers.
  const auto events = app.platform->page_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, kNotificationShownEvent);
  EXPECT_EQ(events[0].second,
            R"({"handler":3,"notification":{"body":"","channelId":"c","id":1,"title":"T"}})");
}

TEST(NotificationPlugin, WithoutTheServiceTheTrayStandsInElseNotifyFails) {
  NotificationApp app;
  app.platform->fail_notification = "ServiceUnknown";
  // The answer is null rather than a number because the tray gives no id. There is nothing to
  // cancel or replace later, and so the active list below stays empty.
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "T"}, {"body", "B"}}}}), "ok null");
  EXPECT_EQ(app.platform->fallback_notifications(),
            (std::vector<std::pair<std::string, std::string>>{{"T", "B"}}));
  EXPECT_EQ(app.call("get_active"), "ok []");

  // The tray's own reason is spliced into the final message after the service's, so one error
  // tells why both ways failed.
  app.platform->fail_fallback_notification = "no tray icon is visible";
  const std::string not_shown =
      "notification not shown: no notification service (ServiceUnknown) and no tray icon is "
      "visible";
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "T"}}}}), "error " + not_shown);
  // A batch puts the position of the failing entry, counted from one, in front of the same reason.
  EXPECT_EQ(app.call("batch", {{"notifications", {{{"title", "T"}}}}}),
            "error notification 1 of 1: " + not_shown);
}

TEST(NotificationPlugin, PermissionFollowsTheServiceBeingReachable) {
  struct Case {
    std::string command;
    std::string granted;
    std::string denied;
  };
  const std::vector<Case> cases = {
      {"is_permission_granted", "ok true", "ok false"},
      {"request_permission", R"(ok "granted")", R"(ok "denied")"},
      {"permission_state", R"(ok "granted")", R"(ok "denied")"},
      {"check_permissions", R"(ok {"display":"granted"})", R"(ok {"display":"denied"})"},
  };
  NotificationApp app;
  // The table runs twice on one application, first with the service present and then without it.
  // Passing both times means the answer is worked out at each call and not remembered from the
  // first.
  for (const auto& c : cases) EXPECT_EQ(app.call(c.command), c.granted) << c.command;
  app.platform->notification_service = false;
  for (const auto& c : cases) EXPECT_EQ(app.call(c.command), c.denied) << c.command;
}

TEST(NotificationPlugin, ChannelsAreKeptAsAList) {
  NotificationApp app;
  ASSERT_EQ(
      app.call(
          "create_channel",
          {{"id", "b"}, {"name", "Bee"}, {"importance", 4}, {"visibility", -1}, {"lights", true}}),
      "ok null");
  ASSERT_EQ(app.call("create_channel", {{"id", "a"}, {"name", "A"}}), "ok null");
  // Creating `b` again replaces the whole entry: importance, visibility and lights are gone from
  // the list below rather than merged with the new fields. It also keeps its first place ahead of
  // `a`.
  ASSERT_EQ(app.call("create_channel", {{"id", "b"}, {"name", "Bee 2"}, {"description", "d"}}),
            "ok null");
  EXPECT_EQ(app.call("list_channels"),
            R"(ok [{"description":"d","id":"b","name":"Bee 2"},{"id":"a","name":"A"}])");
  EXPECT_EQ(app.call("delete_channel", {{"id", "b"}}), "ok null");
  EXPECT_EQ(app.call("list_channels"), R"(ok [{"id":"a","name":"A"}])");
}

TEST(NotificationPlugin, TablesFedByPagesHaveBounds) {
  NotificationApp app;
  // Fills both tables to exactly 64, with i running from 0 to 63. Each call uses a new id and a
  // new handler, as repeating one would replace an entry instead of adding to the table.
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(app.call("create_channel", {{"id", std::to_string(i)}, {"name", "n"}}), "ok null");
    ASSERT_EQ(app.call("register_listener", {{"event", "notification"}, {"handler", i}}),
              "ok null");
  }
  EXPECT_EQ(app.call("create_channel", {{"id", "x"}, {"name", "n"}}),
            "error more than 64 notification channels");
  // The listener table is refused by its own count and under its own message, independently of the
  // channel table filled next to it.
  EXPECT_EQ(app.call("register_listener", {{"event", "notification"}, {"handler", 99}}),
            "error more than 64 notification listeners");
  // Another window's listener with the same handler is another listener.
  EXPECT_EQ(app.call("register_listener", {{"event", "notification"}, {"handler", 1}}, "aux-1"),
            "error more than 64 notification listeners");
}

TEST(NotificationPlugin, HostileTextsIconsAndActionIdsAreRefusedAndShowNothing) {
  struct Case {
    std::string command;
    JsonValue args;
    std::string expected;
  };
  // Wraps the options in the shape `notify` and `show` expect, so the table below spells out only
  // the field under test.
  const auto notify = [](JsonValue options) { return JsonValue{{"options", std::move(options)}}; };
  const auto action = [](std::string id, std::string title) {
    return JsonValue{
        {"types", {{{"id", "t"}, {"actions", {{{"id", std::move(id)}, {"title", title}}}}}}}};
  };
  const std::string icon_reason =
      "an icon is an icon-theme name (letters, digits, '-', '_', '.') or a data:image/png or "
      "data:image/jpeg base64 URL";
  const std::string control = "an action id must hold no control character";
  // Strings with an embedded NUL are built with an explicit length, since a plain literal would
  // end at the NUL. Sizes sit just past their limits: 4097 for a title of at most 4096, and
  // 700,000 base64 symbols, which stand for 525,000 bytes against 524,288. The value in `extra` is
  // exactly 65,536 long and is still refused, because the bound applies to the JSON text, which
  // the key, quotes and braces make longer.
  const std::vector<Case> cases = {
      {"notify", notify({{"title", "x"}, {"icon", "/etc/passwd"}}),
       arg_error("icon", "notify", icon_reason)},
      {"notify", notify({{"title", "x"}, {"icon", "file:///etc/passwd"}}),
       arg_error("icon", "notify", icon_reason)},
      {"notify", notify({{"title", "x"}, {"icon", "../../etc/passwd"}}),
       arg_error("icon", "notify", icon_reason)},
      {"notify", notify({{"title", "x"}, {"icon", ".."}}),
       arg_error("icon", "notify", icon_reason)},
      {"notify", notify({{"title", "x"}, {"icon", "~/.ssh/id_rsa"}}),
       arg_error("icon", "notify", icon_reason)},
      {"notify", notify({{"title", "x"}, {"icon", "https://evil.example/x.png"}}),
       arg_error("icon", "notify", icon_reason)},
      {"show", notify({{"title", "x"}, {"icon", "data:image/svg+xml;base64,PHN2Zy8+"}}),
       arg_error("icon", "show", icon_reason)},
      {"notify", notify({{"title", "x"}, {"icon", "data:image/png;base64,iVBORw0KGgo@"}}),
       arg_error("icon", "notify", "an icon image is not base64")},
      {"notify", notify({{"title", "x"}, {"icon", "data:image/png;base64,iVB=Rw=="}}),
       arg_error("icon", "notify", "an icon image is not base64")},
      // a length that is not a multiple of four
      {"notify", notify({{"title", "x"}, {"icon", "data:image/png;base64,iVBORw0"}}),
       arg_error("icon", "notify", "an icon image is not base64")},
      // a symbol after the padding
      {"notify", notify({{"title", "x"}, {"icon", "data:image/png;base64,iVBORw0KGg=A"}}),
       arg_error("icon", "notify", "an icon image is not base64")},
      // three padding symbols
      {"notify", notify({{"title", "x"}, {"icon", "data:image/png;base64,iVBOR==="}}),
       arg_error("icon", "notify", "an icon image is not base64")},
      // a line break
      {"notify", notify({{"title", "x"}, {"icon", "data:image/png;base64,iVB\nRw=="}}),
       arg_error("icon", "notify", "an icon image is not base64")},
      // a space
      {"notify", notify({{"title", "x"}, {"icon", "data:image/png;base64,iVB Rw=="}}),
       arg_error("icon", "notify", "an icon image is not base64")},
      // the URL-safe alphabet
      {"notify", notify({{"title", "x"}, {"icon", "data:image/png;base64,iVB-Rw__"}}),
       arg_error("icon", "notify", "an icon image is not base64")},
      // spare bits set in the last symbol
      {"notify", notify({{"title", "x"}, {"icon", "data:image/png;base64,iVBORR=="}}),
       arg_error("icon", "notify", "an icon image is not base64")},
      {"notify",
       notify({{"title", "x"}, {"icon", "data:image/png;base64," + std::string(700'000, 'A')}}),
       arg_error("icon", "notify", "an icon image of more than 524288 bytes")},
      {"notify", notify({{"title", std::string("a\0b", 3)}}),
       arg_error("title", "notify", "holds a NUL character")},
      {"notify", notify({{"title", "x"}, {"body", std::string("a\0<b>", 5)}}),
       arg_error("body", "notify", "holds a NUL character")},
      {"notify", notify({{"title", std::string(4097, 't')}}),
       arg_error("title", "notify", "longer than 4096 bytes")},
      {"batch",
       {{"notifications", {{{"title", "x"}, {"body", std::string(65537, 'b')}}}}},
       arg_error("body", "batch", "longer than 65536 bytes")},
      {"notify", notify({{"title", "x"}, {"channelId", std::string(1025, 'c')}}),
       arg_error("channelId", "notify", "longer than 1024 bytes")},
      {"notify", notify({{"title", "x"}, {"extra", {{"k", std::string(65536, 'e')}}}}),
       arg_error("extra", "notify", "longer than 65536 bytes")},
      {"register_action_types", action(std::string("yes\0no", 6), "Yes"),
       arg_error("id", "register_action_types", control)},
      {"register_action_types", action("yes\n", "Yes"),
       arg_error("id", "register_action_types", control)},
      {"register_action_types", action("a\x1b[2J", "Yes"),
       arg_error("id", "register_action_types", control)},
      {"register_action_types", action("a\x7f", "Yes"),
       arg_error("id", "register_action_types", control)},
      {"register_action_types", action("yes", std::string("Y\0", 2)),
       arg_error("title", "register_action_types", "holds a NUL character")},
      {"register_action_types", action(std::string(1025, 'i'), "Yes"),
       arg_error("id", "register_action_types", "longer than 1024 bytes")},
  };
  NotificationApp app;
  for (const auto& c : cases) {
    // The failure message escapes everything beyond ASCII and is cut at 200 characters, because
    // one of the arguments runs to 700,000.
    EXPECT_EQ(app.call(c.command, c.args), c.expected)
        << c.command << " " << c.args.dump(-1, ' ', true).substr(0, 200);
  }
  EXPECT_TRUE(app.platform->notifications().empty());
  // The refusals have to come before the decoder is called, so even a well-formed but oversized
  // image costs no decoding.
  EXPECT_TRUE(app.platform->images_decoded().empty());
  // A refused type is not kept either.
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "x"}, {"actionTypeId", "t"}}}}),
            "error no action type with id `t`");
}

TEST(NotificationPlugin, NotificationsNameTheProductAndCarryItsIconUnlessThePageGivesOne) {
  NotificationApp app;
  ASSERT_EQ(app.call("notify", {{"options", {{"title", "a"}}}}), "ok 1");
  ASSERT_EQ(app.call("notify", {{"options", {{"title", "b"}, {"icon", "mail-unread_2.symbolic"}}}}),
            "ok 2");
  const auto shown = app.platform->notifications();
  EXPECT_EQ(shown[0].app_name, "Example");
  EXPECT_EQ(shown[0].app_id, "com.example.test");
  // With no icon from the page the application id doubles as the icon name. The second
  // notification shows that a name given by the page takes its place.
  EXPECT_EQ(shown[0].icon, "com.example.test");
  EXPECT_FALSE(shown[0].image);
  EXPECT_EQ(shown[1].icon, "mail-unread_2.symbolic");
}

TEST(NotificationPlugin, AnImageThePageSendsIsDecodedAndShownInPlaceOfTheIcon) {
  NotificationApp app;
  // "\x89PNG" and two bytes more.
  const std::string icon = "data:image/png;base64,iVBORwEC";
  // No decoded image has been set on the fake yet, so it treats the bytes as neither format. The
  // whole notification fails instead of appearing without its icon.
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "a"}, {"icon", icon}}}}),
            "error the icon image cannot be read: not a PNG or JPEG image");
  EXPECT_TRUE(app.platform->notifications().empty());

  // Two by two pixels at four bytes each make the 16 bytes.
  app.platform->decoded_image = Image{std::vector<std::uint8_t>(16, 0xff), 2, 2};
  ASSERT_EQ(app.call("notify", {{"options", {{"title", "a"}, {"icon", icon}}}}), "ok 1");
  // The unreadable one was refused from its header, never decoded.
  ASSERT_EQ(app.platform->images_decoded().size(), 1u);
  // The decoder gets the raw bytes with the data URL prefix and base64 already taken off. The
  // length 6 is given explicitly to match the bytes exactly.
  EXPECT_EQ(app.platform->images_decoded()[0], std::string("\x89PNG\x01\x02", 6));
  const auto shown = app.platform->notifications().at(0);
  ASSERT_TRUE(shown.image);
  EXPECT_EQ(shown.image->width, 2u);
  EXPECT_EQ(shown.image->rgba.size(), 16u);
}

TEST(NotificationPlugin, PastABurstNotificationsAreRefusedUntilTheRateAllowsMore) {
  NotificationApp app;
  auto now = std::chrono::steady_clock::now();
  app.set_clock(&now);
  const std::string too_many = "error too many notifications: at most 32 at once, then 2 a second";
  // Thirty single calls and a batch of two spend the burst of 32, which shows that a batch costs
  // one token for each entry.
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(app.call("notify", {{"options", {{"title", "n"}}}}), "ok " + std::to_string(i + 1));
  }
  EXPECT_EQ(app.call("batch", {{"notifications", {{{"title", "a"}}, {{"title", "b"}}}}}),
            "ok [31,32]");
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "n"}}}}), too_many);
  EXPECT_EQ(app.call("show", {{"options", {{"title", "n"}}}}), too_many);

  // Half a second at two a second earns one token: the next call spends it and the one after is
  // refused. The refusals before this cost nothing, or the token would already be owed.
  now += std::chrono::milliseconds(500);
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "n"}}}}), "ok 33");
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "n"}}}}), too_many);
  // A batch is taken whole or not at all.
  now += std::chrono::milliseconds(500);
  // One token is there and two are needed. The refusal must leave that token in place, so that
  // another half second brings the total to the two the same batch then spends.
  EXPECT_EQ(app.call("batch", {{"notifications", {{{"title", "a"}}, {{"title", "b"}}}}}), too_many);
  now += std::chrono::milliseconds(500);
  EXPECT_EQ(app.call("batch", {{"notifications", {{{"title", "a"}}, {{"title", "b"}}}}}),
            "ok [34,35]");
  // A long pause refills the burst and no more.
  now += std::chrono::hours(1);
  // An hour at two a second would come to 7200, yet the 33rd call is refused, so the saved amount
  // stops at 32.
  for (int i = 0; i < 32; ++i)
    ASSERT_EQ(app.call("notify", {{"options", {{"title", "n"}}}}).substr(0, 3), "ok ");
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "n"}}}}), too_many);
  // 30 + 2 + 1 + 2 + 32 = 67, counting accepted notifications only.
  EXPECT_EQ(app.platform->notifications().size(), 67u);
}

TEST(NotificationPlugin, ShownNotificationsAreKeptWithinAByteBound) {
  NotificationApp app;
  auto now = std::chrono::steady_clock::now();
  app.set_clock(&now);
  // The longest body a notification may have, so the byte bound is reached with few entries.
  const std::string body(notification::kMaxBodyBytes, 'b');
  for (int i = 1; i <= 100; ++i) {
    // A second earns two tokens and each round spends one, so the rate limit never gets in the way
    // and only the byte bound is tested.
    now += std::chrono::seconds(1);
    ASSERT_EQ(app.call("notify", {{"options", {{"title", std::to_string(i)}, {"body", body}}}}),
              "ok " + std::to_string(i));
  }
  // Skips the three characters of `ok ` to get at the JSON.
  const auto active = parse_json(app.call("get_active").substr(3));
  ASSERT_TRUE(active);
  EXPECT_LE(json_to_string_compact(*active).size(), notification::kMaxActiveBytes);
  // Guards against the opposite mistake of dropping too much: the bound has to leave room for at
  // least 60 notifications of this size.
  EXPECT_GE(active->size(), 60u);
  // The newest are kept, the oldest forgotten.
  EXPECT_EQ(active->back()["title"], "100");
  EXPECT_NE(active->front()["title"], "1");
}

// An image is judged by the size its header gives before anything of it is decoded.
TEST(NotificationPlugin, AnImageOfTooManyPixelsIsRefusedFromItsHeader) {
  NotificationApp app;
  const std::string icon = "data:image/png;base64,iVBORwEC";
  // A decodable image is in place, so the refusals below can come only from the header set next.
  app.platform->decoded_image = Image{std::vector<std::uint8_t>(16, 0xff), 2, 2};
  // 4096 x 4096 is 16,777,216 pixels, four times the limit of 4,194,304.
  app.platform->image_header = ImageSize{4096, 4096};
  const std::string refusal =
      "the icon image cannot be read: an image of 4096 x 4096 pixels, more than 4194304";
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "a"}, {"icon", icon}}}}),
            "error " + refusal);
  // The first entry has no image and would be fine alone, but the empty log below shows that it
  // wasn't sent either. Images are judged before any entry of the batch is shown.
  EXPECT_EQ(
      app.call("batch", {{"notifications", {{{"title", "a"}}, {{"title", "b"}, {"icon", icon}}}}}),
      "error notification 2 of 2: " + refusal);
  // 2049 x 2048 is 4,196,352, a single column too many.
  app.platform->image_header = ImageSize{2049, 2048};
  EXPECT_NE(app.call("notify", {{"options", {{"title", "a"}, {"icon", icon}}}}).find("2049 x 2048"),
            std::string::npos);
  EXPECT_TRUE(app.platform->images_decoded().empty());
  EXPECT_TRUE(app.platform->notifications().empty());

  // 2048 x 2048 is exactly 4,194,304, so the limit itself is allowed.
  app.platform->image_header = ImageSize{2048, 2048};
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "a"}, {"icon", icon}}}}), "ok 1");
  EXPECT_EQ(app.platform->images_decoded().size(), 1u);
}

// One second's worth of pixels starts at once; past it each decode is booked after the last, and
// one that could not start within ten seconds, or past the count or bytes held, is refused.
TEST(ImageDecodeBudget, BooksDecodesInTurnAndRefusesWhatCouldNotStartSoon) {
  using std::chrono::milliseconds;
  using Budget = ImageDecodeBudget;
  auto now = std::chrono::steady_clock::now();
  const auto budget = std::make_shared<Budget>([&] { return now; });
  const auto second = static_cast<std::uint64_t>(Budget::kPixelsPerSecond);
  // An empty wait marks a step that must be refused, as opposed to a wait of zero, which means
  // starting at once.
  constexpr std::optional<milliseconds> kRefused;
  struct Step {
    milliseconds advance;
    std::uint64_t pixels;
    std::optional<milliseconds> wait;
    // One byte unless a step says otherwise. These bytes add up over the bookings still held and
    // matter in the last two steps.
    std::size_t bytes = 1;
  };
  // The wait is the work booked and not yet paid for, this decode included, less the one second of
  // burst. The third step brings the total to 2 s and waits 1000 ms. After 500 ms pass, 1.75 s
  // remain, and a quarter more gives 1000 again. Later 1.5 s are owed: ten more would mean 10.5 s
  // and are refused, nine give 9500. At the end ten bookings hold one byte each, so
  // kMaxBookedBytes - 11 leaves one byte free and a request for two fails despite a zero wait.
  const std::vector<Step> steps = {
      {milliseconds(0), second / 2, milliseconds(0)},
      {milliseconds(0), second / 2, milliseconds(0)},
      {milliseconds(0), second, milliseconds(1000)},
      {milliseconds(0), second / 4, milliseconds(1250)},
      {milliseconds(500), second / 4, milliseconds(1000)},
      // Time that passes pays for what was booked; unused time is not saved beyond the burst.
      {milliseconds(10000), second, milliseconds(0)},
      {milliseconds(0), 0, milliseconds(0)},
      {milliseconds(0), second / 2, milliseconds(500)},
      // Ten seconds ahead at most; a refusal books nothing.
      {milliseconds(0), 10 * second, kRefused},
      {milliseconds(0), 9 * second, milliseconds(9500)},
      {milliseconds(0), second / 4, milliseconds(9750)},
      {milliseconds(0), second / 2, kRefused},
      {milliseconds(20000), 0, milliseconds(0), Budget::kMaxBookedBytes - 11},
      {milliseconds(0), 0, kRefused, 2},
  };
  // Keeps the bookings alive. A booking gives back its bytes and its place when it is destroyed,
  // so without this list the byte total would never build up.
  std::vector<Budget::Booking> held;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    now += steps[i].advance;
    auto booked = budget->book(steps[i].pixels, steps[i].bytes);
    if (!steps[i].wait) {
      ASSERT_FALSE(booked) << i;
      EXPECT_EQ(booked.error(), kTooManyImagesWaiting) << i;
      continue;
    }
    ASSERT_TRUE(booked) << i;
    const auto wait = std::chrono::duration_cast<milliseconds>(booked->wait());
    // One millisecond of slack covers the rounding when pixels are turned into time and then cut
    // to whole milliseconds.
    EXPECT_NEAR(double(wait.count()), double(steps[i].wait->count()), 1) << i;
    held.push_back(std::move(*booked));
  }
  // What is let go makes room; the count of decodes held has its own bound.
  held.pop_back();
  // The big booking has just been released, so the two bytes refused a moment ago now fit. The
  // result isn't kept and frees them again at once.
  EXPECT_TRUE(budget->book(0, 2));
  held.clear();
  // No pixels and a single byte each, so neither the wait nor the byte bound can refuse and only
  // the count is left to do it.
  for (std::size_t i = 0; i < Budget::kMaxBooked; ++i) {
    auto booked = budget->book(0, 1);
    ASSERT_TRUE(booked) << i;
    held.push_back(std::move(*booked));
  }
  const auto past_count = budget->book(0, 1);
  ASSERT_FALSE(past_count);
  EXPECT_EQ(past_count.error(), kTooManyImagesWaiting);
  held.pop_back();
  // Giving up one booking opens exactly the place this one takes.
  EXPECT_TRUE(budget->book(0, 1));
}

// An image that could not start decoding soon is refused at once, before anything of it is
// decoded; a notification without one is not held back by it.
TEST(NotificationPlugin, AnImageThatCouldNotStartSoonIsRefused) {
  NotificationApp app;
  auto now = std::chrono::steady_clock::now();
  const auto budget = std::make_shared<ImageDecodeBudget>([&now] { return now; });
  // Puts the test's own budget in place of the real one, so it can be filled from here and its
  // time stands still.
  ASSERT_TRUE(app.handle.manage_shared_state(budget));
  app.platform->decoded_image = Image{std::vector<std::uint8_t>(16, 0xff), 2, 2};
  app.platform->image_header = ImageSize{1024, 1024};
  const std::string icon = "data:image/png;base64,iVBORwEC";
  // Eleven seconds of work less the one second of burst is a wait of exactly ten, the most that is
  // accepted. An image of 1024 x 1024 adds a quarter second more and goes past it.
  const auto full =
      budget->book(11 * static_cast<std::uint64_t>(ImageDecodeBudget::kPixelsPerSecond), 0);
  ASSERT_TRUE(full);
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "a"}, {"icon", icon}}}}),
            std::string("error ") + kTooManyImagesWaiting);
  // The message has no `notification 2 of 2` in front, unlike an unreadable image: the refusal
  // concerns the batch as a whole.
  EXPECT_EQ(
      app.call("batch", {{"notifications", {{{"title", "a"}}, {{"title", "b"}, {"icon", icon}}}}}),
      std::string("error ") + kTooManyImagesWaiting);
  EXPECT_TRUE(app.platform->images_decoded().empty());
  // Id 1 confirms that the refused batch did not show its plain first entry.
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "plain"}}}}), "ok 1");
  // Ten of the eleven booked seconds are now paid for. The image then waits about a quarter
  // second, well within the limit, and is shown.
  now += std::chrono::seconds(10);
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "a"}, {"icon", icon}}}}), "ok 2");
  EXPECT_EQ(app.platform->images_decoded().size(), 1u);
}

// Images past the budget wait their turn without holding a thread: a command of the blocking pool
// answers while they wait, and every one of them is shown in the end.
TEST(NotificationPlugin, ImagesPastTheDecodingBudgetWaitWithoutHoldingAThread) {
  NotificationApp app;
  // This time never advances, so no work is ever paid off and each image's wait depends only on
  // its place in the queue.
  auto now = std::chrono::steady_clock::now();
  ASSERT_TRUE(
      app.handle.manage_shared_state(std::make_shared<ImageDecodeBudget>([&now] { return now; })));
  app.platform->decoded_image = Image{std::vector<std::uint8_t>(16, 0xff), 2, 2};
  // A quarter of a second each: four go at once, eight more each a quarter second after the last.
  app.platform->image_header = ImageSize{1024, 1024};
  const std::string icon = "data:image/png;base64,iVBORwEC";
  constexpr std::size_t kImages = 12;
  std::vector<std::future<CommandOutcome>> shown;
  for (std::size_t i = 0; i < kImages; ++i) {
    // Shared, because the answer may arrive long after this round of the loop has ended and the
    // promise has to live until then.
    auto answer = std::make_shared<std::promise<CommandOutcome>>();
    shown.push_back(answer->get_future());
    // Sent without waiting for the answer, unlike `call`, so that all twelve are under way
    // together.
    dispatch_command(app.handle, "main", CallerOrigin::local_page(), "plugin:notification|notify",
                     {{"options", {{"title", "n"}, {"icon", icon}}}},
                     CommandResolver([answer](CommandOutcome outcome) {
                       answer->set_value(std::move(outcome));
                     }));
  }
  EXPECT_EQ(app.call("is_permission_granted"), "ok true");
  // Four images may start at once and eight have to wait, so fewer than eight shown proves the
  // command above answered while images were still queued.
  EXPECT_LT(app.platform->notifications().size(), kImages - 4);
  for (auto& answer : shown) {
    // The last of the twelve waits about two seconds: 12 quarters are 3 s, less the burst of one.
    // Thirty is only a ceiling that keeps a lost answer from hanging the test.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(answer.get());
  }
  EXPECT_EQ(app.platform->images_decoded().size(), kImages);
}

}  // namespace
}  // namespace qor::fw
