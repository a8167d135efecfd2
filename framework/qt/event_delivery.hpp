#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace qor::fw::qt {

// One event whose producer waits to learn what became of it, shared by the pages it reached: each
// page keeps an EventReceipt until it has handled the event or let it go unread (its document
// gone, its window closed). When the last is let go, `taken` learns whether any page handled it;
// an event no page took counts as handled, as there was nobody to miss it. Main thread only.
class EventDelivery {
 public:
  explicit EventDelivery(std::function<void(bool handled)> taken) : taken_(std::move(taken)) {}
  EventDelivery(const EventDelivery&) = delete;
  EventDelivery& operator=(const EventDelivery&) = delete;
  ~EventDelivery() { taken_(handled_ || !reached_); }

 private:
  friend class EventReceipt;
  std::function<void(bool handled)> taken_;
  bool reached_ = false;
  bool handled_ = false;
};

// One page's share of an EventDelivery; let go without `handled`, the page dropped the event.
class EventReceipt {
 public:
  explicit EventReceipt(std::shared_ptr<EventDelivery> delivery) : delivery_(std::move(delivery)) {
    delivery_->reached_ = true;
  }
  void handled() { delivery_->handled_ = true; }

 private:
  std::shared_ptr<EventDelivery> delivery_;
};

}  // namespace qor::fw::qt
