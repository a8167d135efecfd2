#pragma once

#include <optional>
#include <set>
#include <string>

class QWebEngineDownloadRequest;

namespace qor::fw::qt {

// Where the web view saves downloads: a name proposed inside the user's Downloads folder
// (framework/core/files/download_destination.hpp), held while its download runs so that two
// downloads never get the same one. Main thread only.
class DownloadReservations {
 public:
  // Sets the download's folder and file name; false (and nothing set) when no destination inside
  // `downloads` can be proposed.
  bool propose(QWebEngineDownloadRequest* download, const std::optional<std::string>& downloads);

 private:
  std::set<std::string> running_;
};

}  // namespace qor::fw::qt
