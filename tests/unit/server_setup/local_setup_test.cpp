/*
 * Runs local_setup_info() against temporary home and program folders and compares its JSON answer
 * with one written out by hand. The fixture gives HOME an empty folder and unsets USERPROFILE and
 * LOCALAPPDATA, so a test begins unpaired and not installed, then adds the files and variables it
 * is about. Several tests change the files or the environment between two calls and expect the
 * second answer to follow, so a cached result would fail them.
 */
#include "src/server_setup/local_setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_env.hpp"

namespace qor::server_setup {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

fw::JsonValue expected(bool installed, fw::JsonValue machine, bool paired,
                       fw::JsonValue workspace) {
  return {{"installed", installed},
          {"machine_id", std::move(machine)},
          {"paired", paired},
          {"workspace_id", std::move(workspace)}};
}

// env_ is declared last and is therefore destroyed first, while the folders its variables name
// still exist.
class LocalSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.path().string());
    env_.set("USERPROFILE", std::nullopt);
    env_.set("LOCALAPPDATA", std::nullopt);
  }
  TempDir home_;
  TempDir profile_;
  TempDir local_;
  ScopedEnv env_;
};

TEST_F(LocalSetup, ReadsThePairingFile) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    fw::JsonValue machine;
    bool paired;
    fw::JsonValue workspace;
  };
  // Pairing depends on the workspace id alone: a machine id without it gives paired false, and a
  // workspace id without a machine id gives paired true. An empty string counts as missing and is
  // answered as null. The last two rows hold a usable workspace id but are refused whole, one for
  // 50000 nested arrays, the other for 2u << 20 = 2097152 spaces of padding.
  const Case cases[] = {
      {"paired", R"({"qor_workspace_id":"ws-1","qor_machine_id":"m-1","other":3})", "m-1", true,
       "ws-1"},
      {"no file", std::nullopt, nullptr, false, nullptr},
      {"empty workspace", R"({"qor_workspace_id":"","qor_machine_id":"m-1"})", "m-1", false,
       nullptr},
      {"empty machine", R"({"qor_workspace_id":"ws-1","qor_machine_id":""})", nullptr, true,
       "ws-1"},
      {"machine without workspace", R"({"qor_machine_id":"m-1"})", "m-1", false, nullptr},
      {"workspace is a number", R"({"qor_workspace_id":17,"qor_machine_id":"m-1"})", "m-1", false,
       nullptr},
      {"not JSON", "qor_workspace_id=ws-1", nullptr, false, nullptr},
      {"not an object", R"(["ws-1"])", nullptr, false, nullptr},
      {"not UTF-8", "{\"qor_workspace_id\":\"ws-\xff\"}", nullptr, false, nullptr},
      {"unicode identifiers", R"({"qor_workspace_id":"\u00e9quipe"})", nullptr, true,
       "\xc3\xa9quipe"},
      {"nested past the depth limit",
       R"({"qor_workspace_id":"ws-1","x":)" + std::string(50000, '[') + std::string(50000, ']') +
           "}",
       nullptr, false, nullptr},
      {"past the size limit", R"({"qor_workspace_id":"ws-1")" + std::string(2u << 20, ' ') + "}",
       nullptr, false, nullptr},
  };
  for (const auto& c : cases) {
    // Clears what the previous row wrote, or the "no file" row would read the "paired" file.
    // Removing a file that does not exist is no error, which the first row relies on.
    std::filesystem::remove(home_.path() / ".qor" / "config.json");
    if (c.file) home_.write(".qor/config.json", *c.file);
    EXPECT_EQ(local_setup_info(), expected(false, c.machine, c.paired, c.workspace)) << c.name;
  }
}

TEST_F(LocalSetup, HomeComesBeforeUserProfile) {
  profile_.write(".qor/config.json", R"({"qor_workspace_id":"from-profile"})");
  env_.set("USERPROFILE", profile_.path().string());
  // HOME is set but holds no pairing file: USERPROFILE is not consulted.
  EXPECT_EQ(local_setup_info(), expected(false, nullptr, false, nullptr));

  // The profile file has been there all along; it counts once HOME is unset, not merely when HOME
  // lacks a file.
  env_.set("HOME", std::nullopt);
  EXPECT_EQ(local_setup_info(), expected(false, nullptr, true, "from-profile"));

  env_.set("USERPROFILE", std::nullopt);
  EXPECT_EQ(local_setup_info(), expected(false, nullptr, false, nullptr));
}

TEST_F(LocalSetup, InstalledWhenSomethingIsAtTheProgramPath) {
  env_.set("LOCALAPPDATA", local_.path().string());
  EXPECT_FALSE(local_setup_info()["installed"]);
  local_.write("QOR/bin/qor.exe", "MZ");
  EXPECT_TRUE(local_setup_info()["installed"]);
  std::filesystem::remove(local_.path() / "QOR" / "bin" / "qor.exe");
  // A directory now stands where the file was, and the answer stays true: existence is what
  // counts, not the kind of entry or its content.
  std::filesystem::create_directory(local_.path() / "QOR" / "bin" / "qor.exe");
  EXPECT_TRUE(local_setup_info()["installed"]);
  // The directory is still on disk, but without the variable there is no path to look at.
  env_.set("LOCALAPPDATA", std::nullopt);
  EXPECT_FALSE(local_setup_info()["installed"]);
}

TEST_F(LocalSetup, APipeInPlaceOfThePairingFileReadsAsAbsent) {
  std::filesystem::create_directories(home_.path() / ".qor");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // plain open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((home_.path() / ".qor" / "config.json").c_str(), 0600), 0);
  EXPECT_EQ(local_setup_info(), expected(false, nullptr, false, nullptr));
}

TEST_F(LocalSetup, KeysAreWrittenInSortedOrder) {
  // The file names the workspace first, while the answer below has machine_id before it.
  home_.write(".qor/config.json", R"({"qor_workspace_id":"ws","qor_machine_id":"m"})");
  EXPECT_EQ(fw::json_to_string_compact(local_setup_info()),
            R"({"installed":false,"machine_id":"m","paired":true,"workspace_id":"ws"})");
}

}  // namespace
}  // namespace qor::server_setup
