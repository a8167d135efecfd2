#pragma once

#include <QUrl>
#include <string>

#include "framework/core/base/result.hpp"

namespace qor::fw::qt {

// The URL as the desktop may be handed it: well-formed, with a scheme, and not the program's own.
// Any thread.
Result<QUrl> url_for_desktop(const std::string& url);

// Hands a URL, file or folder to the desktop's default handler (xdg-open through QDesktopServices,
// started directly, never through a shell). Main thread only.
Result<void> open_url_now(const std::string& url);
Result<void> open_path_now(const std::string& path);

// Shows a file in the file manager (org.freedesktop.FileManager1.ShowItems), else opens its folder.
// Main thread only.
Result<void> reveal_path_now(const std::string& path);

}  // namespace qor::fw::qt
