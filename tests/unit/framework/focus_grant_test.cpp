// The one focus decision: every operation that brings a window forward carries a grant, and the
// platform carries it out only as the decision rules; otherwise the window only asks for attention.
#include <gtest/gtest.h>

#include <memory>

#include "framework/core/app/application.hpp"
#include "framework/core/groups/core_groups.hpp"
#include "framework/core/platform/focus_grant.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"
#include "support/app_fixture.hpp"

namespace qor::fw {
namespace {

using qor::testing::allow_all_context;
using qor::testing::call_command;
using qor::testing::describe;
using testing::FakePlatform;

// Runs decide_focus over a table of facts. A page's request needs a user activation, or a program
// that is active with the window shown; either half of that pair alone only asks for attention.
// The other sources are decided without those three facts: Start, Tray, Hotkey, Menu,
// SystemDeepLink and NotificationClick carry with all of them false.
TEST(FocusDecision, OnlyWhatTheProgramSawOfTheUserCarriesIt) {
  struct Case {
    FocusSource source;
    bool activated;
    bool active;
    bool shown;
    bool without_focus;
    FocusOutcome outcome;
  };
  constexpr auto carry = FocusOutcome::Carry;
  constexpr auto ask = FocusOutcome::AskAttention;
  using enum FocusSource;
  // The first eight rows walk through each combination of activated, active and shown for a page.
  // The two Popup rows show that its answer hangs on without_focus: it carries with that fact
  // alone, and is refused with the other three true and that one false. For a page, without_focus
  // gives no right to the focus.
  const Case cases[] = {
      {PageRequest, false, false, false, false, ask},
      {PageRequest, false, false, true, false, ask},
      {PageRequest, false, true, false, false, ask},
      {PageRequest, false, true, true, false, carry},
      {PageRequest, true, false, false, false, carry},
      {PageRequest, true, false, true, false, carry},
      {PageRequest, true, true, false, false, carry},
      {PageRequest, true, true, true, false, carry},
      {PageRequest, false, false, false, true, ask},
      {Popup, false, false, false, true, carry},
      {Popup, true, true, true, false, ask},
      {Start, false, false, false, false, carry},
      {Tray, false, false, false, false, carry},
      {Hotkey, false, false, false, false, carry},
      {Menu, false, false, false, false, carry},
      {SystemDeepLink, false, false, false, false, carry},
      {NotificationClick, false, false, false, false, carry},
  };
  for (const auto& c : cases) {
    // The facts are filled by position from four bools, so a change in the order of the fields of
    // FocusFacts would still compile and quietly test other combinations.
    const FocusFacts facts{c.activated, c.active, c.shown, c.without_focus};
    EXPECT_EQ(decide_focus(FocusGrant::by(c.source), facts), c.outcome)
        << "source " << static_cast<int>(c.source) << ", activated " << c.activated << ", active "
        << c.active << ", shown " << c.shown << ", without focus " << c.without_focus;
  }
}

TEST(FocusDecision, TheOperationsThatBringAWindowForwardCarryAGrant) {
  const auto grant = FocusGrant::page_request("main");
  using namespace window_op;
  const WindowOp forward[] = {
      Show{grant},       Unminimize{grant},     SetFocus{grant},           Maximize{grant},
      Unmaximize{grant}, ToggleMaximize{grant}, SetFullscreen{true, grant}};
  for (const auto& op : forward) {
    // focus_grant_of answers with a pointer into the operation, or null if it carries no grant.
    // The null check has to be an ASSERT, because the next line reads through the pointer.
    const auto* carried = focus_grant_of(op);
    ASSERT_NE(carried, nullptr) << op.index();
    EXPECT_EQ(carried->page, "main");
  }
  // These must give null. RequestUserAttention is among them since it is what a refused request
  // turns into: it leaves the window where it is and needs no permission.
  const WindowOp others[] = {Hide{}, Minimize{}, Close{}, SetSize{}, RequestUserAttention{true}};
  for (const auto& op : others) EXPECT_EQ(focus_grant_of(op), nullptr) << op.index();
}

// The desktop before the page asks.
enum class Desktop {
  UserInProgram,            // main has the focus
  UserElsewhere,            // another application has the focus
  UserElsewhereClickedIn,   // ... and then the user clicked in the calling page
  MainMinimised,            // the user minimised main and works in aux-1
  MainMinimisedClickedIn,   // ... and clicked in aux-1's page
  MainClosed,               // the user closed main (hidden) and works in aux-1
  MainClosedUserElsewhere,  // the user closed main and went to another application
  ActivationInOtherWindow,  // the user is elsewhere; the click went to main's page, not aux-1's
};

// One row: on this desktop the page in window `caller` calls `command`, and `target` must receive
// exactly `op`. The text in args is a JSON object without the label, which the test body adds from
// target.
struct FocusCase {
  Desktop desktop;
  const char* caller;
  const char* command;  // its key
  const char* args;
  const char* target;
  const char* op;  // what the target window is asked to do
};

// Gives each case its own platform and application, so neither focus, activation nor logged
// operations pass from one case to the next. SetUp leaves main and aux-1 open with the focus on
// main; arrange then moves the desktop to the case's starting point.
class PageFocusRequests : public ::testing::TestWithParam<FocusCase> {
 protected:
  void SetUp() override {
    platform_ = std::make_shared<FakePlatform>();
    auto app = ApplicationBuilder(core_group_plugins()).build(allow_all_context(), platform_);
    ASSERT_TRUE(app) << app.error();
    app_.emplace(std::move(*app));
    ASSERT_TRUE(platform_->create_window(WindowSpec{.label = "main"}));
    ASSERT_TRUE(platform_->create_window(WindowSpec{.label = "aux-1"}));
    // Both windows exist by now, and main is given the focus explicitly, so the starting point
    // doesn't depend on which window was created last. A fatal failure in SetUp keeps the test
    // body from running.
    ASSERT_TRUE(platform_->send_window_message("main", window_op::SetFocus{kUser}));
  }

