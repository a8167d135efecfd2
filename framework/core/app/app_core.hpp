#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "framework/core/app/application.hpp"
#include "framework/core/async/blocking_pools.hpp"
#include "framework/core/async/task_pool.hpp"

namespace qor::fw {

// The application's shared inside: what every ApplicationHandle points at. The platform calls it
// back through PlatformHost.
class AppCore final : public PlatformHost, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(FrameworkContext context, std::shared_ptr<Platform> platform, std::size_t pool_threads);

  ApplicationHandle handle() { return ApplicationHandle(shared_from_this()); }

  // PlatformHost
  void ready() override;
  void invoke(const std::string& window_label, CallerOrigin origin, std::string key, JsonValue args,
              CommandResolver resolver) override;
  void window_event(const std::string& label, WindowEvent& event) override;
  void menu_event(const std::string& id) override;
  void tray_menu_event(const std::string& tray_id, const std::string& item_id) override;
  void global_shortcut(std::uint32_t id, bool pressed) override;
  void second_instance(std::vector<std::string> args) override;
  DownloadDecision download_starting(const DownloadRequest& request) override;
  void download_finished(const std::string& window_label, const std::string& path,
                         bool succeeded) override;
  std::optional<EmbeddedPage> find_page(std::string_view path) const override;
  std::string page_api_script() const override;

  Result<void> add_plugin(PluginDefinition plugin);
  Result<void> emit(const std::string& name, const JsonValue& payload);
  // `taken`, when set, runs once the pages have handled the event or let it go (see
  // Platform::emit_to_pages_then).
  Result<void> emit_json(const std::string& name, const std::string& payload_json,
                         std::function<void(bool handled)> taken = {});
  std::uint64_t listen(const std::string& name, std::function<void(const JsonValue&)> handler);
  void unlisten(std::uint64_t id);

  // Ends the application in this order, on the main thread once the event loop has returned
  // (Application's destructor; a second call does nothing): refuse new dispatches; stop and join
  // the pools; release the managed states while the pools still exist (children end, sockets
  // close, waiting calls are answered); destroy the pools with the tasks still suspended in them;
  // release the platform last (a restart starts the new process there). No step waits for a
  // reference count to fall.
  void shut_down();
  bool closing() const { return closing_.load(std::memory_order_acquire); }

  const FrameworkContext context;
  // Any thread may use it until shut_down() releases it, when no other thread of ours runs.
  std::shared_ptr<Platform> platform;
  TaskPool pool;           // asynchronous commands, readers, writers, timers: never blocks
  BlockingPools blocking;  // by kind: host lookups, D-Bus calls, updates, dictation, the rest
  StateStore states;

  // Set by the builder before the application runs; read-only afterwards.
  AppCommandHandler invoke_handler;
  std::vector<MenuListener> menu_listeners;
  SetupHook setup_hook;
  std::vector<WindowListener> window_listeners;

  // Hooks the program sets while running.
  std::mutex hooks_mutex;
  std::map<std::string, TrayMenuHandler> tray_handlers;
  ShortcutHandler shortcut_handler;
  std::function<void(const ApplicationHandle&, std::vector<std::string>)> second_instance_handler;
  std::function<DownloadDecision(const ApplicationHandle&, const DownloadRequest&)> download_start;
  std::function<void(const ApplicationHandle&, const std::string&, const std::string&, bool)>
      download_end;

 private:
  // The access check, the argument limits and the handlers; exceptions are the caller's.
  void dispatch(const std::string& window_label, CallerOrigin origin, std::string key,
                JsonValue args, CommandResolver resolver);
  std::vector<std::function<void(const JsonValue&)>> listeners_of(const std::string& name);
  template <class Hook>
  Hook hook(const Hook& slot) {
    std::lock_guard lock(hooks_mutex);
    return slot;
  }

  std::mutex plugins_mutex_;
  std::map<std::string, std::shared_ptr<const PluginDefinition>, std::less<>> plugins_;
  std::atomic<bool> setup_done_{false};
  std::atomic<bool> closing_{false};
  bool shut_down_ = false;  // main thread only

  std::mutex events_mutex_;
  std::uint64_t next_listener_id_ = 1;
  std::map<std::uint64_t, std::pair<std::string, std::function<void(const JsonValue&)>>> listeners_;
};

}  // namespace qor::fw
