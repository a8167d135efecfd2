#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/base/result.hpp"
#include "framework/core/files/unique_fd.hpp"
#include "framework/core/platform/platform.hpp"
#include "framework/qt/instance_listener.hpp"
#include "framework/qt/instance_message.hpp"

namespace qor::fw::qt {

// One running program per user and identifier, judged by a lock, not by how fast it answers. The
// running program holds an flock on a file in the user's private runtime folder for the life of
// its process (this object's life); only the start that takes the lock removes a socket left
// there and listens. A start that finds the lock held never runs as the program: it hands its
// arguments over through the socket and waits for the running program's answer, which a thread of
// the program's own gives at once. While the program ends (it no longer listens, yet holds the
// lock) a start waits for it and then runs as the program. Past the bound with no answer, the
// start is `not_responding`.
class InstanceSocket {
 public:
  // Called on the main thread with each start handed over, in arrival order.
  using Deliver = std::function<void(InstanceStart)>;
  // Runs a job on the main thread.
  using PostToMain = std::function<void(std::function<void()>)>;

  static constexpr std::chrono::milliseconds kAnswerBound{30'000};
  // What the starts handed over and not yet served may hold; a start past it is refused.
  static constexpr std::size_t kMaxPendingStartBytes = std::size_t{16} << 20;

  InstanceSocket(Deliver deliver, PostToMain post_to_main,
                 std::chrono::milliseconds answer_bound = kAnswerBound);
  // Lets the lock go: the next start runs as the program.
  ~InstanceSocket();
  InstanceSocket(const InstanceSocket&) = delete;
  InstanceSocket& operator=(const InstanceSocket&) = delete;

  // Blocks until this start is the program, has handed over, or is sure it cannot. Any thread,
  // once.
  Result<InstanceRole> acquire(const std::string& name, const InstanceStart& start);
  // Starts handed over before this are held; from here on they are delivered. Main only: once the
  // program can serve them (its windows are built).
  void start_delivering();
  // Stops listening and drops what was not delivered; the lock stays until the object goes. Main
  // only.
  void release();

 private:
  bool on_start(InstanceStart start);

  const Deliver deliver_;
  const PostToMain post_to_main_;
  const std::chrono::milliseconds answer_bound_;
  UniqueFd lock_;
  std::mutex mutex_;
  bool delivering_ = false;
  bool released_ = false;
  std::vector<InstanceStart> held_;
  // Bytes of the starts taken and not yet delivered, held or queued for the main thread; a
  // delivery that runs after this object is gone still counts down.
  std::shared_ptr<std::atomic<std::size_t>> pending_bytes_ =
      std::make_shared<std::atomic<std::size_t>>(0);
  // Last: its thread, which calls on_start, ends before the rest goes.
  std::unique_ptr<InstanceListener> listener_;
};

}  // namespace qor::fw::qt
