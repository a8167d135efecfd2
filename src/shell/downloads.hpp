#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "framework/core/app/application.hpp"

namespace qor::shell {

struct DownloadsState {
  std::mutex mutex;
  std::optional<std::string> last_path;
};

// Creates the state and starts watching the app windows' downloads.
void manage_downloads_state(const fw::ApplicationHandle& app);

// Remembers where downloads go; the destination the web view proposes is never changed.
fw::DownloadDecision on_download_requested(const fw::ApplicationHandle& app,
                                           const fw::DownloadRequest& request);
void on_download_finished(const fw::ApplicationHandle& app, const std::string& window_label,
                          const std::string& path, bool succeeded);

bool downloads_invoke_handler(fw::CommandCall& call);

}  // namespace qor::shell
