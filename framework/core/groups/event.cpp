#include <atomic>
#include <memory>

#include "framework/core/app/application.hpp"
#include "framework/core/app/plugin_support.hpp"
#include "framework/core/dispatch/command_args.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"
#include "framework/core/text/excerpt.hpp"

namespace qor::fw {
namespace {

constexpr std::size_t kMaxEventNameBytes = 256;

// Event names are plain identifiers: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxEventNameBytes) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

Result<std::string> event_name_arg(const CommandCall& call) {
  auto event = command_arg_string(call, "event");
  if (!event) return event;
  if (!valid_event_name(*event)) {
    return fail(argument_error(call.command, "event",
                               "event names are 1 to 256 of the characters a-z A-Z 0-9 - / : _"));
  }
  return event;
}

// The window an emit_to goes to: a label, or a target record {kind, label} whose kind names a
// window or its web view (in this build every web view is its window's only one).
Result<std::optional<std::string>> target_label_arg(const CommandCall& call) {
  auto target = command_arg_json(call, "target");
  if (!target) return fail(target.error());
  if (target->is_string()) return std::optional<std::string>(target->get<std::string>());
  const auto bad = [&](std::string_view reason) {
    return fail(argument_error(call.command, "target", reason));
  };
  if (!target->is_object()) return bad("expected a window label or a target record");
  const auto kind = target->find("kind");
  if (kind == target->end() || !kind->is_string()) return bad("the target has no kind");
  const auto kind_text = kind->get<std::string>();
  if (kind_text == "Any") return std::optional<std::string>{};
  if (kind_text != "AnyLabel" && kind_text != "Window" && kind_text != "Webview" &&
      kind_text != "WebviewWindow") {
    return bad("unknown target kind " + excerpt(kind_text));
  }
  const auto label = target->find("label");
  if (label == target->end() || !label->is_string()) return bad("the target has no label");
  return std::optional<std::string>(label->get<std::string>());
}

}  // namespace

PluginDefinition event_group_plugin() {
  auto next_listener_id = std::make_shared<std::atomic<std::uint64_t>>(1);
  return plugin_of("event", [next_listener_id](CommandCall& call) {
    if (call.command == "listen") {
      // The page keeps its own handlers; the page bridge learns from this answer that the
      // document listens for the event.
      auto event = event_name_arg(call);
      if (!event) return call.resolver.reject(event.error()), true;
      call.resolver.resolve(next_listener_id->fetch_add(1));
      return true;
    }
    if (call.command == "unlisten") {
      auto event = event_name_arg(call);
      if (!event) return call.resolver.reject(event.error()), true;
      auto id = command_arg_u64(call, "eventId");
      if (!id) return call.resolver.reject(id.error()), true;
      call.resolver.resolve(nullptr);
      return true;
    }
    if (call.command == "emit") {
      auto event = event_name_arg(call);
      if (!event) return call.resolver.reject(event.error()), true;
      answer(call, call.app.emit_page_event(*event, command_arg_optional_json(call, "payload")));
      return true;
    }
    if (call.command == "emit_to") {
      auto event = event_name_arg(call);
      if (!event) return call.resolver.reject(event.error()), true;
      auto label = target_label_arg(call);
      if (!label) return call.resolver.reject(label.error()), true;
      const auto payload = command_arg_optional_json(call, "payload");
      if (!*label) return answer(call, call.app.emit_page_event(*event, payload)), true;
      answer(call,
             call.app.platform().emit_to_window(**label, *event, json_to_string_compact(payload)));
      return true;
    }
    return false;
  });
}

}  // namespace qor::fw
