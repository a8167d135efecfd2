/*
 * Records for each main or sub frame navigation whether a document of another origin asked for it,
 * and answers that later by URL. A map holds the verdicts and a deque the order of requests; both
 * hold the same URLs, so an insert or an eviction must touch the two together.
 */
#include "framework/qt/frame_requests.hpp"

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInfo>
#include <algorithm>

#include "framework/qt/app_scheme.hpp"

namespace qor::fw::qt {

FrameRequests::FrameRequests(QWebEnginePage* page)
    : QWebEngineUrlRequestInterceptor(page), page_(page) {}

void FrameRequests::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const auto type = info.resourceType();
  if (type != QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
      type != QWebEngineUrlRequestInfo::ResourceTypeSubFrame) {
    return;
  }
  // No initiator: the program or the user navigated, not a document.
  const QUrl initiator = info.initiator();
  const bool other = !initiator.isEmpty() && !same_origin(initiator, page_->url());
  const QString url = info.requestUrl().toString(QUrl::FullyEncoded);
  // A repeated URL takes the new verdict and moves to the back: with a, b, c held, a request for a
  // leaves b, c, a, and b is the next to be dropped.
  if (const auto known = other_origin_.find(url); known != other_origin_.end()) {
    known->second = other;
    order_.erase(std::find(order_.begin(), order_.end(), url));
    order_.push_back(url);
    return;
  }
  other_origin_.emplace(url, other);
  order_.push_back(url);
  if (order_.size() <= kMaxRemembered) return;
  other_origin_.erase(order_.front());
  order_.pop_front();
}

bool FrameRequests::asked_by_other_origin(const QUrl& url) const {
  // The key must be encoded as in interceptRequest to match. A URL never seen, or already dropped,
  // yields false.
  const auto found = other_origin_.find(url.toString(QUrl::FullyEncoded));
  return found != other_origin_.end() && found->second;
}

}  // namespace qor::fw::qt
