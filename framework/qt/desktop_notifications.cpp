/*
 * Shows desktop notifications through the notification service on the session bus, and measures
 * and decodes the PNG or JPEG images they carry. show() sends the notification and files its
 * callbacks under the id the server answers with; the two signal slots later find them by that id.
 * Every method call passes through call(), which blocks its thread until the reply or the timeout,
 * and which refuse_calls() shuts off.
 */
#include "framework/qt/desktop_notifications.hpp"

#include <QBuffer>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QImage>
#include <QImageReader>
#include <QStringList>
#include <QVariantMap>
#include <cstring>

#include "framework/core/app/application.hpp"
#include "framework/core/async/pool_thread.hpp"
#include "framework/core/base/log.hpp"

namespace qor::fw::qt {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Applies to each call. show() makes two in a row, so it can hold its thread for about ten
// seconds.
constexpr int kCallTimeoutMs = 5000;
constexpr const char* kClickLabel = "Open";

QDBusMessage method_call(const char* method) {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// The `image-data` hint: raw RGBA rows, as the notification protocol describes them.
struct ImageData {
  int width = 0;
  int height = 0;
  int rowstride = 0;
  // These defaults describe four channels of 8 bits, alpha included. image_hint() leaves them as
  // they are, so its pixels must have that form.
  bool has_alpha = true;
  int bits_per_sample = 8;
  int channels = 4;
  QByteArray data;
};

// The order of the fields is the wire format, signature (iiibiiay). Reordering them would make a
// structure the server does not recognise.
QDBusArgument& operator<<(QDBusArgument& out, const ImageData& image) {
  out.beginStructure();
  out << image.width << image.height << image.rowstride << image.has_alpha << image.bits_per_sample
      << image.channels << image.data;
  out.endStructure();
  return out;
}

// Mirrors the writer field by field; qDBusRegisterMetaType() needs both operators.
const QDBusArgument& operator>>(const QDBusArgument& in, ImageData& image) {
  in.beginStructure();
  in >> image.width >> image.height >> image.rowstride >> image.has_alpha >>
      image.bits_per_sample >> image.channels >> image.data;
  in.endStructure();
  return in;
}

QVariant image_hint(const Image& image) {
  ImageData data;
  data.width = static_cast<int>(image.width);
  data.height = static_cast<int>(image.height);
  // Rows are packed at four bytes a pixel without padding: a width of 48 gives 192 bytes.
  data.rowstride = data.width * 4;
  // This constructor copies the pixels, so the hint does not depend on the lifetime of the image.
  data.data = QByteArray(reinterpret_cast<const char*>(image.rgba.data()),
                         static_cast<qsizetype>(image.rgba.size()));
  return QVariant::fromValue(data);
}

// Falls back to the error's name, so that a failure without a message still says something.
QString dbus_failure(const QDBusError& error) {
  return error.message().isEmpty() ? error.name() : error.message();
}

// A callback of outside code on the event loop: nothing may escape into Qt. Unlike fw::run_guarded,
// an escaping exception is logged under the notification target, as "<what> failed[: <why>]".
template <class Call>
void run_with_notification_log(const char* what, Call&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    log_record(LogLevel::Error, "notification", std::string(what) + " failed: " + e.what());
  } catch (...) {
    log_record(LogLevel::Error, "notification", std::string(what) + " failed");
  }
}

}  // namespace

}  // namespace qor::fw::qt

// The macro has to stand at global scope, which is why the namespace is closed before it and
// opened again after it.
Q_DECLARE_METATYPE(qor::fw::qt::ImageData)

