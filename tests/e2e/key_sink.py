"""A second X client for the end-to-end tests: one plain window titled "key-sink" that writes every
printable key it receives to standard output as it comes. Run with Debian's /usr/bin/python3
(python3-xlib)."""

import sys

from Xlib import X, XK, Xutil, display


def main():
    screen_display = display.Display()
    screen = screen_display.screen()
    window = screen.root.create_window(
        50, 50, 400, 300, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
        background_pixel=screen.white_pixel, event_mask=X.KeyPressMask | X.StructureNotifyMask)
    window.set_wm_name("key-sink")
    window.set_wm_class("key-sink", "KeySink")
    window.set_wm_hints(flags=Xutil.InputHint, input=1)
    window.map()
    screen_display.sync()
    print("window %d" % window.id, flush=True)
    while True:
        event = screen_display.next_event()
        if event.type != X.KeyPress:
            continue
        index = 1 if event.state & X.ShiftMask else 0
        text = XK.keysym_to_string(screen_display.keycode_to_keysym(event.detail, index))
        if text and text.isprintable():
            sys.stdout.write(text)
            sys.stdout.flush()


if __name__ == "__main__":
    main()
