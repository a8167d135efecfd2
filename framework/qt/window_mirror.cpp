/*
 * Keeps window states by label behind one mutex, which each method holds for its whole body.
 * Callers get copies or plain answers, never a reference into the map, so nothing they hold can
 * dangle after a removal.
 */
#include "framework/qt/window_mirror.hpp"

namespace qor::fw::qt {

bool WindowMirror::add(const std::string& label, const WindowState& state) {
  std::lock_guard lock(mutex_);
  if (states_.contains(label)) return false;
  states_[label] = state;
  return true;
}

void WindowMirror::update(const std::string& label, const WindowState& state) {
  std::lock_guard lock(mutex_);
  // An unknown label is ignored rather than inserted, so a late report cannot bring back a window
  // that remove() already dropped.
  if (const auto it = states_.find(label); it != states_.end()) it->second = state;
}

void WindowMirror::remove(const std::string& label) {
  std::lock_guard lock(mutex_);
  states_.erase(label);
}

bool WindowMirror::contains(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return states_.contains(label);
}

std::vector<std::string> WindowMirror::labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, state] : states_) labels.push_back(label);
  return labels;
}

bool WindowMirror::predict(const std::string& label, const WindowOp& op) {
  std::lock_guard lock(mutex_);
  const auto it = states_.find(label);
  if (it == states_.end()) return false;
  it->second.predict(op);
  return true;
}

std::optional<bool> WindowMirror::answer(const std::string& label, WindowQuery query) const {
  std::lock_guard lock(mutex_);
  const auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second.answer(query);
}

}  // namespace qor::fw::qt
