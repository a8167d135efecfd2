#pragma once

#include <cstddef>
#include <mutex>
#include <optional>

#include "framework/core/platform/platform.hpp"

namespace qor::shell {

// The places for extra windows (aux-N), shared by the menu and pages: the windows that exist are
// counted from the platform, those being built here, so that two requests at once cannot both
// take the last place. Any thread; the lock is never held across a build. The setup hook, which
// builds the program's windows, makes it a managed state.
class ExtraWindowPlaces {
 public:
  // A place taken for a window being built; given back however its build ends.
  class Place {
   public:
    explicit Place(ExtraWindowPlaces& places) : places_(places) {}
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { places_.give_back(); }

   private:
    ExtraWindowPlaces& places_;
  };

  explicit ExtraWindowPlaces(std::size_t limit) : limit_(limit) {}
  ExtraWindowPlaces(const ExtraWindowPlaces&) = delete;
  ExtraWindowPlaces& operator=(const ExtraWindowPlaces&) = delete;

  // Nothing when the extra windows of `platform` and those being built fill every place.
  std::optional<Place> take(fw::Platform& platform);

 private:
  void give_back();

  const std::size_t limit_;
  std::mutex mutex_;
  std::size_t building_ = 0;
};

}  // namespace qor::shell
