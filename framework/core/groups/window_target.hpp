#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/core/base/result.hpp"
#include "framework/core/dispatch/command.hpp"
#include "framework/core/platform/window_types.hpp"

namespace qor::fw {

// The window a window or webview command acts on: the one its `label` argument names, else the
// calling window. Naming another window needs the same grant the call has in the calling window,
// checked for the named one.
Result<std::string> target_window(const CommandCall& call);

// The answer of a command that has no meaning in this build.
std::string not_supported_error(std::string_view command);

// `value` as {"Logical": {"width", "height"}} or {"Physical": {...}}, in logical pixels of a window
// with this scale factor.
Result<Size> size_arg(const CommandCall& call, std::string_view key, double scale_factor);
Result<std::optional<Size>> optional_size_arg(const CommandCall& call, std::string_view key,
                                              double scale_factor);
// `value` as {"Logical": {"x", "y"}} or {"Physical": {...}}, in logical pixels.
Result<Position> position_arg(const CommandCall& call, std::string_view key, double scale_factor);
// A finite number within [low, high].
Result<double> number_arg(const CommandCall& call, std::string_view key, double low, double high);

JsonValue position_json(int x, int y);
JsonValue size_json(int width, int height);
JsonValue monitor_json(const Monitor& monitor);

}  // namespace qor::fw
