/*
 * Starts the program on a fake platform and checks what is in place by the time pages can call:
 * plugins and hooks in their order, the main window, the tray and the feature states. Some tests
 * call run directly, to replace the context builder or make a step fail and then read the exit
 * code and stderr; others use a ShellApp that is already up. The last test compares the built-in
 * pages with the generated files they come from.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <sstream>

#include "src/shell/embedded_pages.hpp"
#include "src/shell/run.hpp"
#include "support/shell_fixture.hpp"

namespace qor::shell {
namespace {

using fw::testing::FakePlatform;

TEST(Startup, RegistersPluginsAndHooksInOrder) {
  const auto builder = make_builder({});
  std::vector<std::string> names;
  for (const auto& plugin : builder.plugins()) names.push_back(plugin.name);
  const std::vector<std::string> framework = {"single-instance", "notification", "opener",
                                              "deep-link",       "updater",      "process"};
  // Guards the iterator arithmetic below, which would run past the end if fewer than six plugins
  // were registered.
  ASSERT_GE(names.size(), framework.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6), framework);
  const std::vector<std::string> own_order = {"qor-notify",       "qor-window",   "qor-downloads",
                                              "qor-dictation",    "qor-exitnode", "qor-computer",
                                              "qor-server-setup", "qor-callout"};
  // Compares everything after the first six, so an added, missing or reordered plugin of the
  // program fails here.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 6, names.end()), own_order);
  // Two window listeners: the main window's close, and the exit node's streams of a closed window.
  EXPECT_EQ(builder.hook_order(),
            (std::vector<std::string>{"invoke", "menu", "setup", "window", "window"}));
}

TEST(Startup, ContextThreadHasExactlyEightMebibytesOfStack) {
  std::size_t stack = 0;
  auto platform = std::make_shared<FakePlatform>();
  // The builder callback runs on the context thread, so pthread_self names the thread to be
  // measured. It still returns the real context, which lets run carry on to a normal exit with
  // code 0.
  const int code = run({{}, platform, [&stack](fw::EmbeddedPages pages) {
                          pthread_attr_t attr;
                          // Fills attr with the running thread's actual attributes, a glibc
                          // extension; the attributes then have to be destroyed to release what
                          // they hold.
                          pthread_getattr_np(pthread_self(), &attr);
                          pthread_attr_getstacksize(&attr, &stack);
                          pthread_attr_destroy(&attr);
                          return config::build_app_context(std::move(pages));
                        }});
  // 8 times 1024 times 1024 bytes. The check is for equality, so a larger stack fails as well.
  EXPECT_EQ(stack, 8'388'608u);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(platform->ready_called());
}

TEST(Startup, FailedContextBuildExits101BeforeAnySetupOrWindow) {
  auto platform = std::make_shared<FakePlatform>();
  ::testing::internal::CaptureStderr();
  // The builder fails at once, so the reason has to appear on stderr behind the fixed prefix and
  // run has to return 101 without creating a window or tray.
  const int code = run({{}, platform, [](fw::EmbeddedPages) -> fw::Result<config::AppContext> {
                          return fw::fail("bad pattern");
                        }});
  // Ends the capture, so it comes before the checks, whose own messages would otherwise be
  // swallowed.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_EQ(err, "failed to build the application context: bad pattern\n");
  EXPECT_FALSE(platform->ready_called());
  EXPECT_TRUE(platform->created_labels().empty());
  EXPECT_TRUE(platform->trays().empty());
}

TEST(Startup, SetupHookCreatesMainAndTheTray) {
  testing::ShellApp shell;
  EXPECT_EQ(shell.platform->created_labels(), std::vector<std::string>{"main"});
  const auto trays = shell.platform->trays();
  ASSERT_EQ(trays.size(), 1u);
  EXPECT_EQ(trays[0].id, "main-tray");
  EXPECT_EQ(trays[0].tooltip, "QOR");
  ASSERT_EQ(trays[0].menu.size(), 2u);
  EXPECT_EQ(trays[0].menu[0].id, "open");
  EXPECT_EQ(trays[0].menu[0].text, "Open QOR");
  EXPECT_EQ(trays[0].menu[1].id, "quit");
  EXPECT_EQ(trays[0].menu[1].text, "Quit QOR");
  ASSERT_TRUE(trays[0].icon.has_value());
  // At four bytes a pixel, 1024 bytes make 256 pixels, enough for an icon of 16 by 16.
  EXPECT_EQ(trays[0].icon->rgba.size(), 1024u);
}

TEST(Startup, TrayFailureStopsTheProgramWithTheSetupMessage) {
  auto platform = std::make_shared<FakePlatform>();
  // The tray is created during setup, so its failure ends the whole start with 101 and the setup
  // prefix, unlike a hotkey that cannot be registered.
  platform->fail_tray = "no tray";
  ::testing::internal::CaptureStderr();
  const int code = run({{}, platform});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to setup app: no tray\n");
  EXPECT_EQ(code, 101);
}

TEST(Startup, TrayItemsOpenMainAndQuit) {
  testing::ShellApp shell;
  // Hidden first, so that the open item has to show the window and give it the focus.
  ASSERT_TRUE(shell.handle.send_window_message("main", fw::window_op::Hide{}));
  shell.platform->host().tray_menu_event("main-tray", "open");
  const auto main = shell.platform->window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  // An id that is not in the menu is ignored. Checking for no exit code here also proves that the
  // code 0 below comes from quit.
  shell.platform->host().tray_menu_event("main-tray", "unknown");
  EXPECT_FALSE(shell.platform->exit_code());
  shell.platform->host().tray_menu_event("main-tray", "quit");
  EXPECT_EQ(shell.platform->exit_code(), std::optional<int>(0));
}

TEST(Startup, FeatureStatesExistBeforeAnyPageCanCall) {
  testing::ShellApp shell;
  struct Case {
    const char* key;
    const char* answer;
  };
  // No page has done anything yet, so a plain answer from these commands means their state was set
  // up at startup and not on first use.
  for (const auto& c : {Case{"plugin:qor-exitnode|exit_available", "ok true"},
                        Case{"plugin:qor-server-setup|setup_available", "ok true"},
                        Case{"plugin:qor-downloads|download_location", "ok null"},
                        Case{"plugin:qor-callout|callout_pending", "ok null"}}) {
    EXPECT_EQ(testing::describe(testing::call_command(shell.handle, c.key)), c.answer) << c.key;
  }
  // Before a setup has run, both codes are null, not 0, so a page can tell "not run" from a
  // successful exit.
  EXPECT_EQ(
      testing::describe(
          testing::call_command(shell.handle, "plugin:qor-server-setup|setup_status")),
      R"(ok {"running":false,"done":false,"ok":false,"exit_code":null,"code":null,"lines":[]})");
}

// Reads in binary mode so that the bytes compare exactly. A file that cannot be opened gives an
// empty string, which then shows up as a mismatch with the served page.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(EmbeddedPages, ServedDecompressedAsHtml) {
  const auto pages = embedded_pages();
  for (const std::string name : {"index.html", "callout.html"}) {
    const auto page = pages.serve("/" + name);
    ASSERT_TRUE(page) << name;
    EXPECT_EQ(page->mime_type, "text/html");
    EXPECT_EQ(page->body, read_file(std::string(QOR_GENERATED_PAGES) + "/" + name)) << name;
    // The table holds the stored form of a page. Its being smaller than the served body shows that
    // the page is kept compressed and unpacked by serve.
    EXPECT_LT(pages.table().at("/" + name).size(), page->body.size()) << name;
  }
  // Lookup needs the exact path with its leading slash, so index.html without it is not found even
  // though /index.html is.
  EXPECT_FALSE(pages.serve("/missing.html"));
  EXPECT_FALSE(pages.serve("index.html"));
}

}  // namespace
}  // namespace qor::shell
