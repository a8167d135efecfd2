#pragma once

#include <functional>

namespace qor::fw::qt {

// True on the thread that runs the Qt event loop.
bool on_main_thread();

// Runs `job` on the main thread: at once when already there, otherwise queued behind every job
// queued before it. Needs the QApplication to exist.
void run_on_main(std::function<void()> job);

// Always queues, even from the main thread: for work that must wait until the current one returns.
void queue_on_main(std::function<void()> job);

}  // namespace qor::fw::qt
