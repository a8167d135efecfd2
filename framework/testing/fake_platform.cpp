/*
 * An in-memory platform that keeps windows in a map and records events, notifications and requests
 * to open things instead of touching a desktop. attach() must come first, because the event loop
 * and close requests call the host. Window operations run through send_window_message(), which
 * judges a focus grant, logs the outcome as text and updates the window. The records sit behind
 * one mutex; the host and stored callbacks are called with it released, so they may call back in.
 * The fail_* fields make calls fail on demand, and the accessors return copies of what was
 * recorded.
 */
#include "framework/testing/fake_platform.hpp"

#include "framework/core/async/pool_thread.hpp"
#include "framework/core/platform/focus_grant.hpp"
#include "framework/core/text/excerpt.hpp"

namespace qor::fw::testing {
namespace {

// Merges several lambdas into one visitor, so that std::visit picks the overload by the type the
// variant holds.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

std::string on_off(const char* what, bool on) {
  return std::string(what) + (on ? " on" : " off");
}

// Gives "min_size none" for a limit that is lifted and "min_size 300x200" for one that is set.
std::string limit(const char* what, const std::optional<Size>& size) {
  if (!size) return std::string(what) + " none";
  return std::string(what) + " " + std::to_string(size->width) + "x" + std::to_string(size->height);
}

// This text is what op_log() and a window's ops hold, so its exact wording is visible to whoever
// reads them. The visitor has no catch-all: a new kind of operation does not compile until it is
// given a text here.
std::string describe(const WindowOp& op) {
  return std::visit(
      Overloaded{
          [](const window_op::Show&) -> std::string { return "show"; },
          [](const window_op::Hide&) -> std::string { return "hide"; },
          [](const window_op::Minimize&) -> std::string { return "minimize"; },
          [](const window_op::Unminimize&) -> std::string { return "unminimize"; },
          [](const window_op::SetFocus&) -> std::string { return "set_focus"; },
          [](const window_op::Close&) -> std::string { return "close"; },
          [](const window_op::Navigate& n) -> std::string { return "navigate " + n.url; },
          [](const window_op::SetPosition& p) -> std::string {
            return "set_position " + std::to_string(p.position.x) + "," +
                   std::to_string(p.position.y);
          },
          [](const window_op::SetSize& s) -> std::string {
            return "set_size " + std::to_string(s.size.width) + "x" + std::to_string(s.size.height);
          },
          [](const window_op::SetAlwaysOnTop& a) -> std::string {
            return a.on ? "always_on_top on" : "always_on_top off";
          },
          [](const window_op::SetDecorations& d) -> std::string {
            return d.on ? "decorations on" : "decorations off";
          },
          [](const window_op::SetTitle& t) -> std::string { return "set_title " + t.title; },
          [](const window_op::StartDragging&) -> std::string { return "start_dragging"; },
          [](const window_op::StartResizeDragging& r) -> std::string {
            // The direction appears as its enumerator's number, so reordering that enum changes
            // the text.
            return "start_resize_dragging " + std::to_string(static_cast<int>(r.direction));
          },
          [](const window_op::Maximize&) -> std::string { return "maximize"; },
          [](const window_op::Unmaximize&) -> std::string { return "unmaximize"; },
          [](const window_op::ToggleMaximize&) -> std::string { return "toggle_maximize"; },
          [](const window_op::SetFullscreen& f) -> std::string {
            return on_off("fullscreen", f.on);
          },
          [](const window_op::SetResizable& r) -> std::string { return on_off("resizable", r.on); },
          [](const window_op::SetMinSize& s) -> std::string { return limit("min_size", s.size); },
          [](const window_op::SetMaxSize& s) -> std::string { return limit("max_size", s.size); },
          [](const window_op::Center&) -> std::string { return "center"; },
          [](const window_op::Destroy&) -> std::string { return "destroy"; },
          [](const window_op::SetSkipTaskbar& t) -> std::string {
            return on_off("skip_taskbar", t.on);
          },
          [](const window_op::SetVisibleOnAllWorkspaces& v) -> std::string {
            return on_off("all_workspaces", v.on);
          },
          [](const window_op::SetAlwaysOnBottom& b) -> std::string {
            return on_off("always_on_bottom", b.on);
          },
          [](const window_op::SetEnabled& e) -> std::string { return on_off("enabled", e.on); },
          [](const window_op::SetFocusable& f) -> std::string { return on_off("focusable", f.on); },
          [](const window_op::SetIgnoreCursorEvents& i) -> std::string {
            return on_off("ignore_cursor_events", i.on);
          },
          [](const window_op::SetCursorPosition& p) -> std::string {
            return "set_cursor_position " + std::to_string(p.position.x) + "," +
                   std::to_string(p.position.y);
          },
          [](const window_op::RequestUserAttention& a) -> std::string {
            return on_off("user_attention", a.on);
          },
          [](const window_op::SetZoom& z) -> std::string {
            return "zoom " + std::to_string(z.factor);
          },
      },
      op);
}

// What the fake remembers of the operations that change what window_info reports.
void remember(FakePlatform::Window& window, const WindowOp& op) {
  // Kinds not listed fall to the generic lambda at the end and change nothing here. Unlike in
  // describe(), a new kind therefore compiles unnoticed and has to be added by hand if
  // window_info() should reflect it.
  std::visit(Overloaded{
                 [&](const window_op::SetTitle& t) { window.title = t.title; },
                 [&](const window_op::Maximize&) { window.maximized = true; },
                 [&](const window_op::Unmaximize&) { window.maximized = false; },
                 [&](const window_op::ToggleMaximize&) { window.maximized = !window.maximized; },
                 [&](const window_op::SetFullscreen& f) { window.fullscreen = f.on; },
                 [&](const window_op::SetResizable& r) { window.resizable = r.on; },
                 [&](const window_op::SetDecorations& d) { window.decorated = d.on; },
                 [&](const window_op::SetAlwaysOnTop& a) { window.always_on_top = a.on; },
                 [&](const window_op::SetSize& s) { window.size = s.size; },
                 [&](const window_op::SetPosition& p) { window.position = p.position; },
                 [&](const window_op::SetZoom& z) { window.zoom = z.factor; },
                 [](const auto&) {},
             },
             op);
}

}  // namespace

// Only the pointer is kept, so the host must stay alive as long as the fake may call it.
void FakePlatform::attach(PlatformHost& host) {
  host_ = &host;
}

// There is no loop: the host does its start-up inside ready(), and this returns right after it
// with the exit code set by then, or 0 if there is none.
int FakePlatform::run_event_loop() {
  {
    std::lock_guard lock(mutex_);
    ready_ = true;
  }
  // The mutex must be free here, because the host may create windows from ready() and those calls
  // lock it themselves.
  host_->ready();
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(0);
}

void FakePlatform::exit(int code) {
  std::lock_guard lock(mutex_);
  // The first code wins: exit(3) followed by exit(0) leaves 3.
  if (!exit_code_) exit_code_ = code;
}

// Runs the job at once on the calling thread, so it has finished when this returns. The caller
// must not hold a lock that the job takes.
void FakePlatform::post_to_main(std::function<void()> job) {
  job();
}

// The forced failure and the duplicate label are tested before anything is stored, so a failed
// call leaves no trace.
Result<void> FakePlatform::create_window(const WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  if (fail_create_window) return fail(*fail_create_window);
  if (windows_.contains(spec.label))
    return fail("a window labelled " + excerpt(spec.label) + " exists");
  Window window;
  window.spec = spec;
  window.title = spec.title;
  window.size = spec.inner_size;
  window.position = spec.position.value_or(Position{});
  window.decorated = spec.decorations;
  window.resizable = spec.resizable;
  window.always_on_top = spec.always_on_top;
  window.visible = spec.visible;
  // A hidden window does not get the focus, even if its spec asks for it.
  window.focused = spec.visible && spec.focused;
  // Shown at once here: a focus to be judged at the first show is judged now, for a window that
  // is not one the user put away.
  if (window.focused && spec.focus_grant &&
      !std::holds_alternative<window_op::Show>(
          granted(window, window_op::Show{*spec.focus_grant}))) {
    // granted() gave back something other than the Show, so the focus was refused. The window
    // still opens, and the attention request goes into its own ops but not into op_log().
    window.focused = false;
    window.ops.push_back(describe(window_op::RequestUserAttention{true}));
  }
  // The window joins the map only after the focus was judged. Otherwise its own provisional focus
  // would make the application look active.
  windows_.emplace(spec.label, std::move(window));
  // Labels stay in this list, in order of creation, after their windows are gone.
  created_.push_back(spec.label);
  return {};
}

bool FakePlatform::window_exists(const std::string& label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::vector<std::string> FakePlatform::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

// Returns the operation to carry out in place of `op`. One without a grant passes unchanged; for
// the others decide_focus() either lets it through or it becomes an attention request. The page's
// activation and the application's state are looked up only for a request from a page and
// otherwise keep their defaults. The caller must hold the mutex, since windows_ is read here.
WindowOp FakePlatform::granted(const Window& target, const WindowOp& op) const {
  const auto* grant = focus_grant_of(op);
  if (!grant) return op;
  FocusFacts facts;
  if (grant->source == FocusSource::PageRequest) {
    const auto caller = windows_.find(grant->page);
    // A page whose window is gone counts as not activated; input in the page and a grant weigh the
    // same.
    facts.page_activated = caller != windows_.end() &&
                           (caller->second.user_activation || caller->second.granted_activation);
    facts.application_active = application_active_locked();
  }
  facts.target_shown = target.visible && !target.minimized;
  facts.target_shows_without_focus = !target.spec.focused;
  if (decide_focus(*grant, facts) == FocusOutcome::Carry) return op;
  return window_op::RequestUserAttention{true};
}

Result<void> FakePlatform::send_window_message(const std::string& label, const WindowOp& asked) {
  {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return fail("window not found: " + excerpt(label));
    Window& window = it->second;
    // From here on only the judged operation counts, so a refused focus is logged as
    // "user_attention on" and does not move the focus.
    const WindowOp op = granted(window, asked);
    window.ops.push_back(describe(op));
    op_log_.emplace_back(label, describe(op));
    window.predict(op);
    remember(window, op);
    if (std::holds_alternative<window_op::SetFocus>(op)) {
      // All windows are cleared first, this one included, so that afterwards it alone has the
      // focus.
      for (auto& [other_label, other] : windows_) other.focused = false;
      window.focused = true;
    }
    // Erasing ends the life of what `window` and `it` refer to, so it has to follow their last
    // use. `op` is a copy of its own and can still be read. No listener is asked, unlike for a
    // close.
    if (std::holds_alternative<window_op::Destroy>(op)) windows_.erase(it);
    // Only a close goes on past this block, because the host must be called without the mutex.
    if (!std::holds_alternative<window_op::Close>(op)) return {};
  }
  // A close is a close request, as on a desktop: the listeners may keep the window.
  request_close(label);
  return {};
}

Result<bool> FakePlatform::query_window(const std::string& label, WindowQuery query) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found: " + excerpt(label));
  return it->second.answer(query);
}

Result<WindowInfo> FakePlatform::window_info(const std::string& label) {
  // The desktop's answer comes from the main thread: the same contract as there.
  check_may_block("a wait on the main thread");
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found: " + excerpt(label));
  const Window& w = it->second;
  // Positions and sizes are stored in logical pixels and truncated after scaling: 801 at a scale
  // of 1.25 gives 1001.
  const auto physical = [this](double v) { return static_cast<int>(v * scale_factor); };
  WindowInfo info;
  info.title = w.title;
  info.inner = Rect{physical(w.position.x), physical(w.position.y), physical(w.size.width),
                    physical(w.size.height)};
  // No frame is modelled, so both rectangles are equal even for a decorated window.
  info.outer = info.inner;
  info.scale_factor = scale_factor;
  // Windows are reported on the first monitor wherever they are placed, or on an empty name when
  // the list is empty.
  info.monitor = monitor_list.empty() ? "" : monitor_list.front().name;
  info.visible = w.visible;
  info.minimized = w.minimized;
  info.maximized = w.maximized;
  info.fullscreen = w.fullscreen;
  info.focused = w.focused;
  info.decorated = w.decorated;
  info.resizable = w.resizable;
  info.always_on_top = w.always_on_top;
  info.zoom = w.zoom;
  info.user_activation = w.user_activation || w.granted_activation;
  return info;
}

bool FakePlatform::application_active() {
  std::lock_guard lock(mutex_);
  return application_active_locked();
}

// The caller must hold the mutex; application_active() is the variant that takes it. A focused
// window that is hidden or minimized does not make the application active.
bool FakePlatform::application_active_locked() const {
  for (const auto& [label, window] : windows_) {
    if (window.focused && window.visible && !window.minimized) return true;
  }
  return false;
}

// No clock runs here: the flag does not expire after a lifetime but stays until
// focus_another_application() clears it. An unknown label is ignored.
void FakePlatform::give_user_activation(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (const auto it = windows_.find(label); it != windows_.end()) it->second.user_activation = true;
}

// Kept in a flag of its own, because a grant has to outlast a switch to another application.
void FakePlatform::grant_user_activation(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (const auto it = windows_.find(label); it != windows_.end()) {
    it->second.granted_activation = true;
  }
}

// Acts as if the user had turned to another program: the focus and the input in the pages are
// forgotten in each window, while granted_activation stays, just as UserActivation keeps its
// grant.
void FakePlatform::focus_another_application() {
  std::lock_guard lock(mutex_);
  for (auto& [label, window] : windows_) window.focused = window.user_activation = false;
}

Result<void> FakePlatform::eval_in_window(const std::string& label, const std::string& script) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return fail("window not found: " + excerpt(label));
  // The script is recorded, not run.
  evals_.emplace_back(label, script);
  return {};
}

