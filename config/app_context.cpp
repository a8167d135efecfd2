#include "config/app_context.hpp"

#include "build_settings.hpp"

#include "config/capabilities.hpp"
#include "config/manifests.hpp"

namespace qor::config {
namespace {

std::vector<GlobalApiScript> global_api_scripts() {
  return {{"framework", ""},
          {"deep-link", "deepLink"},
          {"global-shortcut", "globalShortcut"},
          {"log", "log"},
          {"notification", "notification"},
          {"opener", "opener"},
          {"process", "process"},
          {"updater", "updater"}};
}

}  // namespace

fw::Result<AppContext> build_app_context(fw::EmbeddedPages pages) {
  auto configuration = make_app_config();
  if (!configuration) return fw::fail(configuration.error());
  auto package_info = make_package_info();
  if (!package_info) return fw::fail(package_info.error());
  auto manifests = build_acl_manifests();
  if (!manifests) return fw::fail(manifests.error());
  auto table = resolve_access_table(app_capabilities(), *manifests);
  if (!table) return fw::fail(table.error());

  return AppContext{
      .configuration = std::move(*configuration),
      .package_info = std::move(*package_info),
      .application_icon = std::nullopt,
      .default_window_icon = default_window_icon(),
      .tray_icon = std::nullopt,
      .page_pattern = PagePattern::kPlain,
      .access = AccessAuthority(std::move(*manifests), std::move(*table)),
      .pages = std::move(pages),
      .global_api_scripts = global_api_scripts(),
  };
}

fw::FrameworkContext framework_context_of(std::shared_ptr<const AppContext> context) {
  fw::FrameworkContext out;
  out.identifier = context->configuration.identifier;
  out.name = context->configuration.product_name;
  out.version = context->configuration.version;
  if (const auto& icon = context->default_window_icon) {
    out.default_window_icon = fw::Image{
        std::vector<std::uint8_t>(icon->rgba.begin(), icon->rgba.end()), icon->width, icon->height};
  }
  out.pages = context->pages;
  out.plugin_config = context->configuration.plugin_config;
  out.tls_ca_file = std::string(settings::kUpdaterCaFile);
  // The check keeps the context alive for as long as the framework holds it.
  std::shared_ptr<const AccessAuthority> access(context, &context->access);
  out.access_check = [access = std::move(access)](const std::string& key,
                                                  const fw::CallerOrigin& origin,
                                                  const std::string& window_label) {
    return access->check(key, origin, window_label);
  };
  return out;
}

}  // namespace qor::config
