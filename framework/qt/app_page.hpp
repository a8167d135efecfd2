#pragma once

#include <QWebEnginePage>
#include <string>

class QWebEngineProfile;

namespace qor::fw::qt {

class FrameRequests;

// The page of an app window. It decides what it may open and what it is allowed: the microphone
// and the camera for the window's media origin (see media_capture_allowed), nothing else. It
// remembers which URLs documents of another origin asked its frames to load (see FrameRequests).
class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  AppPage(std::string media_origin, QWebEngineProfile* profile, QObject* parent);

  // A download of `url` may have come from a frame of another origin than the page's own, so it
  // needs the user's own input in the window: a network URL a document of another origin asked
  // for, a blob: URL of another origin, and a URL of any other kind (data: among them), which
  // names no origin to judge it by.
  bool download_needs_user_input(const QUrl& url) const;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;

 private:
  // The origin a request carries is that of the frame that asked.
  void decide_permission(const QUrl& origin, QWebEnginePage::Feature feature);

  std::string media_origin_;
  FrameRequests* frame_requests_;
};

}  // namespace qor::fw::qt