Result<void> FakePlatform::dispatch_dom_event(const std::string& label, const std::string& name,
                                              const std::string& detail) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return fail("window not found: " + excerpt(label));
  dom_events_.push_back(DomEvent{label, name, detail});
  return {};
}

Result<void> FakePlatform::emit_to_pages(const std::string& name, const std::string& payload_json) {
  std::lock_guard lock(mutex_);
  if (fail_emit) return fail(*fail_emit);
  page_events_.emplace_back(name, payload_json);
  return {};
}

// Answers `taken` with true before returning, or keeps it for release_deliveries() while
// deliveries are held. When the emit fails, the error is returned and `taken` is not called.
Result<void> FakePlatform::emit_to_pages_then(const std::string& name,
                                              const std::string& payload_json,
                                              std::function<void(bool handled)> taken) {
  // Recorded as any page event, also by a subclass that sinks events its own way.
  if (auto emitted = emit_to_pages(name, payload_json); !emitted) return emitted;
  {
    std::lock_guard lock(mutex_);
    if (holding_deliveries_) {
      held_deliveries_.push_back(std::move(taken));
      return {};
    }
  }
  // The mutex is free again here, so the callback may emit further events.
  taken(true);
  return {};
}

void FakePlatform::hold_deliveries() {
  std::lock_guard lock(mutex_);
  holding_deliveries_ = true;
}

