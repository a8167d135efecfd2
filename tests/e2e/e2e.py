"""End-to-end cases: the real program, one process per case. Usage: e2e.py CASE --qor ... """

import argparse
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unicodedata
from pathlib import Path

from harness import CaseFailed, Harness, HeldListener, check, wait_until

STARTUP = 45  # seconds for the program to start and show its page on a loaded machine


def invoke_in(page, command, args):
    """Calls a command from the page through the page API; answers {ok, value} or {ok, error}."""
    return page.evaluate(
        "window.__QOR__.invoke(%s, %s).then(v => ({ok: true, value: v}), "
        "e => ({ok: false, error: String(e)}))" % (json.dumps(command), json.dumps(args)))


def count_pixels(shot, box, accept):
    width, _, pixels = shot
    left, top, right, bottom = (int(v) for v in box)
    found = 0
    for y in range(top, bottom):
        row = y * width * 3
        for x in range(left, right):
            i = row + x * 3
            if accept(pixels[i], pixels[i + 1], pixels[i + 2]):
                found += 1
    return found


def close_until_gone(h, window, gone, what):
    """Asks the window to close, as a window manager's close button does, until gone() holds. An
    X server without a window manager now and then loses the first request; a person would click
    again."""
    for attempt in range(4):
        h.close_window(window)
        try:
            wait_until(gone, 5, what)
            if attempt:
                print("note: %s took %d close requests" % (what, attempt + 1))
            return
        except CaseFailed:
            continue
    raise CaseFailed("timed out waiting for " + what)


def case_splash_offline_then_retry(h):
    h.start_program()
    window = wait_until(lambda: h.app_windows(), STARTUP, "the main window")[0]
    splash = h.page("qor-app://localhost/index.html")
    splash.wait_for("!document.getElementById('err').hidden", STARTUP,
                    "the error line of the splash page")
    text = splash.evaluate("document.getElementById('err').textContent.replace(/\\s+/g, ' ').trim()")
    check(text == "Can't reach QOR. Retry", "error line reads %r" % text)

    stage = splash.evaluate("(() => { const r = document.querySelector('[role=status]')"
                            ".getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; })()")
    line = splash.evaluate("(() => { const r = document.getElementById('err')"
                           ".getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; })()")
    ox, oy = window.x, window.y
    cube_box = (ox + stage[0] - 20, oy + stage[1] - 30, ox + stage[2] + 20, oy + stage[3] + 20)
    text_box = (ox + line[0], oy + line[1], ox + line[2], oy + line[3])

    def looks_right():
        # What the DOM says is painted a frame or two later.
        splash.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
        shot = h.screenshot("splash_offline")
        corner = count_pixels(shot, (ox + 2, oy + 2, ox + 12, oy + 12),
                              lambda r, g, b: max(r, g, b) < 0x20)
        cube = count_pixels(shot, cube_box,
                            lambda r, g, b: 0x10 <= max(r, g, b) <= 0x50 and abs(r - b) < 0x12)
        bright = count_pixels(shot, text_box, lambda r, g, b: min(r, g, b) > 0x70)
        looks_right.seen = "corner %d/100, cube %d, text %d" % (corner, cube, bright)
        return corner == 100 and cube > 1500 and bright > 40

    try:
        wait_until(looks_right, 20, "the splash page with its error line on screen")
    except CaseFailed:
        raise CaseFailed("the screen does not show the splash error: " + looks_right.seen)

    # The service comes up, answering its probe with 500: Retry hands the window over anyway.
    service = h.start_service(probe_status=500)
    button = splash.evaluate("(() => { const r = document.getElementById('retry')"
                             ".getBoundingClientRect(); return [r.left + r.width / 2, "
                             "r.top + r.height / 2]; })()")
    h.xdotool("mousemove", "--sync", str(int(ox + button[0])), str(int(oy + button[1])), "click", "1")
    loaded = service.wait_for_report("loaded")
    check(loaded is not None, "the window did not go to the service after Retry")
    check(loaded["href"] == h.origin + "/app", "the window went to %r" % loaded["href"])
    check(("HEAD", "/app") in service.requests, "the splash page sent no HEAD probe")
    check(loaded["hasApi"], "service page API: %r" % loaded)


def case_service_refused_open_in_browser(h):
    service = h.start_service(scenario="open_in_browser")
    h.start_program()
    loaded = service.wait_for_report("loaded", timeout=STARTUP)
    check(loaded and loaded["hasApi"], "the service page has no page API: %r" % loaded)
    result = service.wait_for_report("result", command="open_in_browser")
    check(result is not None, "open_in_browser was never answered")
    check(result == {"kind": "result", "command": "open_in_browser", "ok": False,
                     "error": "Command open_in_browser not allowed by ACL"},
          "open_in_browser from the service page: %r" % result)
    time.sleep(1)
    check(h.opened_urls() == [], "something was opened: %r" % h.opened_urls())


