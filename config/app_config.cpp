#include "config/app_config.hpp"
#include "config/app_version.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "build_settings.hpp"

namespace qor::config {
namespace {

bool identifier_char(unsigned char c) {
  return std::isalnum(c) || c == '-';
}

// Dot-separated identifiers of a pre-release or build part: non-empty, [0-9A-Za-z-].
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), identifier_char)) return false;
    const bool numeric =
        std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); });
    if (numeric_without_leading_zero && numeric && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

fw::Result<std::uint64_t> version_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) {
    return fw::fail("invalid version number \"" + std::string(text) + "\"");
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return fw::fail("invalid version number \"" + std::string(text) + "\"");
  }
  return value;
}

// The service origin must be a bare https origin: everything the program grants to the service
// derives from it.
fw::Result<void> check_service_origin(std::string_view origin) {
  const auto url = fw::parse_url(origin);
  if (!url || url->scheme != "https" || !url->username.empty() || !url->password.empty() ||
      url->path != "/" || url->query || url->fragment || origin.ends_with('/')) {
    return fw::fail("the service origin is not an https origin: " + std::string(origin));
  }
  return {};
}

}  // namespace

fw::Result<Version> parse_version(std::string_view text) {
  Version version;
  std::string_view core = text;
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build_metadata = std::string(core.substr(plus + 1));
    if (!valid_identifiers(version.build_metadata, false)) {
      return fw::fail("invalid build metadata in version \"" + std::string(text) + "\"");
    }
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) {
      return fw::fail("invalid pre-release in version \"" + std::string(text) + "\"");
    }
    core = core.substr(0, dash);
  }
  const auto first = core.find('.');
  const auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos) {
    return fw::fail("version \"" + std::string(text) + "\" is not MAJOR.MINOR.PATCH");
  }
  auto major = version_number(core.substr(0, first));
  auto minor = version_number(core.substr(first + 1, second - first - 1));
  auto patch = version_number(core.substr(second + 1));
  if (!major) return fw::fail(major.error());
  if (!minor) return fw::fail(minor.error());
  if (!patch) return fw::fail(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::string update_endpoint() {
  return std::string(settings::kServiceOrigin) + std::string(kUpdateEndpointPath);
}

fw::Result<AppConfig> make_app_config() {
  if (auto origin = check_service_origin(settings::kServiceOrigin); !origin) {
    return fw::fail(origin.error());
  }
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(app_version());
  config.identifier = std::string(settings::kIdentifier);

  auto dev_url = fw::parse_url(kDevServerUrl);
  if (!dev_url) return fw::fail("development server URL: " + dev_url.error());
  config.build.dev_url = std::move(*dev_url);
  config.build.frontend_dist = std::filesystem::path(kFrontendDist);

  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};

  fw::JsonValue desktop = fw::JsonValue::object();
  desktop["schemes"] = fw::JsonValue::array({"qor"});
  fw::JsonValue deep_link = fw::JsonValue::object();
  deep_link["desktop"] = std::move(desktop);
  fw::JsonValue updater = fw::JsonValue::object();
  updater["endpoints"] = fw::JsonValue::array({update_endpoint()});
  updater["pubkey"] = std::string(settings::kUpdaterPublicKey);
  config.plugin_config.emplace("deep-link", std::move(deep_link));
  config.plugin_config.emplace("updater", std::move(updater));
  return config;
}

fw::Result<PackageInfo> make_package_info() {
  auto version = parse_version(app_version());
  if (!version) return fw::fail(version.error());
  PackageInfo info;
  info.name = std::string(kProductName);
  info.version = std::move(*version);
  info.authors = "ZARVON";
  info.description = std::string(kProductName) + " \u2014 " +
                     std::string(settings::kProductTagline) + " (desktop)";
  info.build_name = "qor-desktop";
  return info;
}

}  // namespace qor::config