// Answers the held callbacks in the order they came, all with the same result. The list is swapped
// out under the mutex and run after it is released, so a callback may emit again; holding is
// already off by then, and such a delivery is answered at once.
void FakePlatform::release_deliveries(bool handled) {
  std::vector<std::function<void(bool)>> held;
  {
    std::lock_guard lock(mutex_);
    holding_deliveries_ = false;
    held.swap(held_deliveries_);
  }
  for (const auto& taken : held) taken(handled);
}

Result<void> FakePlatform::emit_to_window(const std::string& label, const std::string& name,
                                          const std::string& payload_json) {
  std::lock_guard lock(mutex_);
  // The forced failure comes before the label check, so with fail_emit set a missing window is not
  // reported as such.
  if (fail_emit) return fail(*fail_emit);
  if (!windows_.contains(label)) return fail("window not found: " + excerpt(label));
  window_page_events_.push_back({label, name, payload_json});
  return {};
}

Result<void> FakePlatform::create_tray(const TraySpec& spec) {
  std::lock_guard lock(mutex_);
  if (fail_tray) return fail(*fail_tray);
  trays_.push_back(spec);
  return {};
}

Result<void> FakePlatform::register_global_shortcut(const GlobalShortcut& shortcut) {
  std::lock_guard lock(mutex_);
  if (fail_shortcut) return fail(*fail_shortcut);
  shortcuts_.push_back(shortcut);
  return {};
}

