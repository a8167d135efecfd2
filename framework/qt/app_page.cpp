#include "framework/qt/app_page.hpp"

#include <utility>

#include "framework/core/app/media_capture.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"
#include "framework/qt/app_scheme.hpp"
#include "framework/qt/frame_requests.hpp"

namespace qor::fw::qt {
namespace {

bool is_media_capture(QWebEnginePage::Feature feature) {
  return feature == QWebEnginePage::MediaAudioCapture ||
         feature == QWebEnginePage::MediaVideoCapture ||
         feature == QWebEnginePage::MediaAudioVideoCapture;
}

}  // namespace

AppPage::AppPage(std::string media_origin, QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent),
      media_origin_(std::move(media_origin)),
      frame_requests_(new FrameRequests(this)) {
  connect(this, &QWebEnginePage::featurePermissionRequested, this, &AppPage::decide_permission);
  setUrlRequestInterceptor(frame_requests_);
}

bool AppPage::download_needs_user_input(const QUrl& url) const {
  const QString scheme = url.scheme();
  if (scheme == "http" || scheme == "https" || is_app_scheme(url)) {
    return frame_requests_->asked_by_other_origin(url);
  }
  // A blob: URL is made by a document of the origin it names: blob:https://host:port/uuid.
  if (scheme == "blob") return !same_origin(QUrl(url.path()), this->url());
  return true;
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  // The application's own pages open only from the program itself or from one another: a page of
  // another origin cannot load them, in the main frame or in a frame. A URL of the scheme in any
  // other form is no page of the application: nothing navigates to it.
  if (is_app_scheme(url) && !is_app_origin(url)) return false;
  // The desktop would hand a link of the program's own scheme back to the program, as if the user
  // had opened it: a page's link is not the user's, and goes nowhere.
  if (url.scheme().compare(QLatin1String(kDeepLinkScheme), Qt::CaseInsensitive) == 0) return false;
  if (is_app_origin(url) && !is_app_origin(this->url()) && !this->url().isEmpty() &&
      type != NavigationTypeTyped) {
    return false;
  }
  return QWebEnginePage::acceptNavigationRequest(url, type, is_main_frame);
}

void AppPage::decide_permission(const QUrl& origin, QWebEnginePage::Feature feature) {
  const bool allow =
      is_media_capture(feature) &&
      media_capture_allowed(origin.toString(QUrl::FullyEncoded).toStdString(),
                            url().toString(QUrl::FullyEncoded).toStdString(), media_origin_);
  setFeaturePermission(
      origin, feature,
      allow ? QWebEnginePage::PermissionGrantedByUser : QWebEnginePage::PermissionDeniedByUser);
}

}  // namespace qor::fw::qt
