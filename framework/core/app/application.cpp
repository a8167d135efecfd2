/*
 * Carries calls from program, pages and platform to the handlers that answer them, and takes the
 * application from building to shutdown. Handles forward to one shared AppCore, which holds the
 * platform, pools, managed states, plugins and listeners. A page's command enters at invoke,
 * passes the access check and argument limits in dispatch, then goes to the app's handler or to
 * the plugin its key names. Registries that may change during the run are read under a mutex and
 * the callbacks run after it is released. The builder fills the core before attaching it to the
 * platform, and Application's destructor shuts it down.
 */
#include "framework/core/app/application.hpp"

#include <cstdio>
#include <thread>

#include "framework/core/app/app_core.hpp"
#include "framework/core/dispatch/guard.hpp"
#include "framework/core/text/excerpt.hpp"
#include "framework/core/text/json_limits.hpp"

namespace qor::fw {
namespace {

// Used when the builder is given a thread count of 0. hardware_concurrency() may return 0 when the
// count is unknown, so 0 or 1 gives 2 threads and 8 gives 8.
std::size_t default_pool_threads() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

void fatal_stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  // Flushed by hand because abort() need not flush streams. It runs no destructors either, so
  // shut_down() does not happen on this path.
  std::fflush(stderr);
  std::abort();
}

std::string missing_state_error(std::string_view type_name) {
  return "state not managed: " + std::string(type_name);
}

// ---- WeakApplicationHandle ----

std::optional<ApplicationHandle> WeakApplicationHandle::lock() const {
  // The strong reference comes first, so the core cannot be destroyed between the closing test and
  // the handle's construction.
  auto core = core_.lock();
  if (!core || core->closing()) return std::nullopt;
  return ApplicationHandle(std::move(core));
}

// ---- ApplicationHandle ----

StateStore& ApplicationHandle::states() const {
  // This and the forwarding methods below dereference core_ without a test: a default-constructed
  // handle must not reach them.
  return core_->states;
}

Result<void> ApplicationHandle::emit_app_event(const std::string& name,
                                               const JsonValue& payload) const {
  return core_->emit(name, payload);
}

Result<void> ApplicationHandle::emit_page_event(const std::string& name,
                                                const JsonValue& payload) const {
  // Goes straight to the platform and so bypasses listeners_of(), which AppCore::emit would
  // consult.
  return core_->platform->emit_to_pages(name, json_to_string_compact(payload));
}

Result<void> ApplicationHandle::emit_app_event_json(const std::string& name,
                                                    const std::string& payload_json) const {
  return core_->emit_json(name, payload_json);
}

Result<void> ApplicationHandle::emit_app_event_json(const std::string& name,
                                                    const std::string& payload_json,
                                                    std::function<void(bool handled)> taken) const {
  return core_->emit_json(name, payload_json, std::move(taken));
}

std::uint64_t ApplicationHandle::listen(const std::string& name,
                                        std::function<void(const JsonValue&)> handler) const {
  return core_->listen(name, std::move(handler));
}

void ApplicationHandle::unlisten(std::uint64_t id) const {
  core_->unlisten(id);
}

Result<void> ApplicationHandle::create_window(WindowSpec spec) const {
  // An icon the caller chose wins. spec is a by-value copy, so the caller's own object stays
  // unchanged.
  if (!spec.icon) spec.icon = core_->context.default_window_icon;
  return core_->platform->create_window(spec);
}

bool ApplicationHandle::window_exists(const std::string& label) const {
  return core_->platform->window_exists(label);
}

Result<void> ApplicationHandle::send_window_message(const std::string& label, WindowOp op) const {
  return core_->platform->send_window_message(label, op);
}

Result<bool> ApplicationHandle::query_window(const std::string& label, WindowQuery query) const {
  return core_->platform->query_window(label, query);
}

Result<void> ApplicationHandle::eval_in_window(const std::string& label,
                                               const std::string& script) const {
  return core_->platform->eval_in_window(label, script);
}

Result<void> ApplicationHandle::dispatch_dom_event(const std::string& label,
                                                   const std::string& name,
                                                   const std::string& detail) const {
  return core_->platform->dispatch_dom_event(label, name, detail);
}

Result<void> ApplicationHandle::add_plugin(PluginDefinition plugin) const {
  return core_->add_plugin(std::move(plugin));
}

boost::asio::any_io_executor ApplicationHandle::executor() const {
  return core_->pool.executor();
}

boost::asio::any_io_executor ApplicationHandle::blocking_executor(BlockingKind kind) const {
  return core_->blocking.executor(kind);
}

bool ApplicationHandle::closing() const {
  return core_->closing();
}

Platform& ApplicationHandle::platform() const {
  return *core_->platform;
}

void ApplicationHandle::exit(int code) const {
  core_->platform->exit(code);
}

// ---- AppCore ----

AppCore::AppCore(FrameworkContext ctx, std::shared_ptr<Platform> platform_, std::size_t threads)
    : context(std::move(ctx)),
      platform(std::move(platform_)),
      pool(threads ? threads : default_pool_threads()) {}

void AppCore::shut_down() {
  // A plain bool is enough because a single thread reads and writes it.
  if (std::exchange(shut_down_, true)) return;
  // Pairs with the acquire load in closing(). From here on invoke() rejects new commands and
  // WeakApplicationHandle::lock() yields nothing.
  closing_.store(true, std::memory_order_release);
  pool.stop_and_join();
  blocking.stop_and_join();
  // Must follow both joins: no pool thread can then be using a state while it is released.
  states.clear();
  // Blocking tasks first: a task of the I/O pool may wait for one of them.
  blocking.destroy();
  pool.destroy();
  platform.reset();
}

void AppCore::ready() {
  // The exchange makes setup run at most once, however often the platform reports ready.
  if (setup_done_.exchange(true) || !setup_hook) return;
  run_guarded("setup hook", [&] {
    // An error result is printed and turned into a request to exit with code 101.
    if (auto result = setup_hook(handle()); !result) {
      std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
      std::fflush(stderr);
      platform->exit(101);
    }
  });
}

void AppCore::invoke(const std::string& window_label, CallerOrigin origin, std::string key,
                     JsonValue args, CommandResolver resolver) {
  if (closing()) return resolver.reject(kClosingError);
  // Kept apart from the call, which a handler may move onto the pool before it throws.
  const CommandResolver answer = resolver;
  // key is moved into dispatch() below, so the failure text needs its own copy.
  const std::string key_text = key;
  try {
    dispatch(window_label, std::move(origin), std::move(key), std::move(args), std::move(resolver));
  } catch (...) {
    // Catches what is thrown before dispatch() returns. Work a handler has already moved to a pool
    // is outside this try block and has to answer for itself.
    answer.reject(command_failure_text(key_text, std::current_exception()));
  }
}

void AppCore::dispatch(const std::string& window_label, CallerOrigin origin, std::string key,
                       JsonValue args, CommandResolver resolver) {
  // Denied by default: without an access check in the context, allowed stays false and the command
  // is rejected.
  AccessDecision decision;
  if (context.access_check) decision = context.access_check(key, origin, window_label);
  if (!decision.allowed) return resolver.reject(not_allowed_error(key));
  // Checked after access and before any handler, so a denied call is not measured and a handler
  // never gets arguments over the limits.
  if (auto breach = json_limit_breach(args, kMaxJsonDepth, kMaxCommandArgsBytes)) {
    return resolver.reject("arguments of command " + excerpt(key) + " are " + *breach);
  }

  CommandCall call;
  // The split reads key, so it has to come before the move on the next line.
  std::tie(call.plugin, call.command) = split_command_key(key);
  call.key = std::move(key);
  // A call without arguments reaches the handler as an empty object, so handlers need no separate
  // case for null.
  call.args = args.is_null() ? JsonValue::object() : std::move(args);
  call.window_label = window_label;
  call.origin = std::move(origin);
  call.scopes = std::move(decision.scopes);
  call.app = handle();
  call.resolver = std::move(resolver);

  if (call.plugin.empty()) {
    // An empty plugin name means one of the app's own commands. True means the handler took the
    // call; one that returns false must leave the resolver and command name in place, because the
    // rejection below still uses them.
    if (invoke_handler && invoke_handler(call)) return;
    return call.resolver.reject(not_found_error(call.command));
  }
  // The shared pointer is copied out so that the handler runs without plugins_mutex_. A handler
  // that adds a plugin would otherwise lock the same mutex twice and deadlock.
  std::shared_ptr<const PluginDefinition> plugin;
  {
    std::lock_guard lock(plugins_mutex_);
    if (const auto it = plugins_.find(call.plugin); it != plugins_.end()) plugin = it->second;
  }
  if (plugin && plugin->handler && plugin->handler(call)) return;
  call.resolver.reject(not_found_error(call.command));
}

void AppCore::window_event(const std::string& label, WindowEvent& event) {
  // Listeners run in registration order and are given the same event object. No lock is needed,
  // since the list is fixed before the run.
  for (const auto& listener : window_listeners) {
    run_guarded("window event listener", [&] { listener(handle(), label, event); });
  }
}

void AppCore::menu_event(const std::string& id) {
  for (const auto& listener : menu_listeners) {
    run_guarded("menu event listener", [&] { listener(handle(), id); });
  }
}

void AppCore::tray_menu_event(const std::string& tray_id, const std::string& item_id) {
  // Copied under the lock and called after it, so the handler may itself call
  // set_tray_menu_handler(). A tray without a handler is ignored.
  TrayMenuHandler handler;
  {
    std::lock_guard lock(hooks_mutex);
    if (const auto it = tray_handlers.find(tray_id); it != tray_handlers.end())
      handler = it->second;
  }
  if (handler) run_guarded("tray menu handler", [&] { handler(handle(), item_id); });
}

void AppCore::global_shortcut(std::uint32_t id, bool pressed) {
  // hook() returns a copy made under hooks_mutex, so replacing the handler meanwhile does not
  // disturb this call. An empty slot makes the event a no-op.
  if (auto handler = hook(shortcut_handler)) {
    run_guarded("global shortcut handler", [&] { handler(handle(), id, pressed); });
  }
}

void AppCore::second_instance(std::vector<std::string> args) {
  if (auto handler = hook(second_instance_handler)) {
    run_guarded("second instance handler", [&] { handler(handle(), std::move(args)); });
  }
}

DownloadDecision AppCore::download_starting(const DownloadRequest& request) {
  if (auto handler = hook(download_start)) {
    // The default decision passed here is the guard's fallback, the same value that is returned
    // when no handler is set.
    return run_guarded("download start handler", DownloadDecision{},
                       [&] { return handler(handle(), request); });
  }
  return {};
}

void AppCore::download_finished(const std::string& label, const std::string& path, bool succeeded) {
  if (auto handler = hook(download_end)) {
    run_guarded("download end handler", [&] { handler(handle(), label, path, succeeded); });
  }
}

std::optional<EmbeddedPage> AppCore::find_page(std::string_view path) const {
  return context.pages.serve(path);
}

std::string AppCore::page_api_script() const {
  return context.page_api_script;
}

Result<void> AppCore::add_plugin(PluginDefinition plugin) {
  auto shared = std::make_shared<const PluginDefinition>(std::move(plugin));
  {
    std::lock_guard lock(plugins_mutex_);
    // emplace() leaves an existing entry alone, so a duplicate name fails and the first plugin
    // keeps serving its commands.
    if (!plugins_.emplace(shared->name, shared).second) {
      return fail("plugin `" + shared->name + "` is already registered");
    }
  }
  // Runs after registration and outside the lock: the setup step can already find its own plugin
  // registered, and may add further plugins without deadlock.
  if (shared->setup) {
    if (auto result = shared->setup(handle()); !result) {
      return fail("plugin `" + shared->name + "` failed to set up: " + result.error());
    }
  }
  return {};
}

// Returns copies, in ascending id and so in registration order. Handlers can then call listen() or
// unlisten() while an event is being delivered, which would deadlock if events_mutex_ were still
// held.
std::vector<std::function<void(const JsonValue&)>> AppCore::listeners_of(const std::string& name) {
  std::vector<std::function<void(const JsonValue&)>> targets;
  std::lock_guard lock(events_mutex_);
  for (const auto& [id, entry] : listeners_) {
    if (entry.first == name) targets.push_back(entry.second);
  }
  return targets;
}

// Native listeners run first, on the calling thread, then the pages. The result is that of the
// page delivery alone.
Result<void> AppCore::emit(const std::string& name, const JsonValue& payload) {
  for (const auto& target : listeners_of(name)) {
    run_guarded("listener of event " + name, [&] { target(payload); });
  }
  return platform->emit_to_pages(name, json_to_string_compact(payload));
}

Result<void> AppCore::emit_json(const std::string& name, const std::string& payload_json,
                                std::function<void(bool handled)> taken) {
  const auto targets = listeners_of(name);
  // The text is parsed only when a native listener needs the value. If that parse fails, neither
  // listeners nor pages get the event and `taken` is not passed on.
  if (!targets.empty()) {
    auto payload = parse_json(payload_json);
    if (!payload) return fail(payload.error());
    for (const auto& target : targets) {
      run_guarded("listener of event " + name, [&] { target(*payload); });
    }
  }
  if (taken) return platform->emit_to_pages_then(name, payload_json, std::move(taken));
  return platform->emit_to_pages(name, payload_json);
}

std::uint64_t AppCore::listen(const std::string& name,
                              std::function<void(const JsonValue&)> handler) {
  std::lock_guard lock(events_mutex_);
  // Ids count up from 1 and are not reused, so 0 never names a listener and an old id cannot
  // remove a newer one.
  const auto id = next_listener_id_++;
  listeners_.emplace(id, std::make_pair(name, std::move(handler)));
  return id;
}

void AppCore::unlisten(std::uint64_t id) {
  std::lock_guard lock(events_mutex_);
  // An unknown id does nothing. A delivery that has already copied its targets may still call the
  // removed handler.
  listeners_.erase(id);
}

// ---- ApplicationBuilder ----

ApplicationBuilder& ApplicationBuilder::plugin(PluginDefinition plugin) {
  // Only stored here; registration and the plugin's setup step wait for build(), which is also
  // where a duplicate name is reported.
  plugins_.push_back(std::move(plugin));
  return *this;
}

ApplicationBuilder& ApplicationBuilder::invoke_handler(AppCommandHandler handler) {
  // A second call replaces the handler, whereas menu and window listeners accumulate. hook_order_
  // records the kind of each registration in call order.
  invoke_handler_ = std::move(handler);
  hook_order_.push_back("invoke");
  return *this;
}

ApplicationBuilder& ApplicationBuilder::on_menu_event(MenuListener listener) {
  menu_listeners_.push_back(std::move(listener));
  hook_order_.push_back("menu");
  return *this;
}

ApplicationBuilder& ApplicationBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  hook_order_.push_back("setup");
  return *this;
}

