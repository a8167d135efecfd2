#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>
#include <string>

#include "framework/core/platform/platform.hpp"

namespace qor::fw::qt {

// The application's own origin, qor-app://localhost: the embedded pages are served there, and its
// pages are the "local" context.
inline constexpr const char* kAppScheme = "qor-app";
inline constexpr const char* kAppHost = "localhost";

// Registers the scheme with Qt WebEngine; must run before the QApplication exists.
void register_app_scheme();

// The one test of the application's own URLs, shared by the scheme handler, the navigation guard
// and the bridge: a URL of the scheme is the application's only in its canonical form
// (qor-app://localhost/..., no user, no port). Any other URL of the scheme is no page of the
// application and is neither served nor navigated to.
bool is_app_scheme(const QUrl& url);
bool is_app_origin(const QUrl& url);

// Two URLs of one origin: scheme, host and port.
inline bool same_origin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

// "index.html" -> qor-app://localhost/index.html; absolute URLs stay as they are.
QUrl resolve_window_url(const std::string& url);

// Serves the embedded pages through the application (PlatformHost::find_page).
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  AppSchemeHandler(const PlatformHost& host, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const PlatformHost& host_;
};

}  // namespace qor::fw::qt
