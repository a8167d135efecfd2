/*
 * Exercises the application core on a fake platform, from building with plugins to command
 * dispatch, access checks, managed state, events and callbacks that throw. Most tests take the
 * same path: an ApplicationBuilder is built with a context that allows all calls, and the
 * resulting handle then dispatches commands or emits events. The fake platform shows what reached
 * windows and pages, and its host() lets a test play the part of the desktop. Commands are
 * answered through a CommandResolver, whose answer-once rule is tested by itself and also
 * underlies the dispatch cases.
 */
#include "framework/core/app/application.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "framework/core/async/task_pool.hpp"
#include "framework/core/base/log.hpp"
#include "framework/core/groups/core_groups.hpp"
#include "support/app_fixture.hpp"

namespace qor::fw {
namespace {

using qor::testing::allow_all_context;
using qor::testing::call_command;
using qor::testing::describe;
using testing::FakePlatform;

// Offers one command for each way a handler can end: answering at once or later, throwing before
// or after handing the call over, or dropping it. Returning true claims the command and leaves the
// answer to the resolver; returning false gets the caller "Command ... not found".
PluginDefinition echo_plugin() {
  return *new_plugin_builder("echo")
              .command_handler([](CommandCall& call) {
                if (call.command == "now") return call.resolver.resolve(call.args), true;
                if (call.command == "later") {
                  // The call moves into the coroutine and takes its resolver along, so the handler
                  // can return true now while the answer comes from the co_return later.
                  spawn_command_future(std::move(call),
                                       [](CommandCall call) -> asio::awaitable<CommandOutcome> {
                                         co_await sleep_for(std::chrono::milliseconds(5));
                                         co_return call.args;
                                       });
                  return true;
                }
                if (call.command == "throws") {
                  spawn_command_future(std::move(call),
                                       [](CommandCall) -> asio::awaitable<CommandOutcome> {
                                         // Thrown inside the coroutine, after the handler has
                                         // already returned true, so the error has to become the
                                         // answer on the spawned side.
                                         throw std::runtime_error("boom");
                                         // Never reached, but the co_return is what makes this
                                         // lambda a coroutine; without it the body would be a
                                         // plain function that throws as soon as it is called.
                                         co_return nullptr;
                                       });
                  return true;
                }
                if (call.command == "forgets") return true;  // keeps nothing, answers nothing
                if (call.command == "throws_at_once") {
                  // The dispatch test sends {"a": 1}, so at("missing") throws the JSON library's
                  // own exception, whose text the test expects word for word.
                  throw std::runtime_error(call.args.at("missing").get<std::string>());
                }
                if (call.command == "throws_after_handing_over") {
                  spawn_command_future(std::move(call),
                                       [](CommandCall) -> asio::awaitable<CommandOutcome> {
                                         // Long enough that the throw below comes first and its
                                         // text becomes the answer; the null returned afterwards
                                         // finds the call already answered.
                                         co_await sleep_for(std::chrono::milliseconds(200));
                                         co_return nullptr;
                                       });
                  throw std::logic_error("late");
                }
                // An int has no what(), so the expected answer says "unknown exception" instead of
                // a message.
                if (call.command == "throws_non_standard") throw 42;
                return false;
              })
              .build();
}

TEST(Application, RunsPluginSetupStepsInRegistrationOrderWhileBuilding) {
  std::vector<std::string> log;
  // The name is copied into the setup step because the parameter ends with this call, while the
  // log is held by reference and must outlive the build.
  auto recorder = [&log](std::string name) {
    return *new_plugin_builder(name)
                .setup([&log, name](const ApplicationHandle&) -> Result<void> {
                  log.push_back(name);
                  return {};
                })
                .build();
  };
  ApplicationBuilder builder(core_group_plugins());
  builder.plugin(recorder("first")).plugin(recorder("second")).plugin(recorder("third"));
  auto app = std::move(builder).build(allow_all_context(), std::make_shared<FakePlatform>());
  ASSERT_TRUE(app);
  // run() is not called, so the three entries show that the setup steps ran inside build().
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "third"}));
}

