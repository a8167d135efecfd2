/*
 * Turns an InstanceStart into one line of JSON and back. The encoder appends the line end that
 * marks the message as complete; the decoder expects it already removed.
 */
#include "framework/qt/instance_message.hpp"

#include "framework/core/text/json.hpp"

namespace qor::fw::qt {
namespace {

// All or nothing: ["a", 1] gives no value rather than just "a", while an empty list gives an empty
// vector.
std::optional<std::vector<std::string>> texts_of(const JsonValue& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(list.size());
  for (const auto& item : list) {
    if (!item.is_string()) return std::nullopt;
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

}  // namespace

std::string encode_instance_start(const InstanceStart& start) {
  JsonValue message = JsonValue::object();
  message["args"] = start.args;
  message["activation_token"] = start.activation_token;
  // JSON escapes a line end inside an argument, so the only raw one is the one added here.
  return json_to_string_compact(message) + '\n';
}

std::optional<InstanceStart> decode_instance_start(std::string_view message) {
  auto parsed = parse_json(message, kMaxInstanceMessageBytes);
  if (!parsed) return std::nullopt;
  if (parsed->is_array()) {
    auto args = texts_of(*parsed);
    if (!args) return std::nullopt;
    return InstanceStart{std::move(*args), {}};
  }
  if (!parsed->is_object()) return std::nullopt;
  const auto args = parsed->find("args");
  const auto token = parsed->find("activation_token");
  // With both keys found, a size of 2 means there is no third; an object with an additional key is
  // refused.
  if (args == parsed->end() || token == parsed->end() || !token->is_string() ||
      parsed->size() != 2) {
    return std::nullopt;
  }
  auto texts = texts_of(*args);
  if (!texts) return std::nullopt;
  return InstanceStart{std::move(*texts), token->get<std::string>()};
}

}  // namespace qor::fw::qt
