#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "framework/core/app/state_store.hpp"
#include "framework/core/async/pool_thread.hpp"
#include "framework/core/base/result.hpp"
#include "framework/core/platform/window_types.hpp"
#include "framework/core/text/json.hpp"

namespace qor::fw {

class AppCore;
class Platform;
struct PluginDefinition;

// Writes the message as one line to standard error and ends the process.
[[noreturn]] void fatal_stop(const std::string& message);

// Text of the framework's error for a state that was never managed.
std::string missing_state_error(std::string_view type_name);

class ApplicationHandle;

// A handle that does not keep the application alive: for listeners the application itself holds.
class WeakApplicationHandle {
 public:
  explicit WeakApplicationHandle(std::weak_ptr<AppCore> core) : core_(std::move(core)) {}
  // Nothing once the application has begun to end (its first step refuses new calls): a late
  // callback then runs against no half-released core and posts into no stopped pool.
  std::optional<ApplicationHandle> lock() const;

 private:
  std::weak_ptr<AppCore> core_;
};

// The handle through which any thread reaches windows, managed state, events and plugins.
class ApplicationHandle {
 public:
  ApplicationHandle() = default;
  explicit ApplicationHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  explicit operator bool() const { return core_ != nullptr; }

  template <class T>
  bool manage_state(T value) const {
    return states().manage(std::make_shared<T>(std::move(value)));
  }
  template <class T>
  bool manage_shared_state(std::shared_ptr<T> value) const {
    return states().manage(std::move(value));
  }
  // The managed value of T, or the framework's missing-state error.
  template <class T>
  Result<std::shared_ptr<T>> state() const {
    if (auto value = states().get<T>()) return value;
    return fail(missing_state_error(typeid(T).name()));
  }
  // The managed value of T for code that cannot run without it: a missing state is a broken
  // invariant, a fatal stop.
  template <class T>
  std::shared_ptr<T> required_state() const {
    auto value = state<T>();
    if (!value) fatal_stop(value.error());
    return *value;
  }
  StateStore& states() const;

  // Framework events the program raises: native listeners and every listening page.
  Result<void> emit_app_event(const std::string& name, const JsonValue& payload) const;
  // An event a page raised: it reaches listening pages only, never a native listener, so no page
  // drives what the program does on its own events.
  Result<void> emit_page_event(const std::string& name, const JsonValue& payload) const;
  // For a fixed record written in its own field order: pages get `payload_json` as it stands,
  // native listeners get it parsed.
  Result<void> emit_app_event_json(const std::string& name, const std::string& payload_json) const;
  // The same, and then `taken` runs once the pages have handled the event or let it go unread (see
  // Platform::emit_to_pages_then); never when the call fails.
  Result<void> emit_app_event_json(const std::string& name, const std::string& payload_json,
                                   std::function<void(bool handled)> taken) const;
  std::uint64_t listen(const std::string& name,
                       std::function<void(const JsonValue&)> handler) const;
  void unlisten(std::uint64_t id) const;

  // Windows by label. Callable from any thread; carried out on the main thread in the order issued.
  Result<void> create_window(WindowSpec spec) const;
  bool window_exists(const std::string& label) const;
  Result<void> send_window_message(const std::string& label, WindowOp op) const;
  Result<bool> query_window(const std::string& label, WindowQuery query) const;
  Result<void> eval_in_window(const std::string& label, const std::string& script) const;
  Result<void> dispatch_dom_event(const std::string& label, const std::string& name,
                                  const std::string& detail) const;

  // Adds a plugin to the running application (runs its setup step).
  Result<void> add_plugin(PluginDefinition plugin) const;

  // The I/O pool: work that waits suspends its task, never the thread.
  boost::asio::any_io_executor executor() const;
  // The capped pool of that kind, for work that blocks its thread (see run_blocking).
  boost::asio::any_io_executor blocking_executor(BlockingKind kind = BlockingKind::General) const;
  // True once the application has begun to end: long blocking work stops early.
  bool closing() const;
  Platform& platform() const;
  void exit(int code) const;

  const std::shared_ptr<AppCore>& core() const { return core_; }
  WeakApplicationHandle weak() const { return WeakApplicationHandle(core_); }

 private:
  std::shared_ptr<AppCore> core_;
};

}  // namespace qor::fw
