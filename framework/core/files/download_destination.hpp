#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "framework/core/base/result.hpp"

namespace qor::fw {

// A server names its download; the name is data, never a location. Below NAME_MAX (255) with room
// for a " (n)" number and a browser's temporary suffix.
inline constexpr std::size_t kMaxDownloadNameBytes = 200;
// An extension longer than this is part of the name when a long name is shortened.
inline constexpr std::size_t kMaxDownloadExtensionBytes = 16;
inline constexpr const char* kDefaultDownloadName = "download";
// Numbered names tried for one download before it is refused.
inline constexpr unsigned kMaxDownloadNumber = 9999;

// The suggested name reduced to one visible file name: its last folder part (either slash), valid
// UTF-8, no control, line-separator or bidi-control characters, no leading dots or spaces, at
// most kMaxDownloadNameBytes bytes with its extension kept. Nothing is percent-decoded. An empty
// result is kDefaultDownloadName.
std::string download_base_name(std::string_view suggested);

// "report.pdf", 2 -> "report (2).pdf"; "archive", 1 -> "archive (1)".
std::string numbered_download_name(std::string_view name, unsigned number);

// A destination for a download named `suggested`: a path directly inside `downloads` (created when
// missing) that names nothing yet, not even a dangling link, and is not `reserved`; the base name
// first, then its numbered names. Fails when the folder cannot be resolved or every name is taken.
Result<std::string> propose_download_destination(
    const std::string& downloads, std::string_view suggested,
    const std::function<bool(const std::string&)>& reserved);

}  // namespace qor::fw
