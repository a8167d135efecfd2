/*
 * Carries jobs to the main thread in the event queue of a QObject living there, so deleting that
 * object discards the jobs still queued.
 */
#include "framework/qt/main_thread.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <utility>

#include "framework/core/base/check.hpp"

namespace qor::fw::qt {

bool on_main_thread() {
  const auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void assert_main_thread() {
  QOR_CHECK(on_main_thread(), "a main-thread-only call came from another thread");
}

MainThreadJobs::MainThreadJobs() : target_(new QObject) {}

MainThreadJobs::~MainThreadJobs() {
  close();
}

void MainThreadJobs::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (!target_) return;
  // Queued under the lock, so close() cannot delete the target in between.
  QMetaObject::invokeMethod(
      target_, [job = std::move(job)] { job(); }, Qt::QueuedConnection);
}

void MainThreadJobs::run(std::function<void()> job) {
  if (on_main_thread()) {
    {
      std::lock_guard lock(mutex_);
      if (!target_) return;
    }
    // Runs with the lock released: the job may itself post or close.
    return job();
  }
  post(std::move(job));
}

void MainThreadJobs::close() {
  QObject* target;
  {
    std::lock_guard lock(mutex_);
    // A second close, such as the destructor's, finds null and deletes nothing.
    target = std::exchange(target_, nullptr);
  }
  // Its queued jobs go with it; the lock is not held while they are destroyed.
  delete target;
}

}  // namespace qor::fw::qt
