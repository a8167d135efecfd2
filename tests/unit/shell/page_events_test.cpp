// Events a page emits reach the pages that listen and nothing else: none of the program's own
// listeners (deep links, menu commands, the tray, window events, the hotkey, second starts, the
// callout's owner) acts on them, whatever name they carry; the same names raised by the program
// itself still reach its listeners.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"
#include "support/shell_fixture.hpp"

namespace qor::shell {
namespace {

using testing::call_command;
using testing::describe;

struct NativeListenerCase {
  const char* listener;  // whose own event the name is, or would be
  const char* event;
  const char* payload;
};

// One row per native listener of the program.
const NativeListenerCase kCases[] = {
    {"deep links", fw::kDeepLinkEvent, R"(["qor://channel/pulled"])"},
    {"menu commands", "menu", R"("settings")"},
    {"menu commands", "qor-menu", R"("new_window")"},
    {"tray menu", "tray", R"({"id":"main-tray","item":"quit"})"},
    {"window events", "window:close-requested", R"({"label":"main"})"},
    {"window events", "window:focus", R"({"label":"main"})"},
    {"hotkey", "global-shortcut", R"({"id":34078726,"state":"Pressed"})"},
    {"hotkey", "qor-hotkey", R"("quick-live")"},
    {"second start", "single-instance", R"({"args":["qor","qor://channel/x"]})"},
    {"callout", "qor-callout-open", R"({"id":"c1"})"},
    {"notification click", fw::kNotificationActionEvent, R"({"actionId":"default"})"},
};

class PageEvents : public ::testing::TestWithParam<NativeListenerCase> {};

TEST_P(PageEvents, ReachPagesOnlyNeverTheProgramsListeners) {
  const auto& c = GetParam();
  testing::ShellApp shell;
  auto& platform = *shell.platform;
  // The user put main away and works in another application.
  ASSERT_TRUE(shell.handle.send_window_message("main", fw::window_op::Hide{}));
  platform.focus_another_application();
  std::atomic<int> heard{0};
  shell.handle.listen(c.event, [&heard](const fw::JsonValue&) { ++heard; });
  const auto ops = platform.op_log().size();
  const auto created = platform.created_labels();

  const auto payload = *fw::parse_json(c.payload);
  const auto service = fw::CallerOrigin::remote(std::string(settings::kServiceOrigin) + "/app");
  const auto emit = [&](const std::string& command, fw::JsonValue args) {
    args["event"] = c.event;
    args["payload"] = payload;
    return describe(
        call_command(shell.handle, "plugin:event|" + command, std::move(args), service, "main"));
  };
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(emit("emit", fw::JsonValue::object()), "ok null");
    EXPECT_EQ(emit("emit_to", {{"target", {{"kind", "Any"}}}}), "ok null");
    EXPECT_EQ(emit("emit_to", {{"target", "main"}}), "ok null");
    EXPECT_EQ(emit("emit_to", {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}}}),
              "ok null");
  }

  EXPECT_EQ(heard.load(), 0) << c.listener;
  EXPECT_EQ(platform.op_log().size(), ops) << c.listener;
  EXPECT_TRUE(platform.evals().empty()) << c.listener;
  EXPECT_TRUE(platform.dom_events().empty()) << c.listener;
  EXPECT_EQ(platform.created_labels(), created) << c.listener;
  EXPECT_FALSE(platform.exit_code()) << c.listener;
  EXPECT_FALSE(platform.window("main")->visible) << c.listener;
  // The pages had it: to every page twice per round, to main's page twice per round.
  std::size_t to_pages = 0;
  for (const auto& [name, json] : platform.page_events()) to_pages += name == c.event;
  EXPECT_EQ(to_pages, 6u) << c.listener;
  EXPECT_EQ(platform.window_page_events().size(), 6u) << c.listener;

  // Raised by the program, the name reaches the program's listeners.
  ASSERT_TRUE(shell.handle.emit_app_event(c.event, payload));
  EXPECT_EQ(heard.load(), 1) << c.listener;
}

INSTANTIATE_TEST_SUITE_P(EveryNativeListener, PageEvents, ::testing::ValuesIn(kCases));

// The deep-link listener itself acts on what the program raises: main comes forward with the link.
TEST(PageEvents, TheProgramsOwnDeepLinkEventStillBringsMainForward) {
  testing::ShellApp shell;
  ASSERT_TRUE(shell.handle.send_window_message("main", fw::window_op::Hide{}));
  shell.platform->focus_another_application();
  ASSERT_TRUE(shell.handle.emit_app_event(fw::kDeepLinkEvent,
                                          fw::JsonValue::array({"qor://channel/mine"})));
  EXPECT_TRUE(shell.platform->window("main")->visible);
  const auto events = shell.platform->dom_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].detail, "qor://channel/mine");
}

}  // namespace
}  // namespace qor::shell