namespace qor::fw::qt {

namespace {

// A reader of a PNG or JPEG in memory, by its signature only: a reader never guesses a format.
class ImageBytesReader {
 public:
  // The bytes are wrapped, not copied, so they must outlive the reader.
  explicit ImageBytesReader(std::string_view bytes)
      : data_(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()))),
        buffer_(&data_) {
    static constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
    static constexpr std::string_view kJpeg = "\xff\xd8\xff";
    // Null marks any other format; size() then fails before the reader is asked for anything.
    format_ = bytes.starts_with(kPng) ? "png" : bytes.starts_with(kJpeg) ? "jpeg" : nullptr;
    buffer_.open(QIODevice::ReadOnly);
    reader_.setDevice(&buffer_);
    if (format_) reader_.setFormat(format_);
    // Together with setFormat() this confines Qt to the decoder the signature chose.
    reader_.setDecideFormatFromContent(false);
  }

  // The size its header gives.
  Result<ImageSize> size() {
    if (!format_) return fail(std::string("not a PNG or JPEG image"));
    const QSize size = reader_.size();
    // Refuses both the invalid size Qt returns when it cannot read the header and a side of zero,
    // so the unsigned casts below get positive numbers only.
    if (!size.isValid() || size.isEmpty()) return fail(std::string("not a readable image"));
    return ImageSize{static_cast<std::uint32_t>(size.width()),
                     static_cast<std::uint32_t>(size.height())};
  }

  QImageReader& reader() { return reader_; }

 private:
  // The order matters: buffer_ points at data_ and reader_ at buffer_, and members are destroyed
  // in reverse.
  QByteArray data_;
  QBuffer buffer_;
  QImageReader reader_;
  const char* format_ = nullptr;
};

}  // namespace

Result<ImageSize> notification_image_size(std::string_view bytes) {
  return ImageBytesReader(bytes).size();
}

