/*
 * Stamps the time of real input in an event filter and compares it with the lifetime when asked,
 * so no timer is needed. The program ceasing to be active clears the input stamp but leaves a
 * grant standing.
 */
#include "framework/qt/user_activation.hpp"

#include <QEvent>
#include <QGuiApplication>

#include "framework/qt/x11_desktop.hpp"

namespace qor::fw::qt {

UserActivation::UserActivation(QObject* parent) : QObject(parent) {
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive) last_.reset();
          });
}

bool UserActivation::recent() const {
  // The grant is tested first: a fresh one answers without the round trip to the X server that
  // user_acted() makes.
  if (granted_ && std::chrono::steady_clock::now() - *granted_ < kLifetime) return true;
  return user_acted();
}

bool UserActivation::user_acted() const {
  if (!last_ || std::chrono::steady_clock::now() - *last_ >= kLifetime) return false;
  // Qt tells of the program ceasing to be active only a while after the server knows it.
  return x11_focus_in_program().value_or(true);
}

void UserActivation::grant() {
  granted_ = std::chrono::steady_clock::now();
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
