#include <gtest/gtest.h>

#include "framework/core/application.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"
#include "support/app_fixture.hpp"

namespace qor::fw {
namespace {

using qor::testing::allow_all_context;
using qor::testing::call_command;
using qor::testing::describe;
using testing::FakePlatform;

// The notification plugin alone on a fake desktop.
struct NotificationApp {
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  std::optional<Application> app;
  ApplicationHandle handle;

  NotificationApp() {
    ApplicationBuilder builder;
    builder.plugin(notification_plugin());
    app.emplace(std::move(*std::move(builder).build(allow_all_context(), platform)));
    handle = app->handle();
  }

  std::string call(const std::string& command, JsonValue args = JsonValue::object(),
                   const std::string& label = "main") const {
    return describe(call_command(handle, "plugin:notification|" + command, std::move(args),
                                 CallerOrigin::local_page(), label));
  }
};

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
  EXPECT_EQ(app.call("cancel", {{"notifications", {1, 99}}}),
            "error no active notification with id 99");
  EXPECT_EQ(app.call("remove_active", {{"notifications", {{{"id", 42}}}}}),
            "error no active notification with id 42");
  EXPECT_EQ(app.platform->shown_notification_ids(), std::vector<std::uint32_t>{1});
  EXPECT_EQ(app.call("delete_channel", {{"id", "nope"}}),
            "error no notification channel with id `nope`");
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "a"}, {"actionTypeId", "nope"}}}}),
            "error no action type with id `nope`");
  EXPECT_EQ(app.call("batch", {{"notifications",
                                {{{"title", "b"}}, {{"title", "c"}, {"actionTypeId", "nope"}}}}}),
            "error no action type with id `nope`");
  EXPECT_EQ(app.platform->notifications().size(), 1u);
}

TEST(NotificationPlugin, NotifyAnswersTheServiceIdAndActiveFollowsCancelAndDismissal) {
  NotificationApp app;
  EXPECT_EQ(app.call("notify", {{"options",
                                 {{"title", "T"},
                                  {"body", "B"},
                                  {"icon", "dialog-information"},
                                  {"silent", true},
                                  {"extra", {{"k", 1}}}}}}),
            "ok 1");
  EXPECT_EQ(app.call("show", {{"options", {{"title", "U"}}}}), "ok 2");
  EXPECT_EQ(app.call("batch", {{"notifications", {{{"title", "V"}}, {{"title", "W"}}}}}),
            "ok [3,4]");
  const auto first = app.platform->notifications()[0];
  EXPECT_EQ(first.app_id, "com.example.test");
  EXPECT_EQ(first.icon, "dialog-information");
  EXPECT_TRUE(first.silent);
  EXPECT_EQ(app.call("get_active"),
            R"(ok [{"body":"B","extra":{"k":1},"id":1,"title":"T"},{"body":"","id":2,"title":"U"},)"
            R"({"body":"","id":3,"title":"V"},{"body":"","id":4,"title":"W"}])");

  EXPECT_EQ(app.call("cancel", {{"notifications", {1}}}), "ok null");
  ASSERT_TRUE(app.platform->dismiss_notification(3));
  EXPECT_EQ(app.call("remove_active", {{"notifications", {{{"id", 2}}}}}), "ok null");
  EXPECT_EQ(app.call("get_active"), R"(ok [{"body":"","id":4,"title":"W"}])");
  EXPECT_EQ(app.call("remove_active"), "ok null");
  EXPECT_EQ(app.call("get_active"), "ok []");
  EXPECT_TRUE(app.platform->shown_notification_ids().empty());
  EXPECT_EQ(app.call("get_pending"), "ok []");
}

TEST(NotificationPlugin, AnIdOfAShownNotificationReplacesIt) {
  NotificationApp app;
  ASSERT_EQ(app.call("notify", {{"options", {{"title", "a"}}}}), "ok 1");
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "b"}, {"id", 1}}}}), "ok 1");
  EXPECT_EQ(app.platform->notifications()[1].replaces_id, 1u);
  // An id nothing shows any more is not passed on.
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "c"}, {"id", 9}}}}), "ok 3");
  EXPECT_EQ(app.platform->notifications()[2].replaces_id, 0u);
  EXPECT_EQ(app.call("get_active"),
            R"(ok [{"body":"","id":1,"title":"b"},{"body":"","id":3,"title":"c"}])");
}

