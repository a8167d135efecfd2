#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/base/result.hpp"
#include "framework/core/platform/platform.hpp"

class QLocalServer;
class QLocalSocket;

namespace qor::fw::qt {

// One running instance per user: the first listens on a local socket named after the identifier
// and the user, in the user's runtime folder. A later start connects and sends its arguments as one
// line, a JSON list of at most 1 MiB; the running instance answers once it has handed them on. A
// start that gets no answer within 2 s takes the name over and runs itself: the listener is stale
// (a program that hangs, or one that is ending and no longer reads). A listener that closes without
// an answer twice, or arguments too long to send, turn the start away: it never takes the name
// from an instance that reads.
class InstanceSocket : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(std::vector<std::string> args)>;
  InstanceSocket(Handler on_second_instance, QObject* parent);

  Result<InstanceRole> acquire(const std::string& name, const std::vector<std::string>& args);
  // Stops listening, so that the next start becomes the running instance; a hand-over that is
  // still being read is dropped unanswered, so its start runs itself.
  void release();

 private:
  void on_new_connection();
  void serve(QLocalSocket* socket);
  bool on_message(const QByteArray& message);

  Handler on_second_instance_;
  Result<void> listen(const QString& path);

  QLocalServer* server_ = nullptr;
};

}  // namespace qor::fw::qt
