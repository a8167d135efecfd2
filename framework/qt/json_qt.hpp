#pragma once

#include <QJsonValue>

#include "framework/core/json.hpp"

namespace qor::fw::qt {

// JSON between the page channel (Qt's JSON) and the framework (nlohmann). Integers stay integers.
JsonValue to_json(const QJsonValue& value);
QJsonValue to_qjson(const JsonValue& value);

}  // namespace qor::fw::qt
