#pragma once

#include <QString>
#include <QWebEngineUrlRequestInterceptor>
#include <cstddef>
#include <deque>
#include <map>

class QUrl;
class QWebEnginePage;

namespace qor::fw::qt {

// Remembers, for one page, which URLs its frames were last asked to load by a document of another
// origin than the page's own: a frame's navigation ends in a download when the server answers with
// an attachment, and a download is judged by the frame that started it, as a browser judges it.
// Keeps the latest kMaxRemembered navigations. Main thread only (Qt calls a page's interceptor
// there).
class FrameRequests : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  static constexpr std::size_t kMaxRemembered = 256;

  // Kept by `page`, whose document's origin is the page's own.
  explicit FrameRequests(QWebEnginePage* page);

  void interceptRequest(QWebEngineUrlRequestInfo& info) override;

  // Whether a document of another origin than the page's asked last for `url` in a frame.
  bool asked_by_other_origin(const QUrl& url) const;

 private:
  QWebEnginePage* page_;
  std::map<QString, bool> other_origin_;  // by URL: the last request's verdict
  std::deque<QString> order_;             // the URLs, oldest request first
};

}  // namespace qor::fw::qt
