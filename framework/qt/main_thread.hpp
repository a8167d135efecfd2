#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include "framework/core/async/pool_thread.hpp"
#include "framework/core/base/result.hpp"

class QObject;

namespace qor::fw::qt {

// True on the thread that runs the Qt event loop.
bool on_main_thread();

// In builds with checks, stops the program when called off the main thread.
void assert_main_thread();

// The answer of a job posted to the main thread, or `silence` when it did not come in time or
// the job was dropped unrun (the event loop ended). A wait: never on an I/O pool thread.
template <class T>
Result<T> answer_from_main(std::future<Result<T>>& answer, std::chrono::milliseconds limit,
                           const std::string& silence) {
  check_may_block("a wait on the main thread");
  if (answer.wait_for(limit) != std::future_status::ready) return fail(silence);
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(silence);
  }
}

// The one way to post work to the main thread. Jobs for the main thread posted to one object of
// their owner: closing it drops every job that has not run yet, at that moment, and any job posted
// later is dropped at once, so a job may use its owner without checking it is still there. Create
// and close it on the main thread; post from any thread.
class MainThreadJobs {
 public:
  MainThreadJobs();
  ~MainThreadJobs();
  MainThreadJobs(const MainThreadJobs&) = delete;
  MainThreadJobs& operator=(const MainThreadJobs&) = delete;

  // Queued behind every job posted before it, even from the main thread.
  void post(std::function<void()> job);
  // At once when called on the main thread, otherwise posted.
  void run(std::function<void()> job);
  void close();

 private:
  std::mutex mutex_;
  QObject* target_;  // null once closed
};

}  // namespace qor::fw::qt
