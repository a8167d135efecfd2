#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/app/application.hpp"
#include "framework/testing/fake_platform.hpp"
#include "src/exitnode/exitnode_plugin.hpp"

namespace qor::exitnode::testing {

using namespace std::chrono_literals;
inline constexpr auto kWait = 30s;

struct SeenEvent {
  std::uint32_t stream = 0;
  std::string kind;
  std::optional<std::string> data;
};

// What a native listener of "exitnode://event" saw, in order.
class EventLog {
 public:
  void record(const fw::JsonValue& payload);

  // Waits until `done` holds for the events seen so far; false when the wait ran out.
  bool wait_until(const std::function<bool(const std::vector<SeenEvent>&)>& done,
                  std::chrono::steady_clock::duration limit = kWait) const;
  bool wait_for_bytes(std::uint32_t stream, std::size_t count) const;
  bool wait_for_closed(std::uint32_t stream, std::size_t count = 1) const;

  std::vector<SeenEvent> of_stream(std::uint32_t stream) const;
  // The decoded bytes of the stream's "data" events, joined.
  std::string bytes_of(std::uint32_t stream) const;
  std::size_t closed_count(std::uint32_t stream) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SeenEvent> events_;
};

// An application with only the exit-node plugin, every call allowed, the FakePlatform as its
// page sink and a native listener on "exitnode://event".
class ExitNodeApp {
 public:
  explicit ExitNodeApp(bool with_state = true, ExitLimits limits = {},
                       std::shared_ptr<fw::testing::FakePlatform> page_sink =
                           std::make_shared<fw::testing::FakePlatform>());
  explicit ExitNodeApp(ExitLimits limits) : ExitNodeApp(true, limits) {}
  explicit ExitNodeApp(std::shared_ptr<fw::testing::FakePlatform> page_sink)
      : ExitNodeApp(true, {}, std::move(page_sink)) {}
  ~ExitNodeApp();

  // The answer as text: a value as compact JSON ("null", "true"), an error as "error: {text}".
  // Calls come from the window "main" unless another is named.
  std::string call(const std::string& command, fw::JsonValue args = fw::JsonValue::object(),
                   const std::string& window = "main");
  // Dispatches without waiting; `done` runs with the answer on whichever thread gives it.
  void call_async(const std::string& command, fw::JsonValue args,
                  std::function<void(fw::CommandOutcome)> done, const std::string& window = "main");

  // The raw texts the page sink got for the stream's events, in order. Pages get an event just
  // after native listeners, so waiting on the listener's view is not enough for them.
  std::vector<std::string> page_texts(std::uint32_t stream) const;
  bool wait_for_page_text(std::uint32_t stream, const std::string& text) const;

  const std::shared_ptr<fw::testing::FakePlatform> platform;
  EventLog events;
  fw::ApplicationHandle handle;
  // Released first, so the state goes with the application's states, before its pool.
  std::shared_ptr<ExitState> state;

 private:
  std::optional<fw::Application> app_;
};

std::string base64(std::string_view bytes);

// What this process has open: one "fd -> target" line per descriptor.
std::vector<std::string> open_descriptors();
// Waits until this process has `count` descriptors open; false when the wait ran out.
bool wait_for_descriptor_count(std::size_t count);

}  // namespace qor::exitnode::testing
