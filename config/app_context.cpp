#include "config/app_context.hpp"

#include "build_settings.hpp"

namespace qor::config {

fw::Result<AppContext> build_app_context(fw::EmbeddedPages pages) {
  AppContext context;
  context.identifier = std::string(settings::kIdentifier);
  context.default_window_icon = fw::Image{std::vector<std::uint8_t>(16 * 16 * 4, 0), 16, 16};
  context.pages = std::move(pages);
  return context;
}

fw::FrameworkContext framework_context_of(std::shared_ptr<const AppContext> context) {
  fw::FrameworkContext out;
  out.identifier = context->identifier;
  out.default_window_icon = context->default_window_icon;
  out.pages = context->pages;
  out.access_check = [](const std::string& key, const fw::CallerOrigin& origin,
                        const std::string&) {
    return fw::AccessDecision{origin.local && !key.empty(), {}};
  };
  return out;
}

}  // namespace qor::config
