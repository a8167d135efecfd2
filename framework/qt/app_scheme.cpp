/*
 * Gives the embedded pages a URL scheme of their own and answers requests for them.
 * register_app_scheme() makes the scheme known to the engine, resolve_window_url() turns a page
 * name into a URL of it, and AppSchemeHandler looks the page up through the host and replies with
 * its body and MIME type.
 */
#include "framework/qt/app_scheme.hpp"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace qor::fw::qt {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                  QWebEngineUrlScheme::CorsEnabled |
                  QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
  QWebEngineUrlScheme::registerScheme(scheme);
}

bool is_app_scheme(const QUrl& url) {
  return url.scheme().compare(QLatin1String(kAppScheme), Qt::CaseInsensitive) == 0;
}

bool is_app_origin(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String(kAppScheme) &&
         url.host(QUrl::FullyEncoded) == QLatin1String(kAppHost) && url.port() == -1 &&
         url.userInfo().isEmpty() && url.path(QUrl::FullyEncoded).startsWith('/');
}

QUrl resolve_window_url(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url));
  if (parsed.isValid() && !parsed.scheme().isEmpty()) return parsed;
  QUrl local;
  local.setScheme(kAppScheme);
  local.setHost(kAppHost);
  const auto path = QString::fromStdString(url);
  // A URL with a host needs a path that starts with a slash, or QUrl treats it as invalid.
  local.setPath(path.startsWith('/') ? path : "/" + path);
  return local;
}

AppSchemeHandler::AppSchemeHandler(const PlatformHost& host, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), host_(host) {}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (!is_app_origin(url)) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
  if (job->requestMethod() != "GET" && job->requestMethod() != "HEAD") {
    return job->fail(QWebEngineUrlRequestJob::RequestDenied);
  }
  const auto page = host_.find_page(url.path().toStdString());
  if (!page) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
  // The reply is read after this function returns, so the buffer belongs to the job and is deleted
  // with it.
  auto* body = new QBuffer(job);
  body->setData(QByteArray::fromStdString(page->body));
  body->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(page->mime_type), body);
}

}  // namespace qor::fw::qt
