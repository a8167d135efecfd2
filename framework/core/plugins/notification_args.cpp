/*
 * Turns the JSON arguments of the notification commands into typed values, or into the first error
 * met. Commands that carry objects or lists go through object_arg or array_arg, and view_of then
 * presents a nested object as a call of its own, so options_of, action_type_of and action_of read
 * their keys with the same decoders as top-level arguments. Sizes are held to the limits of
 * notification_limits and of the header. Nothing is kept between calls, and a list with one bad
 * entry fails as a whole.
 */
#include "framework/core/plugins/notification_args.hpp"

#include <algorithm>
#include <array>

#include "framework/core/dispatch/command_args.hpp"
#include "framework/core/plugins/notification_limits.hpp"
#include "framework/core/text/base64_codec.hpp"
#include "framework/core/text/excerpt.hpp"
#include "framework/core/text/json.hpp"

namespace qor::fw::notification {
namespace {

// The same call reading a nested object, so the framework's decoders read its keys.
CommandCall view_of(const CommandCall& call, JsonValue object) {
  // Only the command name and the arguments are carried over: the name so errors still say which
  // command failed. The rest stays at its defaults, so a view is for decoding and not for
  // answering.
  CommandCall view;
  view.command = call.command;
  view.args = std::move(object);
  return view;
}

// A null counts as absent, so a page may send null for an optional key.
bool present(const CommandCall& call, std::string_view key) {
  if (!call.args.is_object()) return false;
  const auto it = call.args.find(key);
  return it != call.args.end() && !it->is_null();
}

std::string wrong_type(const CommandCall& call, std::string_view key, std::string_view expected,
                       const JsonValue& got) {
  return argument_error(
      call.command, key,
      "invalid type: expected " + std::string(expected) + ", got " + got.type_name());
}

Result<JsonValue> object_arg(const CommandCall& call, std::string_view key) {
  auto value = command_arg_json(call, key);
  if (!value) return fail(value.error());
  if (!value->is_object()) return fail(wrong_type(call, key, "an object", *value));
  return value;
}

Result<JsonValue> array_arg(const CommandCall& call, std::string_view key, std::size_t max) {
  auto value = command_arg_json(call, key);
  if (!value) return fail(value.error());
  if (!value->is_array()) return fail(wrong_type(call, key, "an array", *value));
  // An empty list passes, and so do exactly `max` entries; the bound comes before callers decode
  // any entry.
  if (value->size() > max) {
    return fail(argument_error(call.command, key, "more than " + std::to_string(max) + " entries"));
  }
  return value;
}

// Checks presence before decoding, so a missing or null key gives an empty optional while a value
// the decoder refuses is still an error. Callers test the outer Result first, then the inner
// optional.
Result<std::optional<bool>> optional_bool(const CommandCall& call, std::string_view key) {
  if (!present(call, key)) return std::optional<bool>{};
  auto value = command_arg_bool(call, key);
  if (!value) return fail(value.error());
  return std::optional<bool>(*value);
}

Result<std::optional<std::uint32_t>> optional_u32(const CommandCall& call, std::string_view key) {
  if (!present(call, key)) return std::optional<std::uint32_t>{};
  auto value = command_arg_u32(call, key);
  if (!value) return fail(value.error());
  return std::optional<std::uint32_t>(*value);
}

// An entry of a list, read as the list's key.
Result<std::uint32_t> u32_entry(const CommandCall& call, std::string_view key,
                                const JsonValue& entry) {
  // The decoder finds values by key, so a bare entry is wrapped first: 7 in `notifications` is
  // read as {"notifications": 7}, and an error names the list.
  JsonValue holder = JsonValue::object();
  holder[std::string(key)] = entry;
  return command_arg_u32(view_of(call, std::move(holder)), key);
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there, fall
// below 0x20 and be taken for a control character.
bool is_control(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

// Holds one of two forms: a theme name with no image, or image bytes with an empty name.
struct Icon {
  std::string name;
  std::optional<std::string> image;
};

// An icon-theme name, or an image the page sends as a data URL; never a path, which would let the
// page have the desktop read any file.
Result<Icon> icon_of(const CommandCall& call, const std::string& text) {
  static constexpr std::string_view kImagePrefixes[] = {"data:image/png;base64,",
                                                        "data:image/jpeg;base64,"};
  const auto too_large = [&] {
    return fail(argument_error(
        call.command, "icon",
        "an icon image of more than " + std::to_string(kMaxIconImageBytes) + " bytes"));
  };
  for (const auto prefix : kImagePrefixes) {
    if (!text.starts_with(prefix)) continue;
    const std::string_view encoded = std::string_view(text).substr(prefix.size());
    // Refused before decoding: base64 carries 3 bytes in 4 characters.
    if (encoded.size() / 4 * 3 > kMaxIconImageBytes + 2) return too_large();
    const auto decoded = decode_base64(encoded);
    if (decoded.error) {
      return fail(argument_error(call.command, "icon", "an icon image is not base64"));
    }
    // The exact check: those 699052 characters hold 524288 bytes with one padding sign but 524289
    // without, and the latter are refused here.
    if (decoded.bytes.size() > kMaxIconImageBytes) return too_large();
    return Icon{"", std::string(decoded.bytes.begin(), decoded.bytes.end())};
  }
  // Neither '/' nor ':' is in the set, so paths, links and data URLs of other types fail here. An
  // empty text would pass, but options_of does not send one.
  const bool name_chars = std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
  if (!name_chars || text.starts_with('.') || text.size() > 255) {
    return fail(argument_error(call.command, "icon",
                               "an icon is an icon-theme name (letters, digits, '-', '_', '.') or "
                               "a data:image/png or data:image/jpeg base64 URL"));
  }
  return Icon{text, std::nullopt};
}

Result<Options> options_of(const CommandCall& call) {
  // Refused and not ignored, since options_of would otherwise return options with no trace of the
  // schedule.
  if (present(call, "schedule")) {
    return fail(std::string("scheduled notifications are not supported by this build"));
  }
  Options options;
  auto id = optional_u32(call, "id");
  if (!id) return fail(id.error());
  options.id = *id;
  auto title = command_arg_string(call, "title");
  if (!title) return fail(title.error());
  if (auto checked = check_text(call, "title", *title, kMaxTitleBytes); !checked) {
    return fail(checked.error());
  }
  options.title = std::move(*title);
  auto body = command_arg_optional_string(call, "body");
  if (!body) return fail(body.error());
  options.body = body->value_or("");
  if (auto checked = check_text(call, "body", options.body, kMaxBodyBytes); !checked) {
    return fail(checked.error());
  }
  auto icon_text = command_arg_optional_string(call, "icon");
  if (!icon_text) return fail(icon_text.error());
  // An empty icon is treated like a missing one, leaving both icon fields at their defaults.
  if (*icon_text && !(*icon_text)->empty()) {
    auto icon = icon_of(call, **icon_text);
    if (!icon) return fail(icon.error());
    options.icon = std::move(icon->name);
    options.icon_image = std::move(icon->image);
  }
  auto silent = optional_bool(call, "silent");
  if (!silent) return fail(silent.error());
  options.silent = silent->value_or(false);
  // Each key is paired with the field it fills, so the three share one decoding. A missing key
  // leaves its field empty, and lengths are counted in bytes, not characters.
  for (auto [key, field] :
       {std::pair{"actionTypeId", &options.action_type_id},
        std::pair{"channelId", &options.channel_id}, std::pair{"group", &options.group}}) {
    auto value = command_arg_optional_string(call, key);
    if (!value) return fail(value.error());
    if (*value) {
      if (auto checked = check_length(call, key, (*value)->size(), kMaxNameBytes); !checked) {
        return fail(checked.error());
      }
    }
    *field = std::move(*value);
  }
  if (present(call, "extra")) {
    auto extra = object_arg(call, "extra");
    if (!extra) return fail(extra.error());
    // Measured as compact JSON, so spacing in what the page sent does not count: {"a": 1} weighs 7
    // bytes.
    if (auto checked =
            check_length(call, "extra", json_to_string_compact(*extra).size(), kMaxExtraBytes);
        !checked) {
      return fail(checked.error());
    }
    options.extra = std::move(*extra);
  }
  return options;
}

Result<NotificationAction> action_of(const CommandCall& call) {
  auto id = command_arg_string(call, "id");
  if (!id) return fail(id.error());
  // kNotificationClick is reserved: an action with that id could not be told apart from it.
  if (id->empty() || *id == kNotificationClick) {
    return fail(argument_error(
        call.command, "id",
        "an action id must be neither empty nor `" + std::string(kNotificationClick) + "`"));
  }
  // The desktop's message bus ends a text at a NUL: a cut id would answer for another action.
  if (std::ranges::any_of(*id, is_control)) {
    return fail(argument_error(call.command, "id", "an action id must hold no control character"));
  }
  if (auto checked = check_length(call, "id", id->size(), kMaxNameBytes); !checked) {
    return fail(checked.error());
  }
  auto title = command_arg_string(call, "title");
  if (!title) return fail(title.error());
  // An action's title gets the 1024 bytes of a name, not the 4096 of a notification's title.
  if (auto checked = check_text(call, "title", *title, kMaxNameBytes); !checked) {
    return fail(checked.error());
  }
  return NotificationAction{std::move(*id), std::move(*title)};
}

Result<ActionType> action_type_of(const CommandCall& call) {
  auto id = command_arg_string(call, "id");
  if (!id) return fail(id.error());
  if (auto checked = check_length(call, "id", id->size(), kMaxNameBytes); !checked) {
    return fail(checked.error());
  }
  auto actions = array_arg(call, "actions", kMaxActionsPerType);
  if (!actions) return fail(actions.error());
  ActionType type{std::move(*id), {}};
  for (const auto& entry : *actions) {
    if (!entry.is_object()) return fail(wrong_type(call, "actions", "an array of objects", entry));
    auto action = action_of(view_of(call, entry));
    if (!action) return fail(action.error());
    type.actions.push_back(std::move(*action));
  }
  return type;
}

}  // namespace

Result<Options> options_arg(const CommandCall& call) {
  auto options = object_arg(call, "options");
  if (!options) return fail(options.error());
  return options_of(view_of(call, std::move(*options)));
}

Result<std::vector<Options>> batch_arg(const CommandCall& call) {
  auto list = array_arg(call, "notifications", kMaxBatch);
  if (!list) return fail(list.error());
  std::vector<Options> batch;
  // Decodes in list order and stops at the first bad entry, dropping those already decoded, so
  // callers get the whole batch or an error.
  for (const auto& entry : *list) {
    if (!entry.is_object()) {
      return fail(wrong_type(call, "notifications", "an array of objects", entry));
    }
    auto options = options_of(view_of(call, entry));
    if (!options) return fail(options.error());
    batch.push_back(std::move(*options));
  }
  return batch;
}

Result<std::vector<std::uint32_t>> cancel_arg(const CommandCall& call) {
  auto list = array_arg(call, "notifications", kMaxBatch);
  if (!list) return fail(list.error());
  std::vector<std::uint32_t> ids;
  // The entries here are bare ids, as in [3, 7], whereas remove_active_arg expects [{"id": 3},
  // {"id": 7}].
  for (const auto& entry : *list) {
    auto id = u32_entry(call, "notifications", entry);
    if (!id) return fail(id.error());
    ids.push_back(*id);
  }
  return ids;
}

Result<std::optional<std::vector<std::uint32_t>>> remove_active_arg(const CommandCall& call) {
  // Absent and empty differ: a missing or null key gives an empty optional, while [] gives a list
  // with no ids. Collapsing the two would turn a request to remove nothing into one to remove
  // everything.
  if (!present(call, "notifications")) return std::optional<std::vector<std::uint32_t>>{};
  auto list = array_arg(call, "notifications", kMaxBatch);
  if (!list) return fail(list.error());
  std::vector<std::uint32_t> ids;
  for (const auto& entry : *list) {
    if (!entry.is_object()) {
      return fail(wrong_type(call, "notifications", "an array of objects", entry));
    }
    auto id = command_arg_u32(view_of(call, entry), "id");
    if (!id) return fail(id.error());
    ids.push_back(*id);
  }
  return std::optional<std::vector<std::uint32_t>>(std::move(ids));
}

Result<std::vector<ActionType>> action_types_arg(const CommandCall& call) {
  // This bounds one call; register_action_types in NotificationState bounds the types held over
  // all calls.
  auto list = array_arg(call, "types", kMaxActionTypes);
  if (!list) return fail(list.error());
  std::vector<ActionType> types;
  for (const auto& entry : *list) {
    if (!entry.is_object()) return fail(wrong_type(call, "types", "an array of objects", entry));
    auto type = action_type_of(view_of(call, entry));
    if (!type) return fail(type.error());
    types.push_back(std::move(*type));
  }
  return types;
}

Result<ListenerArgs> listener_arg(const CommandCall& call) {
  auto event = command_arg_string(call, "event");
  if (!event) return fail(event.error());
  if (*event != kActionPerformed && *event != kNotificationShown) {
    return fail(argument_error(call.command, "event", "unknown event `" + excerpt(*event) + "`"));
  }
  auto handler = command_arg_u32(call, "handler");
  if (!handler) return fail(handler.error());
  return ListenerArgs{std::move(*event), *handler};
}

Result<JsonValue> channel_arg(const CommandCall& call) {
  // Built afresh from known keys, so other keys the page sends are left out, and optional ones it
  // omits stay absent instead of null. The result has an `id` that is a non-empty string, by which
  // NotificationState finds channels to replace or delete.
  JsonValue channel = JsonValue::object();
  auto id = command_arg_string(call, "id");
  if (!id) return fail(id.error());
  if (id->empty()) return fail(argument_error(call.command, "id", "empty channel id"));
  channel["id"] = std::move(*id);
  auto name = command_arg_string(call, "name");
  if (!name) return fail(name.error());
  channel["name"] = std::move(*name);
  for (const char* key : {"description", "sound", "lightColor"}) {
    auto value = command_arg_optional_string(call, key);
    if (!value) return fail(value.error());
    if (*value) channel[key] = std::move(**value);
  }
  for (const char* key : {"lights", "vibration"}) {
    auto value = optional_bool(call, key);
    if (!value) return fail(value.error());
    if (*value) channel[key] = **value;
  }
  auto importance = optional_u32(call, "importance");
  if (!importance) return fail(importance.error());
  // Tests whether a value was given, not whether it is nonzero: 0 is a valid importance and is
  // stored.
  if (*importance) {
    if (**importance > 4) {
      return fail(argument_error(call.command, "importance", "importance runs from 0 to 4"));
    }
    channel["importance"] = **importance;
  }
  if (present(call, "visibility")) {
    const JsonValue& visibility = call.args.at("visibility");
    // An unsigned value is compared as unsigned: 18446744073709551615 converted to a signed 64-bit
    // integer would become -1 and pass. A number written as 1.0 is neither kind and is refused.
    const bool in_range = visibility.is_number_unsigned()
                              ? visibility.get<std::uint64_t>() <= 1
                              : visibility.is_number_integer() &&
                                    visibility.get<std::int64_t>() >= -1 &&
                                    visibility.get<std::int64_t>() <= 1;
    if (!in_range) {
      return fail(argument_error(call.command, "visibility", "visibility is -1, 0 or 1"));
    }
    channel["visibility"] = visibility.get<std::int64_t>();
  }
  return channel;
}

}  // namespace qor::fw::notification
