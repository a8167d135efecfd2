#include <memory>
#include <string>
#include <vector>

#include "config/window_icon.hpp"
#include "framework/qt/application_icon.hpp"
#include "framework/qt/platform_plugin.hpp"
#include "framework/qt/qt_platform.hpp"
#include "src/shell/run.hpp"

namespace qor::app {

// The program's entry: Qt's platform plugin chosen (X11 or Wayland), then the Qt platform (which
// must exist before anything else of Qt) given the program's icon and handed to the shell's
// start-up.
int program_entry(int argc, char** argv) {
  fw::qt::choose_platform_plugin();
  auto platform = std::make_shared<fw::qt::QtPlatform>(argc, argv);
  fw::qt::set_application_icon(config::window_icon_files());
  // Qt has taken its own options out of argv by now; what is left are the program's arguments.
  std::vector<std::string> args(argv + 1, argv + argc);
  return shell::run(shell::StartOptions{std::move(args), std::move(platform)});
}

}  // namespace qor::app

int main(int argc, char** argv) {
  return qor::app::program_entry(argc, argv);
}
