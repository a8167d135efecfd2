/*
 * Brings links to the windows in two ways. Links that arrive while the program runs are raised as
 * an application event or handed to a page as a DOM event, after its window is brought forward.
 * The link the program was started with is instead rewritten as a web address, to which main
 * navigates.
 */
#include "src/shell/deep_links.hpp"

#include "build_settings.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"
#include "framework/core/url/url.hpp"
#include "src/shell/windows.hpp"

namespace qor::shell {
namespace {

void strip_repeated_prefix(std::string& text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.erase(0, prefix.size());
}

}  // namespace

void on_second_instance(const fw::ApplicationHandle& app, std::vector<std::string> args) {
  // Without the link state no event is raised, but main still comes forward below.
  if (auto state = app.state<fw::DeepLinkState>()) {
    const auto links = fw::deep_links_of(args);
    if (!links.empty()) (void)app.emit_app_event(fw::kDeepLinkEvent, links);
  }
  if (app.window_exists("main")) {
    show_and_focus_window(app, "main", fw::FocusGrant::by(fw::FocusSource::Start));
  }
}

void on_deep_link_urls(const fw::ApplicationHandle& app, const fw::JsonValue& payload) {
  if (!payload.is_array()) return;
  // The whole payload is checked before anything is dispatched, so one element that is not a
  // string means no link is delivered.
  for (const auto& url : payload) {
    if (!url.is_string()) return;
  }
  const auto grant = fw::FocusGrant::by(fw::FocusSource::SystemDeepLink);
  for (const auto& url : payload) {
    dispatch_deep_link(app, std::nullopt, url.get<std::string>(), grant);
  }
}

void dispatch_deep_link(const fw::ApplicationHandle& app, const std::optional<std::string>& label,
                        const std::string& url, const fw::FocusGrant& grant) {
  std::string target;
  if (label && app.window_exists(*label)) {
    target = *label;
  } else if (app.window_exists("main")) {
    target = "main";
  } else {
    // With neither the named window nor main open, the link is dropped.
    return;
  }
  show_and_focus_window(app, target, grant);
  // The link reaches the page as data: whatever it holds, the page's `detail` is the link.
  (void)app.dispatch_dom_event(target, "qor-deeplink", url);
}

std::optional<std::string> startup_link_address(const std::string& link) {
  std::string rest = link;
  strip_repeated_prefix(rest, "qor://");
  strip_repeated_prefix(rest, "channel/");
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  const auto slash = rest.find('/');
  const std::string channel = rest.substr(0, slash);
  const std::string message = slash == std::string::npos ? "" : rest.substr(slash + 1);
  if (channel.empty()) return std::nullopt;
  std::string address = std::string(settings::kServiceOrigin) + "/app?ch=" + channel;
  if (!message.empty()) address += "#msg/" + channel + "/" + message;
  return address;
}

void route_startup_deep_link(const fw::ApplicationHandle& app) {
  auto state = app.state<fw::DeepLinkState>();
  if (!state || (*state)->start_links.empty()) return;
  // Only the first start link counts. If it yields no address, or one that does not parse, main
  // stays on its page.
  const auto address = startup_link_address((*state)->start_links.front());
  if (!address || !app.window_exists("main")) return;
  auto url = fw::parse_url(*address);
  if (!url) return;
  (void)app.send_window_message("main", fw::window_op::Navigate{url->href});
}

}  // namespace qor::shell
