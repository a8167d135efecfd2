/*
 * Carries one update from offer to install: a check stores the offered release, a download needs
 * that offer, and an install needs that download. The steps after the check first ask whether this
 * install can be updated at all, so a refusal comes before any transfer.
 */
#include "framework/core/updater/update_session.hpp"

namespace qor::fw::updater {

Result<std::optional<UpdateRelease>> UpdateSession::check() {
  auto release = check_for_update(settings_);
  if (!release || !*release) {
    release_.reset();
    downloaded_.reset();
    return release;
  }
  // An offer of the same version keeps its finished download, so checking again costs no second
  // transfer.
  if (downloaded_ && downloaded_->version() != (*release)->version) downloaded_.reset();
  release_ = **release;
  return release;
}

Result<void> UpdateSession::check_installable() const {
  if (!layout_) return fail(layout_.error());
  return check_user_install(*layout_);
}

Result<void> UpdateSession::download(const ProgressSink& progress) {
  if (auto installable = check_installable(); !installable) return installable;
  if (!release_) return fail("there is no update to download: check for one first");
  // Dropped before the transfer, so a failure leaves no older bundle for install() to pick up.
  downloaded_.reset();
  auto bundle = download_verified(*release_, settings_, progress);
  if (!bundle) return fail(bundle.error());
  downloaded_.emplace(std::move(*bundle));
  return {};
}

Result<void> UpdateSession::install() {
  if (auto installable = check_installable(); !installable) return installable;
  if (!downloaded_) return fail("there is no downloaded update to install: download it first");
  auto installed = install_downloaded(*downloaded_, settings_, *layout_);
  // Installed or refused, the download has served its purpose.
  downloaded_.reset();
  // A refused install keeps the offer, so download() can run again without a new check.
  if (!installed) return installed;
  release_.reset();
  return {};
}

Result<void> UpdateSession::download_and_install(const ProgressSink& progress) {
  if (auto installable = check_installable(); !installable) return installable;
  if (!release_) return fail("there is no update to download: check for one first");
  downloaded_.reset();
  // Qualified because the bare name would find this method instead of the free function.
  auto done = updater::download_and_install(*release_, settings_, *layout_, progress);
  if (done) release_.reset();
  return done;
}

}  // namespace qor::fw::updater