Result<void> FakePlatform::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  if (fail_open) return fail(*fail_open);
  // URLs, paths and revealed paths share one list and are told apart by the first word, which
  // keeps the order among them. fail_open stops all three.
  opened_.push_back("url " + url);
  return {};
}

Result<void> FakePlatform::open_path(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (fail_open) return fail(*fail_open);
  opened_.push_back("path " + path);
  return {};
}

Result<void> FakePlatform::reveal_path(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (fail_open) return fail(*fail_open);
  opened_.push_back("reveal " + path);
  return {};
}

Result<std::uint32_t> FakePlatform::show_notification(const NotificationSpec& spec) {
  check_may_block("a D-Bus call");
  std::lock_guard lock(mutex_);
  if (fail_notification) return fail(*fail_notification);
  notifications_.push_back(spec);
  // A replacement keeps its id only while the old notification is still shown. Otherwise the id is
  // the number of notifications so far, which starts at 1 and never repeats. Replacements are
  // counted too: showing one, replacing it and showing another gives 1, 1 and 3.
  const auto id = spec.replaces_id != 0 && shown_notifications_.contains(spec.replaces_id)
                      ? spec.replaces_id
                      : static_cast<std::uint32_t>(notifications_.size());
  // On a replacement this also swaps the callbacks; the old on_closed is not called.
  shown_notifications_[id] = spec;
  return id;
}