def case_local_page_commands(h):
    h.start_program()
    splash = h.page("qor-app://localhost/index.html", timeout=STARTUP)
    splash.wait_for("typeof window.__QOR__ === 'object'", STARTUP, "the page API in the splash page")
    docs = h.origin + "/docs"
    answer = invoke_in(splash, "open_in_browser", {"url": docs})
    check(answer == {"ok": True, "value": None}, "open_in_browser from the local page: %r" % answer)
    wait_until(lambda: docs in h.opened_urls(), 20, "the browser to be handed " + docs)
    answer = invoke_in(splash, "open_in_browser", {"url": "https://elsewhere.example/"})
    check(answer == {"ok": False, "error": "origin not allowed"}, "foreign URL: %r" % answer)
    answer = invoke_in(splash, "open_in_browser", {})
    check(not answer["ok"] and "url" in answer["error"], "missing url: %r" % answer)
    answer = invoke_in(splash, "plugin:qor-nothing|nothing", {})
    check(answer == {"ok": False, "error": "Command plugin:qor-nothing|nothing not allowed by ACL"},
          "unknown plugin: %r" % answer)
    # A fixed record keeps its fields in their declared order all the way to the page.
    status_text = splash.evaluate(
        "window.__QOR__.invoke('plugin:qor-server-setup|setup_status', {}).then(JSON.stringify)")
    check(status_text == '{"running":false,"done":false,"ok":false,"exit_code":null,'
          '"code":null,"lines":[]}', "setup_status as the page sees it: %r" % status_text)
    # Framework events: a local page listens, emits and hears itself.
    heard = splash.evaluate(
        "new Promise(resolve => { window.__QOR__.listen('qor-local', m => resolve(m))"
        ".then(() => window.__QOR__.emit('qor-local', [1, 'two']), resolve); })")
    check(heard == {"event": "qor-local", "payload": [1, "two"]}, "local event: %r" % heard)


def case_new_window_and_close_aux(h):
    service = h.start_service(scenario="new_window")
    h.start_program()
    first = service.wait_for_report("loaded", timeout=STARTUP, visit=1)
    check(first is not None, "the main window never reached the service")
    main_window = wait_until(lambda: h.app_windows(), 10, "the main window")[0]
    result = service.wait_for_report("result", command="plugin:qor-window|new_window")
    check(result and result["ok"] and result["value"] is None, "new_window answered %r" % result)
    second = service.wait_for_report("loaded", visit=2)
    check(second is not None, "the new window never reached the service")
    windows = wait_until(lambda: len(h.app_windows()) == 2 and h.app_windows(), 20,
                         "two app windows")
    aux = [w for w in windows if w.id != main_window.id][0]
    close_until_gone(h, aux, lambda: all(w.id != aux.id for w in h.windows()),
                     "aux-1 to close for real")
    check([w.id for w in h.app_windows()] == [main_window.id], "main changed: %r" % h.windows())


def case_close_main_hides_and_second_start(h):
    service = h.start_service()
    process = h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
    main_window = wait_until(lambda: h.app_windows(), 10, "the main window")[0]
    close_until_gone(h, main_window, lambda: not h.app_windows(), "main to be hidden")
    time.sleep(2)
    check(process.poll() is None, "the process ended when main was closed")
    check(any(w.id == main_window.id for w in h.windows()), "main was destroyed, not hidden")

    code = h.run_program("qor://channel/abc")
    check(code == 0, "the second start ended with %r" % code)
    deeplink = service.wait_for_report("deeplink")
    check(deeplink and deeplink["detail"] == "qor://channel/abc", "deep link event: %r" % deeplink)
    wait_until(lambda: [w.id for w in h.app_windows()] == [main_window.id], 20,
               "main to be shown again")
    check(process.poll() is None, "the first instance ended")


def case_deep_link_start(h):
    service = h.start_service()
    h.start_program("qor://channel/general/1234/")
    expected = h.origin + "/app?ch=general#msg/general/1234"
    loaded = service.wait_for_report("loaded", timeout=STARTUP, href=expected)
    check(loaded is not None, "main did not open %s: %r" % (expected, service.reports_of("loaded")))


def case_cross_origin_iframe(h):
    service = h.start_service(scenario="iframe")
    h.start_program()
    loaded = service.wait_for_report("loaded", timeout=STARTUP)
    check(loaded and loaded["hasApi"], "the service page has no page API: %r" % loaded)
    frame = service.wait_for_report("frame")
    check(frame is not None, "the iframe never reported")
    check(frame["href"].startswith("https://other.localhost:"), "frame at %r" % frame["href"])
    check(not frame["hasApi"] and not frame["hasQt"], "the iframe can reach native code: %r" % frame)
    check(frame["topApi"] == "SecurityError", "the iframe reached the top page: %r" % frame)


def case_service_cannot_open_local_pages(h):
    service = h.start_service(scenario="go_local")
    h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
    still = service.wait_for_report("still_here")
    check(still and still["href"] == h.origin + "/app",
          "the service page navigated to a local page: %r" % service.reports)
    check(service.visits == 1, "the window left the service page (%d visits)" % service.visits)


