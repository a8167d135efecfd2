/*
 * Adapts the updater's free functions to the UpdaterBackend interface. Each override passes its
 * arguments on to the function of the same name in this namespace and returns the result
 * unchanged. The adapter has no state of its own, so one shared instance serves all callers.
 */
#include "framework/core/updater/linked_backend.hpp"

namespace qor::fw::updater {
namespace {

class LinkedBackend final : public UpdaterBackend {
 public:
  Result<FetchedText> fetch_text(const std::string& url, const FetchLimits& limits,
                                 const FetchOptions& options) const override {
    // The qualified name is needed: a plain fetch_text would find this member first and call
    // itself without end.
    return updater::fetch_text(url, limits, options);
  }
  Result<void> fetch_to_sink(const std::string& url, const FetchLimits& limits,
                             const FetchOptions& options, const BodySink& sink) const override {
    return updater::fetch_to_sink(url, limits, options, sink);
  }
  Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_file) const override {
    return updater::parse_minisign_public_key(base64_file);
  }
  Result<std::string> verify_minisign(int file, std::string_view base64_signature,
                                      const MinisignPublicKey& key) const override {
    return updater::verify_minisign(file, base64_signature, key);
  }
  Result<void> install_bundle(int bundle, const InstallLayout& layout,
                              std::string_view label) const override {
    return updater::install_bundle(bundle, layout, label);
  }
};

}  // namespace

const UpdaterBackend& linked_updater_backend() {
  // Built on the first call, which C++ guards against concurrent callers; the reference stays
  // valid until static objects are destroyed.
  static const LinkedBackend backend;
  return backend;
}

}  // namespace qor::fw::updater