// An error returned by a plugin's setup step makes build() itself fail, and its text is carried in
// the build's error.
TEST(Application, FailedPluginSetupFailsTheBuild) {
  ApplicationBuilder builder(core_group_plugins());
  builder.plugin(*new_plugin_builder("broken")
                      .setup([](const ApplicationHandle&) -> Result<void> { return fail("no"); })
                      .build());
  auto app = std::move(builder).build(allow_all_context(), std::make_shared<FakePlatform>());
  ASSERT_FALSE(app);
  EXPECT_NE(app.error().find("no"), std::string::npos);
}

TEST(Application, RefusesReservedPluginNames) {
  // A command key has the form plugin:name|command, so a name with a "|" in it could not be told
  // apart from the command that follows.
  for (const char* name : {"", "core", "core:window", "a|b"}) {
    EXPECT_FALSE(new_plugin_builder(name).build()) << name;
  }
  EXPECT_TRUE(new_plugin_builder("qor-window").build());
}

TEST(Application, DispatchAnswersEachRoute) {
  std::atomic<int> handler_runs{0};
  auto app_handler = [&handler_runs](CommandCall& call) {
    // Counted before the name is looked at, so calls that this handler declines are counted too.
    ++handler_runs;
    if (call.command != "open_in_browser") return false;
    call.resolver.resolve("opened");
    return true;
  };
  ApplicationBuilder builder(core_group_plugins());
  builder.plugin(echo_plugin()).invoke_handler(app_handler);
  auto app = std::move(builder).build(allow_all_context(), std::make_shared<FakePlatform>());
  ASSERT_TRUE(app);
  const auto h = app->handle();

  struct Case {
    std::string key;
    Result<JsonValue> expected;
  };
  const std::vector<Case> cases = {
      {"plugin:echo|now", JsonValue{{"a", 1}}},
      {"plugin:echo|later", JsonValue{{"a", 1}}},
      {"plugin:echo|nope", fail("Command nope not found")},
      {"plugin:missing|now", fail("Command now not found")},
      {"open_in_browser", JsonValue("opened")},
      {"other_app_command", fail("Command other_app_command not found")},
      {"plugin:echo|throws", fail("command plugin:echo|throws failed: boom")},
      {"plugin:echo|throws_at_once",
       fail("command plugin:echo|throws_at_once failed: [json.exception.out_of_range.403] key "
            "'missing' not found")},
      {"plugin:echo|throws_after_handing_over",
       fail("command plugin:echo|throws_after_handing_over failed: late")},
      {"plugin:echo|throws_non_standard",
       fail("command plugin:echo|throws_non_standard failed: unknown exception")},
      {"plugin:echo|forgets", fail(CommandResolver::kDroppedText)},
  };
  for (const auto& c : cases) {
    // Each case sends the same arguments, which is why "now" and "later" are both expected to give
    // back {"a": 1}.
    EXPECT_EQ(describe(call_command(h, c.key, JsonValue{{"a", 1}})), describe(c.expected)) << c.key;
  }
  // The two runs are open_in_browser and other_app_command, the keys without a plugin prefix. A
  // missing plugin or a command its plugin declines does not fall back to the application's
  // handler.
  EXPECT_EQ(handler_runs.load(), 2);
  // The task handed over before the throw still holds the application: let it end first.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

TEST(Application, RefusedCallNeverReachesTheHandler) {
  std::atomic<bool> reached{false};
  auto context = allow_all_context();
  context.access_check = [](const std::string&, const CallerOrigin& origin,
                            const std::string& label) {
    // Both conditions must hold. The two refused calls below break one each: a remote origin with
    // the label "main", then a local page with the label "aux-1".
    return AccessDecision{origin.local && label == "main", {}};
  };
  ApplicationBuilder builder(core_group_plugins());
  builder.plugin(*new_plugin_builder("spy")
                      .command_handler([&reached](CommandCall& call) {
                        reached = true;
                        call.resolver.resolve(nullptr);
                        return true;
                      })
                      .build());
  auto app = std::move(builder).build(context, std::make_shared<FakePlatform>());
  ASSERT_TRUE(app);
  EXPECT_EQ(call_command(app->handle(), "plugin:spy|x", {}, CallerOrigin::remote("https://a.test/"),
                         "main"),
            Result<JsonValue>(fail("Command plugin:spy|x not allowed by ACL")));
  EXPECT_EQ(call_command(app->handle(), "plugin:spy|x", {}, CallerOrigin::local_page(), "aux-1"),
            Result<JsonValue>(fail("Command plugin:spy|x not allowed by ACL")));
  EXPECT_FALSE(reached.load());
  // The allowed call shows that the spy does answer, so the false above comes from the access
  // check and not from a plugin that was never reachable.
  EXPECT_TRUE(call_command(app->handle(), "plugin:spy|x"));
  EXPECT_TRUE(reached.load());
}

TEST(Application, TheAccessCheckSeesKeyOriginAndLabel) {
  std::string seen;
  auto context = allow_all_context();
  context.access_check = [&seen](const std::string& key, const CallerOrigin& origin,
                                 const std::string& label) {
    seen = key + " " + (origin.local ? "local" : origin.url) + " " + label;
    // Refusing is enough here, since the test looks at what the check was given and not at the
    // answer. No plugin "a" is registered, so the check does not depend on the plugin being there.
    return AccessDecision{false, {}};
  };
  auto app =
      ApplicationBuilder(core_group_plugins()).build(context, std::make_shared<FakePlatform>());
  ASSERT_TRUE(app);
  (void)call_command(app->handle(), "plugin:a|b", {}, CallerOrigin::remote("https://x.test/p"),
                     "aux-3");
  EXPECT_EQ(seen, "plugin:a|b https://x.test/p aux-3");
}

TEST(Application, TheAccessCheckSeesTheUrlParsedWhenTheOriginWasMade) {
  // Parsing normalises the URL: the host becomes lower case, and port 443 is dropped because it is
  // the default for https.
  const auto origin = CallerOrigin::remote("HTTPS://X.test:443/p");
  ASSERT_TRUE(origin.parsed);
  EXPECT_EQ(origin.parsed->host, "x.test");
  EXPECT_FALSE(origin.parsed->port);
  // Text that is no URL leaves `parsed` null instead of throwing, so an access check has to test
  // the pointer before using it.
  EXPECT_FALSE(CallerOrigin::remote("not a url").parsed);
  EXPECT_FALSE(CallerOrigin::local_page().parsed);

  const Url* seen = nullptr;
  auto context = allow_all_context();
  context.access_check = [&seen](const std::string&, const CallerOrigin& caller,
                                 const std::string&) {
    seen = caller.parsed.get();
    return AccessDecision{false, {}};
  };
  auto app =
      ApplicationBuilder(core_group_plugins()).build(context, std::make_shared<FakePlatform>());
  ASSERT_TRUE(app);
  (void)call_command(app->handle(), "plugin:a|b", {}, origin, "aux-3");
  // Compares addresses, not contents: the check must get the very object made with the origin, not
  // a second parse of the same text. The local `origin` keeps that object alive until here.
  EXPECT_EQ(seen, origin.parsed.get());
}

TEST(CommandResolver, AnswersExactlyOnce) {
  std::vector<CommandOutcome> answers;
  {
    CommandResolver resolver([&answers](CommandOutcome o) { answers.push_back(std::move(o)); });
    // Copies share one answer. The first resolve(1) wins, and the reject through the copy and the
    // second resolve are ignored.
    CommandResolver copy = resolver;
    resolver.resolve(1);
    copy.reject("late");
    resolver.resolve(2);
    EXPECT_TRUE(copy.answered());
  }
  // Checked after the block, when both resolvers are gone, so an extra answer given on destruction
  // would be counted as well.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], CommandOutcome(JsonValue(1)));
}

TEST(CommandResolver, DroppedUnansweredBecomesAnError) {
  std::vector<CommandOutcome> answers;
  {
    CommandResolver resolver([&answers](CommandOutcome o) { answers.push_back(std::move(o)); });
    CommandResolver copy = resolver;
  }
  // Two resolvers went out of scope unanswered, yet the callback must run once, with the error for
  // a dropped call.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], CommandOutcome(fail(CommandResolver::kDroppedText)));
}

TEST(ManagedState, FirstValueOfATypeWins) {
  struct Counter {
    int value;
  };
  auto app = ApplicationBuilder(core_group_plugins())
                 .build(allow_all_context(), std::make_shared<FakePlatform>());
  ASSERT_TRUE(app);
  const auto h = app->handle();
  EXPECT_FALSE(h.state<Counter>());
  EXPECT_TRUE(h.manage_state(Counter{1}));
  // State is looked up by type, so a second Counter is turned down with false and the stored value
  // stays 1.
  EXPECT_FALSE(h.manage_state(Counter{2}));
  auto state = h.state<Counter>();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->value, 1);
}

