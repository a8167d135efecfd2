#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/core/base/result.hpp"
#include "framework/core/platform/window_types.hpp"
#include "framework/core/text/json.hpp"
#include "framework/core/url/url.hpp"

namespace qor::config {

inline constexpr std::string_view kProductName = "QOR";
inline constexpr std::string_view kAppVersion = "0.2.46";
inline constexpr std::string_view kDevServerUrl = "http://localhost:5173/";
inline constexpr std::string_view kFrontendDist = "./splash";
inline constexpr std::string_view kUpdateEndpointPath =
    "/api/desktop/latest?target={{target}}&arch={{arch}}&current={{current_version}}";

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  std::map<std::string, std::string> headers;
  std::vector<std::string> capabilities;  // capabilities written inline: none, all are in the table
};

struct AppSection {
  std::vector<fw::WindowSpec> windows;  // empty: the shell creates every window in code
  SecurityConfig security;
  std::optional<std::string> tray_icon;  // absent: the tray is built in code
  bool with_global_api = true;           // the page API goes into every page
  // Switches of other operating systems; nothing on this one reads them.
  bool macos_private_api = false;
  bool macos_dock_visible = true;
};

struct BuildSection {
  fw::Url dev_url;
  std::filesystem::path frontend_dist;
};

enum class WebviewInstallMode { kSystemRuntime, kFixedRuntime };

struct BundleSection {
  std::vector<std::string> icons;
  WebviewInstallMode webview_install_mode = WebviewInstallMode::kSystemRuntime;
};

// Per plugin name, the JSON value the plugin reads when it starts.
using PluginConfig = std::unordered_map<std::string, fw::JsonValue>;

struct AppConfig {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> schema;
  AppSection app;
  BuildSection build;
  BundleSection bundle;
  PluginConfig plugin_config;
};

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build_metadata;

  friend bool operator==(const Version&, const Version&) = default;
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string build_name;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" as semantic versioning writes it.
fw::Result<Version> parse_version(std::string_view text);

fw::Result<AppConfig> make_app_config();
fw::Result<PackageInfo> make_package_info();

// The one update endpoint: its placeholders stay for the updater to fill in.
std::string update_endpoint();

}  // namespace qor::config
