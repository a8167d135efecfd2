#include "src/computer/allow_list.hpp"

#include <gtest/gtest.h>

#include <fstream>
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
  std::string content() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void store(const std::string& text) const {
    folder_.write("com.example.test/computer-use.json", text);
  }
  fw::CommandOutcome allow(const std::string& workspace, bool on) {
    return app_.call("computer_allow", {{"workspace", workspace}, {"on", on}});
  }

  qor::testing::TempDir folder_;
  testing::ComputerApp app_{folder_.path().string()};
};

TEST_F(AllowList, FirstAllowCreatesTheFolderAndTheFile) {
  ASSERT_EQ(qor::testing::describe(allow("alpha", true)), "ok null");
  EXPECT_EQ(content(), R"({"allowed_workspaces":["alpha"]})");
  EXPECT_EQ(read_allowed_workspaces(app_.handle), (Workspaces{"alpha"}));
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));
}

TEST_F(AllowList, ChangesOneWorkspaceAtATime) {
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

TEST_F(AllowList, FailuresKeepTheOldFile) {
  store(R"({"allowed_workspaces":["old"]})");
  std::filesystem::create_directories(file().string() +
                                      ".tmp");  // the temporary file cannot be written
  const auto answer = allow("new", true);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Is a directory");
  EXPECT_EQ(content(), R"({"allowed_workspaces":["old"]})");
}

TEST_F(AllowList, AFolderThatCannotBeMadeAnswersTheSystemsText) {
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
  EXPECT_EQ(read_allowed_workspaces(app.handle), Workspaces{});
}

}  // namespace
}  // namespace qor::computer
