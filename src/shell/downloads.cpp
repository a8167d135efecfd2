/*
 * Remembers one download path, the latest requested or finished, and lets commands report, open or
 * reveal it. Two framework callbacks write the path and the commands read it, all under the
 * state's mutex. download_location answers at once, while the other two go through a task that
 * copies the path and posts a job to the main thread. manage_downloads_state has to come first,
 * since everything else requires the state.
 */
#include "src/shell/downloads.hpp"

#include <filesystem>

#include "framework/core/async/task_pool.hpp"

namespace qor::shell {
namespace {

// Returns a copy, so the mutex is free again before the file system or the platform is called.
std::optional<std::string> last_path(const fw::ApplicationHandle& app) {
  auto state = app.required_state<DownloadsState>();
  std::lock_guard lock(state->mutex);
  return state->last_path;
}

// The error_code overload makes a failed check read as "not there" instead of throwing.
bool exists(const std::optional<std::string>& path) {
  std::error_code error;
  return path && std::filesystem::exists(*path, error);
}

void open_downloads_folder(const fw::ApplicationHandle& app) {
  if (auto folder = app.platform().download_dir()) (void)app.platform().open_path(*folder);
}

// Both jobs run on the main thread and fall back to the Downloads folder.
void open_job(const fw::ApplicationHandle& app, const std::optional<std::string>& path) {
  // The folder is opened when no path is known, when the file is gone and when the platform
  // reports failure.
  if (exists(path) && app.platform().open_path(*path)) return;
  open_downloads_folder(app);
}

void reveal_job(const fw::ApplicationHandle& app, const std::optional<std::string>& path) {
  if (exists(path) && app.platform().reveal_path(*path)) return;
  open_downloads_folder(app);
}

void hand_to_main_thread(fw::CommandCall call, void (*job)(const fw::ApplicationHandle&,
                                                           const std::optional<std::string>&)) {
  fw::spawn_command_future(
      std::move(call), [job](fw::CommandCall call) -> fw::asio::awaitable<fw::CommandOutcome> {
        // The path is fixed here, so a download that starts before the job runs does not change
        // what it opens.
        auto path = last_path(call.app);
        // The weak handle keeps a queued job from prolonging the application's life; if the
        // application is gone, the job does nothing. The command is answered with null without
        // waiting for it.
        call.app.platform().post_to_main([weak_app = call.app.weak(), path, job] {
          if (const auto app = weak_app.lock()) job(*app, path);
        });
        co_return nullptr;
      });
}

}  // namespace

void manage_downloads_state(const fw::ApplicationHandle& app) {
  // The state is managed before the handlers are registered because both of them require it.
  app.manage_shared_state(std::make_shared<DownloadsState>());
  fw::set_download_handlers(app, on_download_requested, on_download_finished);
}

fw::DownloadDecision on_download_requested(const fw::ApplicationHandle& app,
                                           const fw::DownloadRequest& request) {
  auto state = app.required_state<DownloadsState>();
  std::lock_guard lock(state->mutex);
  state->last_path = request.suggested_path;
  return {};
}

void on_download_finished(const fw::ApplicationHandle& app, const std::string&,
                          const std::string& path, bool succeeded) {
  // A failed download, or one without a path, leaves the remembered path as it was.
  if (!succeeded || path.empty()) return;
  auto state = app.required_state<DownloadsState>();
  std::lock_guard lock(state->mutex);
  state->last_path = path;
}

bool downloads_invoke_handler(fw::CommandCall& call) {
  if (call.command == "download_location") {
    auto path = last_path(call.app);
    call.resolver.resolve(path ? fw::JsonValue(*path) : fw::JsonValue(nullptr));
    return true;
  }
  if (call.command == "open_download") return hand_to_main_thread(std::move(call), open_job), true;
  if (call.command == "reveal_downloads") {
    return hand_to_main_thread(std::move(call), reveal_job), true;
  }
  return false;
}

}  // namespace qor::shell
