#pragma once

#include <QJsonValue>

#include "framework/core/text/json.hpp"

namespace qor::fw::qt {

// JSON between the page channel (Qt's JSON) and the framework (nlohmann). Integers stay integers.
// What a page sends is nested at most kMaxJsonDepth deep: deeper values are refused, not copied.
Result<JsonValue> to_json(const QJsonValue& value);
QJsonValue to_qjson(const JsonValue& value);

}  // namespace qor::fw::qt