ApplicationBuilder& ApplicationBuilder::on_window_event(WindowListener listener) {
  window_listeners_.push_back(std::move(listener));
  hook_order_.push_back("window");
  return *this;
}

Result<Application> ApplicationBuilder::build(FrameworkContext context,
                                              std::shared_ptr<Platform> platform,
                                              std::size_t pool_threads) && {
  // build() is callable only on an rvalue builder, because it moves the stored hooks and plugins
  // out and leaves nothing to build from again.
  auto core = std::make_shared<AppCore>(std::move(context), std::move(platform), pool_threads);
  // The hooks go in before any plugin is set up or the platform attached, because dispatch() and
  // the event methods read them without a lock.
  core->invoke_handler = std::move(invoke_handler_);
  core->menu_listeners = std::move(menu_listeners_);
  core->setup_hook = std::move(setup_);
  core->window_listeners = std::move(window_listeners_);
  // Core groups come before the program's plugins, so on a name clash the program's plugin is the
  // one refused. Their setup steps run here, ahead of attach() and of the setup hook.
  for (auto& group : core_groups_) {
    if (auto added = core->add_plugin(std::move(group)); !added) return fail(added.error());
  }
  for (auto& plugin : plugins_) {
    if (auto added = core->add_plugin(std::move(plugin)); !added) return fail(added.error());
  }
  // Attached last, so the platform can call back only into a complete core. It is handed a plain
  // reference, and the Application returned below holds the core.
  core->platform->attach(*core);
  return Application(core);
}