// Returns tightly packed RGBA that fits a square of max_side with its proportions kept. Smaller
// images are not enlarged.
Result<Image> decode_notification_image(std::string_view bytes, std::uint32_t max_side) {
  ImageBytesReader image_reader(bytes);
  const auto size = image_reader.size();
  if (!size) return fail(size.error());
  // Judged by the size in the header, before read() allocates memory for the pixels.
  if (auto refusal = Platform::oversized_image(*size)) return fail(std::move(*refusal));
  auto& reader = image_reader.reader();
  const int side = static_cast<int>(max_side);
  const QSize full(static_cast<int>(size->width), static_cast<int>(size->height));
  // A JPEG is decoded at the smaller size itself; a PNG whole, then scaled.
  if (full.width() > side || full.height() > side) {
    // With a max_side of 256, 1000 by 500 becomes 256 by 128. A strip of 4000 by 4 would round
    // down to a height of 0, so expandedTo() makes it 256 by 1.
    reader.setScaledSize(full.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  }
  const QImage decoded = reader.read();
  if (decoded.isNull()) return fail("not a readable image: " + reader.errorString().toStdString());
  // Fixes the byte order as R, G, B, A on every machine, whatever format the decoder produced.
  const QImage rgba = decoded.convertToFormat(QImage::Format_RGBA8888);
  Image image;
  image.width = static_cast<std::uint32_t>(rgba.width());
  image.height = static_cast<std::uint32_t>(rgba.height());
  // Widened before multiplying, so the sizes are not computed in 32 bits. Copying by row leaves no
  // gaps whatever stride QImage uses, and image_hint() counts on that.
  const std::size_t row = std::size_t(image.width) * 4;
  image.rgba.resize(row * image.height);
  for (int y = 0; y < rgba.height(); ++y) {
    std::memcpy(image.rgba.data() + row * std::size_t(y), rgba.constScanLine(y), row);
  }
  return image;
}

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {
  // Has to happen before a message carrying an ImageData is sent, or Qt cannot marshal it.
  qDBusRegisterMetaType<ImageData>();
  auto bus = QDBusConnection::sessionBus();
  // Without a bus the object still exists but gets no signals; show() and close() then report the
  // missing bus themselves.
  if (!bus.isConnected()) return;
  // The slots are matched by these strings at run time, so a renamed slot or changed parameter
  // would compile and simply not be connected.
  bus.connect(kService, kPath, kInterface, "ActionInvoked", this,
              SLOT(on_action_invoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(on_closed(uint, uint)));
}

QDBusMessage DesktopNotifications::call(const QDBusMessage& message) {
  check_may_block("a D-Bus call");
  // Answers with an error reply instead of sending, so callers handle it like any other failed
  // call.
  if (refused_.load()) return message.createErrorReply(QDBusError::Failed, kClosingError);
  return QDBusConnection::sessionBus().call(message, QDBus::Block, kCallTimeoutMs);
}

void DesktopNotifications::refuse_calls() {
  // Affects calls that start afterwards; one already waiting for its reply is not interrupted.
  refused_.store(true);
}

// Whether the server reads markup in the body. When it cannot say, it is taken to: a body escaped
// for nothing only shows its entities.
bool DesktopNotifications::server_reads_markup() {
  const QDBusReply<QStringList> reply = call(method_call("GetCapabilities"));
  return !reply.isValid() || reply.value().contains("body-markup");
}

// Blocks for two calls, one for the server's capabilities and one to send the notification.
Result<std::uint32_t> DesktopNotifications::show(const NotificationSpec& spec) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return fail("no session bus");
  // The protocol wants a flat list of id and label pairs. The click on the notification itself
  // comes first, so one further action makes four strings.
  QStringList actions{kNotificationClick, kClickLabel};
  for (const auto& action : spec.actions) {
    actions << QString::fromStdString(action.id) << QString::fromStdString(action.title);
  }
  QVariantMap hints;
  if (spec.silent) hints.insert("suppress-sound", true);
  if (!spec.app_id.empty()) hints.insert("desktop-entry", QString::fromStdString(spec.app_id));
  if (spec.image) hints.insert("image-data", image_hint(*spec.image));
  // The summary is plain text to every server; the body is markup to one that says so.
  auto body = QString::fromStdString(spec.body);
  if (server_reads_markup()) body = body.toHtmlEscaped();
  auto message = method_call("Notify");
  // Notify fixes the order and the D-Bus type of each argument, hence the explicit uint and int.
  // The final -1 leaves the expiry time to the server.
  message << QString::fromStdString(spec.app_name) << uint(spec.replaces_id)
          << QString::fromStdString(spec.icon) << QString::fromStdString(spec.title) << body
          << actions << hints << int(-1);
  const QDBusReply<uint> reply = call(message);
  if (!reply.isValid()) return fail(dbus_failure(reply.error()).toStdString());
  const std::uint32_t id = reply.value();
  // The id is known only from the reply, so a notification that failed to send leaves no callbacks
  // behind.
  callbacks_.track(id, spec.on_action, spec.on_closed);
  return id;
}

// Success means that the server accepted the request. The callbacks are not touched here;
// on_closed() takes them when the server's signal arrives.
Result<void> DesktopNotifications::close(std::uint32_t id) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return fail("no session bus");
  auto message = method_call("CloseNotification");
  message << uint(id);
  const QDBusReply<void> reply = call(message);
  if (!reply.isValid()) return fail(dbus_failure(reply.error()).toStdString());
  return {};
}

bool DesktopNotifications::available() {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  const QDBusMessage reply = call(method_call("GetServerInformation"));
  // An error reply, a timeout and a call refused after refuse_calls() all count as not available.
  return reply.type() == QDBusMessage::ReplyMessage;
}

void DesktopNotifications::on_action_invoked(uint id, const QString& action) {
  // The server's signals may also concern notifications of other programs, so an id without a
  // callback is passed over.
  const auto on_action = callbacks_.action_of(id);
  if (on_action) run_with_notification_log("action", [&] { on_action(id, action.toStdString()); });
}

// The second argument is the server's reason for closing; it is ignored, so expiry and dismissal
// look the same to the callback.
void DesktopNotifications::on_closed(uint id, uint) {
  const auto on_closed = callbacks_.take_closed(id);
  if (on_closed) run_with_notification_log("close", [&] { on_closed(id); });
}

}  // namespace qor::fw::qt
