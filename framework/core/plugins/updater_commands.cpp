/*
 * Connects the pages' updater commands to one update session that lasts from call to call. Setup
 * reads the configuration, clears away what earlier updates left, and moves the settings and
 * layout into the session; without usable settings it keeps the error text, which then answers
 * each updater command. Commands run on the blocking pool and take a mutex before they touch the
 * session, so a second one is refused while the first runs. Progress goes out as application
 * events, apart from the command's own answer.
 */
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/core/app/application.hpp"
#include "framework/core/app/plugin_support.hpp"
#include "framework/core/async/task_pool.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"
#include "framework/core/updater/install_layout.hpp"
#include "framework/core/updater/update_flow.hpp"
#include "framework/core/updater/update_leftovers.hpp"
#include "framework/core/updater/update_session.hpp"

namespace qor::fw {
namespace {

namespace fs = std::filesystem;

// Shared by the tasks of all updater calls. Setup decides once whether session or error is filled,
// so run may test that without the lock; the session's methods are called only while busy is held.
struct UpdaterState {
  // None when the updater is not configured; `error` says why.
  std::optional<updater::UpdateSession> session;
  std::string error;
  // One check, download or install at a time.
  std::mutex busy;
};

fs::path cache_home() {
  // The leading slash is required, so a relative or empty variable is passed over and cannot place
  // the cache under the working directory.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return fs::path(home) / ".cache";
  return fs::temp_directory_path();
}

Result<updater::UpdaterSettings> settings_of(const FrameworkContext& context) {
  const auto entry = context.plugin_config.find("updater");
  if (entry == context.plugin_config.end() || !entry->second.is_object()) {
    return fail("the updater is not configured");
  }
  const auto& config = entry->second;
  const auto endpoints = config.find("endpoints");
  const auto pubkey = config.find("pubkey");
  // Short-circuiting protects the later tests: neither iterator is dereferenced at end, and
  // front() needs the size test before it. A list of two endpoints is refused, not cut down to its
  // first.
  if (endpoints == config.end() || !endpoints->is_array() || endpoints->size() != 1 ||
      !endpoints->front().is_string() || pubkey == config.end() || !pubkey->is_string()) {
    return fail("the updater's configuration needs one endpoint and a public key");
  }
  updater::UpdaterSettings settings;
  // Release labels name the program in lower case, as its files do ("qor").
  for (const char c : context.name) {
    // Plain arithmetic on A-Z does not depend on the locale and leaves other bytes, such as those
    // of UTF-8 letters, as they are. "Qor2" gives "qor2": 'Q' - 'A' + 'a' is 'q', and the digit
    // passes unchanged.
    settings.product += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  settings.endpoint = endpoints->front().get<std::string>();
  settings.pubkey = pubkey->get<std::string>();
  settings.current_version = context.version;
  settings.fetch.ca_file = context.tls_ca_file;
  // The identifier keeps the downloads of different applications apart. With HOME=/home/u, no
  // XDG_CACHE_HOME and the identifier "demo", this is /home/u/.cache/demo/updates.
  settings.download_parent = cache_home() / context.identifier / "updates";
  return settings;
}

JsonValue progress_payload(const char* event, const char* key, JsonValue value) {
  JsonValue payload = JsonValue::object();
  payload["event"] = event;
  // A null key means the event has no data of its own, and value is then dropped.
  if (key) payload[key] = std::move(value);
  return payload;
}

updater::ProgressSink progress_to_pages(const ApplicationHandle& app) {
  return updater::ProgressSink{
      .started =
          [app](std::optional<std::uint64_t> length) {
            // The total may be unknown when the download starts; null then tells the page so.
            app.emit_app_event(kUpdaterProgressEvent,
                               progress_payload("Started", "contentLength",
                                                length ? JsonValue(*length) : JsonValue(nullptr)));
          },
      .chunk =
          [app](std::uint64_t length) {
            app.emit_app_event(kUpdaterProgressEvent,
                               progress_payload("Progress", "chunkLength", length));
          },
      .finished =
          [app] {
            app.emit_app_event(kUpdaterProgressEvent, progress_payload("Finished", nullptr, {}));
          }};
}

CommandOutcome run(const std::string& command, UpdaterState& state, const ApplicationHandle& app) {
  if (!state.session) return fail(state.error);
  // Held until the command returns, through the whole download or install. try_to_lock makes a
  // competing call fail at once instead of occupying another pool thread.
  std::unique_lock lock(state.busy, std::try_to_lock);
  if (!lock) return fail("the updater is busy with another command");
  auto& session = *state.session;
  if (command == "check") {
    auto release = session.check();
    if (!release) return fail(release.error());
    // A successful check without an update answers null, which a page can tell from the rejection
    // that a failed check gives.
    if (!*release) return JsonValue(nullptr);
    return updater::update_for_page(**release, session.settings().current_version);
  }
  Result<void> done;
  if (command == "download_and_install") {
    done = session.download_and_install(progress_to_pages(app));
  } else if (command == "download") {
    done = session.download(progress_to_pages(app));
  } else {
    // The caller has already filtered the names, so this branch stands for install alone.
    done = session.install();
  }
  if (!done) return fail(done.error());
  return JsonValue(nullptr);
}

bool is_updater_command(const std::string& command) {
  return command == "check" || command == "download" || command == "install" ||
         command == "download_and_install";
}

}  // namespace

PluginDefinition updater_plugin() {
  return plugin_of(
      "updater",
      [](CommandCall& call) {
        if (!is_updater_command(call.command)) return false;
        auto state = call.app.state<UpdaterState>();
        // The call is answered, though with an error, so the handler still returns true.
        if (!state) return call.resolver.reject(state.error()), true;
        // The work blocks on the network and the disk: it runs on the blocking pool.
        spawn_blocking_command(
            std::move(call),
            [state = *state](CommandCall& call) { return run(call.command, *state, call.app); },
            BlockingKind::Updates);
        return true;
      },
      [](const ApplicationHandle& app) -> Result<void> {
        auto state = std::make_shared<UpdaterState>();
        auto settings = settings_of(framework_context(app));
        // A download in progress must not hold the program's end back.
        if (settings) {
          // Must be set before the settings move into the session below. The weak handle avoids a
          // cycle, since the application holds the state that holds this callback; a handle that
          // no longer locks means stop.
          settings->fetch.stop_requested = [weak_app = app.weak()] {
            const auto running = weak_app.lock();
            return !running || running->closing();
          };
        }
        auto layout = updater::running_install_layout();
        if (layout) {
          // This start proves the installed update runs: the tree it replaced can go, and so
          // can whatever an update cut short left behind.
          updater::remove_previous_tree(*layout);
          // The download directory is known only from the settings, so without them only the
          // previous tree is removed.
          if (settings) updater::remove_update_leftovers(*layout, settings->download_parent);
        }
        if (settings) {
          // Settings and layout are moved from here, so the cleanup above has to come first. A
          // failed layout is passed on as it is and does not stop the start.
          state->session.emplace(std::move(*settings), std::move(layout));
        } else {
          state->error = settings.error();
        }
        app.manage_shared_state(std::move(state));
        return {};
      });
}

}  // namespace qor::fw
