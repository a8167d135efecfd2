#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <vector>

namespace qor::fw {

// Managed state by type: one value per type for the life of the application; the first value of a
// type wins and later ones are dropped.
class StateStore {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    if (!values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second) return false;
    order_.emplace_back(typeid(T));
    return true;
  }

  // Releases every value, the last managed first, each outside the lock: a value's destructor may
  // still read the values managed before it.
  void clear() {
    for (;;) {
      std::shared_ptr<void> last;
      {
        std::lock_guard lock(mutex_);
        if (order_.empty()) return;
        const auto it = values_.find(order_.back());
        order_.pop_back();
        last = std::move(it->second);
        values_.erase(it);
      }
    }
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
  std::vector<std::type_index> order_;  // in the order managed
};

}  // namespace qor::fw