TEST(ManagedState, MissingStateAnswersTheFrameworkError) {
  struct NeverManaged {};
  auto app = ApplicationBuilder(core_group_plugins())
                 .build(allow_all_context(), std::make_shared<FakePlatform>());
  ASSERT_TRUE(app);
  auto state = app->handle().state<NeverManaged>();
  ASSERT_FALSE(state);
  // Only the start of the message is compared, so the test does not depend on what follows the
  // colon.
  EXPECT_TRUE(state.error().starts_with("state not managed: "));
}

TEST(Events, EmitReachesNativeListenersAndPagesUntilUnlistened) {
  auto platform = std::make_shared<FakePlatform>();
  auto app = ApplicationBuilder(core_group_plugins()).build(allow_all_context(), platform);
  ASSERT_TRUE(app);
  const auto h = app->handle();
  std::vector<JsonValue> heard;
  // Hears just the first of the three emits: the second has another name, and the third comes
  // after unlisten().
  const auto id = h.listen("x://event", [&heard](const JsonValue& p) { heard.push_back(p); });
  ASSERT_TRUE(h.emit_app_event("x://event", JsonValue{{"n", 1}}));
  ASSERT_TRUE(h.emit_app_event("x://other", 2));
  h.unlisten(id);
  ASSERT_TRUE(h.emit_app_event("x://event", 3));
  EXPECT_EQ(heard, (std::vector<JsonValue>{JsonValue{{"n", 1}}}));
  const auto pages = platform->page_events();
  // Unlistening ends the native listener only; the pages still get all three events, the last one
  // included.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0], (std::pair<std::string, std::string>{"x://event", R"({"n":1})"}));
}

