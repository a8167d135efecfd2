/*
 * Records who sent a call, delivers its single answer and splits its key. The copies of a resolver
 * share one `Slot`, whose `answered` flag decides who reaches the sink.
 */
#include "framework/core/dispatch/command.hpp"

#include <atomic>

namespace qor::fw {

CallerOrigin CallerOrigin::remote(std::string url) {
  auto parsed = parse_url(url);
  return {false, std::move(url),
          parsed ? std::make_shared<const Url>(std::move(*parsed)) : nullptr};
}

struct CommandResolver::Slot {
  Sink sink;
  std::atomic<bool> answered{false};

  // Runs when the last copy goes, so a handler that forgets its call still answers it.
  ~Slot() {
    if (!answered.exchange(true) && sink) sink(fail(kDroppedText));
  }
};

CommandResolver::CommandResolver(Sink sink) : slot_(std::make_shared<Slot>()) {
  slot_->sink = std::move(sink);
}

void CommandResolver::respond(CommandOutcome outcome) const {
  // Reads and sets the flag in one atomic step, so of two threads answering together only one goes
  // on.
  if (slot_->answered.exchange(true)) return;
  if (slot_->sink) slot_->sink(std::move(outcome));
}

bool CommandResolver::answered() const {
  return slot_->answered.load();
}

std::pair<std::string, std::string> split_command_key(const std::string& key) {
  static constexpr std::string_view kPrefix = "plugin:";
  if (key.starts_with(kPrefix)) {
    const auto bar = key.find('|', kPrefix.size());
    if (bar != std::string::npos) {
      // Without a bar the whole key is the command: "plugin:a" gives "" and "plugin:a".
      return {key.substr(kPrefix.size(), bar - kPrefix.size()), key.substr(bar + 1)};
    }
  }
  return {"", key};
}

}  // namespace qor::fw
