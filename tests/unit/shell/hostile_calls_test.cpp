// Every command the access table knows, called from a local page and from the service page with
// argument shapes no page API sends: each call gets one answer, every granted command has a
// handler, and the program stays up.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "config/app_context.hpp"
#include "src/dictation/speech_recognizer.hpp"
#include "support/app_fixture.hpp"
#include "support/shell_fixture.hpp"
#include "support/test_env.hpp"

namespace qor::shell {
namespace {

using testing::call_command;

// Every argument key a handler of the program or the framework reads.
const std::vector<std::string> kArgumentKeys = {
    "args",    "body", "callout", "channelId", "code",      "customId", "data",      "event",
    "host",    "id",   "label",   "locale",    "messageId", "on",       "options",   "path",
    "payload", "port", "restore", "session",   "stream",    "text",     "timeoutMs", "title",
    "tool",    "url",  "value",   "workspace", "target",    "shortcut", "rid",
};

// Wraps the number 1 in depth arrays: 0 gives 1, 2 gives [[1]]. It works from the inside out in a
// loop, so building 50000 levels does not use up the stack.
fw::JsonValue nested(std::size_t depth) {
  fw::JsonValue value = 1;
  for (std::size_t i = 0; i < depth; ++i) {
    fw::JsonValue outer = fw::JsonValue::array();
    // Moved, not copied: a copy would repeat all the inner levels on every pass.
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

// Whichever of the keys a handler reads, it meets the bad value. The other keys are there too, so
// a handler cannot stop early because one is missing.
fw::JsonValue every_key_set_to(const fw::JsonValue& value) {
  fw::JsonValue args = fw::JsonValue::object();
  for (const auto& key : kArgumentKeys) args[key] = value;
  return args;
}

// name goes into the failure messages, and make builds the arguments just before a call.
struct Shape {
  std::string name;
  std::function<fw::JsonValue()> make;  // a fresh value per call: the deepest are not copied
  // Slow to build: left out where the access check, which never reads arguments, refused the call.
  bool costly = false;
};

// The first shapes replace the arguments as a whole or put one deep value in them; the rest are
// objects in which all known keys hold the same wrong value.
std::vector<Shape> hostile_shapes() {
  std::vector<Shape> shapes = {
      {"null", [] { return fw::JsonValue(); }},
      {"number", [] { return fw::JsonValue(-7.5); }},
      {"array",
       [] {
         return fw::JsonValue::array({1, "two", nullptr});
       }},
      {"string", [] { return fw::JsonValue("args"); }},
      {"50000 deep", [] { return nested(50000); }, true},
      {"50000 deep under a key",
       [] {
         return fw::JsonValue{{"payload", nested(50000)}};
       },
       true},
      {"500 deep under every key", [] { return every_key_set_to(nested(500)); }, true},
  };
  // The numbers are picked by range: 1e30 is above the largest 64-bit integer, about 1.8e19, and
  // 4294967296 is 2^32, one more than 32 bits can hold. The huge text has 256 << 10 = 262144
  // characters; under 31 keys that makes about 8 MB of arguments, which is why it is marked costly
  // below.
  const std::vector<std::pair<std::string, fw::JsonValue>> wrong_types = {
      {"null", nullptr},
      {"true", true},
      {"negative", -1},
      {"past u64", 1e30},
      {"fraction", 0.5},
      {"past i32", 4294967296ull},
      {"text", "x"},
      {"array", fw::JsonValue::array({"x"})},
      {"object", fw::JsonValue{{"x", 1}}},
      {"huge text", std::string(256u << 10, 'a')},
  };
  for (const auto& [name, value] : wrong_types) {
    // The value is captured by copy, because wrong_types is gone once this function returns and
    // the shapes are used after that.
    shapes.push_back(
        {"every key " + name, [value] { return every_key_set_to(value); }, name == "huge text"});
  }
  return shapes;
}

// Takes allowed and denied commands alike, since a denied one must also answer. A key found in
// both tables is kept once. open_in_browser is added by hand, so it is called whether or not the
// tables list it.
std::set<std::string> known_command_keys() {
  auto context = config::build_app_context(fw::EmbeddedPages{});
  std::set<std::string> keys = {"open_in_browser"};
  for (const auto& [key, grants] : context->access.table().allowed_commands) keys.insert(key);
  for (const auto& [key, grants] : context->access.table().denied_commands) keys.insert(key);
  return keys;
}

TEST(HostileCalls, EveryCommandAnswersEveryShapeFromEveryPage) {
  // Nothing outside may start: no program on PATH (installer, driver, opener), no recognizer, an
  // empty home.
  testing::TempDir home;
  testing::TempDir empty_path;
  testing::ScopedEnv env;
  env.set("PATH", empty_path.path().string());
  env.set("HOME", home.path().string());
  env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
  env.set("LOCALAPPDATA", std::nullopt);
  env.set("USERPROFILE", std::nullopt);
  // The factory is set for the whole process, not for this shell, so the default has to be put
  // back after the loops or later tests would get this failing one.
  dictation::set_recognizer_factory(
      [](const std::string&) -> fw::Result<std::unique_ptr<dictation::SpeechRecognizer>> {
        return fw::fail("no recognizer in this test");
      });

  // Created after the environment is set, so the start of the shell already sees the empty home
  // and PATH.
  testing::ShellApp shell;
  const auto keys = known_command_keys();
  // Guards against an almost empty access table, with which the loops below would pass without
  // testing much.
  ASSERT_GT(keys.size(), 150u);
  const std::vector<std::pair<std::string, fw::CallerOrigin>> callers = {
      {"local page", fw::CallerOrigin::local_page()},
      {"service page",
       fw::CallerOrigin::remote(std::string(settings::kServiceOrigin) + "/app?ch=general")},
  };

  std::vector<std::string> unanswered;
  // Sets, so a command that fails for many shapes is reported once and not once per call.
  std::set<std::string> escaped;
  std::set<std::string> without_handler;
  std::set<std::pair<std::string, std::string>> refused;
  std::size_t calls = 0;
  // The order of the shapes matters: "null" is not costly and comes first, so by the first costly
  // shape each command has been tried from both pages and refused is complete.
  for (const auto& shape : hostile_shapes()) {
    for (const auto& key : keys) {
      for (const auto& [caller, origin] : callers) {
        // Looked up by command and caller together, since a command refused to one page may be
        // granted to the other.
        if (shape.costly && refused.contains({key, caller})) continue;
        const auto outcome =
            call_command(shell.handle, key, shape.make(), origin, "main", std::chrono::seconds(10));
        ++calls;
        if (!outcome && outcome.error() == "Command " + key + " not allowed by ACL") {
          refused.insert({key, caller});
        }
        // This is the error call_command gives when its ten seconds run out; the text must match,
        // or a hanging command would pass unnoticed.
        if (!outcome && outcome.error() == "test: no answer within the time limit") {
          unanswered.push_back(key + " from the " + caller + " with " + shape.name);
        }
        // Not found is different from not allowed: here the access check let the call through, but
        // no handler took the name.
        if (!outcome && outcome.error().starts_with("Command ") &&
            outcome.error().ends_with(" not found")) {
          without_handler.insert(key);
        }
        // The dispatch guard's answer: the handler let an exception out instead of decoding.
        if (!outcome && outcome.error().starts_with("command " + key + " failed: ")) {
          escaped.insert(key + ": " + outcome.error());
        }
      }
    }
  }
  dictation::set_recognizer_factory(dictation::default_recognizer_factory());
  // Makes sure the skipping did not swallow the test. With 151 commands, the fewest allowed above,
  // 2 callers and the 13 shapes that are not costly there are 3926 calls, so passing 4000 then
  // takes some costly ones too.
  EXPECT_GT(calls, 4000u);
  // The message is evaluated on failure only, so front() is not called on an empty vector.
  EXPECT_TRUE(unanswered.empty()) << unanswered.size()
                                  << " unanswered, first: " << unanswered.front();
  for (const auto& text : escaped) ADD_FAILURE() << "exception escaped a handler: " << text;
  for (const auto& key : without_handler) ADD_FAILURE() << "granted but not found: " << key;
}

TEST(HostileCalls, ArgumentsPastTheLimitsAreRefusedBeforeTheHandler) {
  testing::ShellApp shell;
  const auto local = fw::CallerOrigin::local_page();
  // nested(513) is past the limit of 512 by itself, whether or not the object around it counts as
  // a level.
  const auto deep = call_command(shell.handle, "plugin:qor-notify|notify",
                                 {{"title", "t"}, {"body", nested(513)}}, local);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(),
            "arguments of command plugin:qor-notify|notify are nested deeper than 512 levels");

  // The title alone is as long as the limit, so its quotes and the other key push the arguments
  // over it.
  const auto large =
      call_command(shell.handle, "plugin:qor-notify|notify",
                   {{"title", std::string(fw::kMaxCommandArgsBytes, 'x')}, {"body", "b"}}, local);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error(), "arguments of command plugin:qor-notify|notify are larger than " +
                               std::to_string(fw::kMaxCommandArgsBytes) + " bytes");
  // Escaping counts: a text of controls is written six times its length.
  const auto escaped = call_command(
      shell.handle, "plugin:qor-notify|notify",
      {{"title", std::string(fw::kMaxCommandArgsBytes / 5, '\x01')}, {"body", "b"}}, local);
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error(), large.error());
  // Shows that the refusals came before the handler ran: none of the three calls left a
  // notification.
  EXPECT_TRUE(shell.platform->notifications().empty());
}

// An error that names what the page sent quotes a few hundred bytes of it at most.
TEST(HostileCalls, ErrorsQuoteLittleOfWhatThePageSent) {
  testing::ShellApp shell;
  const auto service =
      fw::CallerOrigin::remote(std::string(settings::kServiceOrigin) + "/app?ch=general");
  // 1 << 20 is 1048576 characters, far more than an error message may repeat.
  const std::string megabyte(1 << 20, 'x');
  struct Case {
    std::string key;
    fw::JsonValue args;
    std::string error_start;
  };
  // The long text is placed where different errors quote it: in the command name, an address, an
  // event name, a tool name, a target kind and a window label. The expected starts end within or
  // before the quoted part, so they check the wording but not where the text is cut.
  const std::vector<Case> cases = {
      {"plugin:nothing|" + megabyte, fw::JsonValue::object(), "Command plugin:nothing|xxx"},
      {"plugin:opener|open_url",
       {{"url", "ftp://elsewhere.example/" + megabyte}},
       "Not allowed to open url ftp://elsewhere.example/xxx"},
      {"plugin:notification|register_listener",
       {{"event", megabyte}, {"handler", 1}},
       "invalid args `event` for command `register_listener`"},
      {"plugin:qor-computer|computer_call",
       {{"session", "s"}, {"tool", megabyte}, {"args", fw::JsonValue::object()}},
       "'xxx"},
      {"plugin:event|emit_to",
       {{"event", "e"}, {"target", {{"kind", megabyte}, {"label", "main"}}}},
       "invalid args `target` for command `emit_to`: unknown target kind xxx"},
      {"plugin:event|emit_to",
       {{"event", "e"}, {"target", {{"kind", "Window"}, {"label", megabyte}}}},
       "window not found: xxx"},
      {"plugin:event|emit_to", {{"event", "e"}, {"target", megabyte}}, "window not found: xxx"},
  };
  for (const auto& c : cases) {
    const auto outcome = call_command(shell.handle, c.key, c.args, service);
    ASSERT_FALSE(outcome) << c.error_start;
    EXPECT_TRUE(outcome.error().starts_with(c.error_start)) << outcome.error().substr(0, 300);
    // Less than 400 bytes for the whole message, wording included, against a megabyte sent.
    EXPECT_LT(outcome.error().size(), 400u) << c.error_start;
    // And says how long the text was: a little over a megabyte.
    EXPECT_NE(outcome.error().find("... (104"), std::string::npos) << c.error_start;
  }
}

}  // namespace
}  // namespace qor::shell