  // Plays what the user did before the page's call. It returns void because ASSERT_TRUE leaves the
  // function it stands in with a plain return.
  void arrange(Desktop desktop) {
    auto& p = *platform_;
    switch (desktop) {
      case Desktop::UserInProgram:
        break;
      case Desktop::UserElsewhere:
        p.focus_another_application();
        break;
      case Desktop::UserElsewhereClickedIn:
        p.focus_another_application();
        // Both pages get the activation, so the same desktop serves cases called from main and
        // cases called from aux-1.
        p.give_user_activation("main");
        p.give_user_activation("aux-1");
        break;
      case Desktop::MainMinimised:
      case Desktop::MainMinimisedClickedIn:
        ASSERT_TRUE(p.send_window_message("main", window_op::Minimize{}));
        // Working in aux-1 keeps the program active while main is out of sight. That separates
        // "the program has the focus" from "the target is shown", and a page's request without a
        // click needs both.
        ASSERT_TRUE(p.send_window_message("aux-1", window_op::SetFocus{kUser}));
        // The click goes to the caller, aux-1, and not to main, the window it wants to bring back:
        // what counts is the activation of the page that asks.
        if (desktop == Desktop::MainMinimisedClickedIn) p.give_user_activation("aux-1");
        break;
      case Desktop::MainClosed:
      case Desktop::MainClosedUserElsewhere:
        // Hide and not Close: the window still exists, so a later show finds it and gets a
        // decision instead of a "window not found" error.
        ASSERT_TRUE(p.send_window_message("main", window_op::Hide{}));
        ASSERT_TRUE(p.send_window_message("aux-1", window_op::SetFocus{kUser}));
        if (desktop == Desktop::MainClosedUserElsewhere) p.focus_another_application();
        break;
      case Desktop::ActivationInOtherWindow:
        // The focus leaves the program first, so the click in main's page is the only thing that
        // could speak for aux-1, and it must not.
        p.focus_another_application();
        p.give_user_activation("main");
        break;
    }
  }

