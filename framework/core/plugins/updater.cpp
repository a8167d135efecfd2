/*
 * Carries out the pages' updater commands over one state shared by all calls. Setup fills that
 * state with the settings and the install layout, keeping a failure of either as a value, so that
 * the program still starts and the command that needs it reports the error. Commands run on the
 * blocking pool, one at a time. They build on each other: a check stores a release, a download
 * turns it into a bundle, and an install uses the bundle up.
 */
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/core/application.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"
#include "framework/core/plugins/plugin_support.hpp"
#include "framework/core/task_pool.hpp"
#include "framework/core/updater/install_layout.hpp"
#include "framework/core/updater/update_flow.hpp"
#include "framework/core/updater/updater_backend.hpp"

namespace qor::fw {
namespace {

namespace fs = std::filesystem;
using updater::DownloadedBundle;
using updater::UpdateRelease;

// Setup fills settings and layout before the state is shared; release and downloaded change
// afterwards, and only while busy is held.
struct UpdaterState {
  Result<updater::UpdaterSettings> settings;
  Result<updater::InstallLayout> layout;
  // One check, download or install at a time.
  std::mutex busy;
  // The result of the last check that succeeded, empty when it found no update. A successful
  // install clears it, so the next download needs a new check.
  std::optional<UpdateRelease> release;
  // Dropped when a new download starts and after an install attempt, whether that worked or not.
  std::optional<DownloadedBundle> downloaded;
};

fs::path cache_home() {
  // Only an absolute path counts; an unset, empty or relative value falls through to the next
  // choice. With XDG_CACHE_HOME=cache and HOME=/home/u the result is /home/u/.cache.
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
  // The order of the tests matters: each iterator is compared with end before it is dereferenced,
  // and front() is reached only for an array of exactly one element.
  if (endpoints == config.end() || !endpoints->is_array() || endpoints->size() != 1 ||
      !endpoints->front().is_string() || pubkey == config.end() || !pubkey->is_string()) {
    return fail("the updater's configuration needs one endpoint and a public key");
  }
  updater::UpdaterSettings settings;
  settings.endpoint = endpoints->front().get<std::string>();
  settings.pubkey = pubkey->get<std::string>();
  settings.current_version = context.version;
  settings.fetch.ca_file = context.tls_ca_file;
  settings.download_parent = cache_home() / context.identifier / "updates";
  return settings;
}

JsonValue progress_payload(const char* event, const char* key, JsonValue value) {
  JsonValue payload = JsonValue::object();
  payload["event"] = event;
  // With a null key the value is ignored and the object holds the event name alone, as for
  // "Finished".
  if (key) payload[key] = std::move(value);
  return payload;
}

updater::ProgressSink progress_to_pages(const ApplicationHandle& app) {
  return updater::ProgressSink{
      .started =
          [app](std::optional<std::uint64_t> length) {
            // An unknown length is sent as null, so a page can tell it from a length of zero.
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

CommandOutcome check(UpdaterState& state) {
  auto release = updater::check_for_update(*state.settings);
  if (!release) return fail(release.error());
  // Stored even when empty, so a release found earlier cannot be downloaded once a newer check
  // finds none. A failed check has returned above and leaves the earlier release in place.
  state.release = *release;
  // The Result holds an optional: the first test was for a failed check, this one is for a
  // successful check without an update.
  if (!*release) return JsonValue(nullptr);
  return updater::update_for_page(**release, state.settings->current_version);
}

Result<void> download(UpdaterState& state, const ApplicationHandle& app) {
  if (!state.release) return fail("there is no update to download: check for one first");
  // The old bundle goes first, so after a failed download there is nothing to install rather than
  // a stale bundle.
  state.downloaded.reset();
  auto bundle = updater::download_verified(*state.release, *state.settings, progress_to_pages(app));
  if (!bundle) return fail(bundle.error());
  state.downloaded.emplace(std::move(*bundle));
  return {};
}

Result<void> install(UpdaterState& state) {
  if (!state.downloaded) return fail("there is no downloaded update to install: download it first");
  auto backend = updater::updater_backend();
  // Returning here keeps the bundle, so install can be tried again without another download.
  if (!backend) return fail("update not installed: " + backend.error());
  auto installed = (*backend)->install_bundle(state.downloaded->file(), *state.layout);
  // Installed or refused, the download has served its purpose.
  state.downloaded.reset();
  if (!installed) return fail("update not installed: " + installed.error());
  // Reached only on success; after a refused install the release stays, and a new download needs
  // no new check.
  state.release.reset();
  return {};
}

CommandOutcome run(const std::string& command, UpdaterState& state, const ApplicationHandle& app) {
  if (!state.settings) return fail(state.settings.error());
  // A second command is refused at once instead of blocking a pool thread for the length of a
  // download.
  std::unique_lock lock(state.busy, std::try_to_lock);
  if (!lock) return fail("the updater is busy with another command");
  // A check writes nothing to the installation, so it comes before the layout and permission tests
  // and works even where an install could not.
  if (command == "check") return check(state);
  // Nothing is downloaded for an install the user could not finish.
  if (!state.layout) return fail(state.layout.error());
  if (auto writable = updater::check_user_install(*state.layout); !writable) {
    return fail(writable.error());
  }
  Result<void> done;
  if (command == "download_and_install") {
    if (!state.release) return fail("there is no update to download: check for one first");
    // The combined command does not use a stored bundle, so an earlier one is dropped rather than
    // left for a later install.
    state.downloaded.reset();
    done = updater::download_and_install(*state.release, *state.settings, *state.layout,
                                         progress_to_pages(app));
    if (done) state.release.reset();
  } else if (command == "download") {
    done = download(state, app);
  } else {
    // Only install is left here, as is_updater_command let just four names through.
    done = install(state);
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
        if (!state) return call.resolver.reject(state.error()), true;
        // The work blocks on the network and the disk: it runs on the blocking pool.
        spawn_blocking_command(std::move(call), [state = *state](CommandCall& call) {
          return run(call.command, *state, call.app);
        });
        return true;
      },
      [](const ApplicationHandle& app) -> Result<void> {
        auto state = std::make_shared<UpdaterState>();
        state->settings = settings_of(framework_context(app));
        // A download in progress must not hold the program's end back.
        if (state->settings) {
          // The application holds the state, and the state holds this callback, so a strong handle
          // would keep the application alive through itself. An application that is already gone
          // also counts as a request to stop.
          state->settings->fetch.stop_requested = [weak_app = app.weak()] {
            const auto running = weak_app.lock();
            return !running || running->closing();
          };
        }
        state->layout = updater::running_install_layout();
        // This start proves the installed update runs: the tree it replaced can go.
        if (state->layout) updater::remove_previous_tree(*state->layout);
        // Handed over last, once complete, because commands find the state through the
        // application.
        app.manage_shared_state(std::move(state));
        return {};
      });
}

}  // namespace qor::fw
