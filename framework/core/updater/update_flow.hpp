#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "framework/core/base/result.hpp"
#include "framework/core/files/unique_fd.hpp"
#include "framework/core/updater/https_fetch.hpp"
#include "framework/core/updater/install_layout.hpp"
#include "framework/core/updater/update_answer.hpp"

namespace qor::fw::updater {

struct UpdaterSettings {
  std::string product;   // the program's name in release labels, e.g. "qor"
  std::string endpoint;  // with its "{{...}}" placeholders
  std::string pubkey;    // Base64 of a minisign public-key file
  std::string current_version;
  std::string arch = machine_arch();
  FetchOptions fetch;
  FetchLimits check_limits{.max_bytes = 64 * 1024, .total_timeout = std::chrono::seconds(30)};
  FetchLimits download_limits{.max_bytes = 512ull << 20};
  // Parent of the private download folders.
  std::filesystem::path download_parent;
};

// The private download folders are named this and six characters.
inline constexpr const char* kDownloadFolderPrefix = "update-";

// The download's progress as the page sees it.
struct ProgressSink {
  std::function<void(std::optional<std::uint64_t> length)> started;
  std::function<void(std::uint64_t chunk_length)> chunk;
  std::function<void()> finished;
};

// The release the service offers when it is newer than the running version, else nothing.
Result<std::optional<UpdateRelease>> check_for_update(const UpdaterSettings& settings);

// A verified bundle, kept from its download to its install in a copy that no process can change,
// so that what is installed is what was verified.
class DownloadedBundle {
 public:
  DownloadedBundle(UniqueFd sealed, std::string version)
      : sealed_(std::move(sealed)), version_(std::move(version)) {}

  int fd() const { return sealed_.get(); }
  // The release version its verified signature names.
  const std::string& version() const { return version_; }

 private:
  UniqueFd sealed_;
  std::string version_;
};

// Downloads the release's bundle into a private folder held while it is written (mode 0700), copies
// it where it cannot change, removes the folder, and verifies the copy's signature, whose trusted
// comment must be the release's label for this platform.
Result<DownloadedBundle> download_verified(const UpdateRelease& release,
                                           const UpdaterSettings& settings,
                                           const ProgressSink& progress);

// Installs a verified bundle when its version is still newer than the running one.
Result<void> install_downloaded(const DownloadedBundle& bundle, const UpdaterSettings& settings,
                                const InstallLayout& layout);

// Downloads, verifies and installs, after checking that the user may replace the install.
Result<void> download_and_install(const UpdateRelease& release, const UpdaterSettings& settings,
                                  const InstallLayout& layout, const ProgressSink& progress);

}  // namespace qor::fw::updater
