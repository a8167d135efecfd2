// The core window and webview groups on the fake platform: what each command asks of the window,
// what it answers, and how it refuses bad arguments and unknown windows.
#include <gtest/gtest.h>

#include <memory>

#include "framework/core/app/application.hpp"
#include "framework/core/groups/core_groups.hpp"
#include "support/app_fixture.hpp"

namespace qor::fw {
namespace {

using qor::testing::allow_all_context;
using qor::testing::call_command;
using qor::testing::describe;
using testing::FakePlatform;

// Gives each test a fresh application on its own fake platform with two open windows, main and
// aux-1. The test shares the platform with the application, so it can change the scale, monitors
// or cursor beforehand and read the logged operations afterwards.
class WindowCommands : public ::testing::Test {
 protected:
  void SetUp() override { start(allow_all_context()); }

  // Returns void because ASSERT_TRUE leaves the function with a plain return. A fatal failure
  // here, reached through SetUp, makes the test framework skip the test body, so no test runs with
  // an empty app_.
  void start(FrameworkContext context) {
    platform_ = std::make_shared<FakePlatform>();
    // The context is moved in, but platform_ is passed as a copy of the pointer, as the fixture
    // goes on using it.
    auto app = ApplicationBuilder(core_group_plugins()).build(std::move(context), platform_);
    ASSERT_TRUE(app) << app.error();
    app_.emplace(std::move(*app));
    // The windows are made on the platform directly, not by a command. The tests rely on this
    // leaving the operation log empty, and on the title, size and position set here, which the
    // getters report later.
    for (const char* label : {"main", "aux-1"}) {
      WindowSpec spec;
      spec.label = label;
      spec.title = "QOR";
      spec.inner_size = {640, 480};
      spec.position = Position{10, 20};
      ASSERT_TRUE(platform_->create_window(spec));
    }
  }

  // Every call comes from a local page in the window main, so a command whose arguments name no
  // label acts on main. The arguments default to an empty object rather than to null.
  CommandOutcome call(const std::string& key, JsonValue args = JsonValue::object()) {
    return call_command(app_->handle(), key, std::move(args), CallerOrigin::local_page(), "main");
  }

  // Picks one window's operations out of the log shared by all windows, in the order they were
  // logged; a window that was asked nothing gives an empty list.
  std::vector<std::string> ops(const std::string& label) {
    std::vector<std::string> found;
    for (const auto& [window, op] : platform_->op_log()) {
      if (window == label) found.push_back(op);
    }
    return found;
  }

