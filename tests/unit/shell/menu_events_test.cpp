/*
 * Feeds menu ids to on_menu_event and reads the results from the fake platform: scripts evaluated
 * in a window, addresses opened outside the program, windows created and the exit code. Page
 * events are expected in the window that last had the focus, or in main once that window is
 * closed. The tests build a fresh ShellApp for each scenario, because the recorded lists grow with
 * each event.
 */
#include "src/shell/menu_events.hpp"

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "src/shell/windows.hpp"
#include "support/shell_fixture.hpp"

namespace qor::shell {
namespace {

using testing::ShellApp;

std::string menu_script(const std::string& detail) {
  return "window.dispatchEvent(new CustomEvent('qor-menu', { detail: '" + detail + "' }))";
}

TEST(MenuEvents, PageEventsGoToTheFocusedWindowElseMain) {
  struct Case {
    const char* id;
    const char* detail;
  };
  // The menu id and the event detail can differ: check_updates arrives in the page as
  // check-updates, while settings keeps its spelling.
  for (const auto& c : {Case{"settings", "settings"}, Case{"check_updates", "check-updates"}}) {
    ShellApp shell;
    on_menu_event(shell.handle, "new_window");
    // The counter lives outside the ShellApp and keeps rising from case to case, so the label is
    // worked out from it: a counter of 4 after the new window means that window is aux-3.
    const auto aux = "aux-" + std::to_string(aux_window_counter.load() - 1);
    ASSERT_TRUE(shell.handle.send_window_message(
        aux, fw::window_op::SetFocus{fw::FocusGrant::by(fw::FocusSource::Tray)}));
    // Minimizing after the focus grant shows that the event still goes to this window and also
    // restores it.
    ASSERT_TRUE(shell.handle.send_window_message(aux, fw::window_op::Minimize{}));
    on_menu_event(shell.handle, c.id);
    auto evals = shell.platform->evals();
    ASSERT_EQ(evals.size(), 1u) << c.id;
    EXPECT_EQ(evals[0], (std::pair<std::string, std::string>{aux, menu_script(c.detail)}));
    EXPECT_FALSE(shell.platform->window(aux)->minimized);

    // Once the focused window is gone, the same id has to fall back to main. The evals accumulate,
    // so the new one is at index 1.
    ASSERT_FALSE(shell.platform->request_close(aux));
    on_menu_event(shell.handle, c.id);
    evals = shell.platform->evals();
    ASSERT_EQ(evals.size(), 2u);
    EXPECT_EQ(evals[1], (std::pair<std::string, std::string>{"main", menu_script(c.detail)}));
  }
}

TEST(MenuEvents, ReloadWithoutFocusReloadsMainWithoutBringingItForward) {
  ShellApp shell;
  ASSERT_TRUE(shell.handle.send_window_message("main", fw::window_op::Hide{}));
  // Counted after the Hide, so a show or focus caused by the reload would be the first thing to
  // change the number.
  const auto ops_before = shell.platform->window("main")->ops.size();
  on_menu_event(shell.handle, "reload_page");
  EXPECT_EQ(shell.platform->evals(),
            (std::vector<std::pair<std::string, std::string>>{{"main", "location.reload()"}}));
  EXPECT_EQ(shell.platform->window("main")->ops.size(), ops_before);
}

TEST(MenuEvents, HelpLinksOpenOutsideTheProgram) {
  ShellApp shell;
  on_menu_event(shell.handle, "help_guide");
  on_menu_event(shell.handle, "help_contact");
  EXPECT_EQ(shell.platform->opened(),
            (std::vector<std::string>{
                "url " + std::string(settings::kServiceOrigin) + "/docs",
                "url mailto:" + std::string(settings::kSupportEmail) + "?subject=QOR%20Support"}));
}

TEST(MenuEvents, OtherIdsChangeNothing) {
  ShellApp shell;
  const auto windows = shell.platform->created_labels();
  // These are near misses: open and quit belong to the tray menu, Settings differs in case and
  // new-window has a hyphen where the real id has an underscore.
  for (const char* id : {"open", "quit", "Settings", "", "new-window"})
    on_menu_event(shell.handle, id);
  EXPECT_TRUE(shell.platform->evals().empty());
  EXPECT_TRUE(shell.platform->opened().empty());
  EXPECT_EQ(shell.platform->created_labels(), windows);
  EXPECT_FALSE(shell.platform->exit_code());
}

}  // namespace
}  // namespace qor::shell
