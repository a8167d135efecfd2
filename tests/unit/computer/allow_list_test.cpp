/*
 * Checks how the list of allowed workspaces is read from and written to a JSON file in the
 * configuration folder. Reading is lenient: a file that is missing, damaged or too large gives the
 * empty list. A change reads the list, edits it, writes a temporary file and puts that in place of
 * the old one, so a failed write leaves the old list intact. Tests plant file contents directly,
 * run the command and compare the resulting bytes.
 */
#include "src/computer/allow_list.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>

#include "app_fixture.hpp"
#include "support/test_env.hpp"

namespace qor::computer {
namespace {

using Workspaces = std::vector<std::string>;

class AllowList : public ::testing::Test {
 protected:
  std::filesystem::path file() const {
    return folder_.path() / "com.example.test/computer-use.json";
  }
  // Reads raw bytes so that escapes and UTF-8 are compared exactly. A file that cannot be opened
  // gives an empty string.
  std::string content() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Bypasses the command, so a test can plant content that the command would not write.
  void store(const std::string& text) const {
    folder_.write("com.example.test/computer-use.json", text);
  }
  fw::CommandOutcome allow(const std::string& workspace, bool on) {
    return app_.call("computer_allow", {{"workspace", workspace}, {"on", on}});
  }

  // Must stay above `app_`, whose initializer uses this path; it also means the folder is removed
  // after the application is gone.
  qor::testing::TempDir folder_;
  testing::ComputerApp app_{folder_.path().string()};
};

TEST_F(AllowList, FirstAllowCreatesTheFolderAndTheFile) {
  ASSERT_EQ(qor::testing::describe(allow("alpha", true)), "ok null");
  EXPECT_EQ(content(), R"({"allowed_workspaces":["alpha"]})");
  EXPECT_EQ(read_allowed_workspaces(app_.handle), (Workspaces{"alpha"}));
  // The temporary file must not be left beside the finished one.
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));
}

TEST_F(AllowList, ChangesOneWorkspaceAtATime) {
  // Turning a workspace on removes each copy of it and appends one at the end: alpha, beta, alpha
  // becomes beta, alpha. Turning it off removes all copies, and letter case counts. A flawed list
  // starts from empty, so adding beta to ["alpha",1] leaves beta alone, and other members such as
  // `note` are not kept.
  const struct {
    std::string stored;
    std::string workspace;
    bool on;
    std::string written;
  } cases[] = {
      {R"({"allowed_workspaces":["alpha","beta"]})", "alpha", true,
       R"({"allowed_workspaces":["beta","alpha"]})"},
      {R"({"allowed_workspaces":["alpha","beta","alpha"]})", "alpha", true,
       R"({"allowed_workspaces":["beta","alpha"]})"},
      {R"({"allowed_workspaces":["alpha","beta","alpha"]})", "alpha", false,
       R"({"allowed_workspaces":["beta"]})"},
      {R"({"allowed_workspaces":["alpha"]})", "Alpha", false,
       R"({"allowed_workspaces":["alpha"]})"},
      {R"({"allowed_workspaces":["alpha"]})", "alpha", false, R"({"allowed_workspaces":[]})"},
      {R"({"allowed_workspaces":["alpha",1]})", "beta", true, R"({"allowed_workspaces":["beta"]})"},
      {R"({"allowed_workspaces":["alpha"],"note":"x"})", "beta", true,
       R"({"allowed_workspaces":["alpha","beta"]})"},
      {"not json", "beta", true, R"({"allowed_workspaces":["beta"]})"},
      {"{\"allowed_workspaces\":[]}", "a\n\"b\"", true, R"({"allowed_workspaces":["a\n\"b\""]})"},
      {"{\"allowed_workspaces\":[]}", "\xC3\xA9t\xC3\xA9", true,
       "{\"allowed_workspaces\":[\"\xC3\xA9t\xC3\xA9\"]}"},
  };
  for (const auto& c : cases) {
    store(c.stored);
    EXPECT_EQ(qor::testing::describe(allow(c.workspace, c.on)), "ok null") << c.stored;
    EXPECT_EQ(content(), c.written) << c.stored << " " << c.workspace;
  }
  EXPECT_EQ(read_allowed_workspaces(app_.handle), (Workspaces{"\xC3\xA9t\xC3\xA9"}));
}

TEST_F(AllowList, ReadsAFlawedFileAsTheEmptyList) {
  // One bad entry discards the whole list and not just that entry. Text after the object, a byte
  // order mark and invalid UTF-8 are refused as well, while duplicates and unknown members are
  // accepted.
  const struct {
    std::string stored;
    Workspaces read;
  } cases[] = {
      {R"( { "allowed_workspaces" : [ "a", "a" ] } )", {"a", "a"}},
      {R"({"allowed_workspaces":["alpha"],"note":"x"})", {"alpha"}},
      {R"({"allowed_workspaces":["alpha",1]})", {}},
      {R"({"allowed_workspaces":"alpha"})", {}},
      {R"({"allowed_workspaces":null})", {}},
      {R"({"other":[]})", {}},
      {R"(["alpha"])", {}},
      {R"({"allowed_workspaces":["alpha"]} x)", {}},
      {"\xEF\xBB\xBF{\"allowed_workspaces\":[\"alpha\"]}", {}},
      {"{\"allowed_workspaces\":[\"\xFF\"]}", {}},
      {R"({"allowed_workspaces":["a\n\"b\""]})", {"a\n\"b\""}},
  };
  for (const auto& c : cases) {
    store(c.stored);
    EXPECT_EQ(read_allowed_workspaces(app_.handle), c.read) << c.stored;
  }
  std::filesystem::remove(file());
  EXPECT_EQ(read_allowed_workspaces(app_.handle), Workspaces{});
}

