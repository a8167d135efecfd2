#pragma once

#include <optional>

#include "framework/core/base/result.hpp"
#include "framework/core/updater/install_layout.hpp"
#include "framework/core/updater/update_answer.hpp"
#include "framework/core/updater/update_flow.hpp"

namespace qor::fw::updater {

// What the page's update commands share: the offer of the last check and its download. Not
// thread-safe: the caller runs one command at a time.
class UpdateSession {
 public:
  UpdateSession(UpdaterSettings settings, Result<InstallLayout> layout)
      : settings_(std::move(settings)), layout_(std::move(layout)) {}

  const UpdaterSettings& settings() const { return settings_; }

  // Replaces the offer with the check's answer; a failed check leaves no offer, and a download
  // made for another offer is dropped.
  Result<std::optional<UpdateRelease>> check();
  Result<void> download(const ProgressSink& progress);
  Result<void> install();
  Result<void> download_and_install(const ProgressSink& progress);

 private:
  // Nothing is downloaded for an install the user could not finish.
  Result<void> check_installable() const;

  UpdaterSettings settings_;
  Result<InstallLayout> layout_;
  std::optional<UpdateRelease> release_;
  std::optional<DownloadedBundle> downloaded_;
};

}  // namespace qor::fw::updater
