#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/app/plugin.hpp"

namespace qor::fw {

using SecondInstanceCallback =
    std::function<void(const ApplicationHandle&, std::vector<std::string> args)>;

// The framework's own plugins, registered by the program like its own.
PluginDefinition single_instance_plugin(std::vector<std::string> args,
                                        SecondInstanceCallback on_second_instance);
PluginDefinition notification_plugin();
PluginDefinition opener_plugin();
PluginDefinition deep_link_plugin(std::vector<std::string> args);
PluginDefinition updater_plugin();
// `restart` is carried out at the moment restart_schedule.hpp gives, counted from when the plugin
// was made (at start-up); asked for earlier, its call waits for that moment. `now` is the clock it
// reads.
PluginDefinition process_plugin(
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now);
// Global shortcuts: `handler` serves every registered shortcut.
PluginDefinition global_shortcut_plugin(
    std::function<void(const ApplicationHandle&, std::uint32_t id, bool pressed)> handler);

// The framework's own command groups, which the application builder registers itself.
PluginDefinition app_group_plugin();
PluginDefinition event_group_plugin();
PluginDefinition image_group_plugin();
PluginDefinition menu_group_plugin();
PluginDefinition path_group_plugin();
PluginDefinition resources_group_plugin();
PluginDefinition tray_group_plugin();

// The framework's own version, which `app|toolkit_version` reports; raised when the page API
// changes.
inline constexpr const char* kFrameworkVersion = "1.0.0";

// The deep-link plugin's state: the links of this start and the subscription to later ones.
struct DeepLinkState {
  std::vector<std::string> start_links;
};

// The links of a command line: exactly one argument that parses as a URL of the scheme qor.
std::vector<std::string> deep_links_of(const std::vector<std::string>& args);

// Event that carries links arriving while the program runs (a JSON list of texts).
inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";
// The program's own scheme: the desktop hands its links to the program.
inline constexpr const char* kDeepLinkScheme = "qor";

// Events of the notification plugin's registered listeners: {handler, actionId, notification}
// when the user picks an action (a click is the action "default"), {handler, notification} when
// one is shown.
inline constexpr const char* kNotificationActionEvent = "notification://action-performed";
inline constexpr const char* kNotificationShownEvent = "notification://shown";

// Download progress of the updater: {"event":"Started","contentLength":N|null},
// {"event":"Progress","chunkLength":N}, {"event":"Finished"}.
inline constexpr const char* kUpdaterProgressEvent = "updater://download-progress";

}  // namespace qor::fw