  // Stands for the user's own action when a desktop is arranged. A Tray grant is carried out
  // whatever the facts are, so the preparation can't itself be turned into a request for
  // attention.
  static inline const FocusGrant kUser = FocusGrant::by(FocusSource::Tray);
  std::shared_ptr<FakePlatform> platform_;
  std::optional<Application> app_;
};

// Arranges the desktop, makes the page's call and compares only what was logged for the target
// since then.
TEST_P(PageFocusRequests, AreCarriedOutOrOnlyAskForAttention) {
  const auto& c = GetParam();
  arrange(c.desktop);
  // Read after arrange, so for a minimised main this is true and must still be true once the
  // request has been turned down.
  const auto before = platform_->window(c.target)->minimized;
  // The log already holds the operations of SetUp and arrange; entries from this index on come
  // from the call under test.
  const auto log_before = platform_->op_log().size();
  auto args = *parse_json(c.args);
  // With target "main", the arguments {"value":true} become {"label":"main","value":true}.
  args["label"] = c.target;
  const auto answer = call_command(app_->handle(), c.command, args,
                                   CallerOrigin::remote("https://a.test/"), c.caller);
  // The answer is the same whether the request was carried out or only asked for attention, so the
  // difference has to be read from the platform's log.
  EXPECT_EQ(describe(answer), "ok null");
  const auto log = platform_->op_log();
  std::vector<std::string> asked;
  for (auto it = log.begin() + static_cast<std::ptrdiff_t>(log_before); it != log.end(); ++it) {
    if (it->first == c.target) asked.push_back(it->second);
  }
  // Compares the whole list: a request that both raised the window and asked for attention, or
  // that did nothing, fails as well.
  EXPECT_EQ(asked, std::vector<std::string>{c.op});
  // Made a std::string because == between two const char* would compare addresses and not text.
  if (std::string(c.op) == "user_attention on") {
    EXPECT_EQ(platform_->window(c.target)->minimized, before) << "the window left its state";
  }
}

// Read the rows by desktop. With MainMinimised, aux-1 may focus itself, being active and shown,
// but its unminimize of main only asks for attention, as main isn't shown. One click in aux-1
// turns the same call into "unminimize". With UserElsewhere no call is carried out, not even a
// page's request for its own window.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageFocusRequests,
    ::testing::Values(
        FocusCase{Desktop::UserInProgram, "main", "plugin:window|show", "{}", "main", "show"},
        FocusCase{Desktop::UserInProgram, "main", "plugin:window|unminimize", "{}", "main",
                  "unminimize"},
        FocusCase{Desktop::UserInProgram, "main", "plugin:window|set_focus", "{}", "main",
                  "set_focus"},
        FocusCase{Desktop::UserInProgram, "main", "plugin:window|set_focus", "{}", "aux-1",
                  "set_focus"},
        FocusCase{Desktop::UserInProgram, "main", "plugin:window|maximize", "{}", "main",
                  "maximize"},
        FocusCase{Desktop::UserInProgram, "main", "plugin:webview|set_webview_focus", "{}", "aux-1",
                  "set_focus"},
        FocusCase{Desktop::UserElsewhere, "main", "plugin:window|show", "{}", "main",
                  "user_attention on"},
        FocusCase{Desktop::UserElsewhere, "main", "plugin:window|unminimize", "{}", "main",
                  "user_attention on"},
        FocusCase{Desktop::UserElsewhere, "main", "plugin:window|set_focus", "{}", "main",
                  "user_attention on"},
        FocusCase{Desktop::UserElsewhere, "main", "plugin:window|set_focus", "{}", "aux-1",
                  "user_attention on"},
        FocusCase{Desktop::UserElsewhere, "main", "plugin:webview|set_webview_focus", "{}", "main",
                  "user_attention on"},
        FocusCase{Desktop::UserElsewhere, "main", "plugin:window|set_fullscreen",
                  R"({"value":true})", "main", "user_attention on"},
        FocusCase{Desktop::UserElsewhereClickedIn, "main", "plugin:window|set_focus", "{}", "main",
                  "set_focus"},
        FocusCase{Desktop::UserElsewhereClickedIn, "aux-1", "plugin:window|show", "{}", "main",
                  "show"},
        FocusCase{Desktop::MainMinimised, "main", "plugin:window|unminimize", "{}", "main",
                  "user_attention on"},
        FocusCase{Desktop::MainMinimised, "aux-1", "plugin:window|unminimize", "{}", "main",
                  "user_attention on"},
        FocusCase{Desktop::MainMinimised, "main", "plugin:window|maximize", "{}", "main",
                  "user_attention on"},
        FocusCase{Desktop::MainMinimised, "main", "plugin:window|unmaximize", "{}", "main",
                  "user_attention on"},
        FocusCase{Desktop::MainMinimised, "main", "plugin:window|toggle_maximize", "{}", "main",
                  "user_attention on"},
        FocusCase{Desktop::MainMinimised, "main", "plugin:window|internal_toggle_maximize", "{}",
                  "main", "user_attention on"},
        FocusCase{Desktop::MainMinimised, "aux-1", "plugin:window|set_focus", "{}", "aux-1",
                  "set_focus"},
        FocusCase{Desktop::MainMinimisedClickedIn, "aux-1", "plugin:window|unminimize", "{}",
                  "main", "unminimize"},
        FocusCase{Desktop::MainMinimisedClickedIn, "aux-1", "plugin:window|maximize", "{}", "main",
                  "maximize"},
        FocusCase{Desktop::MainClosed, "main", "plugin:window|show", "{}", "main",
                  "user_attention on"},
        FocusCase{Desktop::MainClosed, "aux-1", "plugin:window|show", "{}", "main",
                  "user_attention on"},
        FocusCase{Desktop::MainClosedUserElsewhere, "aux-1", "plugin:app|app_show", "{}", "main",
                  "user_attention on"},
        FocusCase{Desktop::ActivationInOtherWindow, "aux-1", "plugin:window|set_focus", "{}",
                  "aux-1", "user_attention on"},
        FocusCase{Desktop::ActivationInOtherWindow, "aux-1", "plugin:window|show", "{}", "main",
                  "user_attention on"}));

// A plain TEST gets no fixture, so it builds its own platform and application. An unknown label
// must end in an error before a focus decision is made.
TEST(PageFocusRequests, OfAWindowThatIsGoneAreAnError) {
  auto platform = std::make_shared<FakePlatform>();
  auto app = ApplicationBuilder(core_group_plugins()).build(allow_all_context(), platform);
  ASSERT_TRUE(app) << app.error();
  ASSERT_TRUE(platform->create_window(WindowSpec{.label = "main"}));
  EXPECT_EQ(describe(call_command(app->handle(), "plugin:window|set_focus", {{"label", "aux-7"}})),
            "error window not found: aux-7");
  // No operation may reach another window instead, not even a request for attention to main.
  EXPECT_TRUE(platform->op_log().empty());
}

// A click on a notification is the user's: the page told of it may bring its window forward from
// its handler, although the user was in another application; a page not told of it may not.
TEST(PageFocusRequests, AfterANotificationClickThePageToldOfItMayBringItsWindowForward) {
  auto platform = std::make_shared<FakePlatform>();
  ApplicationBuilder builder(core_group_plugins());
  builder.plugin(notification_plugin());
  auto app = std::move(builder).build(allow_all_context(), platform);
  ASSERT_TRUE(app) << app.error();
  ASSERT_TRUE(platform->create_window(WindowSpec{.label = "main"}));
  ASSERT_TRUE(platform->create_window(WindowSpec{.label = "aux-1"}));
  // Hidden, so the final check of visible can only succeed if a show was really carried out.
  ASSERT_TRUE(platform->send_window_message("main", window_op::Hide{}));
  const auto call = [&](const std::string& key, const std::string& caller, JsonValue args) {
    return describe(
        call_command(app->handle(), key, std::move(args), CallerOrigin::local_page(), caller));
  };
  // Only main registers a handler, which makes it the page that is told of the click; aux-1 stays
  // the page that isn't.
  ASSERT_EQ(call("plugin:notification|register_listener", "main",
                 {{"event", "actionPerformed"}, {"handler", 1}}),
            "ok null");
  // The answer carries the notification's id, 1, which the click below refers to.
  ASSERT_EQ(call("plugin:notification|notify", "main", {{"options", {{"title", "T"}}}}), "ok 1");
  platform->focus_another_application();
  // The comparison before the click: with the user elsewhere and no activation, showing main only
  // asks for attention.
  EXPECT_EQ(call("plugin:window|show", "aux-1", {{"label", "main"}}), "ok null");
  EXPECT_EQ(platform->op_log().back().second, "user_attention on");

  ASSERT_TRUE(platform->invoke_notification_action(1, kNotificationClick));
  // The click has happened by now, but it speaks for main's page alone, so the same call from
  // aux-1 gets the same result as before.
  EXPECT_EQ(call("plugin:window|show", "aux-1", {{"label", "main"}}), "ok null");
  EXPECT_EQ(platform->op_log().back().second, "user_attention on");
  // Without a label the command is aimed at the calling window, here main.
  EXPECT_EQ(call("plugin:window|show", "main", {}), "ok null");
  EXPECT_EQ(call("plugin:window|set_focus", "main", {}), "ok null");
  const auto log = platform->op_log();
  // The earlier calls left entries of their own, so only the last two are compared, in the order
  // of the calls.
  EXPECT_EQ((std::vector<std::string>{log[log.size() - 2].second, log.back().second}),
            (std::vector<std::string>{"show", "set_focus"}));
  EXPECT_TRUE(platform->window("main")->visible);
}

}  // namespace
}  // namespace qor::fw
