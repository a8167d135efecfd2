#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "framework/core/base/result.hpp"

namespace qor::exitnode {

// Connections one window's pages may hold at once. Each costs two descriptors until it has fully
// ended, so without a limit a page could take every descriptor the process has.
inline constexpr std::size_t kStreamsPerWindow = 1024;
inline constexpr const char* kTooManyStreams = "too many open streams in this window";
inline constexpr const char* kTooManyStreamsInAllWindows = "too many open streams in all windows";

// Connections all windows together may hold: a quarter of the descriptor limit at two descriptors
// each, so that the web engine keeps the rest for its shared memory, pipes and sockets.
std::size_t streams_per_process_from_descriptor_limit();

class StreamSlots;

// One window's claim on a connection; released when the connection has ended.
class StreamSlot {
 public:
  StreamSlot(std::weak_ptr<StreamSlots> slots, std::string window_label)
      : slots_(std::move(slots)), window_label_(std::move(window_label)) {}
  StreamSlot(StreamSlot&& other) noexcept = default;
  StreamSlot& operator=(StreamSlot&&) = delete;
  ~StreamSlot();

  const std::string& window_label() const { return window_label_; }

 private:
  std::weak_ptr<StreamSlots> slots_;
  std::string window_label_;
};

// The connections each window holds, counted by window label (the relay knows the window a call
// comes from, not the document, and a window's streams outlive its page loads anyway), and those
// of all windows together.
class StreamSlots : public std::enable_shared_from_this<StreamSlots> {
 public:
  StreamSlots(std::size_t per_window, std::size_t per_process)
      : per_window_(per_window), per_process_(per_process) {}

  // A slot for one more connection of the window; the error when the window or the process holds
  // its limit.
  fw::Result<StreamSlot> take(const std::string& window_label);

 private:
  friend class StreamSlot;
  void give_back(const std::string& window_label);

  const std::size_t per_window_;
  const std::size_t per_process_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> held_;
  std::size_t held_in_all_ = 0;
};

}  // namespace qor::exitnode
