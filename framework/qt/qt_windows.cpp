/*
 * Keeps the windows twice: windows_ holds the real ones for the main thread, mirror_ their state
 * for callers on any thread. Typically a call naming a window checks or updates the mirror first,
 * then hands its work to jobs_, where the window is looked up again because it may have closed in
 * between. The windows report back through the callbacks set in build(), which update the mirror
 * and pass events to the host until close_all() begins. attach() must come before the first window
 * is built, as build() dereferences host_.
 */
#include "framework/qt/qt_windows.hpp"

#include <chrono>
#include <future>
#include <memory>

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include "framework/core/platform/focus_grant.hpp"
#include "framework/core/text/excerpt.hpp"
#include "framework/qt/event_delivery.hpp"
#include "framework/qt/large_message_memory.hpp"
#include "framework/qt/main_thread.hpp"
#include "framework/qt/page_bridge.hpp"
#include "framework/qt/x11_desktop.hpp"

namespace qor::fw::qt {

extern const char kPageApiSource[];

namespace {

// The place in kPageApiSource where page_api_script() puts Qt's own channel script.
constexpr const char* kChannelScriptMarker = "/*QWEBCHANNEL*/";

Result<void> window_missing(const std::string& label) {
  return fail("window not found: " + excerpt(label));
}

}  // namespace

QtWindows::QtWindows(QApplication& app, MainThreadJobs& jobs,
                     std::function<QWebEngineProfile*()> profile)
    : jobs_(jobs), profile_(std::move(profile)) {
  QObject::connect(
      &app, &QGuiApplication::applicationStateChanged, &app,
      [this](Qt::ApplicationState state) { application_active_ = state == Qt::ApplicationActive; });
}

Result<void> QtWindows::create(const WindowSpec& spec) {
  // A focus still to be judged is not predicted: the window reports what became of it.
  const bool focused = spec.visible && spec.focused && !spec.focus_grant;
  // The label is taken before the window exists, so an operation issued right after this call
  // finds it, and a second create() with the same label fails without building anything.
  if (!mirror_.add(spec.label, WindowState{spec.visible, false, focused})) {
    return fail("a window labelled " + excerpt(spec.label) + " exists");
  }
  jobs_.run([this, spec] { build(spec); });
  return {};
}

void QtWindows::build(const WindowSpec& spec) {
  // The user agent belongs to the profile, not to one page, so it also reaches other pages that
  // use the same profile. It is set before the window makes its page.
  if (!spec.user_agent.empty())
    profile_()->setHttpUserAgent(QString::fromStdString(spec.user_agent));
  WindowCallbacks callbacks;
  callbacks.on_event = [this](const std::string& label, WindowEvent& event) {
    if (!closing_) host_->window_event(label, event);
  };
  callbacks.on_state = [this](const std::string& label, const WindowState& state) {
    mirror_.update(label, state);
  };
  // Both records go first, so the label is free again by the time the host hears of the end. While
  // closing they still go, but the host is told nothing.
  callbacks.on_destroyed = [this](const std::string& label) {
    windows_.erase(label);
    mirror_.remove(label);
    if (closing_) return;
    give_back_freed_memory_soon();
    WindowEvent destroyed{WindowEventKind::Destroyed};
    host_->window_event(label, destroyed);
  };
  // Asked by the window at its first showing, not here, so the facts are those of that moment.
  callbacks.may_take_focus_when_first_shown = [this](const FocusGrant& grant) {
    auto facts = focus_facts(grant);
    // A new window is not one the user put away.
    facts.target_shown = true;
    return decide_focus(grant, facts) == FocusOutcome::Carry;
  };
  auto* window = new AppWindow(spec, profile_(), *host_, page_api_script(), std::move(callbacks));
  windows_[spec.label] = window;
}

QString QtWindows::page_api_script() {
  // Put together for the first window and kept: later windows get the same text, and the host is
  // not asked for its addition again.
  if (page_api_script_.isEmpty()) {
    QFile channel_script(":/qtwebchannel/qwebchannel.js");
    channel_script.open(QIODevice::ReadOnly);
    page_api_script_ = QString::fromUtf8(kPageApiSource);
    page_api_script_.replace(kChannelScriptMarker, QString::fromUtf8(channel_script.readAll()));
    const auto extra = host_->page_api_script();
    if (!extra.empty()) page_api_script_ += "\n" + QString::fromStdString(extra);
  }
  return page_api_script_;
}

AppWindow* QtWindows::window(const std::string& label) const {
  assert_main_thread();
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

AppWindow* QtWindows::window_of_page(const QWebEnginePage* page) const {
  assert_main_thread();
  for (const auto& [label, candidate] : windows_) {
    if (candidate->view()->page() == page) return candidate;
  }
  return nullptr;
}

void QtWindows::hide_all() {
  for (const auto& [label, target] : windows_) target->hide();
}

void QtWindows::close_all() {
  closing_ = true;
  // Deleting a window reaches on_destroyed, which erases it from windows_; the loop walks a copy
  // so that its iterator stays valid.
  const auto windows = windows_;
  for (const auto& [label, target] : windows) delete target;
}

bool QtWindows::exists(const std::string& label) const {
  return mirror_.contains(label);
}

std::vector<std::string> QtWindows::labels() const {
  return mirror_.labels();
}

// Issued on the main thread, the answer is the outcome of the operation itself. From another
// thread it says only that the label was known: the operation runs later, and its failure is
// dropped.
Result<void> QtWindows::send_message(const std::string& label, const WindowOp& op) {
  // A page's request is judged only when it runs; the window reports what became of it.
  const auto* grant = focus_grant_of(op);
  const bool judged_later = grant && grant->source == FocusSource::PageRequest;
  // predict() records the expected state at once, so a query made right after this call already
  // sees it; like contains(), it is false for an unknown label.
  if (!(judged_later ? mirror_.contains(label) : mirror_.predict(label, op))) {
    return window_missing(label);
  }
  // On the main thread the operation runs now, so the desktop's refusal is the answer.
  if (on_main_thread()) {
    auto* target = window(label);
    // The mirror may know a label whose window is not there yet, as when another thread's create()
    // still waits in the queue; that counts as missing.
    return target ? apply_granted(*target, op) : window_missing(label);
  }
  jobs_.post([this, label, op] {
    if (auto* target = window(label)) (void)apply_granted(*target, op);
  });
  return {};
}

// An operation without a grant runs as it is. With one, decide_focus() chooses between carrying it
// out and asking for the user's attention instead.
Result<void> QtWindows::apply_granted(AppWindow& target, const WindowOp& op) {
  const auto* grant = focus_grant_of(op);
  if (!grant) return target.apply(op);
  // The token has to be on the window before the operation that brings it forward, since that is
  // when it is used.
  if (grant->source == FocusSource::Start) set_startup_id(&target, start_activation_token_);
  auto facts = focus_facts(*grant);
  facts.target_shown = target.isVisible() && !target.isMinimized();
  facts.target_shows_without_focus = target.testAttribute(Qt::WA_ShowWithoutActivating);
  if (decide_focus(*grant, facts) == FocusOutcome::Carry) return target.apply(op);
  auto asked = target.apply(window_op::RequestUserAttention{true});
  // Operations other than a page's request were already predicted as carried out; after a refusal
  // the window's real flags replace that prediction.
  mirror_.update(target.label(), target.flags_mirror());
  return asked;
}

// Only a page's request needs facts about its caller; for other sources they keep their defaults.
// A calling page whose window is gone counts as not activated.
FocusFacts QtWindows::focus_facts(const FocusGrant& grant) const {
  FocusFacts facts;
  if (grant.source == FocusSource::PageRequest) {
    const auto* caller = window(grant.page);
    facts.page_activated = caller && caller->view()->user_activation();
    facts.application_active = application_active();
  }
  return facts;
}

Result<WindowInfo> QtWindows::info(const std::string& label) {
  // The main thread must answer directly: waiting for a job of its own would block the very thread
  // that has to run it.
  if (on_main_thread()) {
    const auto* target = window(label);
    if (!target) return fail("window not found: " + excerpt(label));
    return target->info();
  }
  if (!exists(label)) return fail("window not found: " + excerpt(label));
  // The job shares the promise with the waiting caller. If the caller gives up after five seconds,
  // the late job still has a valid promise to fill.
  auto answer = std::make_shared<std::promise<Result<WindowInfo>>>();
  auto future = answer->get_future();
  // On the main thread the same method takes its direct branch, which also covers a window closed
  // since the check above.
  jobs_.post([this, label, answer] { answer->set_value(info(label)); });
  return answer_from_main(future, std::chrono::seconds(5),
                          "the window did not answer: " + excerpt(label));
}

bool QtWindows::application_active() const {
  const bool qt_active = on_main_thread()
                             ? QGuiApplication::applicationState() == Qt::ApplicationActive
                             : application_active_.load();
  // Qt's state lags behind the user turning to another application; until Qt hears of it, a
  // window the program shows as the active application would take the focus back from them.
  return qt_active && x11_focus_in_program().value_or(true);
}

void QtWindows::grant_user_activation(const std::string& label) {
  jobs_.run([this, label] {
    if (auto* target = window(label)) target->view()->grant_user_activation();
  });
}

Result<bool> QtWindows::query(const std::string& label, WindowQuery query) const {
  const auto answer = mirror_.answer(label, query);
  if (!answer) return fail("window not found: " + excerpt(label));
  return *answer;
}

// Success means the script was handed on, not that it ran: its result and errors are not reported,
// and it is dropped if the window closes first.
Result<void> QtWindows::eval(const std::string& label, const std::string& script) {
  if (!exists(label)) return window_missing(label);
  jobs_.run([this, label, script] {
    if (auto* target = window(label)) {
      target->view()->page()->runJavaScript(QString::fromStdString(script));
    }
  });
  return {};
}

Result<void> QtWindows::dispatch_dom_event(const std::string& label, const std::string& name,
                                           const std::string& detail) {
  if (!exists(label)) return window_missing(label);
  jobs_.run(
      [this, label, name = QString::fromStdString(name), detail = QString::fromStdString(detail)] {
        if (auto* target = window(label)) target->bridge()->dispatch_dom_event(name, detail);
      });
  return {};
}

// The windows are those present when the job runs, so one whose create() was issued earlier is
// included. Having no window is no failure.
Result<void> QtWindows::emit_to_pages(const std::string& name, const std::string& payload_json) {
  jobs_.run([this, name, payload = QString::fromStdString(payload_json)] {
    for (const auto& [label, target] : windows_) target->bridge()->deliver_event(name, payload);
  });
  return {};
}

Result<void> QtWindows::emit_to_pages_then(const std::string& name, const std::string& payload_json,
                                           std::function<void(bool handled)> taken) {
  jobs_.run([this, name, payload = QString::fromStdString(payload_json), taken = std::move(taken)] {
    // Each page that takes the event keeps a receipt of it until it has handled the event or let
    // it go; the last one let go tells `taken`.
    const auto delivery = std::make_shared<EventDelivery>(taken);
    for (const auto& [label, target] : windows_) {
      target->bridge()->deliver_event(name, payload, delivery);
    }
  });
  return {};
}

Result<void> QtWindows::emit_to_window(const std::string& label, const std::string& name,
                                       const std::string& payload_json) {
  if (!exists(label)) return window_missing(label);
  jobs_.run([this, label, name, payload = QString::fromStdString(payload_json)] {
    if (auto* target = window(label)) target->bridge()->deliver_event(name, payload);
  });
  return {};
}

}  // namespace qor::fw::qt