// The report comes once the pages have handled the event or let it go: at once, after a hold, or
// never for an event the platform refused; it tells which.
TEST(Events, DeliveryIsReportedOnceThePagesHaveTheEvent) {
  auto platform = std::make_shared<FakePlatform>();
  auto app = ApplicationBuilder(core_group_plugins()).build(allow_all_context(), platform);
  ASSERT_TRUE(app);
  const auto h = app->handle();
  std::vector<JsonValue> heard;
  h.listen("x://event", [&heard](const JsonValue& p) { heard.push_back(p); });
  std::vector<int> delivered;
  // Records n when the pages handled the event and -n when they let it go, so one list shows both
  // the order and the outcome.
  const auto report = [&delivered](int n) {
    return [&delivered, n](bool handled) { delivered.push_back(handled ? n : -n); };
  };

  ASSERT_TRUE(h.emit_app_event_json("x://event", "1", report(1)));
  EXPECT_EQ(delivered, std::vector<int>{1});

  platform->hold_deliveries();
  // A held event still counts as emitted, so the call succeeds while its report waits. After the
  // release, 2 and 3 are reported in the order they were emitted.
  ASSERT_TRUE(h.emit_app_event_json("x://event", "2", report(2)));
  ASSERT_TRUE(h.emit_app_event_json("x://event", "3", report(3)));
  EXPECT_EQ(delivered, std::vector<int>{1});
  platform->release_deliveries();
  EXPECT_EQ(delivered, (std::vector<int>{1, 2, 3}));
  platform->hold_deliveries();
  ASSERT_TRUE(h.emit_app_event_json("x://event", "4", report(4)));
  // Releasing with false lets the held event go unhandled, which report(4) records as -4.
  platform->release_deliveries(false);
  EXPECT_EQ(delivered, (std::vector<int>{1, 2, 3, -4}));

  platform->fail_emit = "no pages";
  // The platform refuses this one after the native listener has heard it, so 5 shows up in `heard`
  // but report(5) never runs.
  EXPECT_FALSE(h.emit_app_event_json("x://event", "5", report(5)));
  // "{" is not valid JSON, so this call fails without reaching even the native listener: `heard`
  // ends at 5.
  EXPECT_FALSE(h.emit_app_event_json("x://event", "{", report(6)));
  EXPECT_EQ(delivered, (std::vector<int>{1, 2, 3, -4}));
  EXPECT_EQ(heard, (std::vector<JsonValue>{1, 2, 3, 4, 5}));
  // Event 4 is among the four, since the platform had accepted it before its delivery was let go.
  EXPECT_EQ(platform->page_events().size(), 4u);
}

