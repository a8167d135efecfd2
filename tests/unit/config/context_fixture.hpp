/*
 * Builds one application context without pages on first use and shares it read-only among the
 * tests, together with page addresses taken from the configured origins. A static pointer keeps
 * the context alive, so references into it stay valid after a caller's temporary pointer is gone.
 */
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "build_settings.hpp"
#include "config/app_context.hpp"
#include "framework/core/url/url.hpp"

namespace qor::config::testing {

inline std::shared_ptr<const AppContext> app_context() {
  static const std::shared_ptr<const AppContext> context = [] {
    auto built = build_app_context(fw::EmbeddedPages{});
    // Throwing leaves the static uninitialized, so the next caller tries the build again.
    if (!built) throw std::runtime_error(built.error());
    return std::make_shared<const AppContext>(std::move(*built));
  }();
  return context;
}

inline const AccessTable& access_table() {
  return app_context()->access.table();
}

// Pages named after the configured origins, so the tests hold for any service origin setting.
inline std::string service_page(const std::string& path = "/app?ch=general#msg/general/1") {
  return std::string(settings::kServiceOrigin) + path;
}

inline std::string staging_page() {
  return std::string(settings::kStagingOrigin) + "/app";
}

inline const fw::Url& service_origin_url() {
  static const fw::Url url = *fw::parse_url(settings::kServiceOrigin);
  return url;
}

inline std::string service_port_suffix() {
  const auto& port = service_origin_url().port;
  return port ? ":" + std::to_string(*port) : "";
}

}  // namespace qor::config::testing