def case_page_events(h):
    service = h.start_service(scenario="events")
    h.start_program()
    events = service.wait_for_report("events", timeout=STARTUP)
    check(events is not None, "the event round trip never reported")
    check(events["seen"] == [{"n": 1, "text": "h\u00e9llo"}], "events seen: %r" % events)


def case_large_texts_in_parts(h):
    """Texts past one part's size cross the bridge in parts both ways, whole and unchanged: an
    event's payload of a megabyte with surrogate pairs at every place a part could end, and an
    error answer that repeats a 100,000-character command name."""
    service = h.start_service()
    h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
    page = h.page(h.origin + "/app")
    result = page.evaluate("""(async () => {
      const api = window.__QOR__;
      const big = "ab\u00e9\ud83d\ude00cd".repeat(150000);
      let resolve;
      const received = new Promise((r) => (resolve = r));
      await api.listen("bulk-check", (message) => resolve(message.payload));
      await api.emit("bulk-check", big);
      const payload = await received;
      const name = "plugin:nothing|" + "x".repeat(100000);
      const error = await api.invoke(name, {}).then(() => null, (e) => e);
      return {same: payload === big, length: payload.length,
              errorNamesIt: typeof error === "string" && error.includes(name),
              errorLength: typeof error === "string" ? error.length : -1};
    })()""")
    check(result["same"], "the payload came back changed: %r" % result)
    check(result["errorNamesIt"], "the long error did not come back whole: %r" % result)


def case_browser_keys(h):
    service = h.start_service(scenario="keys")
    h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
    window = wait_until(lambda: h.app_windows(), 10, "the main window")[0]
    h.xdotool("mousemove", "--sync", str(window.x + 640), str(window.y + 400), "click", "1")
    page = h.page(h.origin + "/app")
    page.evaluate("window.__loaded_once = true")
    # Reload, find, print, zoom and developer tools do nothing; the page still gets every key.
    h.xdotool("key", "--delay", "50", "F5", "ctrl+r", "ctrl+f", "ctrl+p", "ctrl+minus", "F12",
              "ctrl+shift+i", "ctrl+u", "ctrl+a", "x", "z")
    keys = service.wait_for_report("keys")
    check(keys is not None, "the page got no keys")
    check(keys["keys"] == ["F5", "C-r", "C-f", "C-p", "C--", "F12", "C-S-I", "C-u", "C-a", "x", "z"],
          "the page got %r" % keys["keys"])
    time.sleep(1)
    check(service.visits == 1, "the page was reloaded (%d visits)" % service.visits)
    check(page.evaluate("window.__loaded_once === true && window.devicePixelRatio === 1"),
          "the page was reloaded or zoomed")


