#include "src/exitnode/exit_event.hpp"

namespace qor::exitnode {

// Written by hand: the field order is fixed, and neither the kind nor base64 text ever needs JSON
// escaping.
std::string serialize_exit_event(const ExitEvent& event) {
  const std::string stream = std::to_string(event.stream);
  const char* kind = event.kind == ExitEventKind::data ? "data" : "closed";
  std::string json;
  json.reserve(40 + (event.data ? event.data->size() : 0));
  json.append("{\"stream\":").append(stream).append(",\"kind\":\"").append(kind).append("\"");
  if (event.data) json.append(",\"data\":\"").append(*event.data).append("\"");
  json.append("}");
  return json;
}

}  // namespace qor::exitnode
