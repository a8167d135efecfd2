#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/app/application.hpp"
#include "framework/testing/fake_platform.hpp"

namespace qor::dictation::testing {

using namespace std::chrono_literals;
inline constexpr auto kWait = 30s;

// A dictation event as a native listener saw it: name and compact payload ("null",
// {"text":"..."}).
using SeenEvent = std::pair<std::string, std::string>;

// An application with only the "qor-dictation" plugin, every call allowed, and native listeners
// on the five dictation events, recorded in arrival order.
class DictationApp {
 public:
  DictationApp();
  // The application ends first: a session still running sends its last events while it stops.
  ~DictationApp();

  // The answer as text: a value as compact JSON ("null", "true"), an error as "error: {text}".
  std::string call(const std::string& command, fw::JsonValue args = fw::JsonValue::object());

  std::vector<SeenEvent> events() const;
  // Waits until `count` events have arrived; false when the wait ran out.
  bool wait_for_events(std::size_t count) const;
  // Waits until an event of that name has arrived.
  bool wait_for_event(const std::string& name, std::chrono::seconds limit = kWait) const;
  // Pages get an event after the native listeners: waits until the pages have `count` dictation
  // events too.
  bool wait_for_page_events(std::size_t count) const;
  std::vector<SeenEvent> page_events() const;
  // Events seen after a quiet spell long enough for stray threads to have sent theirs.
  std::vector<SeenEvent> events_after_quiet() const;

  std::shared_ptr<fw::testing::FakePlatform> platform;
  fw::ApplicationHandle handle;

 private:
  std::optional<fw::Application> app_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SeenEvent> events_;
};

}  // namespace qor::dictation::testing