// Succeeds for an id that is not shown as well. For one that is, on_closed runs before this
// returns.
Result<void> FakePlatform::close_notification(std::uint32_t id) {
  check_may_block("a D-Bus call");
  dismiss_notification(id);
  return {};
}

bool FakePlatform::notification_service_available() {
  check_may_block("a D-Bus call");
  std::lock_guard lock(mutex_);
  // A forced failure of show_notification() also makes the service look absent.
  return notification_service && !fail_notification;
}

Result<void> FakePlatform::show_fallback_notification(const std::string& title,
                                                      const std::string& body) {
  check_may_block("a wait on the main thread");
  std::lock_guard lock(mutex_);
  if (fail_fallback_notification) return fail(*fail_fallback_notification);
  fallback_notifications_.emplace_back(title, body);
  return {};
}

Result<ImageSize> FakePlatform::image_size(std::string_view) {
  std::lock_guard lock(mutex_);
  // image_header takes precedence, so the reported size can differ from that of decoded_image or
  // come without one. The bytes themselves are not read.
  if (image_header) return *image_header;
  if (!decoded_image) return fail(std::string("not a PNG or JPEG image"));
  return ImageSize{decoded_image->width, decoded_image->height};
}

Result<Image> FakePlatform::decode_image(std::string_view bytes, std::uint32_t) {
  std::lock_guard lock(mutex_);
  // Recorded before the outcome is known, so failed attempts show up in images_decoded() too.
  images_decoded_.emplace_back(bytes);
  if (!decoded_image) return fail(std::string("not a PNG or JPEG image"));
  return *decoded_image;
}

std::optional<Monitor> FakePlatform::primary_monitor() {
  if (monitor_list.empty()) return std::nullopt;
  return monitor_list.front();
}

Result<InstanceRole> FakePlatform::acquire_single_instance(const std::string&,
                                                           const std::vector<std::string>&) {
  // No other instance is modelled, so the caller is the first one each time.
  return InstanceRole::first;
}

Result<void> FakePlatform::restart(std::uint32_t generation) {
  std::lock_guard lock(mutex_);
  if (fail_restart) return fail(*fail_restart);
  restart_generations_.push_back(generation);
  // A restart also ends the program, with 0 unless a code was set earlier. A forced failure
  // returns before this and sets none.
  if (!exit_code_) exit_code_ = 0;
  return {};
}

