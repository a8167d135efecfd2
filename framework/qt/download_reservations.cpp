/*
 * Chooses where a web view download is saved, sets that on the request and reserves the path until
 * the download finishes. The set of reserved paths links one proposal to the next: a name still in
 * it is reported as taken, and the request's finish signal removes it.
 */
#include "framework/qt/download_reservations.hpp"

#include <QDir>
#include <QFileInfo>
#include <QWebEngineDownloadRequest>

#include "framework/core/base/log.hpp"
#include "framework/core/files/download_destination.hpp"

namespace qor::fw::qt {
namespace {

constexpr const char* kLogTarget = "downloads";

}  // namespace

bool DownloadReservations::propose(QWebEngineDownloadRequest* download,
                                   const std::optional<std::string>& downloads) {
  if (!downloads) {
    log_record(LogLevel::Warn, kLogTarget, "no Downloads folder: download refused");
    return false;
  }
  const auto path = propose_download_destination(
      *downloads, download->suggestedFileName().toStdString(),
      [this](const std::string& candidate) { return running_.contains(candidate); });
  if (!path) {
    log_record(LogLevel::Warn, kLogTarget, path.error());
    return false;
  }
  const QFileInfo target(QString::fromStdString(*path));
  download->setDownloadDirectory(target.absolutePath());
  download->setDownloadFileName(target.fileName());
  // The web view may adjust what it is given; only the proposal itself is accepted.
  const QString resolved =
      QDir(download->downloadDirectory()).filePath(download->downloadFileName());
  // Checked before the path is inserted, so a refused download leaves no reservation behind.
  if (resolved != target.filePath()) {
    log_record(LogLevel::Warn, kLogTarget, "the web view moved the download: refused");
    return false;
  }
  running_.insert(*path);
  const auto release = [this, path = *path] { running_.erase(path); };
  // The request is the connection's context, so the connection ends with it. The handler owns a
  // copy of the path, as the local one ends with this call.
  QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, download, release);
  return true;
}

}  // namespace qor::fw::qt