TEST(Application, WindowsWithoutAnIconOfTheirOwnCarryTheDefaultWindowIcon) {
  auto platform = std::make_shared<FakePlatform>();
  auto context = allow_all_context();
  // RGBA takes four bytes a pixel, so 16 by 16 needs 1024 bytes; the 1 by 1 icon below needs 4.
  // The differing widths tell the two icons apart in the checks.
  context.default_window_icon = Image{std::vector<std::uint8_t>(16 * 16 * 4, 0x7f), 16, 16};
  auto app = ApplicationBuilder(core_group_plugins()).build(std::move(context), platform);
  ASSERT_TRUE(app);
  const auto h = app->handle();
  ASSERT_TRUE(h.create_window(WindowSpec{.label = "plain"}));
  WindowSpec own{.label = "own"};
  own.icon = Image{std::vector<std::uint8_t>(4, 0x01), 1, 1};
  ASSERT_TRUE(h.create_window(own));

  const auto plain = platform->window("plain");
  ASSERT_TRUE(plain && plain->spec.icon);
  EXPECT_EQ(plain->spec.icon->width, 16u);
  EXPECT_EQ(plain->spec.icon->rgba, std::vector<std::uint8_t>(16 * 16 * 4, 0x7f));
  const auto kept = platform->window("own");
  ASSERT_TRUE(kept && kept->spec.icon);
  EXPECT_EQ(kept->spec.icon->width, 1u);
}

TEST(Application, SetupHookRunsOnceWhenTheLoopIsReadyAndItsFailureStopsWith101) {
  auto platform = std::make_shared<FakePlatform>();
  int runs = 0;
  ApplicationBuilder builder(core_group_plugins());
  builder.setup([&runs](const ApplicationHandle&) -> Result<void> {
    ++runs;
    return fail("tray refused");
  });
  auto app = std::move(builder).build(allow_all_context(), platform);
  // A hook that will fail does not fail the build, unlike a plugin's setup step, because it runs
  // only under run().
  ASSERT_TRUE(app);
  ::testing::internal::CaptureStderr();
  const int code = app->run();
  // Capture starts right before run() and ends right after it, so the comparison below also fails
  // if anything more than the one line is printed.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(code, 101);
  EXPECT_EQ(err, "Failed to setup app: tray refused\n");
}

