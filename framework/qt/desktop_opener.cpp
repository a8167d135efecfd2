/*
 * Hands URLs, files and folders to the desktop. URL text is vetted by url_for_desktop, while paths
 * are checked for existence and turned into absolute file URLs; whatever goes to the default
 * handler passes through open_with_default_handler, which turns Qt's bool into a Result. Revealing
 * a path asks the file manager over the session bus first and falls back to opening the containing
 * folder.
 */
#include "framework/qt/desktop_opener.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "framework/core/plugins/builtin_plugins.hpp"
#include "framework/core/text/excerpt.hpp"

namespace qor::fw::qt {
namespace {

Result<void> open_with_default_handler(const QUrl& url) {
  if (!QDesktopServices::openUrl(url)) {
    return fail("no handler could open " + excerpt(url.toString().toStdString()));
  }
  return {};
}

}  // namespace

Result<QUrl> url_for_desktop(const std::string& url) {
  QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  // Strict mode leaves malformed text invalid instead of repairing it. A relative reference such
  // as "docs/a.html" parses but has no scheme, so it is refused as well.
  if (!parsed.isValid() || parsed.scheme().isEmpty()) return fail("invalid URL: " + excerpt(url));
  // The desktop would hand a link of the program's own scheme back to the program as a start of
  // the user's: whoever asked, it is not handed out.
  if (parsed.scheme().compare(QLatin1String(kDeepLinkScheme), Qt::CaseInsensitive) == 0) {
    return fail("the program does not open its own links: " + excerpt(url));
  }
  return parsed;
}

Result<void> open_url_now(const std::string& url) {
  const auto parsed = url_for_desktop(url);
  if (!parsed) return fail(parsed.error());
  return open_with_default_handler(*parsed);
}

Result<void> open_path_now(const std::string& path) {
  const QFileInfo info(QString::fromStdString(path));
  if (!info.exists()) return fail("No such file or directory: " + excerpt(path));
  return open_with_default_handler(QUrl::fromLocalFile(info.absoluteFilePath()));
}

Result<void> reveal_path_now(const std::string& path) {
  const QFileInfo info(QString::fromStdString(path));
  if (!info.exists()) return fail("No such file or directory: " + excerpt(path));
  auto bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    auto message = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                  "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems");
    message << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString()} << QString();
    // Blocks the caller for at most 5 s. An error reply or a timeout is not a ReplyMessage, so
    // both fall through to opening the folder.
    const auto reply = bus.call(message, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage) return {};
  }
  // absolutePath() leaves out the last component: for /home/u/a.txt the folder /home/u is opened.
  return open_with_default_handler(QUrl::fromLocalFile(info.absolutePath()));
}

}  // namespace qor::fw::qt
