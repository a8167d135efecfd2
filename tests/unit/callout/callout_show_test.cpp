/*
 * Runs the callout commands through a real application on a fake platform and checks what each
 * call leaves behind: the operations on the callout window, the scripts run in its page and the
 * shared state. A show call records the callout and its caller first, then builds the window if
 * there is none, places it when the id differs from the pending one, hands the JSON to the page,
 * and shows and raises the window. The order matters because a failed build must still leave the
 * callout pending, and because placing depends on what was pending before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "callout_test_app.hpp"
#include "framework/core/base/log.hpp"
#include "framework/core/groups/core_groups.hpp"

namespace qor::callout {
namespace {

using testing::CalloutApp;

// The result is dereferenced unchecked, so the text must be valid JSON.
fw::JsonValue parsed(const char* text) {
  return *fw::parse_json(text);
}

// The script does nothing while the page has not yet defined its function. Since scripts are
// compared as text, `json` must be written as the serializer prints it: keys sorted and no spaces.
std::string show_script(const char* json) {
  return std::string("window.__qorCallout && window.__qorCallout(") + json + ")";
}

// The place that the fake platform's initial monitors and cursor lead to. A test that changes
// either cannot expect this operation.
const char* const kPlaced = "set_position 580.000000,714.000000";

TEST(CalloutShow, FirstCalloutCreatesPlacesFillsShowsAndRaisesTheWindow) {
  CalloutApp app;
  // A caller other than `main`, the default, so that the owner checked at the end can only have
  // come from this call.
  app.open_page_window("aux-1");
  EXPECT_EQ(app.show(parsed(R"({"text":"Ship it?","id":"c1"})"), "aux-1"), "ok null");

  const auto window = app.platform->window("callout");
  ASSERT_TRUE(window);
  // The window is created hidden and shown after it has its position, so it does not appear in one
  // place and jump to another.
  EXPECT_FALSE(window->spec.visible);
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(window->ops, (std::vector<std::string>{kPlaced, "show", "always_on_top on"}));
  // The callout was given with `text` first; the JSON object sorts its keys, so `id` leads here
  // and in the pending answer.
  EXPECT_EQ(app.evals_in("callout"),
            std::vector<std::string>{show_script(R"({"id":"c1","text":"Ship it?"})")});
  EXPECT_EQ(app.call("callout_pending", {}, "callout"), R"(ok {"id":"c1","text":"Ship it?"})");
  EXPECT_EQ(app.state->owner_label, "aux-1");
}

TEST(CalloutShow, SameIdUpdatesThePageWithoutMovingAndTakesTheNewCaller) {
  CalloutApp app;
  app.open_page_window("aux-2");
  ASSERT_EQ(app.show(parsed(R"({"id":"c1","more":0})")), "ok null");
  app.platform->cursor = {-10, -10};  // would place elsewhere if it were placed again
  EXPECT_EQ(app.show(parsed(R"({"id":"c1","more":2})"), "aux-2"), "ok null");

  // Already visible: no second show; always on top on every call.
  EXPECT_EQ(app.ops("callout"),
            (std::vector<std::string>{kPlaced, "show", "always_on_top on", "always_on_top on"}));
  EXPECT_EQ(app.evals_in("callout").back(), show_script(R"({"id":"c1","more":2})"));
  EXPECT_EQ(app.state->owner_label, "aux-2");
}

TEST(CalloutShow, OnlyANewCalloutIsPlaced) {
  struct Step {
    const char* action;  // a callout's JSON, or "hide" for callout_hide without id
    bool placed;
  };
  // One sequence on one application: each row is judged against the callout the rows before it
  // left pending, so rows cannot be reordered. For example, "just a text" has no id and follows id
  // "b", so it is placed; [1,2] has no id either, so it then counts as the same callout. The flag
  // of a "hide" row is not read.
  const Step steps[] = {
      {R"({"text":"no id yet"})", false},  // nothing pending counts as the same
      {R"({"id":"a"})", true},
      {R"({"id":"a","more":1})", false},
      {R"({"id":"1"})", true},
      {R"({"id":1})", true},  // text 1, then number 1
      {R"({"id":null})", true},
      {R"({"text":"absent id"})", true},  // present null against absent
      {"hide", false},
      {R"({"text":"after hide"})", false},
      {"hide", false},
      {R"({"id":"b"})", true},
      {R"("just a text")", true},
      {"[1,2]", false},
  };
  CalloutApp app;
  for (const auto& step : steps) {
    // Operations pile up over the life of the window, so the count taken here marks where this
    // step begins. Before the first show there is no window and the count is 0.
    const auto before = app.ops("callout").size();
    if (std::string(step.action) == "hide") {
      // Hiding without an id clears whatever is pending, so a following callout without id matches
      // the empty state and is not placed.
      ASSERT_EQ(app.call("callout_hide"), "ok null");
      continue;
    }
    ASSERT_EQ(app.show(parsed(step.action)), "ok null") << step.action;
    const auto ops = app.ops("callout");
    // The search starts at the old count; from the beginning, the first placement would satisfy
    // each later row.
    const bool placed = std::find(ops.begin() + static_cast<std::ptrdiff_t>(before), ops.end(),
                                  std::string(kPlaced)) != ops.end();
    EXPECT_EQ(placed, step.placed) << step.action;
    // This also covers the row after a "hide": a callout that is not placed again must still bring
    // the hidden window back.
    EXPECT_TRUE(app.platform->window("callout")->visible) << step.action;
    EXPECT_EQ(app.ops("callout").back(), "always_on_top on") << step.action;
  }
}

TEST(CalloutShow, NullCalloutIsStoredHandedOnAndStillShown) {
  CalloutApp app;
  ASSERT_EQ(app.show(parsed(R"({"id":"a"})")), "ok null");
  // Empties the pending slot, so the null found below must come from the next show.
  ASSERT_EQ(app.call("callout_hide"), "ok null");
  EXPECT_EQ(app.show(nullptr), "ok null");
  // A stored JSON null is not the same as an empty optional. The pending command answers null for
  // both, so this comparison is what tells them apart.
  EXPECT_EQ(app.state->pending_callout, fw::JsonValue(nullptr));
  EXPECT_EQ(app.call("callout_pending", {}, "callout"), "ok null");
  EXPECT_EQ(app.evals_in("callout").back(), show_script("null"));
  EXPECT_TRUE(app.platform->window("callout")->visible);
  EXPECT_EQ(app.ops("callout").back(), "always_on_top on");
}

TEST(CalloutShow, AWindowThatCannotBeBuiltFailsButKeepsTheCallout) {
  CalloutApp app;
  // Swallows the log records of the failure provoked below. The sink is set outside the
  // application, so it is reset after the call and does not carry over into other tests.
  fw::set_log_sink([](const fw::LogRecord&) {});
  app.platform->fail_create_window = "no display";
  EXPECT_EQ(app.show(parsed(R"({"id":"a","text":"q"})")),
            "error could not open the callout window");
  fw::set_log_sink(nullptr);
  EXPECT_FALSE(app.platform->window("callout"));
  // The callout and its caller are recorded before the window is built, and a failed build does
  // not take them back.
  EXPECT_EQ(app.call("callout_pending", {}, "callout"), R"(ok {"id":"a","text":"q"})");
  EXPECT_EQ(app.state->owner_label, "main");

  // The next call builds it; the same callout is not placed again.
  app.platform->fail_create_window.reset();
  EXPECT_EQ(app.show(parsed(R"({"id":"a","text":"q"})")), "ok null");
  // The failed call already stored id "a", so this one counts as the same callout and no
  // set_position comes before the show.
  EXPECT_EQ(app.ops("callout"), (std::vector<std::string>{"show", "always_on_top on"}));
}

TEST(CalloutShow, AClosedCalloutWindowIsBuiltAfresh) {
  CalloutApp app;
  ASSERT_EQ(app.show(parsed(R"({"id":"a"})")), "ok null");
  EXPECT_FALSE(app.platform->request_close("callout"));
  // The new id is what makes the fresh window get a position; repeating "a" would leave it
  // unplaced.
  EXPECT_EQ(app.show(parsed(R"({"id":"b"})")), "ok null");
  // The platform lists each creation, not the open windows, so the closed callout window is still
  // counted.
  EXPECT_EQ(app.platform->created_labels(),
            (std::vector<std::string>{"main", "callout", "callout"}));
  // Operations belong to one window object: three entries, not six, show that the new window began
  // with an empty list.
  EXPECT_EQ(app.ops("callout"), (std::vector<std::string>{kPlaced, "show", "always_on_top on"}));
}

TEST(CalloutShow, WithoutMonitorsTheWindowKeepsItsPlace) {
  CalloutApp app;
  // With no monitor there is nothing to compute a position from. The id is new, yet placing is
  // skipped, while showing and raising go on.
  app.platform->monitor_list.clear();
  EXPECT_EQ(app.show(parsed(R"({"id":"a"})")), "ok null");
  EXPECT_EQ(app.ops("callout"), (std::vector<std::string>{"show", "always_on_top on"}));
}

TEST(CalloutShow, OverlappingCallsKeepCalloutAndCallerTogether) {
  CalloutApp app;
  fw::set_log_sink([](const fw::LogRecord&) {});
  constexpr int kCallers = 12;
  // The page windows are opened before any thread starts, so the callout window is the one window
  // the threads compete to build.
  for (int i = 0; i < kCallers; ++i) app.open_page_window("aux-" + std::to_string(i));
  std::vector<std::thread> callers;
  // Sized in advance, so each thread writes its own element and no lock is needed.
  std::vector<std::string> answers(kCallers);
  for (int i = 0; i < kCallers; ++i) {
    // `i` is captured by value because the loop changes it while earlier threads are still
    // running.
    callers.emplace_back([&app, &answers, i] {
      answers[i] = app.show({{"id", "c-" + std::to_string(i)}}, "aux-" + std::to_string(i));
    });
  }
  for (auto& caller : callers) caller.join();
  fw::set_log_sink(nullptr);

  // Two first calls may race to build the window; the framework refuses the second build.
  for (const auto& answer : answers) {
    EXPECT_TRUE(answer == "ok null" || answer == "error could not open the callout window")
        << answer;
  }
  const auto created = app.platform->created_labels();
  EXPECT_EQ(std::count(created.begin(), created.end(), "callout"), 1);
  // Read without a lock, which is fine here because all callers have been joined.
  const auto pending = app.state->pending_callout;
  ASSERT_TRUE(pending);
  const auto id = (*pending)["id"].get<std::string>();
  // Whichever call came last, its id and label must belong together: with "c-7" pending the owner
  // must be "aux-7". Storing the two in separate steps would let another call slip in between.
  EXPECT_EQ(app.state->owner_label, "aux-" + id.substr(2));
}

TEST(CalloutCommands, AMissingStateStopsTheProcess) {
  // The application starts threads, and forking a threaded process is unreliable. This style runs
  // the test binary anew for the child. The application inside is built by hand because CalloutApp
  // would register the state whose absence is tested.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto platform = std::make_shared<fw::testing::FakePlatform>();
        fw::ApplicationBuilder builder(fw::core_group_plugins());
        builder.plugin(init_callout_plugin());
        auto app = std::move(builder).build(qor::testing::allow_all_context(), platform);
        (void)qor::testing::call_command(app->handle(), "plugin:qor-callout|callout_pending");
      },
      "CalloutState");
}

TEST(CalloutCommands, ArgumentErrorsTouchNothing) {
  struct Case {
    const char* command;
    const char* args;
    const char* label;
    const char* error;
  };
  // Each row breaks one argument. A present null is a wrong type and not a missing key, as the
  // `callout_open` row shows, and an empty label stands for a caller that is no window.
  const Case cases[] = {
      {"callout_show", "{}", "main",
       "invalid args `callout` for command `callout_show`: missing required key"},
      {"callout_show", R"({"callout":{"id":"a"}})", "",
       "invalid args `webviewWindow` for command `callout_show`: the caller is no window"},
      {"callout_answer", R"({"customId":"yes"})", "callout",
       "invalid args `id` for command `callout_answer`: missing required key"},
      {"callout_answer", R"({"id":7})", "callout",
       "invalid args `id` for command `callout_answer`: invalid type: expected a string, got "
       "number"},
      {"callout_answer", R"({"id":"a","customId":3})", "callout",
       "invalid args `customId` for command `callout_answer`: invalid type: expected a string, "
       "got number"},
      {"callout_reply", R"({"id":"a"})", "callout",
       "invalid args `text` for command `callout_reply`: missing required key"},
      {"callout_open", R"({"id":null})", "callout",
       "invalid args `id` for command `callout_open`: invalid type: expected a string, got null"},
      {"callout_hide", R"({"id":["a"]})", "main",
       "invalid args `id` for command `callout_hide`: invalid type: expected a string, got array"},
  };
  for (const auto& c : cases) {
    CalloutApp app;
    // Written straight into the state: going through a show call would set the owner and run a
    // script, and the checks below expect neither.
    app.state->pending_callout = parsed(R"({"id":"a"})");
    // `ops` also answers an empty list for a window that does not exist, so without this window
    // the check on its operations would prove nothing.
    ASSERT_TRUE(app.handle.create_window(fw::WindowSpec{.label = "callout"}));
    const auto answer = app.call(c.command, parsed(c.args), c.label);
    EXPECT_EQ(answer, std::string("error ") + c.error) << c.command << " " << c.args;
    EXPECT_EQ(app.state->pending_callout, parsed(R"({"id":"a"})")) << c.command;
    EXPECT_FALSE(app.state->owner_label) << c.command;
    EXPECT_TRUE(app.platform->evals().empty()) << c.command;
    EXPECT_TRUE(app.ops("callout").empty()) << c.command;
    EXPECT_TRUE(app.ops("main").empty()) << c.command;
  }
}

TEST(CalloutCommands, PendingAnswersACopyOrNull) {
  CalloutApp app;
  EXPECT_EQ(app.call("callout_pending", {}, "callout"), "ok null");
  // The answers are compared as text, so each value is spelled as the serializer prints it. All
  // four share one application, each replacing the one before.
  for (const char* value : {R"("a text")", "42", "[1,{\"x\":2}]", "null"}) {
    ASSERT_EQ(app.show(parsed(value)), "ok null");
    EXPECT_EQ(app.call("callout_pending", {}, "callout"), std::string("ok ") + value);
  }
}

TEST(CalloutCommands, AnUnknownCommandIsLeftToTheFramework) {
  CalloutApp app;
  const auto answer = app.call("callout_close");
  // The plugin's handler passes on a name it does not know, and the framework words the error.
  EXPECT_EQ(answer, "error Command callout_close not found");
  EXPECT_TRUE(app.platform->evals().empty());
}

}  // namespace
}  // namespace qor::callout
