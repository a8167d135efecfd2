/*
 * Meters decoding with one time mark that each accepted booking pushes forward by its pixels'
 * cost. Destroying a Booking gives back its count and bytes, but not its time.
 */
#include "framework/core/plugins/image_decode_budget.hpp"

#include <algorithm>

namespace qor::fw {

ImageDecodeBudget::Booking::~Booking() {
  // A moved-from Booking holds a null budget, so each place is given back once.
  if (budget_) budget_->let_go(bytes_);
}

ImageDecodeBudget::ImageDecodeBudget(Clock clock)
    : clock_(std::move(clock)), booked_until_(clock_()) {}

Result<ImageDecodeBudget::Booking> ImageDecodeBudget::book(std::uint64_t pixels,
                                                           std::size_t bytes) {
  using std::chrono::steady_clock;
  const std::chrono::duration<double> cost(static_cast<double>(pixels) / kPixelsPerSecond);
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  const auto until =
      std::max(booked_until_, now) + std::chrono::duration_cast<steady_clock::duration>(cost);
  // On an idle budget, 8 Mi pixels cost 2 s and wait 1 s; 4 Mi more booked at that instant wait 2
  // s.
  const auto wait = std::max(steady_clock::duration::zero(), until - kBurst - now);
  // The subtraction cannot wrap, as accepted bytes never exceed the limit. A refusal leaves the
  // budget unchanged.
  if (wait > kLongestWait || booked_ >= kMaxBooked || bytes > kMaxBookedBytes - booked_bytes_) {
    return fail(kTooManyImagesWaiting);
  }
  booked_until_ = until;
  ++booked_;
  booked_bytes_ += bytes;
  return Booking(shared_from_this(), bytes, wait);
}

void ImageDecodeBudget::let_go(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  --booked_;
  booked_bytes_ -= bytes;
}

std::shared_ptr<ImageDecodeBudget> image_decode_budget(const ApplicationHandle& app) {
  if (auto budget = app.states().get<ImageDecodeBudget>()) return budget;
  // The first to ask makes it; of two at once, the one managed first wins.
  app.manage_shared_state(std::make_shared<ImageDecodeBudget>());
  return app.required_state<ImageDecodeBudget>();
}

}  // namespace qor::fw
