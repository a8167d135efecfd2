#pragma once

#include <string_view>

namespace qor::fw {

// Whether a web view grants a request for the microphone or the camera without asking: only when
// both the frame that asks and the top-level page it is in are of `allowed_origin`. A page of any
// other origin, and a frame of another origin inside the allowed page (whatever its `allow`
// attribute says), is refused; so is every request when `allowed_origin` is empty.
bool media_capture_allowed(std::string_view requesting_origin, std::string_view top_level_url,
                           std::string_view allowed_origin);

}  // namespace qor::fw
