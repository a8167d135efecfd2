#include "framework/qt/instance_socket.hpp"

#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <memory>
#include <utility>

#include "framework/core/text/json.hpp"

namespace qor::fw::qt {
namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr qint64 kMaxMessageBytes = 1 << 20;

// Only in the user's private runtime folder: in a shared one (/tmp) another user could take the
// name first and receive this user's arguments.
Result<QString> socket_path(const std::string& name) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) return fail("there is no private runtime folder for its socket");
  return QDir(folder).filePath(QString::fromStdString(name) + "-" + QString::number(getuid()) +
                               ".instance");
}

}  // namespace

InstanceSocket::InstanceSocket(Handler on_second_instance, QObject* parent)
    : QObject(parent), on_second_instance_(std::move(on_second_instance)) {}

Result<bool> InstanceSocket::acquire(const std::string& name,
                                     const std::vector<std::string>& args) {
  const auto found = socket_path(name);
  if (!found) return fail(found.error());
  const QString& path = *found;
  QLocalSocket socket;
  socket.connectToServer(path);
  if (socket.waitForConnected(kConnectTimeoutMs)) {
    const auto message = json_to_string_compact(JsonValue(args));
    socket.write(message.data(), static_cast<qint64>(message.size()));
    socket.flush();
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(kConnectTimeoutMs)) {
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
      socket.waitForDisconnected(kConnectTimeoutMs);
    }
    return false;
  }

  if (auto listening = listen(path); !listening) return fail(listening.error());
  return true;
}

Result<void> InstanceSocket::listen(const QString& path) {
  // Nobody answers: a socket left by an instance that crashed is removed first.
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
  delete std::exchange(server_, nullptr);
}

void InstanceSocket::on_new_connection() {
  while (auto* socket = server_->nextPendingConnection()) {
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
      buffer->append(socket->readAll());
      if (buffer->size() > kMaxMessageBytes) socket->abort();
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
      buffer->append(socket->readAll());
      socket->deleteLater();
      if (buffer->size() <= kMaxMessageBytes) on_message(*buffer);
    });
  }
}

void InstanceSocket::on_message(const QByteArray& message) {
  auto parsed = parse_json(std::string_view(message.constData(), message.size()));
  if (!parsed || !parsed->is_array()) return;
  std::vector<std::string> args;
  for (const auto& item : *parsed) {
    if (!item.is_string()) return;
    args.push_back(item.get<std::string>());
  }
  on_second_instance_(std::move(args));
}

}  // namespace qor::fw::qt
