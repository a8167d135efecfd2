/*
 * Follows the plugin that remembers the latest download and opens it or its folder on request.
 * Tests play the platform's part by reporting downloads as starting and finished, then call the
 * plugin's commands and look at what the fake platform was asked to open. The stored location and
 * the thing opened can differ: when the file is not there, the location still names it but the
 * folder is opened.
 */
#include "src/shell/downloads.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/shell_fixture.hpp"

namespace qor::shell {
namespace {

using testing::call_command;
using testing::describe;
using testing::ShellApp;

// Each test gets its own shell, so no download is remembered from an earlier one.
class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run in parallel out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() /
              ("qor-downloads-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    shell_.platform->download_folder = folder_.string();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Without create this gives just a path, which stands for a file that never reached the disk.
  std::string file(const std::string& name, bool create) {
    const auto path = (folder_ / name).string();
    if (create) std::ofstream(path) << "data";
    return path;
  }
  void requested(const std::string& path) {
    shell_.platform->host().download_starting({"main", "https://x.test/f", path});
  }
  void finished(const std::string& path, bool ok) {
    shell_.platform->host().download_finished("main", path, ok);
  }
  std::string location() {
    return describe(call_command(shell_.handle, "plugin:qor-downloads|download_location"));
  }
  // Gives what this one command opened: the number of earlier entries is taken first and that many
  // are skipped. An entry starts with "path" for an open and "reveal" for showing a file in its
  // folder.
  std::vector<std::string> run_command(const std::string& name) {
    const auto before = shell_.platform->opened().size();
    EXPECT_EQ(describe(call_command(shell_.handle, "plugin:qor-downloads|" + name)), "ok null");
    const auto opened = shell_.platform->opened();
    return {opened.begin() + static_cast<std::ptrdiff_t>(before), opened.end()};
  }

  std::filesystem::path folder_;
  ShellApp shell_;
};

TEST_F(Downloads, BeforeAnyDownloadTheFolderIsOpened) {
  EXPECT_EQ(location(), "ok null");
  EXPECT_EQ(run_command("open_download"), std::vector<std::string>{"path " + folder_.string()});
  EXPECT_EQ(run_command("reveal_downloads"), std::vector<std::string>{"path " + folder_.string()});
}

TEST_F(Downloads, RequestedThenFinishedUnderAnotherPath) {
  const auto requested_path = file("report.pdf.part", false);
  const auto final_path = file("report.pdf", true);
  requested(requested_path);
  EXPECT_EQ(location(), "ok \"" + requested_path + "\"");
  // The finishing report names a different path from the request, and that one replaces the stored
  // location.
  finished(final_path, true);
  EXPECT_EQ(location(), "ok \"" + final_path + "\"");
  EXPECT_EQ(run_command("open_download"), std::vector<std::string>{"path " + final_path});
  EXPECT_EQ(run_command("reveal_downloads"), std::vector<std::string>{"reveal " + final_path});
}

TEST_F(Downloads, AFailedDownloadKeepsItsDestinationAndFallsBackToTheFolder) {
  // The file is never created, so there is nothing to open, although the location is still
  // reported.
  const auto path = file("broken.zip", false);
  requested(path);
  finished(path, false);
  EXPECT_EQ(location(), "ok \"" + path + "\"");
  EXPECT_EQ(run_command("open_download"), std::vector<std::string>{"path " + folder_.string()});
}

TEST_F(Downloads, TheFirstDownloadFinishingLastWins) {
  const auto first = file("first.bin", true);
  const auto second = file("second.bin", true);
  requested(first);
  requested(second);
  // Requested in the order first, second, but finished in reverse. The latest report decides, so
  // the location goes back to first.
  finished(second, true);
  finished(first, true);
  EXPECT_EQ(location(), "ok \"" + first + "\"");
}

TEST_F(Downloads, ADeletedFileOpensTheFolderAndOpenFailuresStillAnswerNull) {
  const auto path = file("gone.txt", true);
  requested(path);
  // Deleted behind the plugin's back: existence has to be checked when the command runs, not when
  // the download is reported.
  std::filesystem::remove(path);
  EXPECT_EQ(run_command("reveal_downloads"), std::vector<std::string>{"path " + folder_.string()});
  EXPECT_EQ(location(), "ok \"" + path + "\"");
  shell_.platform->fail_open = "no handler";
  // run_command also expects "ok null", so a refused open must neither reach the page as an error
  // nor be recorded as opened.
  EXPECT_TRUE(run_command("open_download").empty());
}

}  // namespace
}  // namespace qor::shell
