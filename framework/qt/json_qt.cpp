#include "framework/qt/json_qt.hpp"

#include <QJsonArray>
#include <QJsonObject>
#include <QVariant>

namespace qor::fw::qt {

JsonValue to_json(const QJsonValue& value) {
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
    case QJsonValue::Array: {
      JsonValue out = JsonValue::array();
      for (const auto& item : value.toArray()) out.push_back(to_json(item));
      return out;
    }
    case QJsonValue::Object: {
      JsonValue out = JsonValue::object();
      const auto object = value.toObject();
      for (auto it = object.begin(); it != object.end(); ++it) {
        out[it.key().toStdString()] = to_json(it.value());
      }
      return out;
    }
  }
  return nullptr;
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
      if (number <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<qint64>(number);
      return static_cast<double>(number);
    }
    case JsonValue::value_t::number_float:
      return value.get<double>();
    case JsonValue::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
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
