#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/core/app/access.hpp"
#include "framework/core/app/app_handle.hpp"
#include "framework/core/app/embedded_pages.hpp"
#include "framework/core/app/plugin.hpp"
#include "framework/core/platform/platform.hpp"

namespace qor::fw {

// What the application needs to know of the program before it starts.
struct FrameworkContext {
  std::string identifier;
  std::string name;     // the product's name
  std::string version;  // the product's version
  std::optional<Image> default_window_icon;
  EmbeddedPages pages;
  AccessCheck access_check;
  std::string page_api_script;  // added to every app page at document creation
  // Each framework plugin's configuration.
  std::unordered_map<std::string, JsonValue> plugin_config;
  // Extra trust anchors (PEM) for the framework's own HTTPS requests; empty in release builds.
  std::string tls_ca_file;
};

using AppCommandHandler = std::function<bool(CommandCall&)>;
using MenuListener = std::function<void(const ApplicationHandle&, const std::string& id)>;
using SetupHook = std::function<Result<void>(const ApplicationHandle&)>;
using WindowListener =
    std::function<void(const ApplicationHandle&, const std::string& label, WindowEvent& event)>;
using TrayMenuHandler = std::function<void(const ApplicationHandle&, const std::string& item_id)>;
using ShortcutHandler =
    std::function<void(const ApplicationHandle&, std::uint32_t id, bool pressed)>;

class Application;

class ApplicationBuilder {
 public:
  // The framework's command groups come from whoever builds the application: they are registered
  // before any plugin, so no plugin of the program takes their names.
  explicit ApplicationBuilder(std::vector<PluginDefinition> core_groups)
      : core_groups_(std::move(core_groups)) {}

  ApplicationBuilder& plugin(PluginDefinition plugin);
  // Replaces the default application-level handler, which handles nothing.
  ApplicationBuilder& invoke_handler(AppCommandHandler handler);
  ApplicationBuilder& on_menu_event(MenuListener listener);
  ApplicationBuilder& setup(SetupHook hook);
  ApplicationBuilder& on_window_event(WindowListener listener);

  const std::vector<PluginDefinition>& plugins() const { return plugins_; }
  // The hooks in the order they were installed: "invoke", "menu", "setup", "window".
  const std::vector<std::string>& hook_order() const { return hook_order_; }

  // Creates the application and runs each plugin's setup step in registration order.
  Result<Application> build(FrameworkContext context, std::shared_ptr<Platform> platform,
                            std::size_t pool_threads = 0) &&;

 private:
  std::vector<PluginDefinition> core_groups_;
  std::vector<PluginDefinition> plugins_;
  AppCommandHandler invoke_handler_;
  std::vector<MenuListener> menu_listeners_;
  SetupHook setup_;
  std::vector<WindowListener> window_listeners_;
  std::vector<std::string> hook_order_;
};

class Application {
 public:
  explicit Application(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  Application(Application&&) = default;
  // Ends the application in order (AppCore::shut_down): on the thread that ran the event loop.
  ~Application();

  ApplicationHandle handle() const { return ApplicationHandle(core_); }
  // Runs the event loop on this thread; the setup hook runs once when it is ready. Answers the
  // exit code that was asked for (101 when the setup hook failed).
  int run();

 private:
  std::shared_ptr<AppCore> core_;
};

// The framework's own hooks that the program sets while running.
void set_tray_menu_handler(const ApplicationHandle& app, const std::string& tray_id,
                           TrayMenuHandler handler);
void set_global_shortcut_handler(const ApplicationHandle& app, ShortcutHandler handler);
void set_second_instance_handler(
    const ApplicationHandle& app,
    std::function<void(const ApplicationHandle&, std::vector<std::string>)> handler);
void set_download_handlers(
    const ApplicationHandle& app,
    std::function<DownloadDecision(const ApplicationHandle&, const DownloadRequest&)> starting,
    std::function<void(const ApplicationHandle&, const std::string& label, const std::string& path,
                       bool succeeded)>
        finished);

// The answer to a call that arrives while the application ends.
inline constexpr const char* kClosingError = "the application is closing";

// Page arguments larger than this (as written out) are refused before any handler runs: the same
// cap as any other JSON message from outside, far above any real call, low enough that one call
// cannot take a large part of memory on its way through.
inline constexpr std::size_t kMaxCommandArgsBytes = 64u << 20;

// Dispatches one call as a page would make it: access check, argument limits (nesting at most
// kMaxJsonDepth, size at most kMaxCommandArgsBytes), then the plugin's or the application's
// handler, else "Command {} not found". An exception escaping a handler rejects the call with
// "command {key} failed: {what}".
void dispatch_command(const ApplicationHandle& app, const std::string& window_label,
                      CallerOrigin origin, std::string key, JsonValue args,
                      CommandResolver resolver);

const FrameworkContext& framework_context(const ApplicationHandle& app);

}  // namespace qor::fw