def case_window_controls(h):
    """The service page drives its frameless window through a real window manager, with the
    window commands its pages are granted; the X server tells what happened."""
    h.start_window_manager()
    service = h.start_service()
    h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
    page = h.page(h.origin + "/app")

    def window_call(command, args=None, group="window"):
        answer = invoke_in(page, "plugin:%s|%s" % (group, command), args or {})
        check(answer["ok"], "%s answered %r" % (command, answer))
        return answer["value"]

    def managed_main():
        found = [i for i, w in h.managed_windows().items() if w[2:4] == (1280, 820)]
        return found[0] if len(found) == 1 else None
    main_id = wait_until(managed_main, 20, "openbox to manage the main window")

    def geometry():
        output = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(main_id)],
                                env=h.env, capture_output=True, text=True, timeout=30).stdout
        values = dict(line.split("=", 1) for line in output.split())
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def wm_state():
        return h.xprop("-id", str(main_id), "WM_STATE", "_NET_WM_STATE")

    # The title the window manager shows.
    window_call("set_title", {"value": "QOR \u2014 Inbox"})
    wait_until(lambda: '"QOR \u2014 Inbox"' in h.xprop("-id", str(main_id), "_NET_WM_NAME"), 10,
               "the window manager to show the new title")

    # A press on the page's drag area hands the move to the window manager.
    page.evaluate("""(() => {
      const bar = document.createElement('div');
      bar.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:40px;z-index:99999';
      bar.addEventListener('mousedown', () => { window.__drag = window.__QOR__.invoke(
          'plugin:window|start_dragging', {}).then(() => 'ok', e => String(e)); });
      document.body.appendChild(bar);
    })()""")
    x0, y0, _, _ = geometry()
    h.xdotool("mousemove", "--sync", str(x0 + 100), str(y0 + 20), "mousedown", "1")
    page.wait_for("window.__drag", 10, "the drag request")
    check(page.evaluate("window.__drag") == "ok", "start_dragging: %r" % page.evaluate("window.__drag"))
    for step in range(1, 6):
        h.xdotool("mousemove", str(x0 + 100 + 40 * step), str(y0 + 20 + 30 * step))
        time.sleep(0.1)
    h.xdotool("mouseup", "1")
    wait_until(lambda: geometry()[0:2] == (x0 + 200, y0 + 150), 10,
               "the window to move by 200, 150 from %r (now %r)" % ((x0, y0), geometry()))

    # Minimize makes it iconic; unminimize restores it.
    window_call("minimize")
    wait_until(lambda: "Iconic" in wm_state(), 10, "an iconic window")
    window_call("unminimize")
    wait_until(lambda: "Normal" in wm_state() and "HIDDEN" not in wm_state(), 10,
               "a normal window again")

    # Maximised it fills the work area, and is_maximized follows, also when the window manager
    # maximises the window by itself.
    area = h.xprop("-root", "_NET_WORKAREA").split("=", 1)[1].split(",")
    work = tuple(int(v) for v in area[0:4])
    check(window_call("is_maximized") is False, "is_maximized before maximising")
    window_call("toggle_maximize")
    wait_until(lambda: geometry() == work, 10, "the window to fill the work area %r" % (work,))
    check(window_call("is_maximized") is True, "is_maximized after toggle_maximize")
    window_call("toggle_maximize")
    wait_until(lambda: geometry()[2:4] == (1280, 820), 10, "the window to get its size back")
    check(window_call("is_maximized") is False, "is_maximized after the second toggle")
    subprocess.run(["wmctrl", "-i", "-r", str(main_id), "-b", "add,maximized_vert,maximized_horz"],
                   env=h.env, check=True, timeout=30)
    wait_until(lambda: geometry() == work, 10, "the window manager to maximise the window")
    check(window_call("is_maximized") is True,
          "is_maximized after the window manager maximised the window")
    window_call("internal_toggle_maximize")
    wait_until(lambda: window_call("is_maximized") is False and geometry()[2:4] == (1280, 820), 10,
               "the window to be restored")
    check(window_call("is_fullscreen") is False, "is_fullscreen of a normal window")

    # Zoom scales the page.
    window_call("set_webview_zoom", {"value": 1.5}, group="webview")
    page.wait_for("window.devicePixelRatio === 1.5", 10, "devicePixelRatio 1.5")

    # close on aux-1 closes it; on main, and window.close() in main's page, only hide main.
    answer = invoke_in(page, "plugin:qor-window|new_window", {})
    check(answer["ok"], "new_window: %r" % answer)
    aux_id = wait_until(lambda: [i for i in h.managed_windows() if i != main_id], 20,
                        "aux-1 to be managed")[0]
    window_call("close", {"label": "aux-1"})
    wait_until(lambda: not h.window_exists(aux_id) and list(h.managed_windows()) == [main_id], 10,
               "aux-1 to close")
    window_call("close")
    wait_until(lambda: not h.managed_windows(), 10, "main to be hidden")
    window_call("show")
    wait_until(lambda: list(h.managed_windows()) == [main_id], 10, "main to be shown again")
    page.evaluate("window.close()")
    wait_until(lambda: not h.managed_windows(), 10, "window.close() to hide main")
    check(h.window_exists(main_id), "main was destroyed")
    window_call("show")
    wait_until(lambda: list(h.managed_windows()) == [main_id], 10, "main to come back")


def case_quick_live_hotkey(h):
    service = h.start_service()
    h.start_program()
    loaded = service.wait_for_report("loaded", timeout=STARTUP)
    check(loaded is not None, "main never reached the service")
    check(loaded["hotkey"] == "Ctrl+Shift+1", "the page sees the hotkey as %r" % loaded["hotkey"])
    h.xdotool("key", "ctrl+shift+1")
    hotkey = service.wait_for_report("hotkey")
    check(hotkey and hotkey["detail"] == "quick-live", "hotkey event: %r" % hotkey)


def case_callout_answer(h):
    service = h.start_service(scenario="callout")
    h.start_program()
    shown = service.wait_for_report("result", timeout=STARTUP, command="plugin:qor-callout|callout_show")
    check(shown and shown["ok"], "callout_show answered %r" % shown)
    card = h.page("qor-app://localhost/callout.html")
    card.wait_for("document.querySelector('button.primary') !== null", 20, "the card's answer button")
    card.evaluate("document.querySelector('button.primary').click()")
    answer = service.wait_for_report("callout_answer")
    check(answer is not None, "the service page never got the answer")
    check(answer["detail"].get("customId") == "ship" and answer["detail"].get("id") == "c1",
          "answer event detail: %r" % answer)