// Files that cannot be read as a list read as the empty list; neither command fails for them.
TEST_F(AllowList, AnUnreadableFileIsAnEmptyList) {
  // Well-formed JSON with a good list; the 600 nested arrays in another member are what make it
  // unreadable.
  const std::string deep =
      R"({"allowed_workspaces":["a"],"x":)" + std::string(600, '[') + std::string(600, ']') + "}";
  // The name alone has as many bytes as the limit, so the JSON around it pushes the file over.
  const std::string large =
      R"({"allowed_workspaces":[")" + std::string(kMaxAllowListBytes, 'a') + R"("]})";
  const struct {
    const char* name;
    // Run later, from the loop, because each case needs the folder emptied first.
    std::function<void()> make;
    std::string allow_answer;  // what adding "new" answers
    const char* skip_reason = nullptr;
  } cases[] = {
      {"a folder", [&] { std::filesystem::create_directories(file()); }, "error Is a directory"},
      {"no permission",
       [&] {
         store(R"({"allowed_workspaces":["secret"]})");
         std::filesystem::permissions(file(), std::filesystem::perms::none);
       },
       "ok null", ::geteuid() == 0 ? "root reads a file without read permission" : nullptr},
      {"bad JSON", [&] { store(R"({"allowed_workspaces":["a")"); }, "ok null"},
      {"JSON nested past the limit", [&] { store(deep); }, "ok null"},
      {"over the size limit", [&] { store(large); }, "ok null"},
  };
  for (const auto& c : cases) {
    // Root ignores permission bits, so the file would be read and the case would fail for no good
    // reason.
    if (c.skip_reason) {
      std::cout << "[  SKIPPED ] " << c.name << ": " << c.skip_reason << "\n";
      continue;
    }
    // Clears what the case before left, including a folder in the place of the file. An unreadable
    // file can still be removed, since that depends on the permissions of its folder.
    std::filesystem::remove_all(file().parent_path());
    c.make();
    EXPECT_EQ(read_allowed_workspaces(app_.handle), Workspaces{}) << c.name;
    const auto status = app_.call("computer_status");
    ASSERT_TRUE(status) << c.name << ": " << status.error();
    EXPECT_EQ((*status)["allowed_workspaces"], fw::JsonValue::array()) << c.name;
    // An unreadable file does not stop the change, because it is replaced and not written into. A
    // folder of that name cannot be replaced by a file, so that case reports an error.
    EXPECT_EQ(qor::testing::describe(allow("new", true)), c.allow_answer) << c.name;
    if (c.allow_answer == "ok null") {
      EXPECT_EQ(content(), R"({"allowed_workspaces":["new"]})") << c.name;
    }
  }
}

TEST_F(AllowList, RefusesAListThatWouldNotReadBack) {
  ASSERT_EQ(qor::testing::describe(allow("small", true)), "ok null");
  // A name this long would make a file that later reads as empty, losing "small" too. The size is
  // therefore checked before the old file is touched.
  const auto answer = allow(std::string(kMaxAllowListBytes, 'w'), true);
  EXPECT_EQ(qor::testing::describe(answer), "error The list of allowed workspaces is full");
  EXPECT_EQ(read_allowed_workspaces(app_.handle), (Workspaces{"small"}));
}

TEST_F(AllowList, FailuresKeepTheOldFile) {
  store(R"({"allowed_workspaces":["old"]})");
  // A folder now occupies the temporary file's path, so the write fails before the real file is
  // reached.
  std::filesystem::create_directories(file().string() +
                                      ".tmp");  // the temporary file cannot be written
  const auto answer = allow("new", true);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Is a directory");
  EXPECT_EQ(content(), R"({"allowed_workspaces":["old"]})");
}

TEST_F(AllowList, AFolderThatCannotBeMadeAnswersTheSystemsText) {
  // The configuration folder is made to lie below a regular file, so creating it fails with the
  // system's own message.
  folder_.write("blocker", "");
  testing::ComputerApp blocked((folder_.path() / "blocker").string());
  const auto answer = blocked.call("computer_allow", {{"workspace", "a"}, {"on", true}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Not a directory");
}

TEST(AllowListWithoutFolder, AnswersNoConfigFolder) {
  testing::ComputerApp app(std::nullopt);
  const auto answer = app.call("computer_allow", {{"workspace", "a"}, {"on", true}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "No config folder");
  // Having no configuration folder is an error for a change but not for a read.
  EXPECT_EQ(read_allowed_workspaces(app.handle), Workspaces{});
}

}  // namespace
}  // namespace qor::computer
