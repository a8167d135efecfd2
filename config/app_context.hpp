#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "config/access_authority.hpp"
#include "config/app_config.hpp"
#include "config/window_icon.hpp"
#include "framework/core/app/application.hpp"
#include "framework/core/app/embedded_pages.hpp"

namespace qor::config {

// How pages talk to the framework: directly, or through an isolation frame.
enum class PagePattern { kPlain, kIsolation };

// One page API that the framework puts into every page: the framework's own (no global name of
// its own: it publishes the global object) or a plugin's, added to that object under its name.
// The scripts themselves come with the page bridge.
struct GlobalApiScript {
  std::string_view provider;
  std::string_view global_name;
};

// Everything the framework needs to know of the program before it starts; built once, never
// changed.
struct AppContext {
  AppConfig configuration;
  PackageInfo package_info;
  std::optional<std::vector<std::uint8_t>> application_icon;
  std::optional<WindowIcon> default_window_icon;
  std::optional<WindowIcon> tray_icon;
  PagePattern page_pattern = PagePattern::kPlain;
  AccessAuthority access;
  fw::EmbeddedPages pages;
  std::optional<std::vector<GlobalApiScript>> global_api_scripts;
};

// Builds the whole context from fixed data; an error is a parse failure of that data.
fw::Result<AppContext> build_app_context(fw::EmbeddedPages pages);

// The framework's view of the context: identifier, icon, pages and the access check.
fw::FrameworkContext framework_context_of(std::shared_ptr<const AppContext> context);

}  // namespace qor::config