TEST(NotificationPlugin, TheActionTheUserPicksReachesTheRegisteredListener) {
  NotificationApp app;
  ASSERT_EQ(app.call("register_action_types",
                     {{"types",
                       {{{"id", "reply"},
                         {"actions",
                          {{{"id", "yes"}, {"title", "Yes"}, {"foreground", true}},
                           {{"id", "no"}, {"title", "No"}}}}}}}}),
            "ok null");
  ASSERT_EQ(app.call("notify", {{"options", {{"title", "Q"}, {"actionTypeId", "reply"}}}}), "ok 1");
  const auto shown = app.platform->notifications()[0];
  ASSERT_EQ(shown.actions.size(), 2u);
  EXPECT_EQ(shown.actions[0].id, "yes");
  EXPECT_EQ(shown.actions[1].title, "No");

  // No listener yet: the pick goes nowhere.
  ASSERT_TRUE(app.platform->invoke_notification_action(1, "yes"));
  EXPECT_TRUE(app.platform->page_events().empty());

  ASSERT_EQ(app.call("register_listener", {{"event", "actionPerformed"}, {"handler", 7}}),
            "ok null");
  // Registering the same handler again replaces it rather than doubling the events.
  ASSERT_EQ(app.call("register_listener", {{"event", "actionPerformed"}, {"handler", 7}}),
            "ok null");
  ASSERT_TRUE(app.platform->invoke_notification_action(1, "no"));
  ASSERT_TRUE(app.platform->invoke_notification_action(1, kNotificationClick));
  const auto events = app.platform->page_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, kNotificationActionEvent);
  EXPECT_EQ(events[0].second,
            R"({"actionId":"no","handler":7,"notification":{"actionTypeId":"reply","body":"",)"
            R"("id":1,"title":"Q"}})");
  EXPECT_EQ(parse_json(events[1].second)->at("actionId"), "default");

  EXPECT_EQ(app.call("remove_listener", {{"event", "actionPerformed"}, {"handler", 7}}), "ok null");
  EXPECT_EQ(app.call("remove_listener", {{"event", "actionPerformed"}, {"handler", 7}}),
            "error no such notification listener");
  ASSERT_TRUE(app.platform->invoke_notification_action(1, "yes"));
  EXPECT_EQ(app.platform->page_events().size(), 2u);
}

TEST(NotificationPlugin, ShownListenersHearEachNotification) {
  NotificationApp app;
  ASSERT_EQ(app.call("register_listener", {{"event", "notification"}, {"handler", 3}}), "ok null");
  ASSERT_EQ(app.call("notify", {{"options", {{"title", "T"}, {"channelId", "c"}}}}), "ok 1");
  const auto events = app.platform->page_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, kNotificationShownEvent);
  EXPECT_EQ(events[0].second,
            R"({"handler":3,"notification":{"body":"","channelId":"c","id":1,"title":"T"}})");
}

TEST(NotificationPlugin, WithoutTheServiceTheTrayStandsInElseNotifyFails) {
  NotificationApp app;
  app.platform->fail_notification = "ServiceUnknown";
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "T"}, {"body", "B"}}}}), "ok null");
  EXPECT_EQ(app.platform->fallback_notifications(),
            (std::vector<std::pair<std::string, std::string>>{{"T", "B"}}));
  EXPECT_EQ(app.call("get_active"), "ok []");

  app.platform->fail_fallback_notification = "no tray icon is visible";
  const std::string not_shown =
      "notification not shown: no notification service (ServiceUnknown) and no tray icon is "
      "visible";
  EXPECT_EQ(app.call("notify", {{"options", {{"title", "T"}}}}), "error " + not_shown);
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
  ASSERT_EQ(app.call("create_channel", {{"id", "b"}, {"name", "Bee 2"}, {"description", "d"}}),
            "ok null");
  EXPECT_EQ(app.call("list_channels"),
            R"(ok [{"description":"d","id":"b","name":"Bee 2"},{"id":"a","name":"A"}])");
  EXPECT_EQ(app.call("delete_channel", {{"id", "b"}}), "ok null");
  EXPECT_EQ(app.call("list_channels"), R"(ok [{"id":"a","name":"A"}])");
}

TEST(NotificationPlugin, TablesFedByPagesHaveBounds) {
  NotificationApp app;
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(app.call("create_channel", {{"id", std::to_string(i)}, {"name", "n"}}), "ok null");
    ASSERT_EQ(app.call("register_listener", {{"event", "notification"}, {"handler", i}}),
              "ok null");
  }
  EXPECT_EQ(app.call("create_channel", {{"id", "x"}, {"name", "n"}}),
            "error more than 64 notification channels");
  EXPECT_EQ(app.call("register_listener", {{"event", "notification"}, {"handler", 99}}),
            "error more than 64 notification listeners");
  // Another window's listener with the same handler is another listener.
  EXPECT_EQ(app.call("register_listener", {{"event", "notification"}, {"handler", 1}}, "aux-1"),
            "error more than 64 notification listeners");
}

}  // namespace
}  // namespace qor::fw
