#pragma once

#include <string>

#include "framework/core/base/result.hpp"

namespace qor::fw::qt {

// Hands a URL, file or folder to the desktop's default handler (xdg-open through QDesktopServices,
// started directly, never through a shell). Main thread only.
Result<void> open_url_now(const std::string& url);
Result<void> open_path_now(const std::string& path);

// Shows a file in the file manager (org.freedesktop.FileManager1.ShowItems), else opens its folder.
// Main thread only.
Result<void> reveal_path_now(const std::string& path);

}  // namespace qor::fw::qt
