#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "framework/core/plugins/restart_schedule.hpp"
#include "framework/qt/main_thread.hpp"
#include "framework/qt/qt_platform.hpp"

namespace qor::fw::qt {
namespace {

// Marks every descriptor but the standard three close-on-exec: the new process of a restart must
// not hold this one's sockets and pipes, or the web engine's helpers and the peers of this
// process would wait on them for as long as it runs.
void keep_descriptors_from_children() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return;
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(folder);
}

}  // namespace

QtPlatform::StartCommand QtPlatform::start_command_of(int argc, char** argv) {
  StartCommand start{{}, {}, QDir::currentPath()};
  if (argc > 0) {
    start.program = QString::fromLocal8Bit(argv[0]);
    // A name without a folder is looked up on PATH again; a relative path is made absolute now.
    if (start.program.contains('/')) start.program = QFileInfo(start.program).absoluteFilePath();
  }
  for (int i = 1; i < argc; ++i) start.args.append(QString::fromLocal8Bit(argv[i]));
  // Taken out of the environment before any thread runs, so that no child inherits it.
  start.restart_generation = restart_generation_of(std::getenv(kRestartGenerationVariable));
  ::unsetenv(kRestartGenerationVariable);
  for (const char* variable : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (const char* token = std::getenv(variable); token && *token) {
      start.activation_token = token;
      break;
    }
  }
  return start;
}

Result<void> QtPlatform::restart(std::uint32_t generation) {
  if (!on_main_thread()) return fail("the program restarts from the main thread");
  if (start_command_.program.isEmpty()) return fail("the program's own path is unknown");

  const QString program = start_command_.program.contains('/')
                              ? start_command_.program
                              : QStandardPaths::findExecutable(start_command_.program);
  if (program.isEmpty() || !QFileInfo(program).isExecutable()) {
    return fail("could not start " + start_command_.program.toStdString());
  }
  restart_when_gone_ = generation;
  // Gone from the screen at once, so the new process's window is the only one seen.
  windows_.hide_all();
  exit(0);
  return {};
}

void QtPlatform::start_again(std::uint32_t generation) const {
  keep_descriptors_from_children();
  QProcess process;
  process.setProgram(start_command_.program);
  process.setArguments(start_command_.args);
  process.setWorkingDirectory(start_command_.folder);
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(kRestartGenerationVariable, QString::number(generation));
  process.setProcessEnvironment(environment);
  if (!process.startDetached()) {
    std::fprintf(stderr, "could not start %s again\n", start_command_.program.toLocal8Bit().data());
  }
}

}  // namespace qor::fw::qt
