/*
 * Puts the exit-node plugin into a real application on a fake platform, so a test can send
 * commands as a page would and then wait for what comes back. The constructor builds the
 * application, hands it the shared state and subscribes the event log; call() is call_async() plus
 * a bounded wait on a promise. An emitted event can be seen on two paths, the native listener that
 * fills the log and the fake platform's list of page events, and each has its own wait. The
 * descriptor helpers compare what the process has open before and after a test's work.
 */
#include "tests/unit/exitnode/exitnode_test_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include <thread>

#include "framework/core/groups/core_groups.hpp"
#include "framework/core/text/base64_codec.hpp"
#include "src/exitnode/exit_event.hpp"

namespace qor::exitnode::testing {

// A payload without "stream" or "kind" makes at() throw before anything is appended. "data" may be
// missing, as in a "closed" event, and then stays nullopt.
void EventLog::record(const fw::JsonValue& payload) {
  SeenEvent event;
  event.stream = payload.at("stream").get<std::uint32_t>();
  event.kind = payload.at("kind").get<std::string>();
  if (payload.contains("data")) event.data = payload.at("data").get<std::string>();
  {
    // The inner scope gives up the mutex before notify_all, so a woken waiter does not at once
    // block on it again.
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

// `done` runs with mutex_ held, so it must work on the vector it is given: calling of_stream() or
// bytes_of() from it would lock the same mutex twice.
bool EventLog::wait_until(const std::function<bool(const std::vector<SeenEvent>&)>& done,
                          std::chrono::steady_clock::duration limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return done(events_); });
}

// Counts from the start of the log, not from the call: after events of 3 and 4 bytes, a wait for 7
// returns at once.
bool EventLog::wait_for_bytes(std::uint32_t stream, std::size_t count) const {
  return wait_until([&](const std::vector<SeenEvent>& events) {
    std::size_t total = 0;
    for (const auto& e : events) {
      if (e.stream == stream && e.data) total += fw::decode_base64(*e.data).bytes.size();
    }
    return total >= count;
  });
}

bool EventLog::wait_for_closed(std::uint32_t stream, std::size_t count) const {
  return wait_until([&](const std::vector<SeenEvent>& events) {
    std::size_t closed = 0;
    for (const auto& e : events) closed += e.stream == stream && e.kind == "closed";
    return closed >= count;
  });
}

std::vector<SeenEvent> EventLog::of_stream(std::uint32_t stream) const {
  std::lock_guard lock(mutex_);
  std::vector<SeenEvent> found;
  for (const auto& e : events_) {
    if (e.stream == stream) found.push_back(e);
  }
  return found;
}

std::string EventLog::bytes_of(std::uint32_t stream) const {
  std::string bytes;
  for (const auto& e : of_stream(stream)) {
    if (!e.data) continue;
    // Each event is decoded by itself, because padding such as the "==" of "fw==" may end any of
    // them and would fall in the middle of a joined text.
    const auto decoded = fw::decode_base64(*e.data);
    bytes.append(decoded.bytes.begin(), decoded.bytes.end());
  }
  return bytes;
}

std::size_t EventLog::closed_count(std::uint32_t stream) const {
  std::size_t closed = 0;
  for (const auto& e : of_stream(stream)) closed += e.kind == "closed";
  return closed;
}

ExitNodeApp::ExitNodeApp(bool with_state, ExitLimits limits,
                         std::shared_ptr<fw::testing::FakePlatform> page_sink)
    : platform(std::move(page_sink)) {
  fw::FrameworkContext context;
  context.access_check = [](auto&, auto&, auto&) { return fw::AccessDecision{true, {}}; };
  fw::ApplicationBuilder builder(fw::core_group_plugins());
  builder.plugin(init_exitnode_plugin()).on_window_event(on_exitnode_window_event);
  auto built = std::move(builder).build(context, platform);
  if (!built) throw std::runtime_error(built.error());
  app_.emplace(std::move(*built));
  handle = app_->handle();
  if (with_state) {
    state = std::make_shared<ExitState>(limits);
    handle.manage_shared_state(state);
  }
  // The callback keeps a bare `this`, so the fixture must stay at its address while the
  // application can emit.
  handle.listen(kExitEventName, [this](const fw::JsonValue& payload) { events.record(payload); });
}

ExitNodeApp::~ExitNodeApp() {
  // Members are destroyed in reverse order, app_ before state, so without this reset the pointer
  // would keep the ExitState alive past the application.
  state.reset();
}

std::string ExitNodeApp::call(const std::string& command, fw::JsonValue args,
                              const std::string& window) {
  // Shared because std::function needs a copyable callable, and because a late answer may still
  // set the promise after the wait below has given up and this frame is gone.
  auto answer = std::make_shared<std::promise<fw::CommandOutcome>>();
  auto future = answer->get_future();
  call_async(
      command, std::move(args),
      [answer](fw::CommandOutcome outcome) { answer->set_value(std::move(outcome)); }, window);
  if (future.wait_for(kWait) != std::future_status::ready) {
    ADD_FAILURE() << command << " was not answered in time";
    return "no answer";
  }
  const auto outcome = future.get();
  return outcome ? outcome->dump() : "error: " + outcome.error();
}

std::vector<std::string> ExitNodeApp::page_texts(std::uint32_t stream) const {
  // The comma ends the number, so stream 1 does not also match stream 12. The match relies on
  // "stream" being the first key of the payload.
  const std::string prefix = "{\"stream\":" + std::to_string(stream) + ",";
  std::vector<std::string> texts;
  for (const auto& [name, payload] : platform->page_events()) {
    if (name == kExitEventName && payload.starts_with(prefix)) texts.push_back(payload);
  }
  return texts;
}

bool ExitNodeApp::wait_for_page_text(std::uint32_t stream, const std::string& text) const {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    const auto texts = page_texts(stream);
    if (std::find(texts.begin(), texts.end(), text) != texts.end()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
}

void ExitNodeApp::call_async(const std::string& command, fw::JsonValue args,
                             std::function<void(fw::CommandOutcome)> done,
                             const std::string& window) {
  fw::dispatch_command(handle, window, fw::CallerOrigin::local_page(),
                       "plugin:qor-exitnode|" + command, std::move(args),
                       fw::CommandResolver(std::move(done)));
}

std::string base64(std::string_view bytes) {
  return fw::encode_base64(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<std::string> open_descriptors() {
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // With an error code, a descriptor closed between the listing and this read is skipped below
    // instead of throwing.
    std::error_code gone;
    const auto target = std::filesystem::read_symlink(entry.path(), gone);
    // The listing's own descriptor, and one closed while listing, are not the process's.
    if (gone || target.string().ends_with("/fd")) continue;
    lines.push_back(entry.path().filename().string() + " -> " + target.string());
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

bool wait_for_descriptor_count(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  // Waits for the exact count, so having too few open keeps it waiting just as having too many
  // does.
  while (open_descriptors().size() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace qor::exitnode::testing
