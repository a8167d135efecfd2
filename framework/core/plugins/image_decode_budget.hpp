#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "framework/core/app/app_handle.hpp"

namespace qor::fw {

// Decoding an image from outside costs time by its pixels, whatever its bytes. The program's
// allowance, shared by everything that decodes such images: kPixelsPerSecond, of which kBurst's
// worth may start at once. A decode past it is booked for later: it waits its turn without holding
// a thread, and is never refused for it. Safe from any thread.
class ImageDecodeBudget {
 public:
  static constexpr double kPixelsPerSecond = 4.0 * 1024 * 1024;
  static constexpr std::chrono::seconds kBurst{1};

  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit ImageDecodeBudget(Clock clock = std::chrono::steady_clock::now);

  // Books the decoding of `pixels`; answers how long to wait before it starts.
  std::chrono::steady_clock::duration reserve(std::uint64_t pixels);

 private:
  std::mutex mutex_;
  Clock clock_;
  // When every decode booked so far is paid for.
  std::chrono::steady_clock::time_point booked_until_;
};

// The application's budget, made on first use.
std::shared_ptr<ImageDecodeBudget> image_decode_budget(const ApplicationHandle& app);

}  // namespace qor::fw
