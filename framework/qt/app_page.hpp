#pragma once

#include <QWebEnginePage>

namespace qor::fw::qt {

// The page of an app window.
class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
};

}  // namespace qor::fw::qt
