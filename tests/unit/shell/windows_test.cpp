/*
 * Opens, focuses and closes the program's windows on a test platform and checks the state and the
 * operations that platform recorded. Each test starts its own ShellApp, drives it through the page
 * command or the menu event, then looks windows up by label in shell.platform. Numbers of extra
 * windows come from aux_window_counter, which outlives a single test, so labels are worked out
 * from its current value instead of being written down. Tests that change process-wide state, such
 * as the hotkey flag or the log sink, put it back before they end.
 */
#include "src/shell/windows.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "build_settings.hpp"
#include "framework/core/base/log.hpp"
#include "src/shell/extra_window_places.hpp"
#include "src/shell/menu_events.hpp"
#include "support/shell_fixture.hpp"

namespace qor::shell {
namespace {

using testing::call_command;
using testing::ShellApp;

TEST(AppWindows, MainHasEveryAppWindowSetting) {
  ShellApp shell;
  const auto main = shell.platform->window("main");
  ASSERT_TRUE(main);
  const auto& spec = main->spec;
  EXPECT_EQ(spec.url, "index.html");
  EXPECT_EQ(spec.title, "QOR");
  EXPECT_EQ(spec.inner_size, (fw::Size{1280, 820}));
  EXPECT_EQ(spec.min_inner_size, (fw::Size{380, 500}));
  EXPECT_EQ(spec.user_agent.size(), 117u);
  EXPECT_FALSE(spec.browser_accelerator_keys);
  EXPECT_EQ(spec.media_origin, settings::kServiceOrigin);
  EXPECT_TRUE(spec.handle_downloads);
  // Built with decorations, made frameless right after.
  EXPECT_TRUE(spec.decorations);
  EXPECT_EQ(main->ops, std::vector<std::string>{"decorations off"});
}

TEST(AppWindows, QuickLiveScriptOnlyOnceTheHotkeyIsRegistered) {
  // The flag outlives this test, so exchange fetches the old value while clearing it and the last
  // line restores it for the tests that follow.
  const bool before = hotkey_registered.exchange(false);
  EXPECT_TRUE(app_window_spec("aux-9").init_scripts.empty());
  hotkey_registered = true;
  EXPECT_EQ(app_window_spec("aux-9").init_scripts,
            std::vector<std::string>{"window.__QOR_QUICK_LIVE_HOTKEY__ = \"Ctrl+Shift+1\";"});
  // The expected text above adds up to 50 characters: 32 for the property path, 3 for the spaced
  // equals sign, 14 for the quoted hotkey and 1 for the semicolon.
  EXPECT_EQ(std::string(kQuickLiveScript).size(), 50u);
  hotkey_registered = before;
}

TEST(AppWindows, ExtraWindowNumbersComeFromOneCounterAndAreNeverReused) {
  ShellApp shell;
  // Earlier tests may have moved the counter, so the labels are relative: starting at 7, the three
  // windows are aux-7, aux-8 and aux-9.
  const auto first = aux_window_counter.load();
  const auto label = [](std::uint64_t n) { return "aux-" + std::to_string(n); };
  ASSERT_EQ(testing::describe(call_command(shell.handle, "plugin:qor-window|new_window")),
            "ok null");
  ASSERT_EQ(testing::describe(call_command(shell.handle, "plugin:qor-window|new_window")),
            "ok null");
  on_menu_event(shell.handle, "new_window");
  EXPECT_TRUE(shell.platform->window(label(first)));
  EXPECT_TRUE(shell.platform->window(label(first + 1)));
  EXPECT_TRUE(shell.platform->window(label(first + 2)));
  EXPECT_FALSE(shell.platform->request_close(label(first + 1)));
  // A place is free again, yet the new window must get first + 3, since a reused label would let
  // an old reference reach a different window.
  on_menu_event(shell.handle, "new_window");
  EXPECT_FALSE(shell.platform->window(label(first + 1)));
  EXPECT_TRUE(shell.platform->window(label(first + 3)));
}

TEST(AppWindows, APageWindowTakesTheFocusOnlyAsTheUserWouldHaveIt) {
  enum class Desktop { UserInProgram, UserElsewhere, UserElsewhereClickedInCaller };
  struct Case {
    const char* name;
    Desktop desktop;
    bool focused;
    std::vector<std::string> ops;
  };
  // The vectors are compared in order, so the attention request has to come before the decorations
  // are removed.
  const Case cases[] = {
      {"user in the program", Desktop::UserInProgram, true, {"decorations off"}},
      {"user elsewhere", Desktop::UserElsewhere, false, {"user_attention on", "decorations off"}},
      {"user clicked in the page",
       Desktop::UserElsewhereClickedInCaller,
       true,
       {"decorations off"}},
  };
  for (const auto& c : cases) {
    ShellApp shell;
    if (c.desktop != Desktop::UserInProgram) shell.platform->focus_another_application();
    // The other application keeps the focus here; the activation given to main is the one
    // difference from the row above it in the table.
    if (c.desktop == Desktop::UserElsewhereClickedInCaller) {
      shell.platform->give_user_activation("main");
    }
    // Read before the command runs, because building the window moves the counter on.
    const auto label = "aux-" + std::to_string(aux_window_counter.load());
    ASSERT_EQ(testing::describe(call_command(shell.handle, "plugin:qor-window|new_window")),
              "ok null")
        << c.name;
    const auto window = shell.platform->window(label);
    ASSERT_TRUE(window) << c.name;
    EXPECT_EQ(window->focused, c.focused) << c.name;
    EXPECT_EQ(window->ops, c.ops) << c.name;
  }
}

TEST(AppWindows, AFailedBuildIsLoggedAndNewWindowStillAnswersNull) {
  ShellApp shell;
  std::vector<fw::LogRecord> records;
  fw::set_log_sink([&records](const fw::LogRecord& r) { records.push_back(r); });
  shell.platform->fail_create_window = "no display";
  const auto n = aux_window_counter.load();
  EXPECT_EQ(testing::describe(call_command(shell.handle, "plugin:qor-window|new_window")),
            "ok null");
  // The sink writes into the local vector, so it is taken out before the assertions, which can
  // leave the test early while the sink is still set.
  fw::set_log_sink(nullptr);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, fw::LogLevel::Error);
  EXPECT_EQ(records[0].target, "app_lib");
  EXPECT_EQ(records[0].message,
            "failed to create window aux-" + std::to_string(n) + ": no display");
}

// Pages and the menu share one limit of extra windows; past it nothing is built, and a closed
// window gives its place back.
TEST(AppWindows, ExtraWindowsStopAtTheirLimit) {
  ShellApp shell;
  const auto extra_windows = [&] {
    const auto labels = shell.platform->window_labels();
    return std::count_if(labels.begin(), labels.end(),
                         [](const std::string& l) { return l.starts_with("aux-"); });
  };
  on_menu_event(shell.handle, "new_window");
  // The menu opened the first window, so the loop starts at 1 and adds 15 more to reach the 16
  // checked below.
  for (std::size_t n = 1; n < kMaxExtraWindows; ++n) {
    ASSERT_EQ(testing::describe(call_command(shell.handle, "plugin:qor-window|new_window")),
              "ok null")
        << n;
  }
  ASSERT_EQ(extra_windows(), 16);
  // With 16 windows opened in a row, a counter that began at 5 now reads 21, and 21 - 16 gives
  // aux-5, the oldest one.
  const auto first = "aux-" + std::to_string(aux_window_counter.load() - kMaxExtraWindows);
  EXPECT_EQ(testing::describe(call_command(shell.handle, "plugin:qor-window|new_window")),
            "error too many windows");
  // The menu event hands this test no answer, so the unchanged count is what shows the refusal.
  on_menu_event(shell.handle, "new_window");
  EXPECT_EQ(extra_windows(), 16);

  EXPECT_FALSE(shell.platform->request_close(first));
  EXPECT_EQ(testing::describe(call_command(shell.handle, "plugin:qor-window|new_window")),
            "ok null");
  EXPECT_EQ(extra_windows(), 16);
}

// A place held while its window is built counts until it is given back, beside the extra windows
// that exist; other windows take none.
TEST(AppWindows, PlacesBeingBuiltAndExtraWindowsThatExistShareTheLimit) {
  ShellApp shell;
  on_menu_event(shell.handle, "new_window");
  // One of the three places is taken by the window that exists, which leaves two: the third take
  // below must fail.
  ExtraWindowPlaces places(3);
  {
    // Both places are kept in named values because a place is given back when its holder is
    // destroyed.
    const auto first = places.take(*shell.platform);
    const auto second = places.take(*shell.platform);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_FALSE(places.take(*shell.platform));
  }
  const auto after_the_builds = places.take(*shell.platform);
  EXPECT_TRUE(after_the_builds);
}

TEST(AppWindows, ClosingMainOnlyHidesItWhileExtraWindowsClose) {
  ShellApp shell;
  on_menu_event(shell.handle, "new_window");
  // The counter already points past the window just opened, hence the minus one.
  const auto aux = "aux-" + std::to_string(aux_window_counter.load() - 1);
  // True goes with a window that stays and is hidden, false with one that is gone, as the two
  // look-ups show.
  EXPECT_TRUE(shell.platform->request_close("main"));
  const auto main = shell.platform->window("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(shell.platform->request_close(aux));
  EXPECT_FALSE(shell.platform->window(aux));
  EXPECT_FALSE(shell.platform->exit_code());
}

TEST(AppWindows, FocusByLabelFallsBackToMain) {
  ShellApp shell;
  ASSERT_TRUE(shell.handle.send_window_message("main", fw::window_op::Minimize{}));
  focus_window_by_label(shell.handle, "aux-closed-long-ago",
                        fw::FocusGrant::by(fw::FocusSource::NotificationClick));
  const auto main = shell.platform->window("main");
  ASSERT_TRUE(main);
  // Operations from the build and from minimizing come first in the list, so the comparison takes
  // its last three entries.
  EXPECT_EQ(std::vector<std::string>(main->ops.end() - 3, main->ops.end()),
            (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_FALSE(main->minimized);
}

}  // namespace
}  // namespace qor::shell
