#include "framework/qt/app_page.hpp"

#include "framework/qt/app_scheme.hpp"

namespace qor::fw::qt {

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  // The application's own pages open only from the program itself or from one another: a page of
  // another origin cannot load them, in the main frame or in a frame. A URL of the scheme in any
  // other form is no page of the application: nothing navigates to it.
  if (is_app_scheme(url) && !is_app_origin(url)) return false;
  if (is_app_origin(url) && !is_app_origin(this->url()) && !this->url().isEmpty() &&
      type != NavigationTypeTyped) {
    return false;
  }
  return QWebEnginePage::acceptNavigationRequest(url, type, is_main_frame);
}

}  // namespace qor::fw::qt
