/*
 * Talks to the X server over Qt's own xcb connection to set window properties, read the work area
 * and the input focus, and grab global keys. Each entry point fetches the connection anew and does
 * nothing, or returns no value or an error, when there is none. Property work relies on atoms
 * cached per connection, where XCB_ATOM_NONE means that they could not be had. Property changes
 * and ungrabs end with a flush, since xcb only buffers requests. The shortcut grabber places its
 * grabs on the root window and then picks its own key events out of Qt's native event stream.
 */
#include "framework/qt/x11_desktop.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qor::fw::qt {
namespace {

// Null while there is no application object or when Qt runs on another platform. The connection
// belongs to Qt and must not be closed here.
xcb_connection_t* x11_connection() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// xcb allocates replies and errors with malloc, so they must go back through free, not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// The atoms this file uses. An atom's number never changes while the X server runs, so they are
// asked for once, all in one round trip.
struct DesktopAtoms {
  xcb_atom_t wm_state = XCB_ATOM_NONE;
  xcb_atom_t skip_taskbar = XCB_ATOM_NONE;
  xcb_atom_t sticky = XCB_ATOM_NONE;
  xcb_atom_t wm_desktop = XCB_ATOM_NONE;
  xcb_atom_t work_area = XCB_ATOM_NONE;
  xcb_atom_t current_desktop = XCB_ATOM_NONE;
  xcb_atom_t startup_id = XCB_ATOM_NONE;
  xcb_atom_t utf8_string = XCB_ATOM_NONE;
};

// None when the server did not answer every one.
std::optional<DesktopAtoms> intern_desktop_atoms(xcb_connection_t* connection) {
  DesktopAtoms atoms;
  const std::pair<xcb_atom_t*, const char*> wanted[] = {
      {&atoms.wm_state, "_NET_WM_STATE"},      {&atoms.skip_taskbar, "_NET_WM_STATE_SKIP_TASKBAR"},
      {&atoms.sticky, "_NET_WM_STATE_STICKY"}, {&atoms.wm_desktop, "_NET_WM_DESKTOP"},
      {&atoms.work_area, "_NET_WORKAREA"},     {&atoms.current_desktop, "_NET_CURRENT_DESKTOP"},
      {&atoms.startup_id, "_NET_STARTUP_ID"},  {&atoms.utf8_string, "UTF8_STRING"},
  };
  std::vector<xcb_intern_atom_cookie_t> cookies;
  for (const auto& [atom, name] : wanted) {
    // The 0 is only_if_exists: a name that nobody has used yet is created, so it still gets a
    // number.
    cookies.push_back(
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
  }
  bool answered = true;
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookies[i], nullptr));
    if (reply) {
      *wanted[i].first = reply->atom;
    } else {
      // The loop goes on after a failure, so that the replies still outstanding are collected and
      // freed too.
      answered = false;
    }
  }
  if (!answered) return std::nullopt;
  return atoms;
}

// Any thread. Asked for again only after a failure, or for another connection.
DesktopAtoms desktop_atoms(xcb_connection_t* connection) {
  static std::mutex mutex;
  static xcb_connection_t* interned_for = nullptr;
  static DesktopAtoms atoms;
  std::lock_guard lock(mutex);
  if (interned_for == connection) return atoms;
  const auto fresh = intern_desktop_atoms(connection);
  // The cache stays as it was, and the caller finds XCB_ATOM_NONE in the fields and skips its
  // work.
  if (!fresh) return DesktopAtoms{};
  atoms = *fresh;
  interned_for = connection;
  return atoms;
}

// The keysym of the shortcut library's key codes that this build supports: Digit0..Digit9 and
// KeyA..KeyZ.
std::optional<xcb_keysym_t> keysym_of(std::uint32_t key_code) {
  // Latin keysyms equal their character codes: 5 gives 0x30 ('0') and 14 gives 0x39 ('9').
  if (key_code >= 5 && key_code <= 14) return 0x30 + (key_code - 5);
  // The lower-case keysyms, which are what an unshifted key carries: 19 gives 0x61 ('a') and 44
  // gives 0x7a ('z').
  if (key_code >= 19 && key_code <= 44) return 0x61 + (key_code - 19);
  return std::nullopt;
}