def case_hostile_download_names(h):
    home = h.tmp / "home"
    downloads = home / "Downloads"
    downloads.mkdir()
    (h.tmp / "config" / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    (downloads / "existing.txt").write_text("original\n")
    (h.tmp / "outside" / "marker").write_text("marker\n")
    service = h.start_service(scenario="downloads")
    service.outside = str(h.tmp / "outside")
    sys.path.insert(0, h.options.service)
    from service import download_names
    cases = len(download_names(service.outside))
    hosts = ["qor.localhost:%d" % h.port, "other.localhost:%d" % h.port]
    expected = {"qor download %s %d" % (host, case) for host in hosts for case in range(cases)}

    h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
    check(service.wait_for_report("frame"), "the cross-origin frame never loaded")

    def downloaded():
        found = {}
        for entry in os.scandir(downloads):
            if entry.is_file(follow_symlinks=False):
                found[entry.name] = open(entry.path, "rb").read().decode("utf-8", "replace")
        return found

    def all_arrived():
        texts = [text.strip() for text in downloaded().values()]
        return set(texts) >= expected and len(texts) == len(expected) + 1
    try:
        wait_until(all_arrived, 60, "every download in Downloads")
    except CaseFailed:
        raise CaseFailed("Downloads holds %r" % sorted(downloaded()))

    # Every download is in Downloads, once, under a visible name; the file that was there stays.
    found = downloaded()
    check(found.pop("existing.txt") == "original\n", "existing.txt was replaced")
    check(sorted(text.strip() for text in found.values()) == sorted(expected),
          "downloads: %r" % found)
    for name in found:
        check(not name.startswith(".") and "/" not in name and "\\" not in name
              and len(name.encode()) <= 255
              and not any(unicodedata.category(c) in ("Cc", "Cf", "Zl", "Zp") for c in name),
              "unsafe name %r" % name)
    # Nothing escaped: no file with a download's content anywhere else, and none of the folders
    # the names point at was made.
    for folder, _, files in os.walk(h.tmp):
        for name in files:
            path = os.path.join(folder, name)
            if (os.path.dirname(path) == str(downloads) or os.path.islink(path)
                    or not os.path.isfile(path)):
                continue
            with open(path, "rb") as f:
                check(not f.read(13).startswith(b"qor download "), "a download escaped to " + path)
    for escaped in (home / ".config" / "autostart", home / "new-dir", h.tmp / "new-dir"):
        check(not escaped.exists(), "%s exists" % escaped)
    check(sorted(os.listdir(h.tmp / "outside")) == ["marker"],
          "written outside HOME: %r" % os.listdir(h.tmp / "outside"))

    page = h.page(h.origin + "/app")
    location = invoke_in(page, "plugin:qor-downloads|download_location", {})
    check(location["ok"] and os.path.dirname(location["value"]) == str(downloads),
          "download_location: %r" % location)


def case_reload_with_call_in_flight(h):
    first, second = HeldListener(), HeldListener()
    try:
        service = h.start_service(scenario="in_flight")
        service.in_flight_ports = [first.port, second.port]
        h.start_program()
        check(service.wait_for_report("in_flight_sent", timeout=STARTUP, step=1),
              "the reloaded document never made its call: %r" % service.reports)
        page = h.page(h.origin + "/in-flight")
        # The old document's call is answered now, while the new one's call of the same id waits.
        first.release()
        wait_until(lambda: first.accepted() >= 1, 20, "the old document's connection")
        time.sleep(2)
        settled = page.evaluate("window.settled")
        check(settled is None, "the new document's call was settled by the old answer: %r" % settled)
        second.release()
        wait_until(lambda: second.accepted() >= 1, 20, "the new document's connection")
        settled = page.wait_for("window.settled", 20, "the new document's own answer")
        check(settled == {"ok": True, "value": None}, "the new document's call: %r" % settled)
    finally:
        first.close()
        second.close()


RELOADS = 1000


def case_reloads_answer_their_own_document(h):
    service = h.start_service(scenario="reloads")
    service.documents = RELOADS + 1
    h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
    started = time.monotonic()
    result = service.wait_for(lambda reports: next(
        (r for r in reports if r.get("kind") in ("reloads", "reloads_error")), None), 200)
    check(result is not None, "the reloads never ended; %d page requests"
          % sum(1 for r in service.requests if r[1].startswith("/reloads")))
    check(result["kind"] == "reloads", "a document failed: %r" % result)
    print("note: %d documents in %.1f s" % (result["documents"], time.monotonic() - started))
    check(result["documents"] == RELOADS + 1, "documents: %r" % result)
    check(result["wrong"] == 0, "answers that reached the wrong document: %r" % result)
    check(result["leaked"] == 0, "signals that reached the wrong document: %r" % result)
    check(result["unsettled"] == 0, "calls never answered: %r" % result)
    check(result["right"] == (RELOADS // 2 + 1) * 12, "answers: %r" % result)
def next_release_tree(h, current):
    """The update the test publishes: the installed tree with the program's version text changed
    in place to a higher one of the same length (no second build of the program)."""
    major = int(current.split(".")[0])
    check(major < 9, "the test makes the next version by raising the major digit")
    newer = str(major + 1) + current[len(str(major)):]
    tree = h.tmp / "next-tree"
    subprocess.run([h.options.package_script, "--build-dir", h.options.build_dir,
                    "--stage-bundle", str(tree)], check=True)
    program = tree / "bin" / "qor"
    data = program.read_bytes()
    check(data.count(current.encode()) >= 1, "the version text is in the program")
    program.write_bytes(data.replace(current.encode(), newer.encode()))
    return tree, newer


# Libraries only the modules link: the program maps none of them until the feature is used.
LIBRARIES_OF_MODULES = ("libcurl", "libsodium", "libarchive", "libpocketsphinx", "libpulse-simple")


def case_updater_happy_path(h):
    sys.path.insert(0, h.options.update_service)
    import update_service
    current = h.options.version
    keys = Path(h.options.updater_test_dir)
    prefix = h.tmp / "apps" / "qor"
    subprocess.run([h.options.package_script, "--build-dir", h.options.build_dir,
                    "--stage-bundle", str(prefix)], check=True)
    tree, newer = next_release_tree(h, current)

    root = h.tmp / "update-service"
    root.mkdir()
    cert, key = update_service.make_certificate(root)
    shutil.copy(cert, keys / "service-cert.pem")  # the test build's updater trusts this file
    bundle = root / "files" / "next.tar.gz"
    bundle.parent.mkdir()
    subprocess.run(["tar", "-C", str(tree), "-czf", str(bundle), "."], check=True)
    subprocess.run(["minisign", "-S", "-s", str(keys / "minisign.key"), "-m", str(bundle),
                    "-t", "qor " + newer], check=True, stdout=subprocess.DEVNULL)
    signature = base64.b64encode(Path(str(bundle) + ".minisig").read_bytes()).decode()
    (root / "latest.json").write_text(json.dumps({
        "version": newer, "notes": "Faster windows", "pub_date": "2026-02-01T10:00:00Z",
        "platforms": {"linux-" + os.uname().machine: {
            "url": "{{origin}}/files/next.tar.gz", "signature": signature}}}))
    try:
        h.service = update_service.UpdateService(root, h.port, cert, key).start()
    except OSError as error:
        raise CaseFailed("port %d of the test service is taken: %s" % (h.port, error))

    h.options.qor = str(prefix / "bin" / "qor")
    program = h.start_program()
    page = h.page(h.origin + "/app", timeout=STARTUP)
    page.wait_for("typeof window.__QOR__ === 'object'", STARTUP, "the page API")
    mapped = lambda: Path("/proc/%d/maps" % program.pid).read_text()
    for library in LIBRARIES_OF_MODULES:
        check(library not in mapped(), "%s is mapped before its feature is used" % library)
    page.evaluate("window.__progress = []; window.__QOR__.listen('updater://download-progress', "
                  "m => window.__progress.push(m.payload)).then(() => true)")
    answer = invoke_in(page, "plugin:updater|check", {})
    check("/lib/qor/qor_updater_module.so" in mapped() and "libcurl" in mapped(),
          "the first check loads the updater module from the install tree")
    check(answer == {"ok": True, "value": {"version": newer, "currentVersion": current,
                                           "date": "2026-02-01T10:00:00Z",
                                           "notes": "Faster windows"}}, "check: %r" % answer)
    check("current=" + current in (root / "requests.log").read_text(), "the endpoint's query")
    answer = invoke_in(page, "plugin:updater|download_and_install", {})
    check(answer == {"ok": True, "value": None}, "download_and_install: %r" % answer)
    progress = page.evaluate("window.__progress")
    size = bundle.stat().st_size
    check(progress[0] == {"event": "Started", "contentLength": size}, "started: %r" % progress[:1])
    check(progress[-1] == {"event": "Finished"}, "finished: %r" % progress[-1:])
    check(sum(p.get("chunkLength", 0) for p in progress) == size, "chunks add up to the bundle")
    check(newer.encode() in (prefix / "bin" / "qor").read_bytes(), "the new program is in place")
    previous = prefix.parent / ".qor.previous"
    check(previous.is_dir(), "the previous tree is kept until the new program starts")

    page.evaluate("window.__QOR__.invoke('plugin:process|restart', {}).catch(() => null), true")
    page.close()
    wait_until(lambda: not previous.exists(), STARTUP, "the new program to start and drop the old tree")
    page = h.page(h.origin + "/app", timeout=STARTUP)
    page.wait_for("typeof window.__QOR__ === 'object'", STARTUP, "the page API after the restart")
    answer = invoke_in(page, "plugin:app|version", {})
    check(answer == {"ok": True, "value": newer}, "app|version after the update: %r" % answer)
    page.evaluate("window.__QOR__.invoke('plugin:process|exit', {code: 0}).catch(() => null), true")


def dpkg(*args):
    """dpkg as root, waiting while another package tool holds the lock."""
    command = (["sudo"] if os.getuid() != 0 else []) + ["dpkg", *args]
    for _ in range(60):
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode == 0 or "lock" not in done.stderr:
            return done
        time.sleep(5)
    return done


def case_deb_install(h):
    out = h.tmp / "cpack"
    subprocess.run(["cpack", "-G", "DEB", "-B", str(out)], cwd=h.options.build_dir, check=True,
                   stdout=subprocess.DEVNULL)
    deb = next(out.glob("qor_*.deb"))
    info = subprocess.run(["dpkg-deb", "--info", str(deb)], capture_output=True, text=True,
                          check=True).stdout
    depends = next((line for line in info.splitlines() if line.strip().startswith("Depends:")), "")
    for package in ("libqt6webenginecore6", "libqt6webenginecore6-bin", "libsodium23",
                    "libarchive13", "libcurl4"):
        check(package in depends, "the .deb depends on %s: %r" % (package, depends))
    try:
        installed = dpkg("-i", str(deb))
        check(installed.returncode == 0, "dpkg -i: %s" % installed.stderr)
        entry = Path("/usr/share/applications/com.zarvon.qor.desktop").read_text()
        check("MimeType=x-scheme-handler/qor;" in entry and "Exec=/usr/bin/qor %u" in entry,
              "the desktop entry: %r" % entry)
        check(Path("/usr/share/icons/hicolor/128x128/apps/com.zarvon.qor.png").is_file(),
              "the icon in the hicolor theme")
        check(Path("/usr/lib/qor/qor_updater_module.so").is_file(), "the updater module")
        h.start_service()
        h.options.qor = "/usr/bin/qor"
        h.start_program()
        wait_until(lambda: h.app_windows(), STARTUP, "the packaged program's main window")
        page = h.page(h.origin + "/app", timeout=STARTUP)
        page.wait_for("typeof window.__QOR__ === 'object'", STARTUP, "the page API")
        answer = invoke_in(page, "plugin:updater|download_and_install", {})
        check(not answer["ok"] and "update it through the package manager" in answer["error"],
              "a packaged program is updated by the package manager: %r" % answer)
    finally:
        h.close_programs()
        removed = dpkg("-r", "qor")
        check(removed.returncode == 0, "dpkg -r: %s" % removed.stderr)


def case_restart(h):
    service = h.start_service(scenario="restart")
    link = "qor://channel/restart"
    first = h.start_program(link)
    check(service.wait_for_report("loaded", timeout=STARTUP, visit=1), "main never reached the service")
    try:
        code = first.wait(30)
    except subprocess.TimeoutExpired:
        raise CaseFailed("the first process did not end: %r" % service.reports_of("result"))
    check(code == 0, "the first process ended with %r" % code)
    check(service.wait_for_report("loaded", timeout=STARTUP, visit=2),
          "the restarted program never reached the service")
    window = wait_until(lambda: h.app_windows(), 20, "the restarted main window")[0]
    pid = h.window_pid(window)
    check(pid is not None, "the window carries no process id")
    h.adopt(pid)
    check(pid != first.pid, "the window still belongs to the first process")
    cmdline = Path("/proc/%d/cmdline" % pid).read_bytes().split(b"\0")[:-1]
    check([part.decode() for part in cmdline] == [h.options.qor, link],
          "the new process runs %r" % cmdline)
    time.sleep(2)
    windows = h.app_windows(viewable=None)
    check(len(windows) == 1, "more than one app window: %r" % windows)

    code = h.run_program("qor://channel/after")
    check(code == 0, "the second start ended with %r" % code)
    deeplink = service.wait_for_report("deeplink", detail="qor://channel/after")
    check(deeplink is not None, "the restarted program did not get the second start's link")
    check(Path("/proc/%d" % pid).exists(), "the restarted program ended")
    check(len(h.app_windows(viewable=None)) == 1, "a second start added a window")


class FinPeer:
    """A loopback peer that takes every connection and notes which of them the other side ended
    (a read that answers end of stream)."""

    def __init__(self):
        self._listener = socket.socket()
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(16)
        self._listener.settimeout(0.2)
        self.port = self._listener.getsockname()[1]
        self._lock = threading.Lock()
        self._taken = 0
        self._ended = 0
        self._closed = False
        threading.Thread(target=self._accept_all, daemon=True).start()

    def _accept_all(self):
        while not self._closed:
            try:
                connection = self._listener.accept()[0]
            except OSError:
                continue
            with self._lock:
                self._taken += 1
            threading.Thread(target=self._read_to_end, args=(connection,), daemon=True).start()

    def _read_to_end(self, connection):
        with connection:
            try:
                while connection.recv(65536):
                    pass
            except OSError:
                return  # a reset is not an orderly end
            with self._lock:
                self._ended += 1

    def taken(self):
        with self._lock:
            return self._taken

    def ended(self):
        with self._lock:
            return self._ended

    def close(self):
        self._closed = True
        self._listener.close()


def children_of(pid):
    """The processes whose parent is pid: {pid: name}."""
    found = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            found[int(entry.name)] = stat[stat.index("(") + 1:stat.rindex(")")]
    return found


def alive(pid):
    """Running (neither gone nor a zombie waiting to be reaped)."""
    try:
        stat = Path("/proc/%d/stat" % pid).read_text()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def provide_stand_ins(h):
    """The stand-in driver on PATH as "cua-driver.exe" with its service up, and the stand-in
    installer as "powershell", running until it is ended."""
    bin_folder = h.tmp / "bin"
    (bin_folder / "cua-driver.exe").symlink_to(h.options.fake_driver)
    (bin_folder / "powershell").symlink_to(h.options.fake_installer)
    (h.tmp / "driver-service").write_text("0 /run/fake-cua.sock")
    h.env.pop("LOCALAPPDATA", None)
    h.env.update({"FAKE_DRIVER_SERVICE": str(h.tmp / "driver-service"),
                  "FAKE_DRIVER_SOCKET": "/run/fake-cua.sock",
                  "FAKE_INSTALLER_MODE": "sleep"})


def put_work_in_flight(h, pid, peer):
    """From the service page: an exit stream to the peer, a driver tool call whose answer never
    comes and a running installer. Answers the program's children once all of it runs."""
    page = h.page(h.origin + "/app")
    taken = peer.taken()
    result = page.evaluate("""(async () => {
      const api = window.__QOR__;
      api.invoke("plugin:qor-computer|computer_call",
                 {session: "s", tool: "click", args: {fake: "hang"}}).catch(() => {});
      const opened = await api.invoke("plugin:qor-exitnode|exit_open",
                                      {stream: 1, host: "127.0.0.1", port: %d})
                              .then(() => "ok", (e) => String(e));
      const setup = await api.invoke("plugin:qor-server-setup|setup_start", {})
                             .then(() => "ok", (e) => String(e));
      return {opened, setup};
    })()""" % peer.port)
    check(result == {"opened": "ok", "setup": "ok"}, "the work did not start: %r" % result)
    wait_until(lambda: peer.taken() > taken, 10, "the stream's connection")
    names = lambda: set(children_of(pid).values())
    wait_until(lambda: {"cua-driver.exe", "powershell"} <= names(), 20,
               "the driver session and the installer")
    return page, children_of(pid)


def check_ended_cleanly(h, peer, ended_before, children):
    wait_until(lambda: peer.ended() > ended_before, 10, "the peer to see the stream end")
    try:
        wait_until(lambda: not any(alive(child) for child in children), 15,
                   "every child of the old process to end")
    except CaseFailed:
        raise CaseFailed("children left: %r" % {c: n for c, n in children.items() if alive(c)})


RESTARTS = 10


def case_restart_with_work_in_flight(h):
    """A restart with an exit stream open, a driver session running and an installer running comes
    back every time: the old process ends, its children with it, and the peer sees the stream end."""
    provide_stand_ins(h)
    service = h.start_service()
    peer = FinPeer()
    try:
        first = h.start_program()
        pid = first.pid
        check(service.wait_for_report("loaded", timeout=STARTUP, visit=1),
              "main never reached the service")
        for cycle in range(1, RESTARTS + 1):
            page, children = put_work_in_flight(h, pid, peer)
            ended_before = peer.ended()
            page.evaluate("window.__QOR__.invoke('plugin:process|restart', {}).catch(() => {}), true")
            page.close()
            asked = time.monotonic()
            if pid == first.pid:
                try:
                    code = first.wait(30)
                except subprocess.TimeoutExpired:
                    raise CaseFailed("the first process did not end")
                check(code == 0, "the first process ended with %r" % code)
            else:
                wait_until(lambda: not alive(pid), 30, "restart %d: the old process to end" % cycle)
            check_ended_cleanly(h, peer, ended_before, children)
            check(service.wait_for_report("loaded", timeout=STARTUP, visit=cycle + 1),
                  "restart %d: the new process never reached the service" % cycle)
            window = wait_until(lambda: h.app_windows(), 20, "the restarted main window")[0]
            pid = h.window_pid(window)
            check(pid is not None and alive(pid), "restart %d: no new process" % cycle)
            h.adopt(pid)
            print("note: restart %d answered after %.1f s" % (cycle, time.monotonic() - asked))
    finally:
        peer.close()


def case_quit_with_work_in_flight(h):
    """A quit by signal with the same work in flight ends the program in order: 128 + the signal's
    number, no child left, the stream ended."""
    provide_stand_ins(h)
    service = h.start_service()
    peer = FinPeer()
    try:
        program = h.start_program()
        check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
        page, children = put_work_in_flight(h, program.pid, peer)
        page.close()
        ended_before = peer.ended()
        os.kill(program.pid, signal.SIGTERM)
        try:
            code = program.wait(30)
        except subprocess.TimeoutExpired:
            raise CaseFailed("the program did not end on SIGTERM")
        check(code == 128 + signal.SIGTERM, "the program ended with %r" % code)
        check_ended_cleanly(h, peer, ended_before, children)
    finally:
        peer.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case")
    parser.add_argument("--qor", required=True)
    parser.add_argument("--x11-tool", required=True)
    parser.add_argument("--origin", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--artifacts", required=True)
    # The updater case: the build to install from and the test build's updater key pair.
    parser.add_argument("--build-dir")
    parser.add_argument("--package-script")
    parser.add_argument("--update-service")
    parser.add_argument("--updater-test-dir")
    parser.add_argument("--version")
    # The stand-in driver and installer.
    parser.add_argument("--fake-driver")
    parser.add_argument("--fake-installer")
    options = parser.parse_args()
    run = globals().get("case_" + options.case)
    if run is None:
        print("no such case: " + options.case)
        return 2
    harness = Harness(options)
    harness.case_name = options.case
    started = time.monotonic()
    try:
        run(harness)
    except CaseFailed as failure:
        print("FAILED %s: %s" % (options.case, failure))
        return 1
    finally:
        harness.close()
    print("passed %s in %.1f s" % (options.case, time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
