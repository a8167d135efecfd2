/*
 * Answers one command by handing its URL to the shell if the text begins with one of two
 * configured origins. A missing argument and a refused URL both end in a rejection.
 */
#include "src/shell/app_invoke.hpp"

#include "build_settings.hpp"
#include "framework/core/dispatch/command_args.hpp"
#include "src/shell/menu_events.hpp"

namespace qor::shell {

fw::Result<void> open_in_browser(const fw::ApplicationHandle& app, const std::string& url) {
  // A plain byte comparison of the text as sent: nothing is parsed or normalised.
  const std::string service_prefix = std::string(settings::kServiceOrigin) + "/";
  const std::string staging_prefix = std::string(settings::kStagingOrigin) + "/";
  if (!url.starts_with(service_prefix) && !url.starts_with(staging_prefix)) {
    return fw::fail("origin not allowed");
  }
  open_url_with_shell(app, url);
  return {};
}

bool app_invoke_handler(fw::CommandCall& call) {
  if (call.command != "open_in_browser") return false;
  auto url = fw::command_arg_string(call, "url");
  if (!url) return call.resolver.reject(url.error()), true;
  if (auto opened = open_in_browser(call.app, *url); !opened) {
    call.resolver.reject(opened.error());
  } else {
    call.resolver.resolve(nullptr);
  }
  return true;
}

}  // namespace qor::shell
