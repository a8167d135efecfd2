/*
 * Runs a function on a new thread of a chosen stack size and waits for it to end. The body and
 * name travel in a heap object whose ownership passes to the new thread once that thread exists.
 */
#include "framework/core/async/thread.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace qor::fw {
namespace {

struct ThreadStart {
  std::function<void()> body;
  std::string name;
};

void* thread_main(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::string& name,
                                      std::function<void()> body) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return fail(std::strerror(e));
  struct AttrGuard {
    pthread_attr_t* attr;
    ~AttrGuard() { pthread_attr_destroy(attr); }
  } guard{&attr};
  // The system refuses a size below its minimum, and the body then never runs.
  if (int e = pthread_attr_setstacksize(&attr, stack_bytes); e != 0) return fail(std::strerror(e));
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(body), name});
  pthread_t thread;
  if (int e = pthread_create(&thread, &attr, &thread_main, start.get()); e != 0) {
    return fail(std::strerror(e));
  }
  // The new thread frees the object itself; until creation succeeds, it is still freed here on the
  // error return.
  start.release();
  // Because of this wait, the body may refer to the caller's locals.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace qor::fw
