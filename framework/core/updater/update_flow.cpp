/*
 * Carries an update from the check to the install. check_for_update answers a release only if it
 * is newer than the running version. download_verified writes its bundle into a held folder,
 * copies it into sealed memory and checks signature and label on that copy; install_downloaded
 * compares the versions again and hands the copy to the backend. download_and_install joins these
 * last two steps, after checking the install itself. Failures come back as messages in the Result.
 */
#include "framework/core/updater/update_flow.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <system_error>

#include "framework/core/files/remove_quietly.hpp"
#include "framework/core/updater/held_folder.hpp"
#include "framework/core/updater/sealed_copy.hpp"
#include "framework/core/updater/storage_failure.hpp"
#include "framework/core/updater/updater_backend.hpp"
#include "framework/core/updater/version_order.hpp"

namespace qor::fw::updater {
namespace {

namespace fs = std::filesystem;

// Pages get one progress event per this many bytes at most, not one per network read.
constexpr std::uint64_t kProgressStep = 64 * 1024;

// The folder a download is written into, held while it is; removed with the object.
class DownloadFolder {
 public:
  static Result<DownloadFolder> make(const fs::path& parent) {
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) return fail("no folder for the download: " + error.message());
    // The open parent descriptor is needed only while the held folder is made; it closes on
    // return.
    const UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd.valid()) {
      return fail("no folder for the download: " + std::generic_category().message(errno));
    }
    auto held = HeldFolder::make(parent_fd.get(), kDownloadFolderPrefix);
    if (!held) return fail("no folder for the download: " + held.error());
    auto path = parent / held->name();
    return DownloadFolder(std::move(path), std::move(*held));
  }
  // The exchange leaves the moved-from object an empty path, so its destructor does not remove the
  // folder that the new object now owns.
  DownloadFolder(DownloadFolder&& other) noexcept
      : path_(std::exchange(other.path_, {})), held_(std::move(other.held_)) {}
  DownloadFolder& operator=(DownloadFolder&&) = delete;
  // Removed while still held: the lock goes with `held_`, after this.
  ~DownloadFolder() { remove_quietly(path_); }

  int fd() const { return held_.fd(); }

 private:
  DownloadFolder(fs::path path, HeldFolder held) : path_(std::move(path)), held_(std::move(held)) {}

  fs::path path_;
  HeldFolder held_;
};

// A write past the file-size limit (RLIMIT_FSIZE) must fail with EFBIG and be answered; SIGXFSZ
// would end the program in the middle of it. The kernel raises it on the writing thread, so it is
// held back on this thread alone while the update writes, and dropped when raised: the program's
// disposition, which every child it starts inherits, stays the default.
class FileSizeSignalHeld {
 public:
  // The signal mask belongs to the thread, so the object must be destroyed on the thread that made
  // it.
  FileSizeSignalHeld() {
    sigemptyset(&signal_);
    sigaddset(&signal_, SIGXFSZ);
    ::pthread_sigmask(SIG_BLOCK, &signal_, &before_);
  }
  FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
  FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;
  ~FileSizeSignalHeld() {
    // The signal was already blocked before this object, so the mask is unchanged and a pending
    // signal is left to whoever blocked it.
    if (sigismember(&before_, SIGXFSZ)) return;
    const timespec now{};
    // Pending signals are taken before the mask is restored; unblocking first would deliver them
    // and end the program. The zero timeout makes this a poll that does not wait.
    while (::sigtimedwait(&signal_, nullptr, &now) == SIGXFSZ) {
    }
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }

 private:
  sigset_t signal_;
  sigset_t before_;
};

// Answers the write's error, 0 once all is written.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const auto n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Without this, a write that makes no progress would repeat for ever.
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::string label_of(const UpdaterSettings& settings, std::string_view version) {
  return release_label(settings.product, version, platform_key(settings.arch));
}

Result<void> check_newer_than_running(std::string_view version, const UpdaterSettings& settings) {
  const auto current = parse_semantic_version(settings.current_version);
  const auto offered = parse_semantic_version(version);
  // An equal version is refused too, and so is one that cannot be parsed, since its order is
  // unknown.
  if (!current || !offered || compare_versions(*offered, *current) <= 0) {
    return fail("update refused: version " + std::string(version) +
                " is not newer than the running " + settings.current_version);
  }
  return {};
}

}  // namespace

Result<std::optional<UpdateRelease>> check_for_update(const UpdaterSettings& settings) {
  const auto current = parse_semantic_version(settings.current_version);
  if (!current) return fail("update check failed: the running version is not a semantic version");
  auto backend = updater_backend();
  if (!backend) return fail("update check failed: " + backend.error());
  const auto url =
      fill_endpoint(settings.endpoint, "linux", settings.arch, settings.current_version);
  auto answer = (*backend)->fetch_text(url, settings.check_limits, settings.fetch);
  if (!answer) return fail("update check failed: " + answer.error());
  // Status 204 means that there is no update: a success with an empty optional, unlike the other
  // statuses besides 200, which are errors.
  if (answer->status == 204) return std::optional<UpdateRelease>();
  if (answer->status != 200) {
    return fail("update check failed: the server answered status " +
                std::to_string(answer->status));
  }
  auto release = parse_update_answer(answer->body, platform_key(settings.arch));
  if (!release) return fail("update check failed: " + release.error());
  const auto offered = parse_semantic_version(release->version);
  if (!offered) {
    return fail("update check failed: the update's version \"" + release->version +
                "\" is not a semantic version");
  }
  // If 0.3.0 is running, an offered 0.3.0 or 0.2.9 ends here as "no update", not as an error.
  if (compare_versions(*offered, *current) <= 0) return std::optional<UpdateRelease>();
  return std::optional<UpdateRelease>(std::move(*release));
}

