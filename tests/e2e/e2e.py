"""End-to-end cases: the real program, one process per case. Usage: e2e.py CASE --qor ... """

import argparse
import base64
import contextlib
import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import struct
import threading
import time
import unicodedata
import zlib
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


def close_and_wait_until(h, window, gone, what):
    """Asks the window to close, as a window manager's close button does, and waits until gone()
    holds."""
    h.close_window(window)
    wait_until(gone, 20, what)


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


CUBE_ANGLES_IN_2_S = """new Promise(resolve => {
  const cube = document.querySelector('.cube'), values = new Set(), end = performance.now() + 2000;
  const sample = () => {
    values.add(getComputedStyle(cube).transform);
    if (performance.now() < end) requestAnimationFrame(sample); else resolve(values.size);
  };
  requestAnimationFrame(sample);
})"""


def pixels_in(shot, box):
    width, _, pixels = shot
    left, top, right, bottom = (int(v) for v in box)
    return b"".join(pixels[(y * width + left) * 3:(y * width + right) * 3] for y in range(top, bottom))


def case_splash_cube_steps_or_stands_still(h):
    """Drawn in software, as here, the splash cube turns in steps of a timer, a few a second, not
    every frame, and it keeps turning after the probe has answered, while the web application
    loads; when the system asks for reduced motion it stands at 45 degrees. The web engine's
    start-up block stays off the terminal unless the user's logging rules ask for it."""
    h.start_program()
    window = wait_until(lambda: h.app_windows(), STARTUP, "the main window")[0]
    splash = h.page("qor-app://localhost/index.html", timeout=STARTUP)
    splash.wait_for("!document.getElementById('err').hidden", STARTUP, "the error line")
    seen = splash.evaluate(CUBE_ANGLES_IN_2_S)
    check(2 <= seen <= 24, "the cube took %d angles in 2 s" % seen)
    check("GL Type" not in h.program_log(0), "the web engine's start-up block is on the terminal")

    # The service comes up and takes its time with the application: the cube is still the page's
    # to draw (the window shows it until the application's answer).
    service = h.start_service(app_delay=20)
    stage = splash.evaluate("(() => { const r = document.querySelector('[role=status]')"
                            ".getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; })()")
    cube_box = (window.x + stage[0] - 20, window.y + stage[1] - 30, window.x + stage[2] + 20,
                window.y + stage[3] + 20)
    splash.evaluate("document.getElementById('retry').click(), true")
    wait_until(lambda: ("GET", "/app") in service.requests, 20,
               "the window to load the web application after the probe")
    first = pixels_in(h.screenshot("cube_loading"), cube_box)
    wait_until(lambda: pixels_in(h.screenshot("cube_loading"), cube_box) != first, 5,
               "the cube to turn while the web application loads")
    h.close_programs()

    h.env["QTWEBENGINE_CHROMIUM_FLAGS"] += " --force-prefers-reduced-motion"
    h.env["QT_LOGGING_RULES"] = "qt.webenginecontext.info=true"
    h.start_program()
    splash = h.page("qor-app://localhost/index.html", timeout=STARTUP)
    splash.wait_for("matchMedia('(prefers-reduced-motion: reduce)').matches", 10, "reduced motion")
    stands = splash.evaluate("""new Promise(resolve => setTimeout(() => {
      const now = new DOMMatrix(getComputedStyle(document.querySelector('.cube')).transform);
      const want = new DOMMatrix('rotateY(45deg)');
      resolve([now.toString(), ['m11', 'm13', 'm31', 'm33', 'm22'].every(
        k => Math.abs(now[k] - want[k]) < 1e-4)]);
    }, 500))""")
    check(stands[1], "the cube stands at %r" % stands[0])
    check("GL Type" in h.program_log(1), "the user's logging rules did not bring the block back")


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
    close_and_wait_until(h, aux, lambda: all(w.id != aux.id for w in h.windows()),
                     "aux-1 to close for real")
    check([w.id for w in h.app_windows()] == [main_window.id], "main changed: %r" % h.windows())


def case_close_main_hides_and_second_start(h):
    service = h.start_service()
    process = h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
    main_window = wait_until(lambda: h.app_windows(), 10, "the main window")[0]
    close_and_wait_until(h, main_window, lambda: not h.app_windows(), "main to be hidden")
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
    event's payload of a megabyte with surrogate pairs at every place a part could end, and a
    callout of 200 kilobytes as an answer. An error about a 100,000-character command name quotes
    only its start."""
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
      const text = "ab\u00e9\ud83d\ude00cd".repeat(20000);
      await api.invoke("plugin:qor-callout|callout_show", {callout: {id: "bulk", text}});
      const shown = await api.invoke("plugin:qor-callout|callout_pending");
      await api.invoke("plugin:qor-callout|callout_hide", {});
      const name = "plugin:nothing|" + "x".repeat(100000);
      const error = await api.invoke(name, {}).then(() => null, (e) => e);
      return {same: payload === big, length: payload.length,
              answerSame: shown !== null && shown.text === text,
              errorQuotes: typeof error === "string" && error.startsWith("Command " + name.slice(0, 100)),
              errorLength: typeof error === "string" ? error.length : -1};
    })()""")
    check(result["same"], "the payload came back changed: %r" % result)
    check(result["answerSame"], "the large answer came back changed: %r" % result)
    check(result["errorQuotes"] and 0 < result["errorLength"] < 1000,
          "the error does not quote the start of the name alone: %r" % result)


def transparent_png(width, height, bits):
    """An RGBA PNG of rows of zeros: a few hundred kilobytes however many pixels it has."""
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body)))
    row = b"\0" * (1 + width * 4 * bits // 8)
    compressor = zlib.compressobj(9)
    data = b"".join(compressor.compress(row) for _ in range(height)) + compressor.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bits, 6, 0, 0, 0))
            + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def case_notification_images_cost_bounded_time(h):
    """32 notifications with images of many pixels in few bytes, 24 of 4096 x 4096 and 8 of
    2048 x 2048, 16 bits a sample: the large ones are refused from their headers, the others decoded
    in turn, and a plain call made meanwhile answers within 250 ms of the slowest one made before
    them (the page measures both; the baseline keeps the bound fair on a loaded machine)."""
    service = h.start_service()
    h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
    page = h.page(h.origin + "/app")
    huge = base64.b64encode(transparent_png(4096, 4096, 16)).decode()
    large = base64.b64encode(transparent_png(2048, 2048, 16)).decode()
    result = page.evaluate("""(async (huge, large) => {
      const api = window.__QOR__;
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      async function latencies(more) {
        const seen = [];
        while (more(seen.length)) {
          const start = performance.now();
          await api.invoke("plugin:app|version");
          seen.push(performance.now() - start);
          await sleep(20);
        }
        return seen;
      }
      const baseline = await latencies((n) => n < 50);
      let done = false;
      const icons = [...Array(24).fill(huge), ...Array(8).fill(large)];
      const answers = Promise.all(icons.map((icon, i) =>
        api.invoke("plugin:notification|notify",
                   {options: {title: "image " + i, icon: "data:image/png;base64," + icon}})
          .then(() => "shown", (e) => String(e)))).then((all) => { done = true; return all; });
      const during = await latencies(() => !done);
      return {baseline: Math.max(...baseline), during: Math.max(...during), calls: during.length,
              answers: await answers};
    })(%s, %s)""" % (json.dumps(huge), json.dumps(large)))
    print("slowest plain call: %.0f ms before the images, %.0f ms during them (%d calls)"
          % (result["baseline"], result["during"], result["calls"]))
    refused = "an image of 4096 x 4096 pixels, more than 4194304"
    check(all(refused in answer for answer in result["answers"][:24]),
          "the large images were not refused from their headers: %r" % result["answers"][:24])
    check(not any("pixels" in answer for answer in result["answers"][24:]),
          "images within the bound were refused: %r" % result["answers"][24:])
    check(result["during"] <= result["baseline"] + 250,
          "a plain call took %.0f ms while images were decoded (%.0f ms before)"
          % (result["during"], result["baseline"]))


def case_loads_without_a_new_document(h):
    """A navigation that ends in a 204 or in a download leaves the page where it was: the thousands
    of answers and events sent to it while the navigation was pending all arrive, in order, and a
    call made meanwhile is answered."""
    service = h.start_service()
    h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
    page = h.page(h.origin + "/app")
    for target in ("/no-content?delay=5", "/attachment?delay=5"):
        result = page.evaluate("""(async (target) => {
          const api = window.__QOR__;
          const EVENTS = 3000;
          const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
          const late = (ms) => sleep(ms).then(() => "timeout");
          const seen = [];
          const unlisten = await api.listen("qor-e2e-flow", (message) => seen.push(message.payload));
          location.href = target;
          await sleep(300);
          const emits = [];
          for (let i = 0; i < EVENTS; i++) {
            emits.push(api.emit("qor-e2e-flow", i).then(() => true, () => false));
          }
          const version = api.invoke("plugin:app|version").then(
            (value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));
          const answered = await Promise.race([Promise.all(emits), late(15000)]);
          const call = await Promise.race([version, late(3000)]);
          for (let i = 0; i < 50 && seen.length < EVENTS; i++) await sleep(100);
          unlisten();
          return {href: location.href, call, seen: seen.length,
                  answered: answered === "timeout" ? -1 : answered.filter(Boolean).length,
                  inOrder: seen.every((value, i) => value === i)};
        })(%s)""" % json.dumps(target))
        check(result["href"] == h.origin + "/app", "%s: the page left: %r" % (target, result))
        check(result["answered"] == 3000, "%s: emits answered: %r" % (target, result))
        check(result["seen"] == 3000 and result["inOrder"], "%s: events: %r" % (target, result))
        check(isinstance(result["call"], dict) and result["call"]["ok"],
              "%s: the call made during the navigation: %r" % (target, result))


