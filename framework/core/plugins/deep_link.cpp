/*
 * Parses the command line once, when the plugin is made, keeps the resulting links as application
 * state, and answers `get_current` from that state.
 */
#include "framework/core/plugins/builtin_plugins.hpp"

#include "framework/core/app/application.hpp"
#include "framework/core/app/plugin_support.hpp"
#include "framework/core/url/url.hpp"

namespace qor::fw {

std::vector<std::string> deep_links_of(const std::vector<std::string>& args) {
  // Two arguments give no link, even when one of them is a qor URL.
  if (args.size() != 1) return {};
  auto url = parse_url(args.front());
  if (!url || url->scheme != kDeepLinkScheme) return {};
  return {url->href};
}

PluginDefinition deep_link_plugin(std::vector<std::string> args) {
  return plugin_of(
      "deep-link",
      [](CommandCall& call) {
        if (call.command != "get_current") return false;
        auto state = call.app.state<DeepLinkState>();
        if (!state) return call.resolver.reject(state.error()), true;
        // A start without a link is answered with null, not with an empty list.
        if ((*state)->start_links.empty()) return call.resolver.resolve(nullptr), true;
        call.resolver.resolve((*state)->start_links);
        return true;
      },
      [links = deep_links_of(args)](const ApplicationHandle& app) -> Result<void> {
        app.manage_state(DeepLinkState{links});
        return {};
      });
}

}  // namespace qor::fw
