#pragma once

#include <string>
#include <string_view>

#include "framework/core/base/result.hpp"
#include "framework/core/updater/bundle_install.hpp"
#include "framework/core/updater/https_fetch.hpp"
#include "framework/core/updater/minisign_verify.hpp"

namespace qor::fw::updater {

// The updater's work that needs libcurl, libsodium and libarchive. The program does not link
// them: it loads this from the updater module on the first update command, so they are not
// mapped at start.
class UpdaterBackend {
 public:
  virtual ~UpdaterBackend() = default;
  virtual Result<FetchedText> fetch_text(const std::string& url, const FetchLimits& limits,
                                         const FetchOptions& options) const = 0;
  virtual Result<void> fetch_to_sink(const std::string& url, const FetchLimits& limits,
                                     const FetchOptions& options, const BodySink& sink) const = 0;
  virtual Result<MinisignPublicKey> parse_minisign_public_key(
      std::string_view base64_file) const = 0;
  virtual Result<std::string> verify_minisign(int file, std::string_view base64_signature,
                                              const MinisignPublicKey& key) const = 0;
  virtual Result<void> install_bundle(int bundle, const InstallLayout& layout,
                                      std::string_view label) const = 0;
};

// The module's one entry point, found by this name.
inline constexpr const char* kUpdaterModule = "qor_updater_module";
inline constexpr const char* kUpdaterBackendSymbol = "qor_updater_backend";
using UpdaterBackendEntry = const UpdaterBackend*();

// The backend the updater uses: the one set, else the module's, loaded on the first call. Fails
// with "the updater module could not be loaded: <reason>".
Result<const UpdaterBackend*> updater_backend();

// Uses `backend` (one linked into the program or a test) in place of the module; nullptr goes back
// to the module.
void set_updater_backend(const UpdaterBackend* backend);

}  // namespace qor::fw::updater
