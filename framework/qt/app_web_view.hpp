#pragma once

#include <QWebEngineView>
#include <QWidget>
#include <vector>

namespace qor::fw::qt {

class UserActivation;

// The web view of an app window: no reload, inspect or view-source in its context menu, and the
// browser's shortcuts doing nothing unless the window keeps them (the page still gets their keys).
class AppWebView : public QWebEngineView {
  Q_OBJECT
 public:
  AppWebView(bool browser_keys, QWidget* parent);
  bool keeps_browser_keys() const { return browser_keys_; }
  // The user clicked or typed in the page a moment ago, or was granted the same (see
  // UserActivation): enough to take the focus.
  bool user_activation() const;
  // Only the user's own click or key in the page a moment ago.
  bool user_acted() const;
  void grant_user_activation();
  // Filters the events of the view's child widgets, those there now and those to come: the page's
  // keys and pointer arrive at the focus proxy, a child widget made with the render view.
  void filter_children_with(QObject* filter);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  bool browser_keys_;
  std::vector<QObject*> child_filters_;
  UserActivation* activation_;
};

}  // namespace qor::fw::qt
