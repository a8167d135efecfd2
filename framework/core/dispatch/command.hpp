#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/app/app_handle.hpp"
#include "framework/core/base/result.hpp"
#include "framework/core/text/json.hpp"
#include "framework/core/url/url.hpp"

namespace qor::fw {

// Who sent a call, as the web view knows it: never taken from anything the page sends. Made once
// per document and copied into each of its calls, so the URL is parsed once, not at every check.
struct CallerOrigin {
  bool local = false;
  std::string url;  // main-frame URL of the calling document when remote
  // `url` parsed; null when local or when it does not parse (no remote grant admits it then).
  std::shared_ptr<const Url> parsed;

  static CallerOrigin local_page() { return {true, {}, nullptr}; }
  static CallerOrigin remote(std::string url);
};

// The scope records of one admitting grant (the opener checks its URL against them).
struct CommandScope {
  std::vector<JsonValue> allow;
  std::vector<JsonValue> deny;
};

using CommandOutcome = Result<JsonValue>;

// Carries exactly one answer back to the caller. Copies share one slot: the first answer wins,
// later ones are ignored, and a slot whose last copy goes away unanswered answers an error.
class CommandResolver {
 public:
  using Sink = std::function<void(CommandOutcome)>;
  static constexpr const char* kDroppedText = "command dropped without an answer";

  explicit CommandResolver(Sink sink);

  void respond(CommandOutcome outcome) const;
  void resolve(JsonValue value) const { respond(std::move(value)); }
  void reject(std::string error) const { respond(fail(std::move(error))); }
  bool answered() const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

struct CommandCall {
  std::string key;      // "plugin:{plugin}|{command}", or the bare command name
  std::string plugin;   // empty for application-level commands
  std::string command;  // the command name
  JsonValue args = JsonValue::object();
  std::string window_label;
  CallerOrigin origin;
  std::vector<CommandScope> scopes;
  ApplicationHandle app;
  CommandResolver resolver{nullptr};
};

// Splits a command key into plugin and command name ("plugin:a|b" -> "a", "b"; "b" -> "", "b").
std::pair<std::string, std::string> split_command_key(const std::string& key);

}  // namespace qor::fw
