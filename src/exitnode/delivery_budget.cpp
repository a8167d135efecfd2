#include "src/exitnode/delivery_budget.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qor::exitnode {

namespace asio = boost::asio;

DeliveryBudget::DeliveryBudget(const asio::any_io_executor& executor, std::size_t bound)
    : bound_(bound), wake_up_(executor, 1) {}

std::function<void()> DeliveryBudget::take(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    undelivered_ += bytes;
  }
  return [budget = weak_from_this(), bytes] {
    if (const auto alive = budget.lock()) alive->give_back(bytes);
  };
}

void DeliveryBudget::give_back(std::size_t bytes) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    undelivered_ -= bytes;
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

asio::awaitable<bool> DeliveryBudget::room() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (undelivered_ < bound_) co_return true;
      if (ended_) co_return false;
      waiting_ = true;
    }
    co_await wake_up_.async_receive(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace qor::exitnode
