/*
 * Exercises the quick-live hotkey from registration at startup to the quick_live_done command that
 * ends it. A press brings main forward, sends its page an event and remembers how the window
 * looked; the command then puts that look back or drops it, depending on restore. The tests raise
 * hotkey events through the platform host, as the system would. The hotkey_registered flag and the
 * log sink are shared by the whole process, so tests that change them have to put them back.
 */
#include "src/shell/quick_live.hpp"

#include <gtest/gtest.h>

#include "framework/core/base/log.hpp"
#include "src/shell/windows.hpp"
#include "support/shell_fixture.hpp"

namespace qor::shell {
namespace {

using testing::call_command;
using testing::describe;
using testing::ShellApp;

const std::string kHotkeyScript =
    "window.dispatchEvent(new CustomEvent('qor-hotkey', { detail: 'quick-live' }))";

void press(ShellApp& shell) {
  shell.platform->host().global_shortcut(kQuickLiveShortcut.id(), true);
}

fw::CommandOutcome done(ShellApp& shell, fw::JsonValue args) {
  return call_command(shell.handle, "plugin:qor-window|quick_live_done", std::move(args));
}

TEST(QuickLive, RegistersCtrlShift1) {
  ShellApp shell;
  EXPECT_EQ(kQuickLiveShortcut.id(), 0x02080006u);
  ASSERT_EQ(shell.platform->shortcuts().size(), 1u);
  EXPECT_EQ(shell.platform->shortcuts()[0].id(), 0x02080006u);
  EXPECT_TRUE(hotkey_registered.load());
}

TEST(QuickLive, ATakenShortcutIsOnlyWarned) {
  auto platform = std::make_shared<fw::testing::FakePlatform>();
  platform->fail_shortcut = "key combination taken";
  std::vector<fw::LogRecord> records;
  // The sink holds a reference to the local list, so it has to be removed again before the test
  // returns.
  fw::set_log_sink([&records](const fw::LogRecord& r) { records.push_back(r); });
  // An earlier test may have left the flag set, which would hide a failed registration. It is
  // cleared here and the old value is put back at the end.
  const bool before = hotkey_registered.exchange(false);
  EXPECT_EQ(run({{}, platform}), 0);
  fw::set_log_sink(nullptr);
  EXPECT_FALSE(hotkey_registered.load());
  // Without the hotkey, main is created with no init script, yet the run ends normally and the
  // tray is still there.
  EXPECT_TRUE(platform->window("main")->spec.init_scripts.empty());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, fw::LogLevel::Warn);
  EXPECT_EQ(records[0].message, "quick-live hotkey unavailable: key combination taken");
  EXPECT_EQ(platform->trays().size(), 1u);
  hotkey_registered = before;
}

TEST(QuickLive, RestoresWhatMainLookedLikeAtTheFirstPress) {
  struct Case {
    const char* what;
    std::optional<fw::WindowOp> before;
    bool restore;
    bool visible_after;
    bool minimized_after;
  };
  // A minimized window still counts as visible, so that row expects both flags to be true after
  // the restore. The last row starts hidden but asks for no restore, so main stays in view.
  const std::vector<Case> cases = {
      {"hidden", fw::window_op::Hide{}, true, false, false},
      {"minimized", fw::window_op::Minimize{}, true, true, true},
      {"visible", std::nullopt, true, true, false},
      {"hidden, no restore", fw::window_op::Hide{}, false, true, false},
  };
  for (const auto& c : cases) {
    ShellApp shell;
    if (c.before) {
      ASSERT_TRUE(shell.handle.send_window_message("main", *c.before));
    }
    press(shell);
    EXPECT_TRUE(shell.platform->window("main")->visible) << c.what;
    EXPECT_EQ(shell.platform->evals().back().second, kHotkeyScript);
    // Main is already in view by now; recording its look again would leave the hidden row visible
    // after the restore.
    press(shell);  // a second press keeps the first press's state
    EXPECT_EQ(shell.platform->evals().size(), 2u);
    EXPECT_EQ(describe(done(shell, {{"restore", c.restore}})), "ok null") << c.what;
    const auto main = shell.platform->window("main");
    EXPECT_EQ(main->visible, c.visible_after) << c.what;
    EXPECT_EQ(main->minimized, c.minimized_after) << c.what;
    // Quick-live has ended: a later restore does nothing.
    EXPECT_EQ(describe(done(shell, {{"restore", true}})), "ok null");
    EXPECT_EQ(shell.platform->window("main")->visible, c.visible_after) << c.what;
  }
}

TEST(QuickLive, ReleasesOtherShortcutsAndBadArgumentsChangeNothing) {
  ShellApp shell;
  ASSERT_TRUE(shell.handle.send_window_message("main", fw::window_op::Hide{}));
  // Neither a release of the right shortcut nor a press of the neighbouring id may reach the page.
  shell.platform->host().global_shortcut(kQuickLiveShortcut.id(), false);
  shell.platform->host().global_shortcut(kQuickLiveShortcut.id() + 1, true);
  EXPECT_TRUE(shell.platform->evals().empty());
  press(shell);
  // The failed call must not end quick-live: the valid call after it still finds the remembered
  // state and hides main again.
  EXPECT_EQ(describe(done(shell, fw::JsonValue::object())),
            "error invalid args `restore` for command `quick_live_done`: missing required key");
  EXPECT_EQ(describe(done(shell, {{"restore", true}})), "ok null");
  EXPECT_FALSE(shell.platform->window("main")->visible);
}

}  // namespace
}  // namespace qor::shell
