#include "framework/core/plugins/image_decode_budget.hpp"

#include <algorithm>

namespace qor::fw {

ImageDecodeBudget::ImageDecodeBudget(Clock clock)
    : clock_(std::move(clock)), booked_until_(clock_()) {}

std::chrono::steady_clock::duration ImageDecodeBudget::reserve(std::uint64_t pixels) {
  using std::chrono::steady_clock;
  const std::chrono::duration<double> cost(static_cast<double>(pixels) / kPixelsPerSecond);
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  booked_until_ =
      std::max(booked_until_, now) + std::chrono::duration_cast<steady_clock::duration>(cost);
  return std::max(steady_clock::duration::zero(), booked_until_ - kBurst - now);
}

std::shared_ptr<ImageDecodeBudget> image_decode_budget(const ApplicationHandle& app) {
  if (auto budget = app.states().get<ImageDecodeBudget>()) return budget;
  // The first to ask makes it; of two at once, the one managed first wins.
  app.manage_shared_state(std::make_shared<ImageDecodeBudget>());
  return app.required_state<ImageDecodeBudget>();
}

}  // namespace qor::fw