// Searches the server's current keyboard mapping, a flat table with per_code keysyms for each
// keycode, and returns the first keycode that carries the keysym in any column. The answer holds
// for the layout at the time of the call.
std::optional<std::uint8_t> keycode_of(xcb_connection_t* connection, xcb_keysym_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  // Keycodes lie within 8 to 255, so the count is at most 248 and fits a byte.
  const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  XcbReply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
      connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr));
  if (!reply) return std::nullopt;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
  const int per_code = reply->keysyms_per_keycode;
  for (int code = 0; code < count; ++code) {
    for (int i = 0; i < per_code; ++i) {
      if (syms[code * per_code + i] == keysym) {
        return static_cast<std::uint8_t>(setup->min_keycode + code);
      }
    }
  }
  return std::nullopt;
}

// Alt is taken to be Mod1 and Super to be Mod4, the usual assignment; the server's modifier map is
// not read.
std::uint16_t x11_modifiers(std::uint32_t modifiers) {
  std::uint16_t mask = 0;
  if (modifiers & kModControl) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & kModShift) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & kModAlt) mask |= XCB_MOD_MASK_1;
  if (modifiers & kModSuper) mask |= XCB_MOD_MASK_4;
  return mask;
}

// CapsLock is the Lock modifier and NumLock is taken to be Mod2. Ungrabbing must go through the
// same list as grabbing, because the server releases a grab only for the exact mask.
constexpr std::uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                           XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// Masking an event's state with this drops the lock keys and the pointer button bits before it is
// compared with a grab.
constexpr std::uint16_t kShortcutModifiers =
    XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

xcb_window_t root_window(xcb_connection_t* connection) {
  return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

}  // namespace

bool x11_available() {
  return x11_connection() != nullptr;
}

// Reads the window's state list, changes only the two atoms it answers for and writes the whole
// list back, so that other states survive. Both atoms are removed first and added again if wanted:
// a repeated call leaves no duplicates, and a false hint clears an earlier true one.
void set_window_manager_hints(QWidget* window, WindowManagerHints hints) {
  auto* connection = x11_connection();
  if (!connection) return;
  // winId() creates the native window if there is none yet, so the properties can be set before
  // the first show.
  const auto id = static_cast<xcb_window_t>(window->winId());
  const auto interned = desktop_atoms(connection);
  const xcb_atom_t state = interned.wm_state;
  const xcb_atom_t skip = interned.skip_taskbar;
  const xcb_atom_t sticky = interned.sticky;
  if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE) return;

  std::vector<xcb_atom_t> atoms;
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 1024), nullptr));
  // A property that was never set comes back with another type and format 0, which leaves the list
  // empty.
  if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
    const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The value length is in bytes, four for each atom.
    atoms.assign(data, data + xcb_get_property_value_length(reply.get()) / sizeof(xcb_atom_t));
  }
  std::erase(atoms, skip);
  std::erase(atoms, sticky);
  if (hints.skip_taskbar) atoms.push_back(skip);
  if (hints.sticky) atoms.push_back(sticky);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(atoms.size()), atoms.data());

  // Without this atom the state written above still stands.
  if (const xcb_atom_t desktop = interned.wm_desktop; desktop != XCB_ATOM_NONE) {
    if (hints.sticky) {
      constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
      xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1,
                          &kAllDesktops);
    } else {
      // The window manager places a window without the property on the current workspace.
      xcb_delete_property(connection, id, desktop);
    }
  }
  xcb_flush(connection);
}

void set_startup_id(QWidget* window, const std::string& id) {
  auto* connection = x11_connection();
  if (!connection || id.empty()) return;
  const auto interned = desktop_atoms(connection);
  if (interned.startup_id == XCB_ATOM_NONE || interned.utf8_string == XCB_ATOM_NONE) return;
  // Format 8 means single bytes, so the length is that of the string, with no terminator.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()),
                      interned.startup_id, interned.utf8_string, 8,
                      static_cast<std::uint32_t>(id.size()), id.data());
  xcb_flush(connection);
}

std::optional<Rect> x11_work_area() {
  auto* connection = x11_connection();
  if (!connection) return std::nullopt;
  const auto interned = desktop_atoms(connection);
  const xcb_atom_t work_area = interned.work_area;
  const xcb_atom_t current = interned.current_desktop;
  if (work_area == XCB_ATOM_NONE || current == XCB_ATOM_NONE) return std::nullopt;
  const auto root = root_window(connection);
  const auto cardinals = [&](xcb_atom_t property) {
    std::vector<std::uint32_t> values;
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, property, XCB_ATOM_CARDINAL, 0, 4096),
        nullptr));
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_CARDINAL) {
      const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
      values.assign(data,
                    data + xcb_get_property_value_length(reply.get()) / sizeof(std::uint32_t));
    }
    return values;
  };
  const auto desktops = cardinals(current);
  const auto areas = cardinals(work_area);
  // When no current workspace is published, the first one is taken.
  const std::size_t index = desktops.empty() ? 0 : desktops.front();
  // The property lists x, y, width and height for each workspace in turn. Workspace 2 uses the
  // values at 8 to 11, so the list must hold at least 12; a failed read gives an empty list and
  // ends here.
  if (areas.size() < (index + 1) * 4) return std::nullopt;
  const auto* area = &areas[index * 4];
  if (area[2] == 0 || area[3] == 0) return std::nullopt;
  return Rect{static_cast<std::int32_t>(area[0]), static_cast<std::int32_t>(area[1]),
              static_cast<int>(area[2]), static_cast<int>(area[3])};
}

