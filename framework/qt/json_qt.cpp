/*
 * Copies JSON trees between Qt's and nlohmann's value types by recursion, building every array and
 * object anew from its converted children. Reading Qt values can fail, and the first failure in a
 * nested value goes up unchanged, so the caller gets a whole tree or an error. The other direction
 * reports no failure: kinds of value that JSON cannot express become null.
 */
#include "framework/qt/json_qt.hpp"

#include <QJsonArray>
#include <QJsonObject>
#include <QVariant>

namespace qor::fw::qt {

namespace {

Result<JsonValue> to_json_at(const QJsonValue& value, std::size_t depth) {
  switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      return nullptr;
    case QJsonValue::Bool:
      return value.toBool();
    case QJsonValue::Double:
      if (value.toVariant().typeId() == QMetaType::LongLong) return value.toInteger();
      return value.toDouble();
    case QJsonValue::String:
      return value.toString().toStdString();
    case QJsonValue::Array:
    case QJsonValue::Object:
      break;
  }
  // Scalars have returned by now, so only containers count. The outermost is at depth 0:
  // kMaxJsonDepth nested containers pass, and the next one fails before its children are visited.
  if (depth >= kMaxJsonDepth) {
    return fail("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  if (value.isArray()) {
    JsonValue out = JsonValue::array();
    for (const auto& item : value.toArray()) {
      auto converted = to_json_at(item, depth + 1);
      if (!converted) return converted;
      out.push_back(std::move(*converted));
    }
    return out;
  }
  JsonValue out = JsonValue::object();
  // Held in a local because begin() and end() must come from one object that outlives the loop.
  const auto object = value.toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    auto converted = to_json_at(it.value(), depth + 1);
    if (!converted) return converted;
    out[it.key().toStdString()] = std::move(*converted);
  }
  return out;
}

}  // namespace

Result<JsonValue> to_json(const QJsonValue& value) {
  return to_json_at(value, 0);
}

QJsonValue to_qjson(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::null:
    case JsonValue::value_t::discarded:
      return QJsonValue(QJsonValue::Null);
    case JsonValue::value_t::boolean:
      return value.get<bool>();
    case JsonValue::value_t::number_integer:
      return static_cast<qint64>(value.get<std::int64_t>());
    case JsonValue::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      // Qt's integers are signed 64-bit: 9223372036854775807 stays an integer, while
      // 9223372036854775808 becomes a double and larger values may round.
      if (number <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<qint64>(number);
      return static_cast<double>(number);
    }
    case JsonValue::value_t::number_float:
      return value.get<double>();
    case JsonValue::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      // The explicit length keeps text after an embedded NUL.
      return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    case JsonValue::value_t::binary:
      return QJsonValue(QJsonValue::Null);
    case JsonValue::value_t::array: {
      QJsonArray out;
      for (const auto& item : value) out.append(to_qjson(item));
      return out;
    }
    case JsonValue::value_t::object: {
      QJsonObject out;
      for (auto it = value.begin(); it != value.end(); ++it) {
        out.insert(QString::fromStdString(it.key()), to_qjson(it.value()));
      }
      return out;
    }
  }
  return QJsonValue(QJsonValue::Null);
}

}  // namespace qor::fw::qt
