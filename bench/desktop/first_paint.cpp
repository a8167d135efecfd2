// Starts a program and reports, in milliseconds from the exec, when its window named NAME first
// shows the page's background colour at (X, Y) of the window.
//   bench_first_paint NAME X Y TIMEOUT_MS -- PROGRAM ARGS...
// Prints "window_ms <value>" (when the window was first seen mapped), "first_paint_ms <value>" and
// leaves the program running, as the leader of its own process
// group (its pid on the next line).
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

std::string window_name(xcb_connection_t* c, xcb_window_t w) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr));
  if (!reply) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::optional<xcb_window_t> find_window(xcb_connection_t* c, xcb_window_t root,
                                        const std::string& name) {
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
        window_name(c, children[i]) == name) {
      return children[i];
    }
  }
  return std::nullopt;
}

// The splash page's background at that point: a dark grey with a touch of blue, never pure black.
bool is_page_background(std::uint32_t pixel) {
  const unsigned r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
  return r >= 0x08 && r <= 0x20 && g >= 0x08 && g <= 0x20 && b >= r && b <= 0x28;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7 || std::strcmp(argv[5], "--") != 0) {
    std::fprintf(stderr, "usage: bench_first_paint NAME X Y TIMEOUT_MS -- PROGRAM ARGS...\n");
    return 2;
  }
  const std::string name = argv[1];
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
  const auto timeout = std::chrono::milliseconds(std::atoi(argv[4]));
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

  const auto started = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    // Its own process group, so that the caller can stop the program's whole tree.
    setsid();
    // The program's output would hold the caller's pipe open.
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    execv(argv[6], argv + 6);
    _exit(127);
  }
  std::optional<xcb_window_t> window;
  const auto since_start = [&started] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
        .count();
  };
  while (std::chrono::steady_clock::now() - started < timeout) {
    if (!window) {
      window = find_window(c, root, name);
      if (window) std::printf("window_ms %.1f\n", since_start());
    }
    if (window) {
      Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
          c,
          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, *window, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 1, 1, ~0u),
          nullptr));
      if (image && xcb_get_image_data_length(image.get()) >= 4) {
        std::uint32_t pixel;
        std::memcpy(&pixel, xcb_get_image_data(image.get()), 4);
        if (is_page_background(pixel)) {
          std::printf("first_paint_ms %.1f\npid %d\n", since_start(), child);
          return 0;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::printf("first_paint_ms timeout\npid %d\n", child);
  return 1;
}
