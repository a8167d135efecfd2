#include "src/shell/extra_window_places.hpp"

#include <algorithm>
#include <string>

namespace qor::shell {

std::optional<ExtraWindowPlaces::Place> ExtraWindowPlaces::take(fw::Platform& platform) {
  std::lock_guard lock(mutex_);
  const auto labels = platform.window_labels();
  const auto existing = static_cast<std::size_t>(std::count_if(
      labels.begin(), labels.end(), [](const std::string& l) { return l.starts_with("aux-"); }));
  if (existing + building_ >= limit_) return std::nullopt;
  ++building_;
  return std::optional<Place>(std::in_place, *this);
}

void ExtraWindowPlaces::give_back() {
  std::lock_guard lock(mutex_);
  --building_;
}

}  // namespace qor::shell