def case_second_channel_client(h):
    """A page's own client on the channel's transport, as a page's own QWebChannel makes it, gets
    its answers and leaves the page API working."""
    service = h.start_service()
    h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
    page = h.page(h.origin + "/app")
    result = page.evaluate("""(async () => {
      const api = window.__QOR__;
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      const late = (ms) => sleep(ms).then(() => "timeout");
      await api.invoke("plugin:app|version");
      const transport = window.qt.webChannelTransport;
      const inits = [];
      transport.onmessage = (message) => {
        const data = typeof message.data === "string" ? JSON.parse(message.data) : message.data;
        if (data.type === 10 && data.id === 0) inits.push(data.data);
      };
      transport.send(JSON.stringify({type: 3, id: 0}));
      for (let i = 0; i < 50 && inits.length === 0; i++) await sleep(100);
      const version = await Promise.race([api.invoke("plugin:app|version").then(
        (value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)})), late(5000)]);
      const seen = [];
      const listened = await Promise.race([
        api.listen("qor-e2e-second", (message) => seen.push(message.payload)).then(() => true),
        late(5000)]);
      if (listened === true) await Promise.race([api.emit("qor-e2e-second", 7), late(5000)]);
      for (let i = 0; i < 50 && seen.length === 0; i++) await sleep(100);
      return {inits: inits.length, objects: inits.length ? Object.keys(inits[0]) : [],
              version, listened, seen};
    })()""")
    check(result["inits"] == 1 and "__qor_bridge" in result["objects"],
          "the second client got no answer of its own: %r" % result)
    check(isinstance(result["version"], dict) and result["version"]["ok"],
          "the page API stopped answering: %r" % result)
    check(result["listened"] is True and result["seen"] == [7],
          "the page API's events stopped: %r" % result)


def case_answer_keys_stay_keys(h):
    """An answer whose object has a key named __proto__ reaches the page with that key as a plain
    key of its own, not as the object's prototype."""
    service = h.start_service()
    h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
    page = h.page(h.origin + "/app")
    result = page.evaluate("""(async () => {
      const api = window.__QOR__;
      const callout = JSON.parse('{"id": "keys", "title": "t", "text": "x", "options": [], ' +
                                 '"extra": {"__proto__": {"polluted": true}, "plain": 1}}');
      await api.invoke("plugin:qor-callout|callout_show", {callout});
      const pending = await api.invoke("plugin:qor-callout|callout_pending");
      const extra = pending.extra;
      return {own: Object.keys(extra).sort(), inherited: extra.polluted === true,
              plainPrototype: Object.getPrototypeOf(extra) === Object.prototype,
              proto: JSON.stringify(Object.getOwnPropertyDescriptor(extra, "__proto__"))};
    })()""")
    check(result["own"] == ["__proto__", "plain"] and not result["inherited"]
          and result["plainPrototype"], "the answer's keys: %r" % result)
    check(result["proto"] == json.dumps(
        {"value": {"polluted": True}, "writable": True, "enumerable": True, "configurable": True},
        separators=(",", ":")), "the __proto__ key's value: %r" % result)


def case_deep_link_as_data(h):
    """Links reach the page as they are, whatever characters they hold: line ends, quotes,
    backslashes and text that would close a script string (here in the channel of the page's
    notifications, which the user clicks)."""
    server = h.start_notification_server()
    service = h.start_service()
    h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
    page = h.page(h.origin + "/app")
    channels = ["a\nb", "c'd\\e\r\u2028f", "'}));x('"]
    for number, channel in enumerate(channels, 1):
        shown = invoke_in(page, "plugin:qor-notify|notify",
                          {"title": "T", "body": "B", "channelId": channel})
        check(shown["ok"], "the page could not notify: %r" % shown)
        server.click(number)
    arrived = service.wait_for(lambda reports: [
        r["detail"] for r in reports if r.get("kind") == "deeplink"] if sum(
            1 for r in reports if r.get("kind") == "deeplink") >= len(channels) else None, 20)
    check(arrived == ["qor://channel/" + c for c in channels], "the page got %r" % arrived)


class OneConnectionPeer:
    """A loopback peer that takes one connection and serves it with `_serve` on a thread of its
    own."""

    def __init__(self):
        self._listener = socket.socket()
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(1)
        self.port = self._listener.getsockname()[1]
        self._closed = False
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        try:
            connection = self._listener.accept()[0]
        except OSError:
            return
        with connection:
            self._serve(connection)

    def close(self):
        self._closed = True
        self._listener.close()


class EndlessPeer(OneConnectionPeer):
    """Sends to its connection as fast as it is let, counting the bytes the connection took."""

    def __init__(self):
        self.sent = 0
        super().__init__()

    def _serve(self, connection):
        chunk = b"\0" * 65536
        connection.settimeout(0.2)
        while not self._closed:
            try:
                self.sent += connection.send(chunk)
            except socket.timeout:
                continue
            except OSError:
                return


def case_busy_page_holds_a_stream_back(h):
    """While the page is too busy to take the exit node's events, the stream stops reading from its
    peer after a bounded amount; once the page handles them, the stream goes on."""
    peer = EndlessPeer()
    try:
        service = h.start_service()
        h.start_program()
        check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
        page = h.page(h.origin + "/app")
        opened = page.evaluate("""(async (port) => {
          const api = window.__QOR__;
          window.streamChars = 0;
          await api.listen("exitnode://event", (message) => {
            if (message.payload.kind === "data") window.streamChars += message.payload.data.length;
          });
          await api.invoke("plugin:qor-exitnode|exit_open", {stream: 1, host: "127.0.0.1", port});
          return true;
        })(%d)""" % peer.port)
        check(opened is True, "exit_open: %r" % opened)
        wait_until(lambda: peer.sent > 0, 20, "the peer's connection")
        busy_from = peer.sent
        page.evaluate("(() => { const end = performance.now() + 8000; "
                      "while (performance.now() < end) {} return true; })()")
        while_busy = peer.sent - busy_from
        print("note: %d bytes taken from the peer while the page was busy" % while_busy)
        check(while_busy < 64 * 1024 * 1024,
              "the stream read %d bytes while the page took none" % while_busy)
        before = page.evaluate("window.streamChars")
        wait_until(lambda: page.evaluate("window.streamChars") > before + 4 * 1024 * 1024, 30,
                   "the stream to go on once the page takes its events")
    finally:
        peer.close()


class SlowAnswerPeer(OneConnectionPeer):
    """Reads its connection to the end, then answers at its own pace for a while: a piece every
    quarter second for `answer_seconds`, then the end of its side."""

    def __init__(self, answer_seconds):
        self.request = b""
        self.answer = b""
        self.done = threading.Event()
        self._seconds = answer_seconds
        super().__init__()

    def _serve(self, connection):
        try:
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                self.request += chunk
            until = time.monotonic() + self._seconds
            piece = 0
            while time.monotonic() < until:
                text = b"piece %d;" % piece
                connection.sendall(text)
                self.answer += text
                piece += 1
                time.sleep(0.25)
            connection.shutdown(socket.SHUT_WR)
        except OSError:
            pass  # the relay cut the connection: the page must not get all of the answer
        self.done.set()


def case_exit_stream_answered_long_after_close(h):
    """After the page's exit_close the peer answers for 12 s: every byte reaches the page, then
    "closed", with no "error"."""
    peer = SlowAnswerPeer(12)
    try:
        service = h.start_service()
        h.start_program()
        check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
        page = h.page(h.origin + "/app")
        opened = page.evaluate("""(async (port) => {
          const api = window.__QOR__;
          window.stream = {text: "", kinds: []};
          await api.listen("exitnode://event", (message) => {
            const event = message.payload;
            if (event.stream !== 1) return;
            if (window.stream.kinds[window.stream.kinds.length - 1] !== event.kind ||
                event.kind !== "data") window.stream.kinds.push(event.kind);
            if (event.kind === "data") window.stream.text += atob(event.data);
          });
          await api.invoke("plugin:qor-exitnode|exit_open", {stream: 1, host: "127.0.0.1", port});
          await api.invoke("plugin:qor-exitnode|exit_write", {stream: 1, data: btoa("request")});
          await api.invoke("plugin:qor-exitnode|exit_close", {stream: 1});
          return true;
        })(%d)""" % peer.port)
        check(opened is True, "the stream did not open: %r" % opened)
        check(peer.done.wait(60), "the peer never finished its answer")
        check(peer.request == b"request", "the peer read %r" % peer.request)
        seen = wait_until(lambda: (lambda s: s if "closed" in s["kinds"] else None)(
            page.evaluate("window.stream")), 20, "the stream's end")
        check(seen["kinds"] == ["data", "closed"], "the page saw %r" % seen["kinds"])
        check(seen["text"] == peer.answer.decode(),
              "the page got %d of the answer's %d bytes" % (len(seen["text"]), len(peer.answer)))
    finally:
        peer.close()


class HoldingPeer:
    """A loopback peer that takes every connection and keeps it, reading and sending nothing."""

    def __init__(self):
        self._listener = socket.socket()
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(4096)
        self._listener.settimeout(0.2)
        self.port = self._listener.getsockname()[1]
        self._held = []
        self._closed = False
        threading.Thread(target=self._accept_all, daemon=True).start()

    def _accept_all(self):
        while not self._closed:
            try:
                self._held.append(self._listener.accept()[0])
            except OSError:
                continue

    def close(self):
        self._closed = True
        self._listener.close()
        for connection in self._held:
            connection.close()


OPEN_UNTIL_REFUSED = """(async (port, first) => {
  const api = window.__QOR__;
  for (let n = 0; ; n += 16) {
    const opens = [];
    for (let i = n; i < n + 16; i++) {
      opens.push(api.invoke("plugin:qor-exitnode|exit_open",
                            {stream: first + i, host: "127.0.0.1", port}).then(() => null, String));
    }
    const refused = (await Promise.all(opens)).filter((e) => e !== null);
    if (refused.length) return {opened: n + 16 - refused.length, refused: refused[0]};
  }
})(%d, %d)"""