Application::~Application() {
  // An Application that holds no core has nothing to end.
  if (core_) core_->shut_down();
}

int Application::run() {
  return core_->platform->run_event_loop();
}

// ---- hooks ----

void set_tray_menu_handler(const ApplicationHandle& app, const std::string& tray_id,
                           TrayMenuHandler handler) {
  // The same mutex guards the lookup in tray_menu_event(), so a handler can be set or replaced
  // from any thread during the run.
  std::lock_guard lock(app.core()->hooks_mutex);
  app.core()->tray_handlers[tray_id] = std::move(handler);
}

void set_global_shortcut_handler(const ApplicationHandle& app, ShortcutHandler handler) {
  std::lock_guard lock(app.core()->hooks_mutex);
  app.core()->shortcut_handler = std::move(handler);
}

void set_second_instance_handler(
    const ApplicationHandle& app,
    std::function<void(const ApplicationHandle&, std::vector<std::string>)> handler) {
  std::lock_guard lock(app.core()->hooks_mutex);
  app.core()->second_instance_handler = std::move(handler);
}

void set_download_handlers(
    const ApplicationHandle& app,
    std::function<DownloadDecision(const ApplicationHandle&, const DownloadRequest&)> starting,
    std::function<void(const ApplicationHandle&, const std::string&, const std::string&, bool)>
        finished) {
  // Both slots change under one lock, so no download event finds the new start handler beside the
  // old end handler.
  std::lock_guard lock(app.core()->hooks_mutex);
  app.core()->download_start = std::move(starting);
  app.core()->download_end = std::move(finished);
}

void dispatch_command(const ApplicationHandle& app, const std::string& window_label,
                      CallerOrigin origin, std::string key, JsonValue args,
                      CommandResolver resolver) {
  // Takes the same path as a page's command, so the access check, argument limits and closing test
  // apply here too.
  app.core()->invoke(window_label, std::move(origin), std::move(key), std::move(args),
                     std::move(resolver));
}

// The reference points into the core, so it is valid only while some handle or the Application
// keeps that core alive.
const FrameworkContext& framework_context(const ApplicationHandle& app) {
  return app.core()->context;
}

}  // namespace qor::fw
