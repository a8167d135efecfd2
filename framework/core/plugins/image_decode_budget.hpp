#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "framework/core/app/app_handle.hpp"
#include "framework/core/base/result.hpp"

namespace qor::fw {

inline constexpr const char* kTooManyImagesWaiting = "too many notification images waiting";

// Decoding an image from outside costs time by its pixels, whatever its bytes. The program's
// allowance, shared by everything that decodes such images: kPixelsPerSecond, of which kBurst's
// worth may start at once. A decode past it is booked for later and waits its turn without holding
// a thread; one that could not start within kLongestWait is refused, and so is one past the count
// or the bytes that the decodes booked and not yet done may hold, so what waits has an end however
// fast the asks come. Safe from any thread.
class ImageDecodeBudget : public std::enable_shared_from_this<ImageDecodeBudget> {
 public:
  static constexpr double kPixelsPerSecond = 4.0 * 1024 * 1024;
  static constexpr std::chrono::seconds kBurst{1};
  static constexpr std::chrono::seconds kLongestWait{10};
  static constexpr std::size_t kMaxBooked = 64;
  static constexpr std::size_t kMaxBookedBytes = 64 * 1024 * 1024;

  // A decode's place: when it may start, and its share of the count and bytes until it is let go.
  class Booking {
   public:
    Booking(std::shared_ptr<ImageDecodeBudget> budget, std::size_t bytes,
            std::chrono::steady_clock::duration wait)
        : budget_(std::move(budget)), bytes_(bytes), wait_(wait) {}
    Booking(Booking&&) noexcept = default;
    Booking& operator=(Booking&&) = delete;
    ~Booking();
    std::chrono::steady_clock::duration wait() const { return wait_; }

   private:
    std::shared_ptr<ImageDecodeBudget> budget_;
    std::size_t bytes_;
    std::chrono::steady_clock::duration wait_;
  };

  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit ImageDecodeBudget(Clock clock = std::chrono::steady_clock::now);

  // Books the decoding of `pixels` from a request that holds `bytes` meanwhile (its text, the
  // image's bytes and what they decode to), or kTooManyImagesWaiting.
  Result<Booking> book(std::uint64_t pixels, std::size_t bytes);

 private:
  void let_go(std::size_t bytes);

  std::mutex mutex_;
  Clock clock_;
  // When every decode booked so far is paid for.
  std::chrono::steady_clock::time_point booked_until_;
  std::size_t booked_ = 0;
  std::size_t booked_bytes_ = 0;
};

// The application's budget, made on first use.
std::shared_ptr<ImageDecodeBudget> image_decode_budget(const ApplicationHandle& app);

}  // namespace qor::fw
