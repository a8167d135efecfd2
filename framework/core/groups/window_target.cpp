/*
 * Turns the raw arguments of a window command into checked values and builds JSON that describes
 * positions, sizes and monitors. target_window settles which window is meant, while size_arg and
 * position_arg hand their argument to pixel_pair, which picks the two numbers out with field and
 * finite and converts them to logical pixels. Wrong shapes and out-of-range numbers come back as
 * failed Results.
 */
#include "framework/core/groups/window_target.hpp"

#include <cmath>
#include <cstdio>

#include "framework/core/app/access.hpp"
#include "framework/core/app/application.hpp"
#include "framework/core/dispatch/command_args.hpp"
#include "framework/core/text/excerpt.hpp"

namespace qor::fw {
namespace {

// Beyond any screen: a bigger number is a mistake, not a window.
constexpr double kPixelLimit = 1'000'000;

// %g keeps six significant digits and drops trailing zeros, so 0 reads "0" and the pixel limit
// reads "1e+06"; here it only feeds error texts.
std::string shortest(double number) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", number);
  return text;
}

// The pointer aims into `object`, so it must not outlive it. Null covers both a missing key and a
// non-object, and finite rejects either.
const JsonValue* field(const JsonValue& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<double> finite(const JsonValue* value, double low, double high) {
  if (!value || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  // NaN compares false with both bounds, so only the isfinite test stops it. The bounds themselves
  // are accepted.
  if (!std::isfinite(number) || number < low || number > high) return std::nullopt;
  return number;
}

// Reads {"Logical": {a, b}} or {"Physical": {a, b}} and answers (a, b) in logical pixels.
Result<std::pair<double, double>> pixel_pair(const CommandCall& call, std::string_view key,
                                             const char* a, const char* b, double low,
                                             double scale_factor) {
  auto value = command_arg_json(call, key);
  if (!value) return fail(value.error());
  const std::string expected = std::string("expected {\"Logical\"|\"Physical\": {\"") + a +
                               "\", \"" + b + "\"}} with numbers from " + shortest(low) + " to " +
                               shortest(kPixelLimit);
  // This must come before begin() is read, as an empty object has no first entry. It also turns
  // away an object that gives both units.
  if (!value->is_object() || value->size() != 1) {
    return fail(argument_error(call.command, key, expected));
  }
  const std::string unit = value->begin().key();
  const JsonValue& inner = value->begin().value();
  if (unit != "Logical" && unit != "Physical") {
    return fail(argument_error(call.command, key, expected));
  }
  const auto first = finite(field(inner, a), low, kPixelLimit);
  const auto second = finite(field(inner, b), low, kPixelLimit);
  if (!first || !second) return fail(argument_error(call.command, key, expected));
  // The range was checked on the numbers as sent, before this division. Physical 1500 at scale 1.5
  // becomes 1000 logical; a scale of zero or less leaves the number undivided.
  const double divisor = unit == "Physical" && scale_factor > 0 ? scale_factor : 1.0;
  return std::make_pair(*first / divisor, *second / divisor);
}

}  // namespace

Result<std::string> target_window(const CommandCall& call) {
  auto label = command_arg_optional_string(call, "label");
  if (!label) return fail(label.error());
  std::string target = label->value_or(call.window_label);
  if (target != call.window_label) {
    const auto& check = framework_context(call.app).access_check;
    // Access is checked before existence, so a refused caller gets the same error whether or not
    // the named window exists.
    if (check && !check(call.key, call.origin, target).allowed) {
      return fail(not_allowed_error(call.key));
    }
  }
  if (!call.app.window_exists(target)) return fail("window not found: " + excerpt(target));
  return target;
}

std::string not_supported_error(std::string_view command) {
  return "Command " + std::string(command) + " is not supported by this build";
}

Result<Size> size_arg(const CommandCall& call, std::string_view key, double scale_factor) {
  auto pair = pixel_pair(call, key, "width", "height", 0, scale_factor);
  if (!pair) return fail(pair.error());
  return Size{pair->first, pair->second};
}

Result<std::optional<Size>> optional_size_arg(const CommandCall& call, std::string_view key,
                                              double scale_factor) {
  if (call.args.is_object()) {
    const auto it = call.args.find(key);
    // An absent key and an explicit null both succeed with an empty optional; a malformed value
    // still fails in size_arg.
    if (it == call.args.end() || it->is_null()) return std::optional<Size>{};
  }
  auto size = size_arg(call, key, scale_factor);
  if (!size) return fail(size.error());
  return std::optional<Size>(*size);
}

Result<Position> position_arg(const CommandCall& call, std::string_view key, double scale_factor) {
  // Negative coordinates are let through because a monitor can lie left of or above the primary
  // one.
  auto pair = pixel_pair(call, key, "x", "y", -kPixelLimit, scale_factor);
  if (!pair) return fail(pair.error());
  return Position{pair->first, pair->second};
}

Result<double> number_arg(const CommandCall& call, std::string_view key, double low, double high) {
  auto value = command_arg_json(call, key);
  if (!value) return fail(value.error());
  const auto number = finite(&*value, low, high);
  if (!number) {
    return fail(argument_error(
        call.command, key, "expected a number from " + shortest(low) + " to " + shortest(high)));
  }
  return *number;
}

JsonValue position_json(int x, int y) {
  return JsonValue{{"x", x}, {"y", y}};
}

JsonValue size_json(int width, int height) {
  return JsonValue{{"width", width}, {"height", height}};
}

JsonValue monitor_json(const Monitor& monitor) {
  const auto& g = monitor.geometry;
  const auto& w = monitor.work_area;
  return JsonValue{
      {"name", monitor.name},
      {"position", position_json(g.x, g.y)},
      {"size", size_json(g.width, g.height)},
      {"workArea", {{"position", position_json(w.x, w.y)}, {"size", size_json(w.width, w.height)}}},
      {"scaleFactor", monitor.scale_factor}};
}

}  // namespace qor::fw
