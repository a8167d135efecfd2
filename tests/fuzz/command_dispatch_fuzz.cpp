// Page calls through the real dispatch of the whole program on the fake platform: whatever the
// command key, the caller and the arguments, the call is answered within its time limit and no
// exception, crash or sanitizer report escapes.
//
// Input: one flags byte (bit 0: the service page instead of a local page; bit 1: the command key is
// the text up to the first line feed, else the next two bytes pick a key the access table knows),
// then the arguments as JSON text (text that does not parse is passed as a JSON string).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.hpp"
#include "config/app_context.hpp"
#include "framework/core/app/application.hpp"
#include "framework/testing/fake_platform.hpp"
#include "src/dictation/speech_recognizer.hpp"
#include "src/shell/run.hpp"

namespace {

using namespace qor;

// Commands left out: one that reaches outside the machine whatever PATH holds (a stream to any
// host), and the restart, which takes no arguments and is held until 10 s after the start.
constexpr std::string_view kLeftOut[] = {"plugin:qor-exitnode|exit_open", "plugin:process|restart"};

struct Program {
  std::shared_ptr<fw::testing::FakePlatform> platform =
      std::make_shared<fw::testing::FakePlatform>();
  std::optional<fw::Application> app;
  std::vector<std::string> keys{"open_in_browser"};

  Program() {
    auto context = config::build_app_context(fw::EmbeddedPages{});
    if (!context) std::abort();
    for (const auto* grants :
         {&context->access.table().allowed_commands, &context->access.table().denied_commands}) {
      for (const auto& [key, unused] : *grants) {
        bool left_out = false;
        for (const auto out : kLeftOut) left_out = left_out || key == out;
        if (!left_out) keys.push_back(key);
      }
    }
    auto shared = std::make_shared<const config::AppContext>(std::move(*context));
    auto built = shell::make_builder({}).build(config::framework_context_of(shared), platform);
    if (!built) std::abort();
    app.emplace(std::move(*built));
    app->run();
  }
};

Program* program = nullptr;

void isolate_from_the_machine() {
  // No installer, driver or other program can start, and nothing is written outside a fresh folder.
  std::string pattern = (std::filesystem::temp_directory_path() / "qor-fuzz-XXXXXX").string();
  const std::filesystem::path home = ::mkdtemp(pattern.data());
  std::filesystem::create_directories(home / "empty-path");
  ::setenv("PATH", (home / "empty-path").c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("USERPROFILE");
  dictation::set_recognizer_factory(
      [](const std::string&) -> fw::Result<std::unique_ptr<dictation::SpeechRecognizer>> {
        return fw::fail("no recognizer while fuzzing");
      });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  isolate_from_the_machine();
  program = new Program();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string key;
  if (flags & 2) {
    const auto end = rest.find('\n');
    key = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  } else {
    if (rest.size() < 2) return 0;
    const auto index = static_cast<std::size_t>(static_cast<unsigned char>(rest[0]) << 8 |
                                                static_cast<unsigned char>(rest[1]));
    key = program->keys[index % program->keys.size()];
    rest.remove_prefix(2);
  }
  for (const auto out : kLeftOut) {
    if (key == out) return 0;
  }
  auto parsed = fw::parse_json(rest);
  fw::JsonValue args = parsed ? std::move(*parsed) : fw::JsonValue(std::string(rest));
  const auto origin =
      flags & 1 ? fw::CallerOrigin::remote(std::string(qor::settings::kServiceOrigin) + "/app")
                : fw::CallerOrigin::local_page();

  auto answer = std::make_shared<std::promise<void>>();
  auto answered = answer->get_future();
  fw::dispatch_command(program->app->handle(), "main", origin, key, std::move(args),
                       fw::CommandResolver([answer](fw::CommandOutcome) { answer->set_value(); }));
  if (answered.wait_for(std::chrono::seconds(5)) != std::future_status::ready) std::abort();
  return 0;
}
