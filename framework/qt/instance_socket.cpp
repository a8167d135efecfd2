#include "framework/qt/instance_socket.hpp"

#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <memory>
#include <utility>

#include "framework/core/text/json.hpp"

namespace qor::fw::qt {
namespace {

// How long a start waits for the running instance to take its arguments.
constexpr int kAnswerTimeoutMs = 2000;
constexpr qint64 kMaxMessageBytes = 1 << 20;
constexpr char kEndOfMessage = '\n';
// The running instance's answer: the arguments have been handed on.
constexpr char kServed[] = "served\n";

// Only in the user's private runtime folder: in a shared one (/tmp) another user could take the
// name first and receive this user's arguments.
Result<QString> socket_path(const std::string& name) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) return fail("there is no private runtime folder for its socket");
  return QDir(folder).filePath(QString::fromStdString(name) + "-" + QString::number(getuid()) +
                               ".instance");
}

enum class HandOver {
  served,
  nobody_listening,
  too_long,           // someone listens, and would refuse a message this long
  closed_unanswered,  // the listener ended the connection: it is ending, or refused the message
  unanswered,         // no answer in time: the listener hangs
};

HandOver hand_over(const QString& path, const QByteArray& message) {
  const QDeadlineTimer deadline(kAnswerTimeoutMs);
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(deadline.remainingTime())) return HandOver::nobody_listening;
  if (message.size() > kMaxMessageBytes) return HandOver::too_long;
  socket.write(message);
  while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(deadline.remainingTime())) {
  }
  QByteArray answer;
  while (!answer.contains(kEndOfMessage) && answer.size() < qsizetype(sizeof kServed)) {
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(deadline.remainingTime())) break;
    answer += socket.readAll();
  }
  if (answer == kServed) return HandOver::served;
  return socket.state() == QLocalSocket::UnconnectedState ? HandOver::closed_unanswered
                                                          : HandOver::unanswered;
}

}  // namespace

InstanceSocket::InstanceSocket(Handler on_second_instance, QObject* parent)
    : QObject(parent), on_second_instance_(std::move(on_second_instance)) {}

Result<InstanceRole> InstanceSocket::acquire(const std::string& name,
                                             const std::vector<std::string>& args) {
  const auto found = socket_path(name);
  if (!found) return fail(found.error());
  const QString& path = *found;
  const auto json = json_to_string_compact(JsonValue(args));
  const QByteArray message = QByteArray::fromStdString(json) + kEndOfMessage;
  auto outcome = hand_over(path, message);
  // A program that ends while it is asked closes unanswered once it has let the name go, which
  // another start may have taken since: that one is asked.
  if (outcome == HandOver::closed_unanswered) outcome = hand_over(path, message);
  switch (outcome) {
    case HandOver::served:
      return InstanceRole::handed_over;
    case HandOver::too_long:
    case HandOver::closed_unanswered:
      return InstanceRole::turned_away;
    case HandOver::nobody_listening:
    case HandOver::unanswered:
      break;
  }
  if (auto listening = listen(path); !listening) return fail(listening.error());
  return InstanceRole::first;
}

Result<void> InstanceSocket::listen(const QString& path) {
  // Nobody answers: a socket left by an instance that crashed or hangs is removed first.
  QLocalServer::removeServer(path);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    auto error = server_->errorString().toStdString();
    delete std::exchange(server_, nullptr);
    return fail(std::move(error));
  }
  connect(server_, &QLocalServer::newConnection, this, &InstanceSocket::on_new_connection);
  return {};
}

void InstanceSocket::release() {
  if (!server_) return;
  server_->close();  // also removes the socket file
  // The connections still open go with the server, unanswered.
  delete std::exchange(server_, nullptr);
}

void InstanceSocket::on_new_connection() {
  while (auto* socket = server_->nextPendingConnection()) serve(socket);
}

void InstanceSocket::serve(QLocalSocket* socket) {
  struct Reading {
    QByteArray received;
    bool done = false;
  };
  auto reading = std::make_shared<Reading>();
  connect(socket, &QLocalSocket::readyRead, this, [this, socket, reading] {
    if (!server_ || reading->done) return;
    reading->received.append(socket->readAll());
    const auto end = reading->received.indexOf(kEndOfMessage);
    if (end < 0) {
      if (reading->received.size() > kMaxMessageBytes) socket->abort();
      return;
    }
    reading->done = true;
    if (!on_message(reading->received.left(end))) return socket->abort();
    socket->write(kServed);
    socket->disconnectFromServer();
  });
  connect(socket, &QLocalSocket::disconnected, this, [this, socket, reading] {
    if (!server_) return;
    socket->deleteLater();
    // A start of an earlier version sends its list without the line end and closes: it is served
    // without an answer.
    if (reading->done) return;
    reading->received.append(socket->readAll());
    if (reading->received.size() <= kMaxMessageBytes) on_message(reading->received);
  });
}

bool InstanceSocket::on_message(const QByteArray& message) {
  auto parsed = parse_json(std::string_view(message.constData(), message.size()));
  if (!parsed || !parsed->is_array()) return false;
  std::vector<std::string> args;
  for (const auto& item : *parsed) {
    if (!item.is_string()) return false;
    args.push_back(item.get<std::string>());
  }
  on_second_instance_(std::move(args));
  return true;
}

}  // namespace qor::fw::qt
