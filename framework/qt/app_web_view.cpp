/*
 * Installs event filters on the view's child widgets and trims its context menu. The filters are
 * kept in a list: filter_children_with() covers the children that exist, and childEvent() applies
 * the same list to those that arrive later. Questions about user activation go to the
 * UserActivation filter, which watches those events.
 */
#include "framework/qt/app_web_view.hpp"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QWebEnginePage>
#include <algorithm>

#include "framework/qt/browser_keys.hpp"
#include "framework/qt/user_activation.hpp"

namespace qor::fw::qt {

AppWebView::AppWebView(bool browser_keys, QWidget* parent)
    : QWebEngineView(parent), browser_keys_(browser_keys), activation_(new UserActivation(this)) {
  filter_children_with(activation_);
  if (!browser_keys) filter_children_with(new BrowserKeyFilter(this));
}

void AppWebView::filter_children_with(QObject* filter) {
  child_filters_.push_back(filter);
  for (QObject* child : children()) {
    if (child->isWidgetType()) child->installEventFilter(filter);
  }
}

bool AppWebView::user_activation() const {
  return activation_->recent();
}

bool AppWebView::user_acted() const {
  return activation_->user_acted();
}

void AppWebView::grant_user_activation() {
  activation_->grant();
}

void AppWebView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  // Kept: editing, copying, saving to Downloads and "Open link in new window" (the browser).
  for (const auto action : {QWebEnginePage::Back, QWebEnginePage::Forward, QWebEnginePage::Reload,
                            QWebEnginePage::ReloadAndBypassCache, QWebEnginePage::ViewSource,
                            QWebEnginePage::InspectElement, QWebEnginePage::SavePage,
                            QWebEnginePage::OpenLinkInThisWindow, QWebEnginePage::OpenLinkInNewTab,
                            QWebEnginePage::OpenLinkInNewBackgroundTab}) {
    menu->removeAction(page()->action(action));
  }
  // popup() returns at once, so the menu has to delete itself when it closes. One with nothing but
  // separators is never shown, never closes, and is deleted by hand below.
  menu->setAttribute(Qt::WA_DeleteOnClose, true);
  if (menu->actions().isEmpty() ||
      std::ranges::all_of(menu->actions(), [](QAction* a) { return a->isSeparator(); })) {
    delete menu;
    return;
  }
  menu->popup(event->globalPos());
}

void AppWebView::childEvent(QChildEvent* event) {
  QWebEngineView::childEvent(event);
  if (!event->added() || !event->child()->isWidgetType()) return;
  // Qt calls the filter installed last first; going through the list in order gives late children
  // the same sequence as early ones.
  for (QObject* filter : child_filters_) event->child()->installEventFilter(filter);
}

}  // namespace qor::fw::qt
