// Downloads, verifies and installs one update as the program does, then exits: 0 installed, 1
// refused (the reason on standard error), 2 bad arguments.
//
//   update_installer URL SIGNATURE_BASE64 PUBKEY_BASE64 CA_FILE CACHE_DIR INSTALL_ROOT
//                    OFFERED_VERSION RUNNING_VERSION
#include <iostream>

#include "framework/core/updater/linked_backend.hpp"
#include "framework/core/updater/update_flow.hpp"

int main(int argc, char** argv) {
  using namespace qor::fw::updater;
  if (argc != 9) {
    std::cerr << "usage: update_installer URL SIGNATURE PUBKEY CA CACHE ROOT OFFERED RUNNING\n";
    return 2;
  }
  set_updater_backend(&linked_updater_backend());
  UpdaterSettings settings;
  settings.product = "qor";
  settings.arch = "x86_64";
  settings.pubkey = argv[3];
  settings.fetch.ca_file = argv[4];
  settings.download_parent = argv[5];
  settings.current_version = argv[8];
  const UpdateRelease release{argv[7], "", "", argv[1], argv[2]};
  const auto done =
      download_and_install(release, settings, InstallLayout{argv[6], "bin/qor"}, ProgressSink{});
  if (!done) {
    std::cerr << done.error() << "\n";
    return 1;
  }
  return 0;
}
