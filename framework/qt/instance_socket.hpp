#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/base/result.hpp"

class QLocalServer;
class QLocalSocket;

namespace qor::fw::qt {

// One running instance per user: the first listens on a local socket named after the identifier
// and the user, in the user's runtime folder; a later start connects, sends its arguments as a JSON
// list and learns that it is not the first.
class InstanceSocket : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(std::vector<std::string> args)>;
  InstanceSocket(Handler on_second_instance, QObject* parent);

  Result<bool> acquire(const std::string& name, const std::vector<std::string>& args);
  // Stops listening, so that the next start becomes the running instance.
  void release();

 private:
  void on_new_connection();
  void on_message(const QByteArray& message);

  Handler on_second_instance_;
  Result<void> listen(const QString& path);

  QLocalServer* server_ = nullptr;
};

}  // namespace qor::fw::qt
