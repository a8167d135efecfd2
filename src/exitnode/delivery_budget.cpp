/*
 * Keeps a total of event bytes taken but not yet reported, and suspends the stream's reader while
 * that total is at or above the bound. The callback from take() ends in give_back() or lose();
 * these and end() change the state and claim waiting_ under the mutex, then signal the channel
 * after unlocking. room() checks the same state under the same mutex before it suspends, and again
 * after each wake.
 */
#include "src/exitnode/delivery_budget.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qor::exitnode {

namespace asio = boost::asio;

DeliveryBudget::DeliveryBudget(const asio::any_io_executor& executor, std::size_t bound)
    : bound_(bound), wake_up_(executor, 1) {}

// Shared by every copy of one event's report, so that it counts as lost once the pages let the
// event go unread, or the last copy is gone unrun.
struct DeliveryBudget::Taken {
  std::weak_ptr<DeliveryBudget> budget;
  std::size_t bytes = 0;
  std::atomic<bool> delivered{false};

  ~Taken() {
    if (delivered) return;
    if (const auto alive = budget.lock()) alive->lose();
  }
};

std::function<void(bool handled)> DeliveryBudget::take(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    undelivered_ += bytes;
  }
  auto taken = std::make_shared<Taken>();
  // Needs the budget to be owned by a shared_ptr; otherwise this pointer stays empty and no report
  // has an effect.
  taken->budget = weak_from_this();
  taken->bytes = bytes;
  return [taken = std::move(taken)](bool handled) {
    // The first call wins: a later call from any copy, and the destructor, then change nothing.
    if (taken->delivered.exchange(true)) return;
    const auto alive = taken->budget.lock();
    if (!alive) return;
    if (handled) return alive->give_back(taken->bytes);
    alive->lose();
  };
}

void DeliveryBudget::lose() {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    lost_ = true;
    wake = std::exchange(waiting_, false);
  }
  if (wake) wake_up_.try_send(boost::system::error_code{});
}

void DeliveryBudget::give_back(std::size_t bytes) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    undelivered_ -= bytes;
    // With a bound of 100, falling from 130 to 100 wakes nobody; falling to 99 does.
    if (undelivered_ < bound_) wake = std::exchange(waiting_, false);
  }
  if (wake) wake_up_.try_send(boost::system::error_code{});
}

void DeliveryBudget::end() {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    wake = std::exchange(waiting_, false);
  }
  if (wake) wake_up_.try_send(boost::system::error_code{});
}

bool DeliveryBudget::lost() {
  std::lock_guard lock(mutex_);
  return lost_;
}

asio::awaitable<bool> DeliveryBudget::room() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (lost_) co_return false;
      if (undelivered_ < bound_) co_return true;
      // Tested after the room check, so an ended budget still answers true while it is below the
      // bound.
      if (ended_) co_return false;
      waiting_ = true;
    }
    co_await wake_up_.async_receive(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace qor::exitnode
