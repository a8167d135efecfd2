// Prints the numbers of the descriptors it was started with, one per line, in ascending order.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

int main() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 1;
  const int own = ::dirfd(dir);
  std::set<int> open;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int fd = std::atoi(name.c_str());
    if (fd != own) open.insert(fd);
  }
  ::closedir(dir);
  for (const int fd : open) std::printf("%d\n", fd);
  return 0;
}
