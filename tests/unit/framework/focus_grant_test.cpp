// A page's show, unminimize and set_focus on the fake platform: carried out only in answer to the
// user's click or key in the calling page, or while the user is in the program and the window is
// on the screen; otherwise the window only asks for attention.
#include <gtest/gtest.h>

#include <memory>

#include "framework/core/app/application.hpp"
#include "framework/core/groups/window_focus.hpp"
#include "support/app_fixture.hpp"

namespace qor::fw {
namespace {

using qor::testing::allow_all_context;
using qor::testing::call_command;
using qor::testing::describe;
using testing::FakePlatform;

TEST(FocusRequestDecision, OnlyTheUsersGestureOrPresenceCarriesIt) {
  struct Case {
    bool activated;
    bool active;
    bool shown;
    FocusRequestOutcome outcome;
  };
  constexpr auto carry = FocusRequestOutcome::Carry;
  constexpr auto ask = FocusRequestOutcome::AskAttention;
  const Case cases[] = {
      {false, false, false, ask}, {false, false, true, ask},   {false, true, false, ask},
      {false, true, true, carry}, {true, false, false, carry}, {true, false, true, carry},
      {true, true, false, carry}, {true, true, true, carry},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_focus_request({c.activated, c.active, c.shown}), c.outcome)
        << "activated " << c.activated << ", active " << c.active << ", shown " << c.shown;
  }
}

// The desktop before the page asks.
enum class Desktop {
  UserInProgram,            // main has the focus
  UserElsewhere,            // another application has the focus
  UserElsewhereClickedIn,   // ... and then the user clicked in the calling page
  MainMinimised,            // the user minimised main and works in aux-1
  MainMinimisedClickedIn,   // ... and clicked in aux-1's page
  MainClosed,               // the user closed main (hidden) and works in aux-1
  ActivationInOtherWindow,  // the user is elsewhere; the click went to main's page, not aux-1's
};

struct FocusCase {
  Desktop desktop;
  const char* caller;
  const char* command;
  const char* target;
  const char* op;  // what the target window is asked to do
};

class PageFocusRequests : public ::testing::TestWithParam<FocusCase> {
 protected:
  void SetUp() override {
    platform_ = std::make_shared<FakePlatform>();
    auto app = ApplicationBuilder().build(allow_all_context(), platform_);
    ASSERT_TRUE(app) << app.error();
    app_.emplace(std::move(*app));
    ASSERT_TRUE(platform_->create_window(WindowSpec{.label = "main"}));
    ASSERT_TRUE(platform_->create_window(WindowSpec{.label = "aux-1", .focused = false}));
  }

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
        p.give_user_activation("main");
        p.give_user_activation("aux-1");
        break;
      case Desktop::MainMinimised:
      case Desktop::MainMinimisedClickedIn:
        ASSERT_TRUE(p.send_window_message("main", window_op::Minimize{}));
        ASSERT_TRUE(p.send_window_message("aux-1", window_op::SetFocus{}));
        if (desktop == Desktop::MainMinimisedClickedIn) p.give_user_activation("aux-1");
        break;
      case Desktop::MainClosed:
        ASSERT_TRUE(p.send_window_message("main", window_op::Hide{}));
        ASSERT_TRUE(p.send_window_message("aux-1", window_op::SetFocus{}));
        break;
      case Desktop::ActivationInOtherWindow:
        p.focus_another_application();
        p.give_user_activation("main");
        break;
    }
  }

  std::shared_ptr<FakePlatform> platform_;
  std::optional<Application> app_;
};

TEST_P(PageFocusRequests, AreCarriedOutOrOnlyAskForAttention) {
  const auto& c = GetParam();
  arrange(c.desktop);
  const auto before = platform_->op_log().size();
  const auto answer =
      call_command(app_->handle(), std::string("plugin:window|") + c.command, {{"label", c.target}},
                   CallerOrigin::remote("https://a.test/"), c.caller);
  EXPECT_EQ(describe(answer), "ok null");
  const auto log = platform_->op_log();
  ASSERT_EQ(log.size(), before + 1);
  EXPECT_EQ(log.back(), (std::pair<std::string, std::string>{c.target, c.op}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageFocusRequests,
    ::testing::Values(
        FocusCase{Desktop::UserInProgram, "main", "show", "main", "show"},
        FocusCase{Desktop::UserInProgram, "main", "unminimize", "main", "unminimize"},
        FocusCase{Desktop::UserInProgram, "main", "set_focus", "main", "set_focus"},
        FocusCase{Desktop::UserInProgram, "main", "set_focus", "aux-1", "set_focus"},
        FocusCase{Desktop::UserElsewhere, "main", "show", "main", "user_attention on"},
        FocusCase{Desktop::UserElsewhere, "main", "unminimize", "main", "user_attention on"},
        FocusCase{Desktop::UserElsewhere, "main", "set_focus", "main", "user_attention on"},
        FocusCase{Desktop::UserElsewhere, "main", "set_focus", "aux-1", "user_attention on"},
        FocusCase{Desktop::UserElsewhereClickedIn, "main", "set_focus", "main", "set_focus"},
        FocusCase{Desktop::UserElsewhereClickedIn, "aux-1", "show", "main", "show"},
        FocusCase{Desktop::MainMinimised, "main", "unminimize", "main", "user_attention on"},
        FocusCase{Desktop::MainMinimised, "aux-1", "unminimize", "main", "user_attention on"},
        FocusCase{Desktop::MainMinimised, "aux-1", "set_focus", "aux-1", "set_focus"},
        FocusCase{Desktop::MainMinimisedClickedIn, "aux-1", "unminimize", "main", "unminimize"},
        FocusCase{Desktop::MainClosed, "main", "show", "main", "user_attention on"},
        FocusCase{Desktop::MainClosed, "aux-1", "show", "main", "user_attention on"},
        FocusCase{Desktop::ActivationInOtherWindow, "aux-1", "set_focus", "aux-1",
                  "user_attention on"},
        FocusCase{Desktop::ActivationInOtherWindow, "aux-1", "show", "main", "user_attention on"}));

TEST(PageFocusRequests, OfAWindowThatIsGoneAreAnError) {
  auto platform = std::make_shared<FakePlatform>();
  auto app = ApplicationBuilder().build(allow_all_context(), platform);
  ASSERT_TRUE(app) << app.error();
  ASSERT_TRUE(platform->create_window(WindowSpec{.label = "main"}));
  EXPECT_EQ(describe(call_command(app->handle(), "plugin:window|set_focus", {{"label", "aux-7"}})),
            "error window not found: aux-7");
  EXPECT_TRUE(platform->op_log().empty());
}

}  // namespace
}  // namespace qor::fw