  std::shared_ptr<FakePlatform> platform_;
  std::optional<Application> app_;
};

// One command and its expected effect: args is JSON text, window is the label whose log is read,
// and op is the complete log entry, arguments included.
struct OpCase {
  const char* key;
  const char* args;
  const char* window;
  const char* op;
};

class WindowOperations : public WindowCommands, public ::testing::WithParamInterface<OpCase> {};

TEST_P(WindowOperations, AskTheTargetWindowAndAnswerNull) {
  const auto& c = GetParam();
  const auto answer = call(c.key, JsonValue::parse(c.args));
  EXPECT_EQ(describe(answer), "ok null");
  // Comparing the whole list also fails when the command asks the window for a second operation.
  EXPECT_EQ(ops(c.window), std::vector<std::string>{c.op});
}

// A missing label and a null label both mean the calling window. Sizes and positions are logged
// with six decimals, and the physical position -5,7 comes out unchanged because the scale here is
// 1. Both maximize commands end in the same logged operation.
INSTANTIATE_TEST_SUITE_P(
    Commands, WindowOperations,
    ::testing::Values(
        OpCase{"plugin:window|close", "{}", "main", "close"},
        OpCase{"plugin:window|close", R"({"label":"aux-1"})", "aux-1", "close"},
        OpCase{"plugin:window|minimize", R"({"label":null})", "main", "minimize"},
        OpCase{"plugin:window|unminimize", "{}", "main", "unminimize"},
        OpCase{"plugin:window|show", "{}", "main", "show"},
        OpCase{"plugin:window|set_focus", R"({"label":"aux-1"})", "aux-1", "set_focus"},
        OpCase{"plugin:window|set_title", R"({"value":"Inbox: 2"})", "main", "set_title Inbox: 2"},
        OpCase{"plugin:window|start_dragging", "{}", "main", "start_dragging"},
        OpCase{"plugin:window|start_resize_dragging", R"({"value":"SouthEast"})", "main",
               "start_resize_dragging 5"},
        OpCase{"plugin:window|toggle_maximize", "{}", "main", "toggle_maximize"},
        OpCase{"plugin:window|internal_toggle_maximize", "{}", "main", "toggle_maximize"},
        OpCase{"plugin:window|set_size", R"({"value":{"Logical":{"width":800,"height":600}}})",
               "main", "set_size 800.000000x600.000000"},
        OpCase{"plugin:window|set_position", R"({"value":{"Physical":{"x":-5,"y":7}}})", "main",
               "set_position -5.000000,7.000000"},
        OpCase{"plugin:window|set_min_size", R"({"value":null})", "main", "min_size none"},
        OpCase{"plugin:window|set_fullscreen", R"({"value":true})", "main", "fullscreen on"},
        OpCase{"plugin:window|destroy", R"({"label":"aux-1"})", "aux-1", "destroy"},
        OpCase{"plugin:window|request_user_attention", R"({"value":"Critical"})", "main",
               "user_attention on"},
        OpCase{"plugin:webview|set_webview_zoom", R"({"value":1.5})", "main", "zoom 1.500000"},
        OpCase{"plugin:webview|set_webview_focus", R"({"label":"aux-1"})", "aux-1", "set_focus"}));

// Closing by command goes through the close event, so a listener can keep the window open. Here
// main is hidden instead of closed, while aux-1, which the listener passes over, really goes.
TEST_F(WindowCommands, CloseIsACloseRequestThatAListenerMayRefuse) {
  ApplicationBuilder builder(core_group_plugins());
  // A listener has to be registered on the builder before build, so the application made by the
  // fixture can't serve this test.
  builder.on_window_event(
      [](const ApplicationHandle& app, const std::string& label, WindowEvent& event) {
        // Returning early leaves prevent_close as it was, which lets the close of aux-1 go ahead.
        if (label != "main" || event.kind != WindowEventKind::CloseRequested) return;
        event.prevent_close = true;
        (void)app.send_window_message(label, window_op::Hide{});
      });
  // From here platform_ is no longer the platform app_ was built on. The calls below therefore go
  // through the new application's handle and not through the fixture's call().
  platform_ = std::make_shared<FakePlatform>();
  auto app = std::move(builder).build(allow_all_context(), platform_);
  ASSERT_TRUE(app);
  for (const char* label : {"main", "aux-1"}) {
    WindowSpec spec;
    spec.label = label;
    ASSERT_TRUE(platform_->create_window(spec));
  }
  const auto handle = app->handle();
  // The command answers ok even though the listener refuses the close; what became of the window
  // shows in the two queries that follow.
  EXPECT_EQ(describe(call_command(handle, "plugin:window|close")), "ok null");
  EXPECT_EQ(describe(call_command(handle, "plugin:window|is_visible")), "ok false");
  EXPECT_EQ(describe(call_command(handle, "plugin:window|close", {{"label", "aux-1"}})), "ok null");
  // The list proves both outcomes at once: main survived its refused close and aux-1 is gone.
  EXPECT_EQ(describe(call_command(handle, "plugin:window|get_all_windows")), R"(ok ["main"])");
}

TEST_F(WindowCommands, PhysicalSizesAreTurnedIntoLogicalOnesByTheWindowsScale) {
  // At scale 2 a physical 1600x1200 is 800x600 logical, which is what the window is asked for.
  // inner_size then multiplies back and answers 1600x1200, so setter and getter agree in physical
  // pixels.
  platform_->scale_factor = 2.0;
  EXPECT_EQ(describe(call("plugin:window|set_size",
                          {{"value", {{"Physical", {{"width", 1600}, {"height", 1200}}}}}})),
            "ok null");
  EXPECT_EQ(ops("main"), std::vector<std::string>{"set_size 800.000000x600.000000"});
  EXPECT_EQ(describe(call("plugin:window|inner_size")), R"(ok {"height":1200,"width":1600})");
}

TEST_F(WindowCommands, GettersAnswerTheWindowsStateAfterEachChange) {
  EXPECT_EQ(describe(call("plugin:window|is_maximized")), "ok false");
  // An assertion rather than an expectation, because the state read next means nothing if the
  // change itself failed.
  ASSERT_TRUE(call("plugin:window|toggle_maximize"));
  EXPECT_EQ(describe(call("plugin:window|is_maximized")), "ok true");
  ASSERT_TRUE(call("plugin:window|set_title", {{"value", "Renamed"}}));
  EXPECT_EQ(describe(call("plugin:window|title")), R"(ok "Renamed")");
  // The other window still has the title it was created with, so renaming main did not reach it.
  EXPECT_EQ(describe(call("plugin:window|title", {{"label", "aux-1"}})), R"(ok "QOR")");
  EXPECT_EQ(describe(call("plugin:window|inner_position")), R"(ok {"x":10,"y":20})");
  EXPECT_EQ(describe(call("plugin:window|is_fullscreen")), "ok false");
  EXPECT_EQ(describe(call("plugin:window|scale_factor")), "ok 1.0");
  EXPECT_EQ(describe(call("plugin:window|theme")), R"(ok "light")");
  EXPECT_EQ(describe(call("plugin:webview|webview_size")), R"(ok {"height":480,"width":640})");
}

// Once the window is not resizable, the internal toggle still answers ok but changes nothing, and
// is_maximizable turns false along with it. The caller learns of the refusal from the state and
// not from an error.
TEST_F(WindowCommands, AFixedSizeWindowIgnoresTheTitleBarsMaximizeControl) {
  ASSERT_TRUE(call("plugin:window|set_resizable", {{"value", false}}));
  EXPECT_EQ(describe(call("plugin:window|internal_toggle_maximize")), "ok null");
  EXPECT_EQ(describe(call("plugin:window|is_maximized")), "ok false");
  EXPECT_EQ(describe(call("plugin:window|is_maximizable")), "ok false");
}

TEST_F(WindowCommands, DesktopQueriesAnswerMonitorsAndTheCursorInPhysicalPixels) {
  // The new monitor joins the fake's existing one and starts at x 1920. Its work area is 1400 high
  // against 1440 for the whole monitor, so a mix-up of the two rectangles would show in the JSON
  // below.
  platform_->monitor_list.push_back(
      Monitor{"right", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 2.0});
  platform_->cursor = {2000, 30};
  const std::string right =
      R"({"name":"right","position":{"x":1920,"y":0},"scaleFactor":2.0,"size":{"height":1440,)"
      R"("width":2560},"workArea":{"position":{"x":1920,"y":0},"size":{"height":1400,"width":2560}}})";
  // The point 2000,10 lies within x 1920 to 4479 and y 0 to 1439, hence the right monitor. The x
  // of -1 in the next check lies on no monitor, which is answered with null and not with an error.
  EXPECT_EQ(describe(call("plugin:window|monitor_from_point", {{"x", 2000}, {"y", 10}})),
            "ok " + right);
  EXPECT_EQ(describe(call("plugin:window|monitor_from_point", {{"x", -1}, {"y", 10}})), "ok null");
  EXPECT_EQ(describe(call("plugin:window|cursor_position")), R"(ok {"x":2000.0,"y":30.0})");
  const auto all = call("plugin:window|available_monitors");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->size(), 2u);
  // The first 20 characters end just after the comma behind the name, so the test pins which
  // monitor is current without fixing its geometry.
  EXPECT_EQ(describe(call("plugin:window|current_monitor")).substr(0, 20),
            R"(ok {"name":"fake-1",)");
  // Labels come back in alphabetical order: main was created first, yet aux-1 leads.
  EXPECT_EQ(describe(call("plugin:window|get_all_windows")), R"(ok ["aux-1","main"])");
  EXPECT_EQ(
      describe(call("plugin:webview|get_all_webviews")),
      R"(ok [{"label":"aux-1","windowLabel":"aux-1"},{"label":"main","windowLabel":"main"}])");
}

// One bad call and the message it must produce, without the "error " prefix that describe puts in
// front.
struct ErrorCase {
  const char* key;
  const char* args;
  const char* error;
};

class WindowCommandErrors : public WindowCommands,
                            public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(WindowCommandErrors, AnswerOneClearErrorAndTouchNoWindow) {
  const auto& c = GetParam();
  // The whole message is compared, so a change of wording in a command's errors has to be made in
  // these tables as well.
  EXPECT_EQ(describe(call(c.key, JsonValue::parse(c.args))), std::string("error ") + c.error);
  // A refused call must fail before anything reaches a window, whether the argument or the label
  // was at fault.
  EXPECT_TRUE(ops("main").empty());
  EXPECT_TRUE(ops("aux-1").empty());
}

// A label of the wrong type is an error and does not fall back to the calling window as null does.
// Numbers are held to a range, so a zoom of 9 fails against 0.25 to 5. For size constraints the
// message names the inner key, minWidth, instead of value.
INSTANTIATE_TEST_SUITE_P(
    Arguments, WindowCommandErrors,
    ::testing::Values(
        ErrorCase{"plugin:window|close", R"({"label":"aux-9"})", "window not found: aux-9"},
        ErrorCase{"plugin:window|is_maximized", R"({"label":"nope"})", "window not found: nope"},
        ErrorCase{"plugin:webview|set_webview_zoom", R"({"label":"nope","value":1})",
                  "window not found: nope"},
        ErrorCase{"plugin:window|close", R"({"label":7})",
                  "invalid args `label` for command `close`: invalid type: expected a string, got "
                  "number"},
        ErrorCase{"plugin:window|set_title", "{}",
                  "invalid args `value` for command `set_title`: missing required key"},
        ErrorCase{"plugin:window|set_title", R"({"value":["x"]})",
                  "invalid args `value` for command `set_title`: invalid type: expected a string, "
                  "got array"},
        ErrorCase{"plugin:window|set_fullscreen", R"({"value":"yes"})",
                  "invalid args `value` for command `set_fullscreen`: invalid type: expected a "
                  "boolean, got string"},
        ErrorCase{
            "plugin:window|set_size", R"({"value":{"Logical":{"width":-1,"height":5}}})",
            "invalid args `value` for command `set_size`: expected {\"Logical\"|\"Physical\": "
            "{\"width\", \"height\"}} with numbers from 0 to 1e+06"},
        ErrorCase{
            "plugin:window|set_size", R"({"value":{"Furlongs":{"width":1,"height":5}}})",
            "invalid args `value` for command `set_size`: expected {\"Logical\"|\"Physical\": "
            "{\"width\", \"height\"}} with numbers from 0 to 1e+06"},
        ErrorCase{"plugin:window|set_position", R"({"value":{"Logical":{"x":1}}})",
                  "invalid args `value` for command `set_position`: expected "
                  "{\"Logical\"|\"Physical\": {\"x\", \"y\"}} with numbers from -1e+06 to 1e+06"},
        ErrorCase{"plugin:window|start_resize_dragging", R"({"value":"Up"})",
                  "invalid args `value` for command `start_resize_dragging`: expected one of East, "
                  "North, NorthEast, NorthWest, South, SouthEast, SouthWest, West"},
        ErrorCase{"plugin:window|request_user_attention", R"({"value":3})",
                  "invalid args `value` for command `request_user_attention`: expected null, "
                  "\"Critical\" or \"Informational\""},
        ErrorCase{"plugin:window|monitor_from_point", R"({"x":1e300,"y":0})",
                  "invalid args `x` for command `monitor_from_point`: expected a number from "
                  "-1e+06 to 1e+06"},
        ErrorCase{"plugin:window|set_size_constraints", R"({"value":{"minWidth":"wide"}})",
                  "invalid args `minWidth` for command `set_size_constraints`: expected a number "
                  "from 0 to 1e+06"},
        ErrorCase{"plugin:webview|set_webview_zoom", R"({"value":9})",
                  "invalid args `value` for command `set_webview_zoom`: expected a number from "
                  "0.25 to 5"},
        ErrorCase{"plugin:webview|set_webview_zoom", R"({"value":null})",
                  "invalid args `value` for command `set_webview_zoom`: expected a number from "
                  "0.25 to 5"}));

// Runs the same checks on commands this build doesn't carry out. A known command is reported as
// unsupported and an unknown name as not found, and neither touches a window.
INSTANTIATE_TEST_SUITE_P(
    NotSupported, WindowCommandErrors,
    ::testing::Values(
        ErrorCase{"plugin:window|set_badge_count", R"({"value":3})",
                  "Command set_badge_count is not supported by this build"},
        ErrorCase{"plugin:window|activity_name", "{}",
                  "Command activity_name is not supported by this build"},
        ErrorCase{"plugin:window|set_effects", "{}",
                  "Command set_effects is not supported by this build"},
        ErrorCase{"plugin:webview|print", "{}", "Command print is not supported by this build"},
        ErrorCase{"plugin:webview|internal_toggle_devtools", "{}",
                  "Command internal_toggle_devtools is not supported by this build"},
        ErrorCase{"plugin:window|no_such_command", "{}", "Command no_such_command not found"}));

TEST(WindowCommandAccess, NamingAnotherWindowNeedsTheGrantThatWindowWouldHave) {
  auto context = allow_all_context();
  // The check decides by the window label alone, ignoring command and origin. It has to be put in
  // place before the context is moved into build.
  context.access_check = [](const std::string&, const CallerOrigin&, const std::string& label) {
    return AccessDecision{label == "main", {}};
  };
  auto platform = std::make_shared<FakePlatform>();
  auto app = ApplicationBuilder(core_group_plugins()).build(std::move(context), platform);
  ASSERT_TRUE(app);
  for (const char* label : {"main", "callout"}) {
    WindowSpec spec;
    spec.label = label;
    ASSERT_TRUE(platform->create_window(spec));
  }
  // The label in the arguments is what gets checked: hiding callout is refused because callout has
  // no grant, and the error quotes the full command key.
  EXPECT_EQ(describe(call_command(app->handle(), "plugin:window|hide", {{"label", "callout"}})),
            "error Command plugin:window|hide not allowed by ACL");
  // The refusal comes before the operation, so callout was never asked to hide.
  EXPECT_TRUE(platform->window("callout")->ops.empty());
  // Naming main explicitly passes the same check, which shows that giving a label is not itself
  // what gets refused.
  EXPECT_EQ(describe(call_command(app->handle(), "plugin:window|hide", {{"label", "main"}})),
            "ok null");
}

}  // namespace
}  // namespace qor::fw
