#include "framework/qt/user_activation.hpp"

#include <QEvent>
#include <QGuiApplication>

namespace qor::fw::qt {

UserActivation::UserActivation(QObject* parent) : QObject(parent) {
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive) last_.reset();
          });
}

bool UserActivation::recent() const {
  return last_ && std::chrono::steady_clock::now() - *last_ < kLifetime;
}

bool UserActivation::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::TouchBegin:
      if (event->spontaneous()) last_ = std::chrono::steady_clock::now();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace qor::fw::qt