TEST(Application, CallbacksThatThrowAreLoggedOnceAndNothingElseStops) {
  std::vector<LogRecord> logged;
  std::mutex logged_mutex;
  // The sink holds references to `logged` and its mutex, so it must be taken off again before this
  // test returns. The lock covers records that come from other threads.
  set_log_sink([&](const LogRecord& record) {
    std::lock_guard lock(logged_mutex);
    logged.push_back(record);
  });
  auto platform = std::make_shared<FakePlatform>();
  std::vector<std::string> heard;
  ApplicationBuilder builder(core_group_plugins());
  // Registered ahead of the recording listener on purpose of order: "m" in `heard` then shows that
  // a throw does not keep later listeners from running.
  builder.on_menu_event([](const ApplicationHandle&, const std::string& id) {
    throw std::runtime_error("menu " + id);
  });
  builder.on_menu_event(
      [&heard](const ApplicationHandle&, const std::string& id) { heard.push_back(id); });
  builder.on_window_event([](const ApplicationHandle&, const std::string&, WindowEvent&) {
    throw std::runtime_error("window");
  });
  // A hook that throws is only logged and run() still returns 0, whereas a hook that returns an
  // error stops the application with 101.
  builder.setup([](const ApplicationHandle&) -> Result<void> { throw std::runtime_error("hook"); });
  auto app = std::move(builder).build(allow_all_context(), platform);
  ASSERT_TRUE(app);
  const auto h = app->handle();
  // Takes any arguments, so one lambda fits each handler that returns nothing. The download start
  // handler needs its own, because it has to return a DownloadDecision.
  const auto thrower = [](auto&&...) -> void { throw std::runtime_error("handler"); };
  set_tray_menu_handler(h, "tray", thrower);
  set_global_shortcut_handler(h, thrower);
  set_second_instance_handler(h, thrower);
  set_download_handlers(
      h,
      [](const ApplicationHandle&, const DownloadRequest&) -> DownloadDecision {
        throw std::runtime_error("handler");
      },
      thrower);
  h.listen("x://event", [](const JsonValue&) { throw std::runtime_error("listener"); });

  // Comes before the host calls because it is what runs the setup hook, whose line is first in the
  // expected log.
  EXPECT_EQ(app->run(), 0);
  auto& host = platform->host();
  // The calls from here to the emit follow the order of the expected lines; the final comparison
  // is by position, so a new call needs its line at the same place.
  host.menu_event("m");
  WindowEvent close{WindowEventKind::CloseRequested};
  host.window_event("main", close);
  host.tray_menu_event("tray", "open");
  host.global_shortcut(1, true);
  host.second_instance({"qor://x"});
  const auto decision = host.download_starting(DownloadRequest{});
  host.download_finished("main", "/tmp/x", true);
  // The emit reports success although its listener throws: the failure goes to the log, not to the
  // emitter.
  ASSERT_TRUE(h.emit_app_event("x://event", 1));

  // A start handler that throws makes no decision, and the download then goes ahead instead of
  // being cancelled.
  EXPECT_FALSE(decision.cancel);
  EXPECT_EQ(heard, std::vector<std::string>{"m"});
  set_log_sink({});
  std::vector<std::string> lines;
  for (const auto& record : logged) {
    EXPECT_EQ(record.level, LogLevel::Error);
    lines.push_back(record.message);
  }
  // Comparing the full list shows that each failure is logged exactly once, with the kind of
  // callback and the exception's text.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "setup hook failed: hook",
                       "menu event listener failed: menu m",
                       "window event listener failed: window",
                       "tray menu handler failed: handler",
                       "global shortcut handler failed: handler",
                       "second instance handler failed: handler",
                       "download start handler failed: handler",
                       "download end handler failed: handler",
                       "listener of event x://event failed: listener",
                   }));
}

}  // namespace
}  // namespace qor::fw