std::optional<bool> x11_focus_in_program() {
  auto* connection = x11_connection();
  if (!connection) return std::nullopt;
  XcbReply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  if (!reply) return std::nullopt;
  const xcb_setup_t* setup = xcb_get_setup(connection);
  // A client's ids differ from its base only in the mask bits. With a base of 0x04600000 and a
  // mask of 0x001fffff, a focus of 0x04600007 clears to the base and matches, while None (0) and
  // PointerRoot (1) clear to 0 and do not.
  return (reply->focus & ~setup->resource_id_mask) == setup->resource_id_base;
}

X11ShortcutGrabber::X11ShortcutGrabber(Handler handler) : handler_(std::move(handler)) {}

X11ShortcutGrabber::~X11ShortcutGrabber() {
  auto* connection = x11_connection();
  // Once the application object is gone there is no connection left to ungrab on.
  if (!connection) return;
  for (const auto& grab : grabs_) {
    for (const auto variant : kLockVariants) {
      xcb_ungrab_key(connection, grab.keycode, root_window(connection),
                     static_cast<std::uint16_t>(grab.modifiers | variant));
    }
  }
  xcb_flush(connection);
}

Result<void> X11ShortcutGrabber::grab(const GlobalShortcut& shortcut) {
  auto* connection = x11_connection();
  if (!connection) return fail("global shortcuts need an X11 session");
  const auto keysym = keysym_of(shortcut.key_code);
  if (!keysym) return fail("unsupported shortcut key code " + std::to_string(shortcut.key_code));
  const auto keycode = keycode_of(connection, *keysym);
  if (!keycode) return fail("the keyboard has no key for the shortcut");
  const auto modifiers = x11_modifiers(shortcut.modifiers);
  const auto root = root_window(connection);

  std::vector<xcb_void_cookie_t> cookies;
  for (const auto variant : kLockVariants) {
    cookies.push_back(xcb_grab_key_checked(connection, 1, root,
                                           static_cast<std::uint16_t>(modifiers | variant),
                                           *keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  }
  std::optional<int> error_code;
  // Each cookie is checked even after an error; the last error found is the one reported.
  for (const auto cookie : cookies) {
    if (XcbReply<xcb_generic_error_t> error{xcb_request_check(connection, cookie)}) {
      error_code = error->error_code;
    }
  }
  if (error_code) {
    // Another client may hold only one of the four combinations, so those that were granted are
    // released again. Ungrabbing one that was refused has no effect.
    for (const auto variant : kLockVariants) {
      xcb_ungrab_key(connection, *keycode, root, static_cast<std::uint16_t>(modifiers | variant));
    }
    xcb_flush(connection);
    if (*error_code == XCB_ACCESS) return fail("the shortcut is taken by another program");
    return fail("X11 refused the shortcut (error " + std::to_string(*error_code) + ")");
  }
  grabs_.push_back(Grab{shortcut.id(), *keycode, modifiers});
  return {};
}

// The type of `message` depends on event_type, so the cast is valid only after the name check. The
// first matching grab calls the handler directly, and returning true keeps the event from Qt.
bool X11ShortcutGrabber::nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) {
  if (grabs_.empty() || event_type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks events made by SendEvent and is not part of the type.
  const auto type = event->response_type & ~0x80;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
  // Press and release events share one layout, so one struct reads both.
  const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
  for (const auto& grab : grabs_) {
    // For a Ctrl+Shift grab (0x05), a press with NumLock on arrives as 0x15 and is masked back to
    // 0x05.
    if (key->detail == grab.keycode && (key->state & kShortcutModifiers) == grab.modifiers) {
      handler_(grab.id, type == XCB_KEY_PRESS);
      return true;
    }
  }
  return false;
}

}  // namespace qor::fw::qt
