#include "framework/qt/qt_downloads.hpp"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>

#include "framework/qt/app_page.hpp"
#include "framework/qt/app_web_view.hpp"
#include "framework/qt/qt_windows.hpp"

namespace qor::fw::qt {

void QtDownloads::on_download(QWebEngineDownloadRequest* download) {
  AppWindow* owner = windows_.window_of_page(download->page());
  // As a browser does: a frame of another origin saves nothing, by any kind of URL, unless the
  // user just acted in the window. A click on a notification is not such an act.
  const auto* page = qobject_cast<const AppPage*>(download->page());
  if (owner && page && page->download_needs_user_input(download->url()) &&
      !owner->view()->user_acted()) {
    return download->cancel();
  }
  // The web view's own proposal: every download, from whatever window, stays in Downloads.
  if (!reservations_.propose(download, download_dir())) return download->cancel();
  if (!owner || !owner->handles_downloads()) return download->accept();

  const std::string label = owner->label();
  const QString proposed =
      QDir(download->downloadDirectory()).filePath(download->downloadFileName());
  const auto decision = host_->download_starting(
      DownloadRequest{label, download->url().toString().toStdString(), proposed.toStdString()});
  if (decision.cancel) return download->cancel();
  if (decision.path) {
    const QFileInfo target(QString::fromStdString(*decision.path));
    download->setDownloadDirectory(target.absolutePath());
    download->setDownloadFileName(target.fileName());
  }
  QObject::connect(
      download, &QWebEngineDownloadRequest::isFinishedChanged, download, [this, download, label] {
        if (!download->isFinished() || windows_.closing()) return;
        const QString path =
            QDir(download->downloadDirectory()).filePath(download->downloadFileName());
        host_->download_finished(label, path.toStdString(),
                                 download->state() == QWebEngineDownloadRequest::DownloadCompleted);
      });
  download->accept();
}

std::optional<std::string> QtDownloads::download_dir() {
  const auto folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty()) return std::nullopt;
  return folder.toStdString();
}

}  // namespace qor::fw::qt
