#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace qor::exitnode {

// Event text one stream may have emitted that the pages have not been handed yet. Past it the
// reader stops reading, so TCP flow control holds the peer back instead of events piling up in
// front of a busy main thread.
inline constexpr std::size_t kUndeliveredBoundBytes = 1024 * 1024;

// Counts a stream's emitted, undelivered event text and lets its reader wait for room. The pages
// may take their time: nothing here expects a delivery to be reported soon, or at all.
class DeliveryBudget : public std::enable_shared_from_this<DeliveryBudget> {
 public:
  explicit DeliveryBudget(const boost::asio::any_io_executor& executor,
                          std::size_t bound = kUndeliveredBoundBytes);

  // Counts `bytes` as undelivered; the answer gives them back when called with true. Called with
  // false (every page let the event go unread), or released without ever being called, it tells
  // that the event never reached the pages: its bytes are lost, so the budget ends for good and
  // the stream with it, rather than going on with a hole in it. It holds the budget weakly: called
  // or released after the stream is gone, it does nothing.
  std::function<void(bool handled)> take(std::size_t bytes);
  // True once less than the bound is undelivered (at once when it already is); false when the
  // budget has ended instead, or an event was lost.
  boost::asio::awaitable<bool> room();
  // From now on a reader that would have to wait for room stops; one waiting now wakes.
  void end();
  // An event never reached the pages.
  bool lost();

 private:
  using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  struct Taken;

  void give_back(std::size_t bytes);
  void lose();

  const std::size_t bound_;
  std::mutex mutex_;
  std::size_t undelivered_ = 0;
  bool waiting_ = false;
  bool ended_ = false;
  bool lost_ = false;
  // Holds at most one pending signal, so a delivery between the check and the wait is never lost.
  Signal wake_up_;
};

}  // namespace qor::exitnode