Result<DownloadedBundle> download_verified(const UpdateRelease& release,
                                           const UpdaterSettings& settings,
                                           const ProgressSink& progress) {
  auto backend = updater_backend();
  if (!backend) return fail("update download failed: " + backend.error());
  // The key and the address are checked before anything is written, so a bad setting costs no
  // download.
  auto key = (*backend)->parse_minisign_public_key(settings.pubkey);
  if (!key) return fail("update refused: " + key.error());
  if (!release.url.starts_with("https://")) {
    return fail("update refused: the download address is not HTTPS");
  }
  const FileSizeSignalHeld file_size_signal;
  auto folder = DownloadFolder::make(settings.download_parent);
  if (!folder) return fail(folder.error());
  // Creation fails if the name already exists, even as a link. Read access is needed because
  // sealed_copy reads through this same descriptor.
  const UniqueFd file(::openat(folder->fd(), "update.tar.gz",
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return fail("no file for the download");
  std::uint64_t pending = 0;
  int write_error = 0;
  BodySink sink{.started =
                    [&](std::optional<std::uint64_t> length) {
                      if (progress.started) progress.started(length);
                    },
                .chunk =
                    [&](const char* data, std::size_t size) {
                      // The error is kept outside the callback, which can only answer false, so
                      // that the cause is still known after the fetch returns.
                      write_error = write_all(file.get(), data, size);
                      if (write_error != 0) return false;
                      pending += size;
                      // Chunks of 40 KiB give no event at first, then one of 80 KiB, and the count
                      // starts again from 0.
                      if (pending >= kProgressStep) {
                        if (progress.chunk) progress.chunk(pending);
                        pending = 0;
                      }
                      return true;
                    }};
  auto fetched =
      (*backend)->fetch_to_sink(release.url, settings.download_limits, settings.fetch, sink);
  if (!fetched) {
    // After a pure network failure `write_error` is 0, which gives no room message, so the fetch's
    // own error is used.
    const auto room = lack_of_room(write_error, "the download");
    return fail("update download failed: " + (room ? *room : fetched.error()));
  }
  // Reports the rest below one step, so that the reported lengths add up to the whole body.
  if (pending > 0 && progress.chunk) progress.chunk(pending);
  // This says only that the bytes have arrived; the copy and the signature can still fail.
  if (progress.finished) progress.finished();

  // The file could still be written by whoever opened it meanwhile: from here on only the sealed
  // copy is read, and the folder goes.
  auto sealed = sealed_copy(file.get());
  if (!sealed) return fail("update download failed: " + sealed.error());
  // The bundle exists before it is verified, but it leaves this function only once the signature
  // and the label have both passed.
  DownloadedBundle bundle(std::move(*sealed), release.version);
  auto verified = (*backend)->verify_minisign(bundle.fd(), release.signature, *key);
  if (!verified) return fail("update refused: " + verified.error());
  // The signature binds the bundle to one release and platform: an older release offered under
  // a newer version, or another platform's bundle, is refused here.
  const auto expected = label_of(settings, release.version);
  if (*verified != expected) {
    return fail("update refused: the signature's trusted comment is \"" + *verified + "\", not \"" +
                expected + "\"");
  }
  return bundle;
}

Result<void> install_downloaded(const DownloadedBundle& bundle, const UpdaterSettings& settings,
                                const InstallLayout& layout) {
  const FileSizeSignalHeld file_size_signal;
  // Time may pass between download and install, so the order is checked again against the settings
  // given now.
  if (auto newer = check_newer_than_running(bundle.version(), settings); !newer) return newer;
  auto backend = updater_backend();
  if (!backend) return fail("update not installed: " + backend.error());
  if (auto installed =
          (*backend)->install_bundle(bundle.fd(), layout, label_of(settings, bundle.version()));
      !installed) {
    return fail("update not installed: " + installed.error());
  }
  return {};
}

Result<void> download_and_install(const UpdateRelease& release, const UpdaterSettings& settings,
                                  const InstallLayout& layout, const ProgressSink& progress) {
  // Checked first, so that an install the user may not replace fails before the download starts.
  if (auto writable = check_user_install(layout); !writable) return writable;
  auto bundle = download_verified(release, settings, progress);
  if (!bundle) return fail(bundle.error());
  return install_downloaded(*bundle, settings, layout);
}

}  // namespace qor::fw::updater