// The result is a snapshot: it can be read without the mutex but does not follow later changes to
// the window.
std::optional<FakePlatform::Window> FakePlatform::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakePlatform::created_labels() const {
  std::lock_guard lock(mutex_);
  return created_;
}

std::vector<std::pair<std::string, std::string>> FakePlatform::op_log() const {
  std::lock_guard lock(mutex_);
  return op_log_;
}

std::vector<std::pair<std::string, std::string>> FakePlatform::evals() const {
  std::lock_guard lock(mutex_);
  return evals_;
}

std::vector<FakePlatform::DomEvent> FakePlatform::dom_events() const {
  std::lock_guard lock(mutex_);
  return dom_events_;
}

std::vector<std::pair<std::string, std::string>> FakePlatform::page_events() const {
  std::lock_guard lock(mutex_);
  return page_events_;
}

std::vector<FakePlatform::WindowPageEvent> FakePlatform::window_page_events() const {
  std::lock_guard lock(mutex_);
  return window_page_events_;
}

// Counts only the restarts that succeeded.
int FakePlatform::restarts() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(restart_generations_.size());
}

std::vector<std::uint32_t> FakePlatform::restart_generations() const {
  std::lock_guard lock(mutex_);
  return restart_generations_;
}

std::vector<TraySpec> FakePlatform::trays() const {
  std::lock_guard lock(mutex_);
  return trays_;
}

std::vector<GlobalShortcut> FakePlatform::shortcuts() const {
  std::lock_guard lock(mutex_);
  return shortcuts_;
}

std::vector<std::string> FakePlatform::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<NotificationSpec> FakePlatform::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::vector<std::uint32_t> FakePlatform::shown_notification_ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint32_t> ids;
  for (const auto& [id, spec] : shown_notifications_) ids.push_back(id);
  return ids;
}

std::vector<std::pair<std::string, std::string>> FakePlatform::fallback_notifications() const {
  std::lock_guard lock(mutex_);
  return fallback_notifications_;
}

std::vector<std::string> FakePlatform::images_decoded() const {
  std::lock_guard lock(mutex_);
  return images_decoded_;
}

std::optional<int> FakePlatform::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

bool FakePlatform::ready_called() const {
  std::lock_guard lock(mutex_);
  return ready_;
}

// Asks the host first and removes the window unless a listener set prevent_close. Returns true
// when the window was kept. The host is called before the mutex is taken, because listeners may
// use the fake themselves.
bool FakePlatform::request_close(const std::string& label) {
  WindowEvent event{WindowEventKind::CloseRequested};
  host_->window_event(label, event);
  if (event.prevent_close) return true;
  std::lock_guard lock(mutex_);
  // Erased by label, since a listener may have destroyed the window already, and erasing an absent
  // label does nothing.
  windows_.erase(label);
  return false;
}

// Returns false only for an id that is not shown; without an on_action there is simply nothing to
// call. The notification stays shown afterwards, so closing it takes a separate call.
bool FakePlatform::invoke_notification_action(std::uint32_t id, const std::string& action_id) {
  std::function<void(std::uint32_t, const std::string&)> on_action;
  {
    std::lock_guard lock(mutex_);
    const auto it = shown_notifications_.find(id);
    if (it == shown_notifications_.end()) return false;
    // A copy, so that the callback survives even if it dismisses the notification that holds it.
    on_action = it->second.on_action;
  }
  if (on_action) on_action(id, action_id);
  return true;
}

bool FakePlatform::dismiss_notification(std::uint32_t id) {
  std::function<void(std::uint32_t)> on_closed;
  {
    std::lock_guard lock(mutex_);
    const auto it = shown_notifications_.find(id);
    if (it == shown_notifications_.end()) return false;
    on_closed = it->second.on_closed;
    // Removed before on_closed runs, so the callback already finds it gone and a second dismissal
    // cannot call it again.
    shown_notifications_.erase(it);
  }
  if (on_closed) on_closed(id);
  return true;
}

}  // namespace qor::fw::testing
