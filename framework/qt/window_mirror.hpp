#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/platform/window_state.hpp"

namespace qor::fw::qt {

// What any thread may learn of the windows without waiting for the main thread: each window's
// state by its label, updated by the window itself and by each operation as it is issued.
class WindowMirror {
 public:
  // False when a window of that label is mirrored already.
  bool add(const std::string& label, const WindowState& state);
  // What the window reports of itself; nothing for a label no longer mirrored.
  void update(const std::string& label, const WindowState& state);
  void remove(const std::string& label);

  bool contains(const std::string& label) const;
  std::vector<std::string> labels() const;
  // Takes in the state the operation leads to; false when no window has the label.
  bool predict(const std::string& label, const WindowOp& op);
  // Nothing when no window has the label.
  std::optional<bool> answer(const std::string& label, WindowQuery query) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, WindowState> states_;
};

}  // namespace qor::fw::qt
