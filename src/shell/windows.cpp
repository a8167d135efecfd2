#include "src/shell/windows.hpp"

#include "build_settings.hpp"
#include "framework/core/async/task_pool.hpp"
#include "framework/core/base/log.hpp"
#include "framework/core/dispatch/command_args.hpp"
#include "framework/core/platform/focus_grant.hpp"
#include "src/shell/extra_window_places.hpp"
#include "src/shell/quick_live.hpp"

namespace qor::shell {

std::atomic<std::uint64_t> aux_window_counter{1};
std::atomic<bool> hotkey_registered{false};

fw::WindowSpec app_window_spec(const std::string& label) {
  fw::WindowSpec spec;
  spec.label = label;
  spec.url = "index.html";
  spec.title = "QOR";
  spec.inner_size = {1280, 820};
  spec.min_inner_size = fw::Size{380, 500};
  spec.user_agent = kUserAgent;
  spec.handle_downloads = true;
  spec.browser_accelerator_keys = false;
  spec.media_origin = settings::kServiceOrigin;
  if (hotkey_registered.load()) spec.init_scripts.push_back(kQuickLiveScript);
  return spec;
}

void create_app_window(const fw::ApplicationHandle& app, const std::string& label,
                       bool take_focus) {
  auto spec = app_window_spec(label);
  spec.focused = take_focus;
  if (auto built = app.create_window(spec); !built) {
    fw::log_record(fw::LogLevel::Error, "app_lib",
                   "failed to create window " + label + ": " + built.error());
    return;
  }
  (void)app.send_window_message(label, fw::window_op::SetDecorations{false});
  if (!take_focus) (void)app.send_window_message(label, fw::window_op::RequestUserAttention{true});
}

fw::Result<void> create_extra_window(const fw::ApplicationHandle& app, bool take_focus) {
  const auto places = app.required_state<ExtraWindowPlaces>();
  // Declared after its owner: the place is given back before the owner may go.
  const auto place = places->take(app.platform());
  if (!place) return fw::fail(kTooManyWindows);
  create_app_window(app, next_aux_label(), take_focus);
  return {};
}

fw::Result<void> create_page_window(const fw::ApplicationHandle& app, const std::string& caller) {
  // A new window is not one the user put away: it may take the focus whenever the user is in the
  // program.
  auto& platform = app.platform();
  fw::FocusFacts facts;
  facts.application_active = platform.application_active();
  facts.target_shown = true;
  if (auto info = platform.window_info(caller)) facts.page_activated = info->user_activation;
  return create_extra_window(app, fw::decide_focus(fw::FocusGrant::page_request(caller), facts) ==
                                      fw::FocusOutcome::Carry);
}

std::string next_aux_label() {
  return "aux-" + std::to_string(aux_window_counter.fetch_add(1));
}

void show_and_focus_window(const fw::ApplicationHandle& app, const std::string& label,
                           const fw::FocusGrant& grant) {
  (void)app.send_window_message(label, fw::window_op::Show{grant});
  (void)app.send_window_message(label, fw::window_op::Unminimize{grant});
  (void)app.send_window_message(label, fw::window_op::SetFocus{grant});
}

void focus_window_by_label(const fw::ApplicationHandle& app, const std::string& label,
                           const fw::FocusGrant& grant) {
  if (app.window_exists(label)) return show_and_focus_window(app, label, grant);
  if (app.window_exists("main")) show_and_focus_window(app, "main", grant);
}

void on_main_window_event(const fw::ApplicationHandle& app, const std::string& label,
                          fw::WindowEvent& event) {
  if (event.kind != fw::WindowEventKind::CloseRequested || label != "main") return;
  (void)app.send_window_message(label, fw::window_op::Hide{});
  event.prevent_close = true;
}

bool window_invoke_handler(fw::CommandCall& call) {
  if (call.command == "new_window") {
    // Whether the window may take the focus is read from the caller's window, which waits on the
    // main thread.
    fw::spawn_blocking_command(std::move(call), [](fw::CommandCall& call) -> fw::CommandOutcome {
      auto created = create_page_window(call.app, call.window_label);
      if (!created) return fw::fail(created.error());
      return nullptr;
    });
    return true;
  }
  if (call.command == "quick_live_done") {
    fw::spawn_command_future(std::move(call),
                             [](fw::CommandCall call) -> fw::asio::awaitable<fw::CommandOutcome> {
                               auto restore = fw::command_arg_bool(call, "restore");
                               if (!restore) co_return fw::fail(restore.error());
                               quick_live_done(call.app, *restore);
                               co_return nullptr;
                             });
    return true;
  }
  return false;
}

}  // namespace qor::shell
