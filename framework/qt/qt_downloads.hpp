#pragma once

#include <optional>
#include <string>

#include "framework/core/platform/platform.hpp"
#include "framework/qt/download_reservations.hpp"

class QWebEngineDownloadRequest;

namespace qor::fw::qt {

class QtWindows;

// The web views' downloads: each stays in the Downloads folder under a name held while it runs;
// a window that handles its downloads has the host decide on them and hears when they end.
//
// Any thread: download_dir(). Main only: attach(), on_download().
class QtDownloads {
 public:
  // Finds a download's window among `windows`, which outlives this.
  explicit QtDownloads(const QtWindows& windows) : windows_(windows) {}
  QtDownloads(const QtDownloads&) = delete;
  QtDownloads& operator=(const QtDownloads&) = delete;

  void attach(PlatformHost& host) { host_ = &host; }
  // A download the profile asks for.
  void on_download(QWebEngineDownloadRequest* download);
  // The user's download folder.
  static std::optional<std::string> download_dir();

 private:
  const QtWindows& windows_;
  PlatformHost* host_ = nullptr;
  DownloadReservations reservations_;
};

}  // namespace qor::fw::qt
