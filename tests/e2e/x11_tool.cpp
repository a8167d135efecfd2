// Small X11 helper for the end-to-end tests, with no window manager running:
//   x11_tool list        one line per top-level window:
//                        "<id> <viewable 0|1> <x> <y> <w> <h> <name>"
//   x11_tool close <id>  asks the window to close, as a window manager's close button does
//                        (a WM_DELETE_WINDOW client message)
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::string window_name(xcb_connection_t* c, xcb_window_t window) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
      nullptr));
  if (!reply) return {};
  const auto length = xcb_get_property_value_length(reply.get());
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<std::size_t>(length));
}

int list(xcb_connection_t* c, xcb_window_t root) {
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree) return 1;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    const auto window = children[i];
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (!attributes || !geometry) continue;
    std::printf("%u %d %d %d %d %d %s\n", window,
                attributes->map_state == XCB_MAP_STATE_VIEWABLE ? 1 : 0, geometry->x, geometry->y,
                geometry->width, geometry->height, window_name(c, window).c_str());
  }
  return 0;
}

int close_window(xcb_connection_t* c, xcb_window_t window) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom(c, "WM_PROTOCOLS");
  event.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  // Checked, so that the server has taken the message before this connection closes: a
  // connection closed right behind a one-way request can lose it.
  Reply<xcb_generic_error_t> error(
      xcb_request_check(c, xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                  reinterpret_cast<const char*>(&event))));
  if (error) {
    std::fprintf(stderr, "the X server refused the close message (error %d)\n", error->error_code);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: x11_tool list | close <window-id>\n");
    return 2;
  }
  int screen = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "cannot connect to the X server\n");
    return 1;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  int status = 2;
  if (std::strcmp(argv[1], "list") == 0) status = list(c, root);
  if (std::strcmp(argv[1], "close") == 0 && argc == 3) {
    status = close_window(c, static_cast<xcb_window_t>(std::strtoul(argv[2], nullptr, 0)));
  }
  xcb_disconnect(c);
  return status;
}
