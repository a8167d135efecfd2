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
                       std::optional<fw::FocusGrant> focus_grant) {
  auto spec = app_window_spec(label);
  spec.focus_grant = std::move(focus_grant);
  if (auto built = app.create_window(spec); !built) {
    fw::log_record(fw::LogLevel::Error, "app_lib",
                   "failed to create window " + label + ": " + built.error());
    return;
  }
  (void)app.send_window_message(label, fw::window_op::SetDecorations{false});
}

fw::Result<void> create_extra_window(const fw::ApplicationHandle& app,
                                     std::optional<fw::FocusGrant> focus_grant) {
  const auto places = app.required_state<ExtraWindowPlaces>();
  // Declared after its owner: the place is given back before the owner may go.
  const auto place = places->take(app.platform());
  if (!place) return fw::fail(kTooManyWindows);
  create_app_window(app, next_aux_label(), std::move(focus_grant));
  return {};
}

fw::Result<void> create_page_window(const fw::ApplicationHandle& app, const std::string& caller) {
  return create_extra_window(app, fw::FocusGrant::page_request(caller));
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
    if (auto created = create_page_window(call.app, call.window_label); !created) {
      call.resolver.reject(created.error());
    } else {
      call.resolver.resolve(nullptr);
    }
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
