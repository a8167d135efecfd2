/*
 * Turns a status record into JSON text and wraps that text as a raw value. The ordered JSON type
 * keeps keys in insertion order, so the order of the assignments is the order in the answer.
 */
#include "src/server_setup/setup_status.hpp"

namespace qor::server_setup {
namespace {

nlohmann::ordered_json status_object(const SetupStatus& status) {
  using Json = nlohmann::ordered_json;
  Json object = Json::object();
  object["running"] = status.running;
  object["done"] = status.done;
  object["ok"] = status.ok;
  object["exit_code"] = status.exit_code ? Json(*status.exit_code) : Json(nullptr);
  object["code"] = status.code ? Json(*status.code) : Json(nullptr);
  Json lines = Json::array();
  for (const auto& line : status.lines) lines.push_back(line);
  object["lines"] = std::move(lines);
  return object;
}

}  // namespace

std::string serialize_setup_status(const SetupStatus& status) {
  // An indent of -1 puts everything on one line. The replace handler writes U+FFFD for invalid
  // UTF-8, where the default one would throw.
  return status_object(status).dump(-1, ' ', false,
                                    nlohmann::ordered_json::error_handler_t::replace);
}

fw::JsonValue setup_status_answer(const SetupStatus& status) {
  return fw::raw_json(serialize_setup_status(status));
}

}  // namespace qor::server_setup
