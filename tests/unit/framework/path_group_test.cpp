/*
 * Sends path commands through an app fixture and compares each described answer, success or error,
 * with an exact string. The first two tests feed tables to one shared helper: results worked out
 * from text, then refusals with their full wording. The last test builds a desktop environment
 * from variables and a user-dirs.dirs file, resolves named directories against it, then changes
 * the variables and asks the same app again, so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core_group_fixture.hpp"
#include "support/test_env.hpp"

namespace qor::fw {
namespace {

using qor::testing::describe;
using qor::testing::ScopedEnv;
using qor::testing::TempDir;

// One call and its whole expected answer: "ok " and the value as JSON, or "error " and the
// message. Strings therefore keep their quotes in the table.
struct PathCase {
  std::string command;
  JsonValue args;
  std::string answer;
};

// EXPECT, not ASSERT, so a wrong row does not hide the rows after it; the command and arguments
// printed on failure tell which row it was.
void expect_cases(const CoreGroupApp& app, const std::vector<PathCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(describe(app.call("plugin:path|" + c.command, c.args)), c.answer)
        << c.command << " " << c.args.dump();
  }
}

// The answers follow from the text, with no such files created. In "../a/../../b" the first ".."
// after "a" cancels it and the next has nothing left to cancel, so it stays and gives "../../b";
// at the root, surplus ".." is dropped, so "/../.." gives "/". Join glues "/a", "b/", "" and
// "../c" and then normalizes to "/a/c", while resolve starts again at an absolute part, so "a" is
// lost before "/b". A leading dot is no extension: ".bashrc" has none.
TEST(PathGroup, WorksOnPathsAsText) {
  CoreGroupApp app;
  expect_cases(app,
               {
                   {"normalize", {{"path", "/a//b/./c/../d/"}}, R"(ok "/a/b/d")"},
                   {"normalize", {{"path", "../a/../../b"}}, R"(ok "../../b")"},
                   {"normalize", {{"path", "/../.."}}, R"(ok "/")"},
                   {"normalize", {{"path", ""}}, R"(ok ".")"},
                   {"join", {{"paths", {"/a", "b/", "", "../c"}}}, R"(ok "/a/c")"},
                   {"join", {{"paths", JsonValue::array()}}, R"(ok ".")"},
                   {"dirname", {{"path", "/a/b/"}}, R"(ok "/a")"},
                   {"dirname", {{"path", "/a"}}, R"(ok "/")"},
                   {"dirname", {{"path", "file.txt"}}, R"(ok ".")"},
                   {"dirname", {{"path", "/"}}, R"(ok "/")"},
                   {"basename", {{"path", "/a/report.tar.gz/"}}, R"(ok "report.tar.gz")"},
                   {"basename", {{"path", "/a/report.txt"}, {"ext", ".txt"}}, R"(ok "report")"},
                   {"basename", {{"path", "/a/.txt"}, {"ext", ".txt"}}, R"(ok ".txt")"},
                   {"basename", {{"path", "/"}}, R"(ok "")"},
                   {"extname", {{"path", "/a/report.tar.gz"}}, R"(ok ".gz")"},
                   {"extname", {{"path", "/a/.bashrc"}}, R"(ok "")"},
                   {"extname", {{"path", "/a.d/README"}}, R"(ok "")"},
                   {"is_absolute", {{"path", "/tmp"}}, "ok true"},
                   {"is_absolute", {{"path", "tmp/x"}}, "ok false"},
                   {"resolve", {{"paths", {"a", "/b", "c/../d"}}}, R"(ok "/b/d")"},
               });
  // With no absolute part, resolve builds on the working directory of the process, so the expected
  // value is computed here instead of written out.
  const auto relative = app.call("plugin:path|resolve", {{"paths", {"x", "y"}}});
  EXPECT_EQ(describe(relative),
            "ok " + JsonValue((std::filesystem::current_path() / "x/y").string()).dump());
}

// Each refusal names the key and the command, so the full text is compared. The NUL case passes a
// length of 4, because a string built from the bare literal would end before the NUL and be a
// valid path. "a/../../x" begins inside the directory but climbs one level above it, so it is
// refused just like a plain "..".
TEST(PathGroup, RefusesBadArguments) {
  CoreGroupApp app;
  // One byte over the limit of 4096, as the 257 paths further down are one over 256.
  const std::string too_long(4097, 'a');
  expect_cases(
      app,
      {
          {"normalize", JsonValue::object(),
           "error invalid args `path` for command `normalize`: missing required key"},
          {"dirname",
           {{"path", 7}},
           "error invalid args `path` for command `dirname`: invalid type: expected a string, "
           "got number"},
          {"basename",
           {{"path", "a"}, {"ext", true}},
           "error invalid args `ext` for command `basename`: invalid type: expected a string, "
           "got boolean"},
          {"extname",
           {{"path", too_long}},
           "error invalid args `path` for command `extname`: a path is at most 4096 bytes"},
          {"is_absolute",
           {{"path", std::string("/a\0b", 4)}},
           "error invalid args `path` for command `is_absolute`: a path holds no NUL character"},
          {"join",
           {{"paths", "/a"}},
           "error invalid args `paths` for command `join`: invalid type: expected a list of "
           "paths, got string"},
          {"resolve",
           {{"paths", {"/a", 2}}},
           "error invalid args `paths` for command `resolve`: invalid type: expected a string, "
           "got number"},
          {"join",
           {{"paths", std::vector<std::string>(257, "a")}},
           "error invalid args `paths` for command `join`: at most 256 paths"},
          {"resolve_directory",
           {{"directory", 13}},
           "error invalid args `directory` for command `resolve_directory`: invalid type: "
           "expected a string, got number"},
          {"resolve_directory",
           {{"directory", "Sdcard"}},
           "error invalid args `directory` for command `resolve_directory`: unknown directory "
           "Sdcard"},
          {"resolve_directory",
           {{"directory", "Resource"}},
           "error the Resource directory is not supported by this build"},
          {"resolve_directory",
           {{"directory", "AppData"}, {"path", "../other.app"}},
           "error invalid args `path` for command `resolve_directory`: the path must stay inside "
           "the directory"},
          {"resolve_directory",
           {{"directory", "AppData"}, {"path", "a/../../x"}},
           "error invalid args `path` for command `resolve_directory`: the path must stay inside "
           "the directory"},
          {"resolve_directory",
           {{"directory", "AppData"}, {"path", "/etc/passwd"}},
           "error invalid args `path` for command `resolve_directory`: the path must stay inside "
           "the directory"},
          {"split", {{"path", "/a"}}, "error Command split not found"},
      });
}

// Covers where each folder comes from: a variable, the user-dirs.dirs file, or a default below
// HOME. The App kinds add the identifier com.example.test to their base, and AppLog adds "logs"
// after it.
TEST(PathGroup, ResolvesDirectoriesTheXdgWayUnderTheIdentifier) {
  TempDir config;
  // The file is found through XDG_CONFIG_HOME, set below to this folder. Its lines show $HOME
  // expanded, an absolute path taken as it is, and a relative one ignored, so Picture falls back
  // to /home/ada/Pictures.
  config.write("user-dirs.dirs",
               "# written by xdg-user-dirs-update\n"
               "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"
               "XDG_MUSIC_DIR=\"/srv/music\"\n"
               "XDG_VIDEOS_DIR=\"$HOME\"\n"
               "XDG_PICTURES_DIR=\"relative/ignored\"\n");
  ScopedEnv env;
  env.set("HOME", "/home/ada");
  env.set("XDG_CONFIG_HOME", config.path().string());
  // The trailing slash must not reach the answers: Data is "/data/ada", and AppData has a single
  // slash before the identifier.
  env.set("XDG_DATA_HOME", "/data/ada/");
  env.set("XDG_CACHE_HOME", "relative/cache");  // not absolute: ignored
  env.set("XDG_STATE_HOME", std::nullopt);
  env.set("XDG_BIN_HOME", std::nullopt);
  env.set("XDG_RUNTIME_DIR", "/run/user/1000");
  env.set("TMPDIR", std::nullopt);
  // Unset so that the file's line decides; Desktop, next, shows a folder taken from its variable.
  env.set("XDG_DOWNLOAD_DIR", std::nullopt);
  env.set("XDG_DESKTOP_DIR", "/home/ada/Schreibtisch");
  for (const char* name : {"XDG_DOCUMENTS_DIR", "XDG_MUSIC_DIR", "XDG_PICTURES_DIR",
                           "XDG_VIDEOS_DIR", "XDG_PUBLICSHARE_DIR", "XDG_TEMPLATES_DIR"}) {
    // Values from the machine that runs the test would otherwise replace those of the file and the
    // defaults.
    env.set(name, std::nullopt);
  }
  const auto config_dir = config.path().string();
  CoreGroupApp app;
  const std::pair<std::string, std::string> cases[] = {
      {"Home", "/home/ada"},
      {"Config", config_dir},
      {"AppConfig", config_dir + "/com.example.test"},
      {"Data", "/data/ada"},
      {"LocalData", "/data/ada"},
      {"AppData", "/data/ada/com.example.test"},
      {"AppLocalData", "/data/ada/com.example.test"},
      {"Cache", "/home/ada/.cache"},
      {"AppCache", "/home/ada/.cache/com.example.test"},
      {"State", "/home/ada/.local/state"},
      {"AppLog", "/home/ada/.local/state/com.example.test/logs"},
      {"Executable", "/home/ada/.local/bin"},
      {"Font", "/data/ada/fonts"},
      {"Runtime", "/run/user/1000"},
      {"Temp", "/tmp"},
      {"Desktop", "/home/ada/Schreibtisch"},
      {"Download", "/home/ada/Fetched"},
      {"Audio", "/srv/music"},
      {"Video", "/home/ada"},
      {"Picture", "/home/ada/Pictures"},
      {"Document", "/home/ada/Documents"},
      {"Public", "/home/ada/Public"},
      {"Template", "/home/ada/Templates"},
  };
  for (const auto& [kind, folder] : cases) {
    EXPECT_EQ(describe(app.call("plugin:path|resolve_directory", {{"directory", kind}})),
              "ok " + JsonValue(folder).dump())
        << kind;
  }
  // The extra path is normalized before it is appended: "./logs//today.txt" becomes
  // "logs/today.txt".
  EXPECT_EQ(describe(app.call("plugin:path|resolve_directory",
                              {{"directory", "AppData"}, {"path", "./logs//today.txt"}})),
            R"(ok "/data/ada/com.example.test/logs/today.txt")");

  // The same app answers differently after this change, so directories must be looked up at each
  // call and not kept from the first. Runtime has no fallback and becomes an error, whereas Temp
  // without TMPDIR was "/tmp".
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  env.set("TMPDIR", "/var/tmp/ada");
  EXPECT_EQ(describe(app.call("plugin:path|resolve_directory", {{"directory", "Runtime"}})),
            "error the Runtime directory is not known on this system");
  EXPECT_EQ(describe(app.call("plugin:path|resolve_directory", {{"directory", "Temp"}})),
            R"(ok "/var/tmp/ada")");
}

}  // namespace
}  // namespace qor::fw
