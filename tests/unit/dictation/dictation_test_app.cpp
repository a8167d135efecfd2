/*
 * Runs the dictation plugin inside an application on a fake platform and turns its asynchronous
 * answers and events into values a test can compare. The constructor registers the listeners,
 * which append to one event list under a mutex and signal a condition variable; the waiting
 * methods sleep on that same pair. Commands go the other way: each is dispatched as if from a
 * local page, and the caller blocks on a promise until the resolver fills it.
 */
#include "tests/unit/dictation/dictation_test_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <thread>

#include "framework/core/groups/core_groups.hpp"
#include "src/dictation/dictation_payloads.hpp"
#include "src/dictation/dictation_plugin.hpp"

namespace qor::dictation::testing {

DictationApp::DictationApp() : platform(std::make_shared<fw::testing::FakePlatform>()) {
  fw::FrameworkContext context;
  context.access_check = [](auto&, auto&, auto&) { return fw::AccessDecision{true, {}}; };
  auto plugin =
      fw::new_plugin_builder("qor-dictation").command_handler(dictation_invoke_handler).build();
  if (!plugin) throw std::runtime_error(plugin.error());
  fw::ApplicationBuilder builder(fw::core_group_plugins());
  builder.plugin(std::move(*plugin));
  auto built = std::move(builder).build(context, platform);
  if (!built) throw std::runtime_error(built.error());
  app_.emplace(std::move(*built));
  handle = app_->handle();
  // The listeners capture `this`, so the object must stay at its address while the application
  // lives.
  for (const char* name : {kStartEvent, kPartialEvent, kResultEvent, kErrorEvent, kEndEvent}) {
    handle.listen(name, [this, name](const fw::JsonValue& payload) {
      {
        std::lock_guard lock(mutex_);
        events_.emplace_back(name, fw::json_to_string_compact(payload));
      }
      // Signalled after the lock is dropped, so a woken waiter can take the mutex at once.
      changed_.notify_all();
    });
  }
}

DictationApp::~DictationApp() {
  // Members die in reverse order, which would take the event list, condition variable and mutex
  // before the application. Resetting it here keeps them alive for listeners that run during
  // shutdown.
  app_.reset();
}

std::string DictationApp::call(const std::string& command, fw::JsonValue args) {
  // Shared with the resolver, so an answer that comes after the wait has run out still finds a
  // live promise.
  auto answer = std::make_shared<std::promise<fw::CommandOutcome>>();
  auto future = answer->get_future();
  fw::dispatch_command(
      handle, "main", fw::CallerOrigin::local_page(), "plugin:qor-dictation|" + command,
      std::move(args),
      fw::CommandResolver([answer](fw::CommandOutcome o) { answer->set_value(std::move(o)); }));
  if (future.wait_for(kWait) != std::future_status::ready) {
    ADD_FAILURE() << command << " was not answered in time";
    return "no answer";
  }
  const auto outcome = future.get();
  return outcome ? fw::json_to_string_compact(*outcome) : "error: " + outcome.error();
}

std::vector<SeenEvent> DictationApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool DictationApp::wait_for_events(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // Counts all events since construction, not since this call: with three recorded, waiting for
  // two returns at once.
  return changed_.wait_for(lock, kWait, [&] { return events_.size() >= count; });
}

bool DictationApp::wait_for_event(const std::string& name, std::chrono::seconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return std::any_of(events_.begin(), events_.end(),
                       [&](const SeenEvent& event) { return event.first == name; });
  });
}

std::vector<SeenEvent> DictationApp::page_events() const {
  std::vector<SeenEvent> seen;
  for (const auto& event : platform->page_events()) {
    if (event.first.starts_with("dictation://")) seen.push_back(event);
  }
  return seen;
}

bool DictationApp::wait_for_page_events(std::size_t count) const {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  // Page events are kept by the fake platform and do not signal `changed_`, hence the polling.
  while (page_events().size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::vector<SeenEvent> DictationApp::events_after_quiet() const {
  std::this_thread::sleep_for(300ms);
  return events();
}

}  // namespace qor::dictation::testing
