#include "framework/qt/main_thread.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace qor::fw::qt {

bool on_main_thread() {
  const auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void run_on_main(std::function<void()> job) {
  if (on_main_thread()) return job();
  queue_on_main(std::move(job));
}

void queue_on_main(std::function<void()> job) {
  // Queued calls from one thread reach the main thread in the order they were posted.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [job = std::move(job)] { job(); }, Qt::QueuedConnection);
}

}  // namespace qor::fw::qt
