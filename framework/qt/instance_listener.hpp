#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "framework/core/base/result.hpp"
#include "framework/core/files/unique_fd.hpp"
#include "framework/qt/instance_message.hpp"

namespace qor::fw::qt {

// The running program's end of the single-instance socket, served from a thread of its own so that
// a start is answered whatever the main thread is doing. Each start's message is read and checked
// there, handed to `on_start` on that thread in the order the messages were read, and answered at
// once: "served", or "refused" for a message that is not a start or that `on_start` did not take.
//
// Only a connection from this user's own processes is read. A connection that sends nothing for
// 5 s is dropped, and at most 16 are read at once; more wait in the socket's backlog.
class InstanceListener {
 public:
  // True when the start was taken.
  using OnStart = std::function<bool(InstanceStart)>;

  // Listens on `path`, which must not exist. Any thread.
  static Result<std::unique_ptr<InstanceListener>> listen(const std::string& path,
                                                          OnStart on_start);

  // Stops serving, drops the connections not yet answered and removes the socket.
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  InstanceListener(std::string path, UniqueFd socket, UniqueFd wake_read, UniqueFd wake_write,
                   OnStart on_start);
  void serve();

  const std::string path_;
  UniqueFd socket_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  OnStart on_start_;
  std::thread thread_;
};

}  // namespace qor::fw::qt