STILL_ANSWERS = """(async () => {
  const within = (promise) => Promise.race([promise, new Promise((_, fail) =>
    setTimeout(() => fail(new Error("no answer in 20 s")), 20000))]);
  const call = await within(window.__QOR__.invoke("plugin:qor-exitnode|exit_available", {}))
    .then(String, String);
  const fetched = await within(fetch(location.origin + "/scenario").then((r) => r.json()))
    .then((s) => s.name, String);
  const frame = await within(new Promise((resolve) => {
    const f = document.createElement("iframe");
    f.onload = () => resolve(f.contentDocument ? "loaded" : "loaded across origins");
    f.src = location.origin + "/frame";
    document.body.appendChild(f);
  })).then(String, String);
  return {call, fetched, frame};
})()"""

EXTRA_WINDOWS = 9


def case_streams_of_many_windows_stop_at_the_budget(h):
    """Nine windows open exit streams to a peer that never reads until they are refused: the
    streams of all windows stop at an eighth of the program's descriptor limit, and the main
    window's page still gets a call, a fetch and a frame through."""
    wanted = 6000
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    limit = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
    # The peer holds one descriptor per stream.
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    peer = HoldingPeer()
    try:
        service = h.start_service()
        h.start_program(descriptor_limit=limit)
        check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
        main = h.page(h.origin + "/app")
        for _ in range(EXTRA_WINDOWS):
            answer = invoke_in(main, "plugin:qor-window|new_window", {})
            check(answer == {"ok": True, "value": None}, "new_window: %r" % answer)
        pages = []
        for _ in range(EXTRA_WINDOWS):
            pages.append(h.page(h.origin + "/app", timeout=STARTUP, other_than=[main, *pages]))
        opened = 0
        for index, page in enumerate(pages):
            result = page.evaluate(OPEN_UNTIL_REFUSED % (peer.port, (index + 1) * 100000))
            check(result["refused"] == "too many open streams in all windows",
                  "window %d was refused with %r" % (index + 1, result["refused"]))
            opened += result["opened"]
        print("note: %d streams opened under a limit of %d descriptors" % (opened, limit))
        check(opened == limit // 8, "%d streams were opened, not %d" % (opened, limit // 8))
        answers = main.evaluate(STILL_ANSWERS)
        check(answers == {"call": "true", "fetched": "report", "frame": "loaded"},
              "the main window with every stream open: %r" % answers)
    finally:
        peer.close()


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

    # With no button held the window manager is not asked to move the window: it would follow
    # the pointer until the user pressed Escape.
    before = geometry()
    answer = invoke_in(page, "plugin:window|start_dragging", {})
    check(answer == {"ok": False,
                     "error": "the window is moved or resized only while a mouse button is held"},
          "start_dragging with no button held: %r" % answer)
    h.xdotool("mousemove", "--sync", str(before[0] + 300), str(before[1] + 300))
    time.sleep(0.5)
    h.xdotool("mousemove", "--sync", str(before[0] + 400), str(before[1] + 350))
    time.sleep(0.5)
    check(geometry() == before, "the window followed the pointer: %r, was %r" % (geometry(), before))

    # A press on the page's drag area hands the move to the window manager.
    page.evaluate("""(() => {
      const bar = document.createElement('div');
      bar.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:40px;z-index:99999';
      bar.addEventListener('mousedown', () => { window.__drag = window.__QOR__.invoke(
          'plugin:window|start_dragging', {}).then(() => 'ok', e => String(e)); });
      document.body.appendChild(bar);
    })()""")
    x0, y0, _, _ = geometry()
    grab = h.watch_pointer_grab(main_id)
    h.xdotool("mousemove", "--sync", str(x0 + 100), str(y0 + 20), "mousedown", "1")
    page.wait_for("window.__drag", 10, "the drag request")
    check(page.evaluate("window.__drag") == "ok", "start_dragging: %r" % page.evaluate("window.__drag"))
    grab.wait(10, "the window manager to take the pointer for the move")
    for step in range(1, 6):
        h.xdotool("mousemove", str(x0 + 100 + 40 * step), str(y0 + 20 + 30 * step))
    h.xdotool("mouseup", "1")
    wait_until(lambda: geometry()[0:2] == (x0 + 200, y0 + 150), 10,
               "the window to move by 200, 150 from %r (now %r)" % ((x0, y0), geometry()))

    # Minimize makes it iconic. Its page alone cannot undo that; the user brings it back.
    window_call("minimize")
    wait_until(lambda: "Iconic" in wm_state(), 10, "an iconic window")
    window_call("unminimize")
    time.sleep(2)
    check("Iconic" in wm_state(), "the page unminimised its window by itself: %r" % wm_state())
    subprocess.run(["wmctrl", "-i", "-a", str(main_id)], env=h.env, check=True, timeout=30)
    wait_until(lambda: "Normal" in wm_state() and "HIDDEN" not in wm_state(), 10,
               "a normal window again")

    # Maximised it fills the work area, and is_maximized follows, also when the window manager
    # maximises the window by itself.
    work = h.work_area()
    check(window_call("is_maximized") is False, "is_maximized before maximising")
    window_call("toggle_maximize")
    wait_until(lambda: geometry() == work, 10, "the window to fill the work area %r" % (work,))
    check(window_call("is_maximized") is True, "is_maximized after toggle_maximize")
    window_call("toggle_maximize")
    wait_until(lambda: geometry()[2:4] == (1280, 820), 10, "the window to get its size back")
    check(window_call("is_maximized") is False, "is_maximized after the second toggle")
    subprocess.run(["wmctrl", "-i", "-r", str(main_id), "-b", "add,maximized_vert,maximized_horz"],
                   env=h.env, check=True, timeout=30)
    # The program learns of a maximise it did not ask for from the X server, a moment later.
    wait_until(lambda: geometry() == work and window_call("is_maximized") is True, 10,
               "the window manager to maximise the window and is_maximized to follow")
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

    # A click of the user in aux-1's page lets that page unminimize main.
    aux_page = h.page(h.origin + "/app", other_than=[page])
    window_call("minimize")
    wait_until(lambda: "Iconic" in wm_state(), 10, "an iconic main window")
    aux_page.evaluate("""document.addEventListener('mousedown', () => {
      window.__restored = window.__QOR__.invoke('plugin:window|unminimize', {label: 'main'})
          .then(() => 'ok', e => String(e)); }, {once: true})""")
    ax, ay, aw, ah, _ = h.managed_windows()[aux_id]
    h.xdotool("mousemove", "--sync", str(ax + aw // 2), str(ay + ah // 2), "click", "1")
    aux_page.wait_for("window.__restored", 10, "the unminimize request")
    check(aux_page.evaluate("window.__restored") == "ok",
          "unminimize from aux-1: %r" % aux_page.evaluate("window.__restored"))
    wait_until(lambda: "Normal" in wm_state() and "HIDDEN" not in wm_state(), 10,
               "main restored by aux-1's page")
    aux_page.close()

    window_call("close", {"label": "aux-1"})
    wait_until(lambda: not h.window_exists(aux_id) and list(h.managed_windows()) == [main_id], 10,
               "aux-1 to close")
    window_call("close")
    wait_until(lambda: not h.managed_windows(), 10, "main to be hidden")
    # Its page cannot show it again by itself; a second start, the program's own path, does.
    window_call("show")
    time.sleep(2)
    check(not h.managed_windows(), "the page showed main again by itself")
    check(h.run_program("qor://channel/one") == 0, "the second start failed")
    wait_until(lambda: list(h.managed_windows()) == [main_id], 10, "main to be shown again")
    page.evaluate("window.close()")
    wait_until(lambda: not h.managed_windows(), 10, "window.close() to hide main")
    check(h.window_exists(main_id), "main was destroyed")
    check(h.run_program("qor://channel/two") == 0, "the second start failed")
    wait_until(lambda: list(h.managed_windows()) == [main_id], 10, "main to come back")


def managed_app_window(h):
    """The id of the one app window (1280 x 820) that the window manager manages, or None."""
    found = [i for i, w in h.managed_windows().items() if w[2:4] == (1280, 820)]
    return found[0] if len(found) == 1 else None


def wm_state_of(h, window_id):
    return h.xprop("-id", str(window_id), "WM_STATE", "_NET_WM_STATE")


def start_focus_loop(h, scenario="focus_loop"):
    """openbox, the program, and its service page pulling the focus in a loop: by default its
    window forward every 100 ms with show, unminimize and set_focus; answers (service, page, main
    window id)."""
    h.start_window_manager()
    service = h.start_service(scenario=scenario)
    h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
    page = h.page(h.origin + "/app")
    main_id = wait_until(lambda: managed_app_window(h), 20, "openbox to manage the main window")
    page.evaluate("window.__pull = true")
    page.wait_for("window.__rounds > 5", 20, "the page's focus loop")
    return service, page, main_id


def check_loop_unrefused(page):
    rounds = page.evaluate("window.__rounds")
    page.wait_for("window.__rounds > %d" % (rounds + 5), 10, "the focus loop to go on")
    errors = page.evaluate("window.__errors")
    check(errors == [], "the page's focus commands were answered with errors: %r" % errors[:3])


def main_asks_for_attention(h, main_id, sink):
    return "_NET_WM_STATE_DEMANDS_ATTENTION" in wm_state_of(h, main_id)


def a_new_window_asks_for_attention(h, main_id, sink):
    return any("_NET_WM_STATE_DEMANDS_ATTENTION" in wm_state_of(h, i)
               for i in h.managed_windows() if i not in (main_id, sink.window))


# How a page may pull the focus: the scenario of its loop, and the window that asks for the
# user's attention instead.
FOCUS_PULLS = {
    "focus_stays_with_the_user": ("focus_loop", main_asks_for_attention),
    "focus_stays_with_the_user_callout_open": ("callout_open_loop", main_asks_for_attention),
    "focus_stays_with_the_user_new_window": ("new_window_loop", a_new_window_asks_for_attention),
}


def keys_reach_the_other_application(h, scenario, asks_for_attention):
    """Keys typed into another application reach it while the service page keeps pulling the
    focus; the program only asks for attention, when its window is asked for. Answers (service,
    page, main window id)."""
    service, page, main_id = start_focus_loop(h, scenario)
    # The list is read again while windows come and go; one reading may miss main.
    x, y, width, height, _ = wait_until(lambda: h.managed_windows().get(main_id), 10,
                                        "main in the window manager's list")
    # The user has clicked in the page before turning to the other application.
    h.xdotool("mousemove", "--sync", str(x + width // 2), str(y + height // 2), "click", "1")
    sink = h.start_key_sink()
    wait_until(lambda: sink.window in h.managed_windows(), 20, "openbox to manage the key sink")
    h.xdotool("windowactivate", "--sync", str(sink.window))
    time.sleep(1.5)
    check(h.active_window() == sink.window,
          "the focus went back to %r, not the key sink %d" % (h.active_window(), sink.window))
    typed = "secretpassword1secretpassword2"
    h.xdotool("type", "--delay", "60", typed)
    try:
        wait_until(lambda: sink.text() == typed, 15, "the key sink to get every key")
    except CaseFailed:
        raise CaseFailed("the other application got %r, the page %r"
                         % (sink.text(), page.evaluate("window.__keys")))
    check(page.evaluate("window.__keys") == "", "the page got keys: %r" % page.evaluate("window.__keys"))
    check(h.active_window() == sink.window, "the focus left the key sink")
    check_loop_unrefused(page)
    # Read while the page's loop keeps changing the program's windows.
    if asks_for_attention:
        wait_until(lambda: asks_for_attention(h, main_id, sink), 10,
                   "a window of the program to ask for attention")
    return service, page, main_id


for _name, (_scenario, _attention) in FOCUS_PULLS.items():
    globals()["case_" + _name] = (
        lambda h, scenario=_scenario, attention=_attention:
        keys_reach_the_other_application(h, scenario, attention))


def dismissals_stay(h, page, main_id):
    """main, minimised and then closed by the user through the window manager, stays so while its
    page keeps pulling; the user brings it back in between."""
    h.xdotool("windowminimize", "--sync", str(main_id))
    wait_until(lambda: "Iconic" in wm_state_of(h, main_id), 10, "an iconic main window")
    time.sleep(3)
    check("Iconic" in wm_state_of(h, main_id),
          "the page unminimised main: %r" % wm_state_of(h, main_id))
    check_loop_unrefused(page)

    # The user brings it back through the window manager.
    subprocess.run(["wmctrl", "-i", "-a", str(main_id)], env=h.env, check=True, timeout=30)
    wait_until(lambda: "Normal" in wm_state_of(h, main_id), 10, "main restored by the user")

    subprocess.run(["wmctrl", "-i", "-c", str(main_id)], env=h.env, check=True, timeout=30)
    wait_until(lambda: main_id not in h.managed_windows(), 10, "main to be hidden")
    time.sleep(3)
    check(main_id not in h.managed_windows(), "the page showed main again after it was closed")
    check(h.window_exists(main_id), "main was destroyed")
    check_loop_unrefused(page)


# Pulls of a page that the one focus rule holds: the scenario of its loop, and whether its window
# asks for attention meanwhile (a page's own event asks for nothing: it acts on nothing).
PAGE_PULLS = {
    "focus_stays_with_the_user_page_deep_link_event": ("deep_link_event_loop", None),
    "focus_stays_with_the_user_maximise": ("maximize_loop", main_asks_for_attention),
}

for _name, (_scenario, _attention) in PAGE_PULLS.items():
    globals()["case_" + _name] = (
        lambda h, scenario=_scenario, attention=_attention:
        dismissals_stay(h, *keys_reach_the_other_application(h, scenario, attention)[1:]))


def case_page_links_of_the_own_scheme_stay_inside(h):
    """A page following qor:// links while the user is in another application: the desktop is
    never handed one (its handler would start the program again, as the user's own start would),
    so no key leaves the other application and main stays where it is."""
    keys_reach_the_other_application(h, "own_scheme_link_loop", None)
    own_links = [url for url in h.opened_urls() if url.lower().startswith("qor:")]
    check(own_links == [], "the desktop was handed the page's own links: %r" % own_links[:3])


def case_dismissed_window_stays_dismissed(h):
    """A window the user minimised or closed through the window manager stays so while its page
    keeps asking for it; the user and the program's own paths bring it back."""
    service, page, main_id = start_focus_loop(h)
    dismissals_stay(h, page, main_id)

    # A second start with a deep link is the program's own path: main comes back.
    check(h.run_program("qor://channel/back") == 0, "the second start failed")
    check(service.wait_for_report("deeplink", detail="qor://channel/back"), "no deep link event")
    wait_until(lambda: main_id in h.managed_windows() and "Normal" in wm_state_of(h, main_id), 20,
               "the second start to bring main back")


def case_closed_window_stays_closed(h):
    """A page that closes its own window while the user is in another application, and then keeps
    asking for it back, does not get it back. (A withdrawn window has nothing on the screen that
    could show the attention it asks for.)"""
    h.start_window_manager()
    h.start_service(scenario="close_then_show_loop")
    h.start_program()
    page = h.page(h.origin + "/app", timeout=STARTUP)
    main_id = wait_until(lambda: managed_app_window(h), 20, "openbox to manage the main window")
    sink = h.start_key_sink()
    wait_until(lambda: sink.window in h.managed_windows(), 20, "openbox to manage the key sink")
    h.xdotool("windowactivate", "--sync", str(sink.window))
    page.evaluate("window.__pull = true")
    wait_until(lambda: main_id not in h.managed_windows(), 10, "the page to close main")
    page.wait_for("window.__rounds > 20", 20, "the page's show loop")
    check(main_id not in h.managed_windows(), "the page showed main again")
    check(h.active_window() == sink.window, "the focus left the key sink")
    check_loop_unrefused(page)


def case_notification_action_brings_main_forward(h):
    """The user clicks the page's notification in the notification server while in another
    application: the page's show and set_focus from its action handler bring main forward."""
    h.start_window_manager()
    server = h.start_notification_server()
    service = h.start_service(scenario="notification_action")
    h.start_program()
    ready = service.wait_for_report("notification_ready", timeout=STARTUP)
    check(ready and ready["listening"]["ok"], "the page did not listen: %r" % ready)
    page = h.page(h.origin + "/app")
    main_id = wait_until(lambda: managed_app_window(h), 20, "openbox to manage the main window")
    shown = page.evaluate("window.__notify()")
    check(shown["ok"] and isinstance(shown["value"], int), "notify: %r" % shown)
    sink = h.start_key_sink()
    wait_until(lambda: sink.window in h.managed_windows(), 20, "openbox to manage the key sink")
    h.xdotool("windowactivate", "--sync", str(sink.window))
    subprocess.run(["wmctrl", "-i", "-c", str(main_id)], env=h.env, check=True, timeout=30)
    wait_until(lambda: main_id not in h.managed_windows(), 10, "main to be closed")
    server.click(shown["value"])
    page.wait_for("window.__handled === true", 10, "the page's action handler")
    check(page.evaluate("window.__actions") == ["default"],
          "the handler: %r" % page.evaluate("window.__actions"))
    wait_until(lambda: main_id in h.managed_windows() and h.active_window() == main_id, 10,
               "main to come forward with the focus")


def case_media_only_for_the_service(h):
    """Microphone and camera for the service's own page and its same-origin frames only."""
    h.env["QTWEBENGINE_CHROMIUM_FLAGS"] += " --use-fake-device-for-media-stream"
    service = h.start_service(scenario="media")
    h.start_program()
    other = "https://other.localhost:%d" % h.port
    top = service.wait_for_report("media", timeout=STARTUP, where="top", href=h.origin + "/app")
    check(top == {"kind": "media", "where": "top", "href": h.origin + "/app", "ok": True,
                  "kinds": ["audio", "video"]}, "the service page: %r" % top)
    own = service.wait_for_report("media", where="frame", href=h.origin + "/frame?media=1")
    check(own and own["ok"] and own["kinds"] == ["audio", "video"],
          "a frame of the service's origin: %r" % own)
    foreign = service.wait_for_report("media", where="frame", href=other + "/frame?media=1")
    check(foreign and not foreign["ok"] and foreign["error"] == "NotAllowedError",
          "a frame of another origin with allow=\"microphone; camera\": %r" % foreign)

    page = h.page(h.origin + "/app")
    page.evaluate("location.href = %s" % json.dumps(other + "/app"))
    elsewhere = service.wait_for_report("media", where="top", href=other + "/app")
    check(elsewhere and not elsewhere["ok"] and elsewhere["error"] == "NotAllowedError",
          "a page of another origin in main: %r" % elsewhere)


def managed_qor_window(h, size=None):
    """The one window titled QOR the window manager manages (of that size, when given)."""
    def find():
        found = [i for i, w in h.managed_windows().items()
                 if w[4].endswith("QOR") and (size is None or w[2:4] == size)]
        return found[0] if len(found) == 1 else None
    return wait_until(find, 20, "the window manager to manage one QOR window")


def check_fits(h, window_id, area, what):
    x, y, width, height = h.geometry(window_id)
    ax, ay, aw, ah = area
    check(ax <= x and ay <= y and x + width <= ax + aw and y + height <= ay + ah,
          "%s at %r runs past the work area %r" % (what, (x, y, width, height), area))
    return x, y, width, height


def check_icon_sizes(h, window_id, what):
    """The window offers the icon at 16 pixels and at each size the package installs."""
    # Unless told more, xprop reads less of a property than the 256-pixel image takes.
    icon = h.xprop("-len", "1000000", "-id", str(window_id), "_NET_WM_ICON")
    sizes = re.findall(r"Icon \((\d+) x \d+\)", icon)
    check(sorted(map(int, sizes)) == [16, 32, 128, 256], "%s offers its icon at %r" % (what, sizes))


def case_window_fits_small_screen(h):
    """A 1366 x 768 laptop with a 32-pixel panel: main and an extra window are clamped to the work
    area, main centred on it and the extra window offset from main, where the user sees a new
    window; both carry the application's icon."""
    h.start_window_manager()
    h.set_panel(32)
    area = h.work_area()
    check(area == (0, 0, 1366, 736), "work area %r" % (area,))
    service = h.start_service()
    h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
    main_id = managed_qor_window(h)
    geometry = check_fits(h, main_id, area, "main")
    check(geometry == (43, 0, 1280, 736), "main is not 1280 wide, clamped and centred: %r"
          % (geometry,))
    check_icon_sizes(h, main_id, "main")

    page = h.page(h.origin + "/app")
    check(invoke_in(page, "plugin:qor-window|new_window", {})["ok"], "new_window failed")
    aux_id = wait_until(lambda: [i for i, w in h.managed_windows().items()
                                 if i != main_id and w[4].endswith("QOR")], 20,
                        "aux-1 to be managed")[0]
    wait_until(lambda: h.geometry(aux_id)[2:4] == (1280, 736), 10,
               "aux-1 to be clamped (at %r)" % (h.geometry(aux_id),))
    # 40 to the right of main; as tall as the work area, it cannot go lower.
    check(check_fits(h, aux_id, area, "aux-1") == (83, 0, 1280, 736),
          "aux-1 is not offset from main: %r" % (h.geometry(aux_id),))
    check_icon_sizes(h, aux_id, "aux-1")


def case_window_fits_scaled_screen(h):
    """1080p at scale 2 (960 x 540 logical): main shrinks to the screen, and the page's right and
    bottom edges are on it."""
    h.env["QT_SCALE_FACTOR"] = "2"
    h.start_window_manager()
    area = h.work_area()
    service = h.start_service()
    h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP * 2), "main never reached the service")
    main_id = managed_qor_window(h)
    page = h.page(h.origin + "/app")
    seen = {}

    def page_fills_window():
        # The page's viewport follows the window's size a moment after the window manager's.
        seen["window"] = h.geometry(main_id)
        seen["page"] = page.evaluate("[innerWidth, innerHeight, devicePixelRatio]")
        width, height = seen["window"][2:4]
        inner = seen["page"]
        return inner[2] == 2 and inner[0] * 2 == width and inner[1] * 2 == height
    try:
        wait_until(page_fills_window, 10, "the page to fill the window")
    except CaseFailed:
        raise CaseFailed("the page sees %r in a window at %r" % (seen.get("page"), seen.get("window")))
    check_fits(h, main_id, area, "main")
    inner = seen["page"]
    check(inner[0] <= 960 and inner[1] <= 540, "the page is larger than the screen: %r" % inner)


def start_wayland_compositor(h):
    """weston's headless backend with XWayland, at WAYLAND_DISPLAY qor-wayland; answers the X
    display XWayland serves."""
    log = h.tmp / "weston.log"
    weston = subprocess.Popen(
        ["weston", "--backend=headless-backend.so", "--xwayland", "--socket=qor-wayland",
         "--idle-time=0", "--log=%s" % log], env=h.env, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL, start_new_session=True)
    h.adopt(weston.pid)

    def xwayland_display():
        text = log.read_text(errors="replace") if log.exists() else ""
        check(weston.poll() is None, "weston ended: %s" % text[-400:])
        found = re.search(r"xserver listening on display (:\d+)", text)
        return found and found.group(1)
    return wait_until(xwayland_display, 20, "weston and XWayland to listen")


def case_wayland_shows_main(h):
    """In a Wayland session, with no platform chosen: through XWayland where DISPLAY is set (the
    hotkey registered), with Qt's Wayland plugin where it is not (no hotkey, and the program says
    so once); main shows either way."""
    xwayland = start_wayland_compositor(h)
    del h.env["QT_QPA_PLATFORM"]
    # As a Wayland session has them; left to itself, Qt would take its Wayland plugin here.
    h.env.update({"WAYLAND_DISPLAY": "qor-wayland", "XDG_SESSION_TYPE": "wayland"})
    service = h.start_service()
    for visit, (display, hotkey) in enumerate(((xwayland, True), (None, False)), start=1):
        if display:
            h.env["DISPLAY"] = display
        else:
            del h.env["DISPLAY"]
        program = h.start_program()
        what = "with DISPLAY" if display else "without DISPLAY"
        check(service.wait_for_report("loaded", timeout=STARTUP, visit=visit),
              "main never reached the service %s: %s" % (what, h.program_log(visit - 1)[-600:]))
        page = h.page(h.origin + "/app")
        page.wait_for("document.visibilityState === 'visible'", 20, "main to show " + what)
        check(page.evaluate("window.__QOR_QUICK_LIVE_HOTKEY__ === 'Ctrl+Shift+1'") == hotkey,
              "the hotkey %s registered %s" % ("is not" if hotkey else "is", what))
        said = h.program_log(visit - 1).count("quick-live hotkey Ctrl+Shift+1 unavailable")
        check(said == (0 if hotkey else 1), "the program said %d times that the hotkey is "
              "unavailable %s" % (said, what))
        page.close()
        os.killpg(program.pid, signal.SIGKILL)
        program.wait(10)


# The callout card slides in, and its answers appear once its text is typed out, which makes the
# card taller upwards: only then do its parts stay where a click finds them.
CARD_AT_REST = ("document.getElementById('actions').classList.contains('in') && "
                "document.getElementById('box').getAnimations()"
                ".every(a => a.playState === 'finished')")


def wait_for_callout_place(h, callout_id):
    """Waits until the callout window is where the program puts it, centred at the bottom of the
    work area, and answers its geometry."""
    x, y, width, height = h.work_area()
    place = (x + (width - 760) // 2, y + height - 36 - 290, 760, 290)
    wait_until(lambda: h.geometry(callout_id) == place, 10, "the callout at %r" % (place,))
    return place


def case_moved_window_keeps_its_place(h):
    """main, moved by the user and closed (hidden), comes back where the user put it: shown by a
    second start as by the tray's "Open QOR", and by the channel link of a callout."""
    h.start_window_manager()
    service = h.start_service()
    h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
    main_id = managed_qor_window(h, (1280, 820))
    page = h.page(h.origin + "/app")
    h.xdotool("windowmove", "--sync", str(main_id), "370", "184")
    wait_until(lambda: h.geometry(main_id)[0:2] == (370, 184), 10, "main to move to 370,184")
    # The program learns of the user's move from the X server, a moment later; its page's place on
    # the screen follows once it has.
    page.wait_for("screenX === 370 && screenY === 184", 10, "the program to see the move")

    def hide_main():
        page.evaluate("window.close(), true")
        wait_until(lambda: main_id not in h.managed_windows(), 10, "main to be hidden")

    hide_main()
    check(h.run_program("qor://channel/two") == 0, "the second start failed")
    wait_until(lambda: main_id in h.managed_windows(), 10, "main to come back")
    check(h.geometry(main_id)[0:2] == (370, 184), "main came back at %r" % (h.geometry(main_id),))

    hide_main()
    shown = invoke_in(page, "plugin:qor-callout|callout_show",
                      {"callout": {"id": "c1", "channel": "general", "text": "Deploy?"}})
    check(shown["ok"], "callout_show: %r" % shown)
    card = h.page("qor-app://localhost/callout.html")
    card.wait_for("document.getElementById('where').textContent === '#general'", 20,
                  "the callout's channel link")
    callout_id = managed_qor_window(h)
    x, y = wait_for_callout_place(h, callout_id)[0:2]
    card.wait_for(CARD_AT_REST, 10, "the callout card to come to rest")
    link = card.evaluate("(() => { const r = document.getElementById('where')"
                         ".getBoundingClientRect(); return [r.left + r.width / 2, "
                         "r.top + r.height / 2]; })()")
    h.xdotool("mousemove", "--sync", str(int(x + link[0])), str(int(y + link[1])), "click", "1")
    wait_until(lambda: main_id in h.managed_windows(), 10, "the channel link to bring main back")
    check(h.geometry(main_id)[0:2] == (370, 184), "main came back at %r" % (h.geometry(main_id),))


def cursor_name(h):
    """The name of the cursor the X server shows (a cursor theme's cursors carry their names)."""
    import ctypes

    class CursorImage(ctypes.Structure):
        _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                    ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                    ("serial", ctypes.c_ulong), ("pixels", ctypes.c_void_p), ("atom", ctypes.c_ulong),
                    ("name", ctypes.c_char_p)]
    xlib = ctypes.CDLL("libX11.so.6")
    xfixes = ctypes.CDLL("libXfixes.so.3")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(CursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(h.env["DISPLAY"].encode())
    try:
        name = xfixes.XFixesGetCursorImage(display).contents.name
        return name.decode() if name else None
    finally:
        xlib.XCloseDisplay(display)


# Each border zone of a 1280 x 820 window: a point in it (from the window's top left) and its cursor.
BORDER_ZONES = [
    ("left edge", (1, 400), "size_hor"),
    ("right edge", (1278, 400), "size_hor"),
    ("top edge", (640, 1), "size_ver"),
    ("bottom edge", (640, 818), "size_ver"),
    ("top-left corner", (1, 1), "size_fdiag"),
    ("top-right corner", (1278, 1), "size_bdiag"),
    ("bottom-left corner", (1, 818), "size_bdiag"),
    ("bottom-right corner", (1278, 818), "size_fdiag"),
]


def case_edge_drag_resizes_main(h):
    """The frameless main window resizes from its edges and corners through the window manager,
    showing the resize cursor of each zone, whether the pointer comes from outside or inside; a
    press a little inside an edge still reaches the page."""
    h.start_window_manager()
    service = h.start_service()
    h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
    main_id = managed_qor_window(h, (1280, 820))
    page = h.page(h.origin + "/app")
    page.evaluate("window.__presses = 0; addEventListener('mousedown', () => window.__presses++); 1")

    def wait_for_cursor(cursor, what):
        seen = []
        try:
            wait_until(lambda: seen.append(cursor_name(h)) or seen[-1] == cursor, 5, what)
        except CaseFailed:
            raise CaseFailed("%s: the cursor is %r, not %r" % (what, seen[-1], cursor))

    x, y = h.geometry(main_id)[0:2]
    inside = (x + 640, y + 400)
    h.xdotool("mousemove", "--sync", *map(str, inside))
    page_cursor = cursor_name(h)
    for zone, (zone_x, zone_y), cursor in BORDER_ZONES:
        for start, whence in (((x - 40, y - 40), "outside"), (inside, "inside")):
            h.xdotool("mousemove", "--sync", *map(str, start))
            h.xdotool("mousemove", "--sync", str(x + zone_x), str(y + zone_y))
            wait_for_cursor(cursor, "the %s entered from %s" % (zone, whence))
    h.xdotool("mousemove", "--sync", *map(str, inside))
    wait_for_cursor(page_cursor, "the page's own cursor back inside")

    def drag(from_x, from_y, dx, dy):
        grab = h.watch_pointer_grab(main_id)
        h.xdotool("mousemove", "--sync", str(from_x), str(from_y), "mousedown", "1")
        grab.wait(10, "the window manager to take the pointer for the resize")
        for step in range(1, 6):
            h.xdotool("mousemove", str(from_x + dx * step // 5), str(from_y + dy * step // 5))
        h.xdotool("mouseup", "1")

    def resized_to(geometry, what):
        # The program finds its edges by the size it was told of last: its page fills that size.
        wait_until(lambda: h.geometry(main_id) == geometry
                   and page.evaluate("[innerWidth, innerHeight]") == list(geometry[2:4]), 10, what)
        return geometry

    x, y, width, height = resized_to(h.geometry(main_id), "the page to fill main")
    h.xdotool("mousemove", "--sync", str(x + width - 12), str(y + 400), "click", "1")
    page.wait_for("window.__presses === 1", 10, "a press 12 pixels inside the edge to reach the page")

    drag(x + width - 2, y + 400, 120, 0)
    x, y, width, height = resized_to((x, y, width + 120, height),
                                     "the right edge to widen main by 120")
    drag(x + width - 2, y + height - 2, -200, -100)
    x, y, width, height = resized_to((x, y, width - 200, height - 100),
                                     "the corner to shrink main by 200 x 100")
    drag(x + 1, y + 300, -50, 0)
    resized_to((x - 50, y, width + 50, height), "the left edge to widen main by 50 to the left")
    check(page.evaluate("window.__presses") == 1, "the edge presses reached the page")


def case_callout_on_all_workspaces(h):
    """The callout stays in sight on another workspace, after a replacement and after a hide and a
    new show; a new callout is placed for the work area of the moment; its edges do not resize it."""
    h.start_window_manager()
    service = h.start_service(scenario="callout")
    h.xdotool("mousemove", "--sync", "960", "540")
    h.start_program()
    shown = service.wait_for_report("result", timeout=STARTUP, command="plugin:qor-callout|callout_show")
    check(shown and shown["ok"], "callout_show answered %r" % shown)
    page = h.page(h.origin + "/app")

    def callout():
        found = [i for i, w in h.managed_windows().items()
                 if w[4].endswith("QOR") and w[2:4] == (760, 290)]
        return found[0] if len(found) == 1 else None

    def viewable(window_id):
        """Mapped on the workspace in view (the window manager unmaps those of the others)."""
        return "IsViewable" in subprocess.run(["xwininfo", "-id", str(window_id)], env=h.env,
                                              capture_output=True, text=True, timeout=30).stdout

    def shown():
        wid = callout()
        return wid is not None and viewable(wid)
    wait_until(shown, 20, "the callout")
    wid = callout()
    check("= 4294967295" in h.xprop("-id", str(wid), "_NET_WM_DESKTOP"),
          "the callout is not on every workspace")
    main_id = managed_qor_window(h, (1280, 820))
    card = h.page("qor-app://localhost/callout.html")

    subprocess.run(["wmctrl", "-s", "1"], env=h.env, check=True, timeout=30)
    # The switch is over once the window manager has unmapped main, which stays on the first.
    wait_until(lambda: "= 1" in h.xprop("-root", "_NET_CURRENT_DESKTOP") and not viewable(main_id),
               10, "workspace 2 in view")
    check(shown(), "the callout left with the workspace")
    answer = invoke_in(page, "plugin:qor-callout|callout_show",
                       {"callout": {"id": "c2", "text": "Replaced?"}})
    check(answer["ok"], "the replacement: %r" % answer)
    card.wait_for("document.getElementById('text').textContent === 'Replaced?' && " + CARD_AT_REST,
                  10, "the card to show the replacement")
    check(shown(), "the replaced callout is not on this workspace")

    answer = invoke_in(page, "plugin:qor-callout|callout_hide", {})
    check(answer["ok"], "callout_hide: %r" % answer)
    wait_until(lambda: not shown(), 10, "the callout to hide")
    h.set_panel(60)
    answer = invoke_in(page, "plugin:qor-callout|callout_show",
                       {"callout": {"id": "c3", "text": "Back?"}})
    check(answer["ok"], "the new callout: %r" % answer)
    wait_until(shown, 10, "the new callout on this workspace")
    wid = callout()
    x, y, width, height = wait_for_callout_place(h, wid)
    check(y == 1080 - 60 - 36 - 290, "the callout is not placed above the new panel")
    card.evaluate("window.__buttons = []; for (const kind of ['mousedown', 'mouseup']) "
                  "addEventListener(kind, () => window.__buttons.push(kind)); true")
    h.xdotool("mousemove", "--sync", str(x + width - 2), str(y + height - 20), "mousedown", "1")
    h.xdotool("mousemove", str(x + width + 100), str(y + height - 20))
    h.xdotool("mouseup", "1")
    # A resize from the edge would have given the window manager the pointer, and the release.
    card.wait_for("window.__buttons.join() === 'mousedown,mouseup'", 10,
                  "the press and the release to reach the card")
    check(h.geometry(wid)[2:4] == (760, 290), "the callout was resized: %r" % (h.geometry(wid),))


def case_clipboard_popups_and_print(h):
    """A copy button writes the clipboard on a click, while reading it stays refused;
    window.open on a click goes to the system's browser, without a click nowhere, and so does the
    context menu's "Open link in new window"; window.print() is refused with a message in the
    console."""
    service = h.start_service()
    h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
    window = wait_until(lambda: h.app_windows(), 10, "the main window")[0]
    page = h.page(h.origin + "/app")
    page.evaluate("""(() => {
      const button = (label, top, action) => {
        const b = document.createElement('button');
        b.textContent = label;
        b.style.cssText = 'position:fixed;left:100px;width:200px;height:40px;top:' + top + 'px';
        b.addEventListener('click', action);
        document.body.appendChild(b);
      };
      button('Copy', 100, () => {
        window.__copy = navigator.clipboard.writeText('copied by QOR \u2713')
          .then(() => 'ok', e => e.name)
          .then(written => navigator.clipboard.readText().then(t => [written, 'read ' + t],
                                                               e => [written, e.name]));
      });
      button('Sign in', 200, () => {
        window.__popup = window.open('https://sign-in.example/start?x=1&y=%C3%A9', '_blank');
      });
      return true;
    })()""")

    h.xdotool("mousemove", "--sync", str(window.x + 200), str(window.y + 120), "click", "1")
    copy = page.wait_for("window.__copy", 10, "the copy button's promise")
    check(copy == ["ok", "NotAllowedError"], "write, then read: %r" % copy)
    clipboard = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=h.env,
                               capture_output=True, timeout=30).stdout.decode()
    check(clipboard == "copied by QOR \u2713", "the clipboard holds %r" % clipboard)

    h.xdotool("mousemove", "--sync", str(window.x + 200), str(window.y + 220), "click", "1")
    wait_until(lambda: h.opened_urls(), 20, "the sign-in address to reach the browser")
    check(h.opened_urls() == ["https://sign-in.example/start?x=1&y=%C3%A9"],
          "opened: %r" % h.opened_urls())
    check(page.evaluate("window.__popup === null || window.__popup.closed"),
          "the page got an open window back")

    page.evaluate("window.open('https://no-gesture.example/'); window.open('file:///etc/passwd'); 1")
    time.sleep(2)
    check(len(h.opened_urls()) == 1, "opened without a click: %r" % h.opened_urls())

    # The context menu's first item on a link, "Open link in new window", goes to the browser too.
    page.evaluate("""(() => {
      const a = document.createElement('a');
      a.href = 'https://menu.example/linked';
      a.textContent = 'a link';
      a.style.cssText = 'position:fixed;left:100px;top:300px;font-size:30px';
      document.body.appendChild(a);
      return true;
    })()""")
    shown_before = {w.id for w in h.windows() if w.viewable}
    h.xdotool("mousemove", "--sync", str(window.x + 130), str(window.y + 318), "click", "3")
    wait_until(lambda: any(w.viewable and w.id not in shown_before for w in h.windows()), 20,
               "the context menu to show")
    h.xdotool("key", "Down", "Return")
    wait_until(lambda: len(h.opened_urls()) == 2, 20, "the context menu to open the link")
    check(h.opened_urls()[1] == "https://menu.example/linked", "opened: %r" % h.opened_urls())
    check(page.evaluate("location.href") == h.origin + "/app", "the window left the service")

    page.evaluate("window.__warned = []; const warn = console.warn; console.warn = (...a) => "
                  "{ window.__warned.push(a.join(' ')); warn(...a); }; window.print(); 1")
    warned = page.wait_for("window.__warned.length && window.__warned", 10, "the print refusal")
    check("window.print() is not available" in warned[0], "console: %r" % warned)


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
    """Attachments under hostile names, from the page and from a cross-origin frame, with no click:
    the page's land in Downloads under safe names; the frame's (in frames, and through links to the
    server, to a blob: URL and to a data: URL) are refused."""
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
    # The cross-origin frame's downloads, started with no click, are refused: only the page's own
    # arrive.
    expected = {"qor download qor.localhost:%d %d" % (h.port, case) for case in range(cases)}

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
    def served():
        with service._changed:
            return sum(1 for method, path in service.requests
                       if method == "GET" and path.startswith("/download?case="))
    try:
        wait_until(all_arrived, 60, "every download in Downloads")
        wait_until(lambda: served() >= 2 * cases + 1, 60, "the frame's downloads served")
    except CaseFailed:
        raise CaseFailed("Downloads holds %r" % sorted(downloaded()))
    # Served is not yet decided: a refused download would have arrived in this while.
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        check(not any("other.localhost" in text for text in downloaded().values()),
              "a cross-origin frame saved a download with no click: %r" % sorted(downloaded()))
        time.sleep(0.2)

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
    marker = tree / ".user-bundle"
    check(marker.read_text() == release_label(current) + "\n", "the bundle names its release")
    marker.write_text(release_label(newer) + "\n")
    return tree, newer


def release_label(version):
    """How a release names itself: its signature's trusted comment and its bundle's marker."""
    return "qor %s linux-%s" % (version, os.uname().machine)


# Libraries only the modules link: the program maps none of them until the feature is used.
LIBRARIES_OF_MODULES = ("libcurl", "libsodium", "libarchive", "libpocketsphinx", "libpulse-simple")


# Asks for a restart once; asked early, the call waits for the restart's moment.
ASK_FOR_RESTART = "window.__QOR__.invoke('plugin:process|restart', {}), true"


def case_updater_happy_path(h):
    sys.path.insert(0, h.options.update_service)
    import update_service
    current = h.options.version
    keys = Path(h.options.updater_test_dir)
    # Installed as the README says: a folder of the release, and the link the user starts through.
    prefix = h.tmp / "apps" / "qor"
    subprocess.run([h.options.package_script, "--build-dir", h.options.build_dir,
                    "--stage-bundle", str(prefix.parent / ("qor-" + current))], check=True)
    prefix.symlink_to("qor-" + current)
    tree, newer = next_release_tree(h, current)

    root = h.tmp / "update-service"
    root.mkdir()
    cert, key = update_service.make_certificate(root)
    shutil.copy(cert, keys / "service-cert.pem")  # the test build's updater trusts this file
    bundle = root / "files" / "next.tar.gz"
    bundle.parent.mkdir()
    subprocess.run(["tar", "-C", str(tree), "-czf", str(bundle), "."], check=True)
    subprocess.run(["minisign", "-S", "-s", str(keys / "minisign.key"), "-m", str(bundle),
                    "-t", release_label(newer)], check=True, stdout=subprocess.DEVNULL)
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
    check(prefix.is_symlink(), "the install's name is still a link")
    previous = prefix.parent / ".qor.previous"
    check(previous.is_dir(), "the previous tree is kept until the new program starts")

    # Asked for seconds after the start, the restart is held to its 10-second mark, not refused.
    page.evaluate(ASK_FOR_RESTART)
    page.close()
    wait_until(lambda: not previous.exists(), 15, "the new program to start and drop the old tree")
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


def check_debian_standards(h, deb, dbgsym, info):
    """The package and its debug package pass Debian's own checks: lintian, pedantic and with its
    infos (each tag either may still raise is overridden, with the reason, in the package),
    appstreamcli and desktop-file-validate."""
    # Together, as one source's packages: lintian then checks the debug package's doc link.
    linted = subprocess.run(["lintian", "--display-info", "--pedantic", "--fail-on",
                             "error,warning,info,pedantic", str(deb), str(dbgsym)],
                            capture_output=True, text=True)
    print(linted.stdout, end="")
    check(linted.returncode == 0 and not linted.stdout.strip(),
          "lintian: %s%s" % (linted.stdout, linted.stderr))
    check("postinst" not in info and "postrm" not in info,
          "no maintainer scripts (the private modules need no ldconfig): %s" % info)
    tree = h.tmp / "deb-tree"
    subprocess.run(["dpkg-deb", "-x", str(deb), str(tree)], check=True)
    for name in ("copyright", "changelog.Debian.gz"):
        check((tree / "usr/share/doc/qor" / name).is_file(), "the package holds %s" % name)
    check((tree / "usr/share/man/man1/qor.1.gz").is_file(), "the package holds its man page")
    copyright_text = (tree / "usr/share/doc/qor/copyright").read_text()
    check(copyright_text.startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"),
        "the copyright file is machine-readable")
    metainfo = next((tree / "usr/share/metainfo").glob("*.metainfo.xml"))
    # --no-net: the homepage is the service origin, which a test machine does not reach.
    validated = subprocess.run(["appstreamcli", "validate", "--no-net", str(metainfo)],
                               capture_output=True, text=True)
    check(validated.returncode == 0, "appstreamcli validate: %s" % validated.stdout)
    entry = next((tree / "usr/share/applications").glob("*.desktop"))
    validated = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True,
                               text=True)
    check(validated.returncode == 0 and not validated.stdout.strip(),
          "desktop-file-validate: %s" % validated.stdout)
    # Stripped binaries; their symbols in the -dbgsym package, found by build id.
    debug_tree = h.tmp / "dbgsym-tree"
    subprocess.run(["dpkg-deb", "-x", str(dbgsym), str(debug_tree)], check=True)
    binaries = [tree / "usr/bin/qor", *sorted((tree / "usr/lib/qor").glob("*.so"))]
    for binary in binaries:
        described = subprocess.run(["file", "-b", str(binary)], capture_output=True,
                                   text=True, check=True).stdout
        check(", stripped" in described, "%s is stripped: %s" % (binary.name, described))
        build_id = re.search(r"BuildID\[sha1\]=([0-9a-f]+)", described)
        check(build_id is not None, "%s has a build id" % binary.name)
        debug = debug_tree / "usr/lib/debug/.build-id" / build_id.group(1)[:2] / (
            build_id.group(1)[2:] + ".debug")
        check(debug.is_file(), "the symbols of %s are in %s" % (binary.name, dbgsym.name))
        sections = subprocess.run(["readelf", "-S", "-W", str(debug)], capture_output=True,
                                  text=True, check=True).stdout
        check(" .debug_info " in sections, "%s holds DWARF: %s" % (debug.name, sections))
    listed = subprocess.run(["dpkg-deb", "--info", str(dbgsym), "md5sums"], capture_output=True,
                            text=True, check=True).stdout.splitlines()
    check(listed and all(line.split("  ", 1)[1].startswith("usr/lib/debug/") for line in listed),
          "the debug package lists its files by their paths in the package: %r" % listed)


def check_user_bundle(h, deb_tree):
    """The per-user bundle's tree carries the .deb's own stripped binaries (their debug data is
    the debug package's) and the copyright file."""
    bundle = h.tmp / "bundle-tree"
    subprocess.run([h.options.package_script, "--build-dir", h.options.build_dir,
                    "--stage-bundle", str(bundle)], check=True)
    binaries = [Path("bin/qor"), *(Path("lib/qor") / module.name
                                   for module in (bundle / "lib/qor").glob("*.so"))]
    check(len(binaries) == 3, "the bundle holds the program and its two modules: %r" % binaries)
    for binary in binaries:
        packaged = deb_tree / "usr" / binary
        check((bundle / binary).read_bytes() == packaged.read_bytes(),
              "the bundle's %s is the .deb's (%d bytes, the .deb's %d)"
              % (binary, (bundle / binary).stat().st_size, packaged.stat().st_size))
    check((bundle / "share/doc/qor/copyright").read_text()
          == (deb_tree / "usr/share/doc/qor/copyright").read_text(),
          "the bundle holds the copyright file")


def case_deb_install(h):
    out = h.tmp / "cpack"
    subprocess.run(["cpack", "-G", "DEB", "-B", str(out)], cwd=h.options.build_dir, check=True,
                   stdout=subprocess.DEVNULL)
    deb = next(out.glob("qor_*.deb"))
    info = subprocess.run(["dpkg-deb", "--info", str(deb)], capture_output=True, text=True,
                          check=True).stdout
    check_debian_standards(h, deb, next(out.glob("qor-dbgsym_*.ddeb")), info)
    check_user_bundle(h, h.tmp / "deb-tree")
    depends = next((line for line in info.splitlines() if line.strip().startswith("Depends:")), "")
    for package in ("libqt6webenginecore6", "libqt6webenginecore6-bin", "libsodium23",
                    "libarchive13", "libcurl4"):
        check(package in depends, "the .deb depends on %s: %r" % (package, depends))
    named = [entry.split()[0] for entry in depends.split(":", 1)[1].split(",")]
    check(len(named) == len(set(named)), "the .deb names each package once: %r" % depends)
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


def started_at(pid):
    """When the process started, in seconds since boot."""
    stat = Path("/proc/%d/stat" % pid).read_text()
    return int(stat[stat.rindex(")") + 2:].split()[19]) / os.sysconf("SC_CLK_TCK")


def restart_generation_of(pid):
    """The restart generation the process was started with (None for none)."""
    for entry in Path("/proc/%d/environ" % pid).read_bytes().split(b"\0"):
        if entry.startswith(b"QOR_RESTART_GENERATION="):
            return int(entry.split(b"=", 1)[1])
    return None


def case_restart(h):
    """A page that restarts the program at every load. Asked at once, each restart waits for its
    moment instead of being refused, and the moment doubles from one start to the next (10 s, then
    20 s), so the loop slows to a crawl. Each new process runs with the first one's arguments and
    is the running instance."""
    service = h.start_service(scenario="restart")
    link = "qor://channel/restart"
    first = h.start_program(link)
    pids = [first.pid]
    starts = [started_at(first.pid)]
    for visit in (2, 3):
        check(service.wait_for_report("loaded", timeout=STARTUP + 10 * visit, visit=visit),
              "start %d never reached the service: %r" % (visit, service.reports_of("result")))
        window = wait_until(lambda: h.app_windows(), 20, "the restarted main window")[0]
        pid = h.window_pid(window)
        check(pid is not None and pid not in pids, "the window belongs to no new process")
        h.adopt(pid)
        pids.append(pid)
        starts.append(started_at(pid))
        cmdline = Path("/proc/%d/cmdline" % pid).read_bytes().split(b"\0")[:-1]
        check([part.decode() for part in cmdline] == [h.options.qor, link],
              "the new process runs %r" % cmdline)
        check(restart_generation_of(pid) == visit - 1,
              "start %d has the restart generation %r" % (visit, restart_generation_of(pid)))
    check(first.wait(10) == 0, "the first process ended with %r" % first.returncode)
    check(service.reports_of("result") == [], "restart answered %r" % service.reports_of("result"))
    gaps = [b - a for a, b in zip(starts, starts[1:])]
    check(gaps[0] >= 10 and gaps[1] >= 20, "starts %.1f s and %.1f s apart" % tuple(gaps))
    check(len(h.app_windows(viewable=None)) == 1, "more than one app window: %r" % h.windows())

    code = h.run_program("qor://channel/after")
    check(code == 0, "the second start ended with %r" % code)
    deeplink = service.wait_for_report("deeplink", detail="qor://channel/after")
    check(deeplink is not None, "the restarted program did not get the second start's link")
    check(alive(pids[-1]), "the restarted program ended")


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


def end_with_sigterm(program):
    """A quit by signal ends the program within 30 s with exit code 0."""
    os.kill(program.pid, signal.SIGTERM)
    try:
        code = program.wait(30)
    except subprocess.TimeoutExpired:
        raise CaseFailed("the program did not end on SIGTERM")
    check(code == 0, "the program ended with %r" % code)


def check_ended_cleanly(h, peer, ended_before, children):
    wait_until(lambda: peer.ended() > ended_before, 10, "the peer to see the stream end")
    try:
        wait_until(lambda: not any(alive(child) for child in children), 15,
                   "every child of the old process to end")
    except CaseFailed:
        raise CaseFailed("children left: %r" % {c: n for c, n in children.items() if alive(c)})


# Each restart soon after a start waits twice as long as the one before: 10, 20, 40 s.
RESTARTS = 3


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
            page.evaluate(ASK_FOR_RESTART)
            page.close()
            asked = time.monotonic()
            held = 10 * 2 ** (cycle - 1)
            if pid == first.pid:
                try:
                    code = first.wait(held + 20)
                except subprocess.TimeoutExpired:
                    raise CaseFailed("the first process did not end")
                check(code == 0, "the first process ended with %r" % code)
            else:
                wait_until(lambda: not alive(pid), held + 20,
                           "restart %d: the old process to end" % cycle)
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


@contextlib.contextmanager
def program_with_work_peer(h):
    """The stand-ins on PATH, the service, a loopback peer for exit streams, and the program once
    its main window has reached the service: yields (service, peer, program)."""
    provide_stand_ins(h)
    service = h.start_service()
    peer = FinPeer()
    try:
        program = h.start_program()
        check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
        yield service, peer, program
    finally:
        peer.close()


def case_quit_with_work_in_flight(h):
    """A quit by signal with the same work in flight ends the program in order, as "Quit QOR"
    does: exit code 0, no child left, the stream ended."""
    with program_with_work_peer(h) as (_, peer, program):
        page, children = put_work_in_flight(h, program.pid, peer)
        page.close()
        ended_before = peer.ended()
        end_with_sigterm(program)
        check_ended_cleanly(h, peer, ended_before, children)


def case_signal_keeps_what_the_page_stored(h):
    """SIGTERM (a logout, a shutdown) is a quit: a cookie and a localStorage value the page wrote a
    moment before are there at the next start, and the single-instance socket is gone."""
    service = h.start_service()
    program = h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
    page = h.page(h.origin + "/app")
    page.evaluate("localStorage.setItem('kept', 'storage-before-sigterm'); "
                  "document.cookie = 'kept=cookie-before-sigterm; max-age=86400; path=/'; true")
    # The page hands both to the browser process on its own time; the quit starts once the
    # browser's cookie store holds the cookie.
    def stored_in_browser():
        return any(c["name"] == "kept" for c in page.command("Network.getCookies")["cookies"])
    wait_until(stored_in_browser, 30, "the cookie to reach the browser's store")
    page.close()
    end_with_sigterm(program)
    sockets = [p for p in (h.tmp / "run").rglob("*") if p.is_socket()]
    check(sockets == [], "sockets left in the runtime folder: %r" % sockets)

    h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP, visit=2),
          "the next start never reached the service")
    page = h.page(h.origin + "/app")
    stored = page.evaluate("[document.cookie, localStorage.getItem('kept')]")
    check("kept=cookie-before-sigterm" in stored[0], "the cookie after the restart: %r" % stored[0])
    check(stored[1] == "storage-before-sigterm", "localStorage after the restart: %r" % stored[1])


def programs_running(h):
    return [p for p in h.processes if p.poll() is None]


def case_starts_close_together_make_one_program(h):
    """Two starts a moment apart (a double click on a launcher): one runs as the program, the
    other hands over and ends; a later start's link reaches the program's page."""
    service = h.start_service()
    for visit, apart in enumerate((0, 0.1, 0.3), start=1):
        first = h.start_program()
        time.sleep(apart)
        second = h.start_program()
        ended = wait_until(lambda: next((p for p in (first, second) if p.poll() is not None), None),
                           STARTUP, "one of the starts %.1f s apart to end" % apart)
        check(ended.returncode == 0, "a start %.1f s apart ended with %r" % (apart, ended.returncode))
        program = second if ended is first else first
        check(programs_running(h) == [program], "programs running: %r" % programs_running(h))
        check(service.wait_for_report("loaded", timeout=STARTUP, visit=visit),
              "the program %.1f s apart never reached the service" % apart)
        link = "qor://channel/apart%d" % visit
        check(h.run_program(link) == 0, "the start with %s failed" % link)
        check(service.wait_for_report("deeplink", timeout=STARTUP, detail=link),
              "the link %s never reached the page" % link)
        check(programs_running(h) == [program], "programs running: %r" % programs_running(h))
        end_with_sigterm(program)


def case_a_start_while_the_program_does_not_answer(h):
    """While the running program cannot answer (here it is stopped), a start waits for it and is
    served once it runs again; it never runs as a second program beside it."""
    service = h.start_service()
    running = h.start_program()
    check(service.wait_for_report("loaded", timeout=STARTUP), "main never reached the service")
    os.kill(running.pid, signal.SIGSTOP)
    try:
        second = h.start_program("qor://channel/waited")
        # Longer than a start used to wait before it took the name over.
        time.sleep(4)
        check(second.poll() is None, "the second start ended with %r while the program was stopped"
              % second.poll())
    finally:
        os.kill(running.pid, signal.SIGCONT)
    try:
        code = second.wait(STARTUP)
    except subprocess.TimeoutExpired:
        raise CaseFailed("the second start did not end once the program ran again")
    check(code == 0, "the second start ended with %r" % code)
    check(service.wait_for_report("deeplink", detail="qor://channel/waited"),
          "the start's link never reached the page")
    check(programs_running(h) == [running], "programs running: %r" % programs_running(h))


def case_a_start_during_a_slow_quit_waits_for_it(h):
    """A start right after a quit with work in flight runs as the program only once the ending one
    has gone, so both never share the profile; what the page stored is there."""
    with program_with_work_peer(h) as (service, peer, program):
        page = h.page(h.origin + "/app")
        page.evaluate("document.cookie = 'kept=cookie-before-quit; max-age=86400; path=/'; true")
        wait_until(lambda: any(c["name"] == "kept" for c in
                               page.command("Network.getCookies")["cookies"]),
                   30, "the cookie to reach the browser's store")
        page.close()
        put_work_in_flight(h, program.pid, peer)[0].close()
        os.kill(program.pid, signal.SIGTERM)
        # The ending program stops listening first; a start from then on must wait for it.
        wait_until(lambda: not [p for p in (h.tmp / "run").rglob("*") if p.is_socket()], 30,
                   "the ending program to stop listening")
        h.start_program()
        check(service.wait_for_report("loaded", timeout=STARTUP, visit=2),
              "the next start never reached the service")
        check(program.poll() == 0, "the new program ran while the old one ended (%r)"
              % program.poll())
        page = h.page(h.origin + "/app")
        cookie = page.evaluate("document.cookie")
        check("kept=cookie-before-quit" in cookie, "the cookie after the quit: %r" % cookie)


# Cases that need a screen other than 1920 x 1080.
CASE_SETTINGS = {"window_fits_small_screen": {"screen": "1366x768x24"}}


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
    harness = Harness(options, **CASE_SETTINGS.get(options.case, {}))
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
