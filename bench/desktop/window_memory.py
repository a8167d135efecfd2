#!/usr/bin/python3
"""Memory per window, memory given back after windows close, idle memory and CPU, and a small call's
round trip: the program against a bare Qt WebEngine program (bench_hello_webview --url) on the
same service page, under an Xvfb of its own, against the local HTTPS test service (the end-to-end
harness). Figures only; nothing passes or fails.

  window_memory.py --qor BUILD/bin/qor --hello BUILD/bench/desktop/bench_hello_webview
      --service tests/peers/https_service --origin https://qor.localhost:PORT [--cycles 5]

For each program in turn, the page drives it through DevTools, as the page itself would: the
program's page API (plugin:qor-window|new_window, plugin:app|version), and the bare program's
QWebChannel object, connected in every page at its creation as the page API is (open(), echo()).
Extra windows close from their pages (window.close()).

  idle:     the tree's PSS (smaps_rollup summed over the process tree) once settled on the service
            page, then its CPU time over --idle-seconds.
  call:     median of 600 samples of a round trip from the page, each the mean of 10 calls in
            a row (after 500 unmeasured ones).
  windows:  the tree's settled PSS with 0, 1, 3, 6 and 9 extra windows open; the least-squares
            slope is the PSS per extra window. Then they close; 30 s later the tree's PSS against
            where it stood before they opened. --cycles cycles of 9 windows in all. The same for
            the tree's distinct resident pages (as root: what PSS would be with no other program
            of the same libraries running) and for the browser process's private memory.
  hidden:   the program only: its main window closed to the tray; the page's visibility state, its
            timer rate (a 10 ms setTimeout chain over 5 s, against the same while shown) and the
            tree's CPU time over --hidden-seconds."""

import argparse
import importlib.util
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import startup_memory  # noqa: E402  (the process tree and its PSS)

STARTUP = 60
COUNTS = (0, 1, 3, 6, 9)
AFTER_CLOSE = 30

# Each program's page side: `open` opens one extra window, `call` makes one small round trip.
DRIVERS = {
    "qor": r"""(async () => {
      const api = window.__QOR__;
      window.__bench = {
        open: () => api.invoke("plugin:qor-window|new_window"),
        call: () => api.invoke("plugin:app|version"),
      };
      return typeof api.invoke;
    })()""",
    "hello": r"""(async () => {
      const bench = await window.__hello;
      window.__bench = {
        open: () => new Promise((resolve) => bench.open(resolve)),
        call: () => new Promise((resolve) => bench.echo("v", resolve)),
      };
      return typeof bench.echo;
    })()""",
}

# The page's clock ticks 100 us (no cross-origin isolation), so each of the 600 samples is the mean
# of a batch of 10 calls made one after the other.
ROUND_TRIPS = r"""(async () => {
  const call = window.__bench.call;
  for (let i = 0; i < 500; i++) await call();
  const times = [];
  for (let i = 0; i < 600; i++) {
    const started = performance.now();
    for (let j = 0; j < 10; j++) await call();
    times.push((performance.now() - started) / 10);
  }
  times.sort((a, b) => a - b);
  return {median: (times[299] + times[300]) / 2};
})()"""

TIMER_RATE = r"""new Promise((resolve) => {
  let ticks = 0;
  const started = performance.now();
  const tick = () => {
    ticks++;
    if (performance.now() - started < 5000) return setTimeout(tick, 10);
    resolve({rate: ticks / ((performance.now() - started) / 1000),
             state: document.visibilityState, hidden: document.hidden});
  };
  setTimeout(tick, 10);
})"""


def load_harness():
    path = HERE.parents[1] / "tests" / "e2e" / "harness.py"
    spec = importlib.util.spec_from_file_location("qor_e2e_harness", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


harness = load_harness()


def log(text):
    print(text, file=sys.stderr, flush=True)


def tree_pss_kb(pid):
    return sum(startup_memory.pss_kb(p) for p in startup_memory.descendants(pid))


def tree_memory_mb(pid):
    """(PSS, distinct resident pages or None without root, the browser process's private memory)
    of the tree, in MB. PSS moves with other programs of the same libraries on the machine; the
    other two do not."""
    tree = startup_memory.descendants(pid)
    distinct = startup_memory.distinct_pages(tree)
    private = 0
    try:
        for line in Path("/proc/%d/smaps_rollup" % pid).read_text().splitlines():
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                private += int(line.split()[1])
    except OSError:
        pass
    return (sum(startup_memory.pss_kb(p) for p in tree) / 1024,
            None if distinct is None else distinct / 1024, private / 1024)


def tree_cpu_seconds(pid):
    return startup_memory.cpu_seconds(startup_memory.descendants(pid))


def cpu_over(pid, seconds):
    before = tree_cpu_seconds(pid)
    time.sleep(seconds)
    return tree_cpu_seconds(pid) - before


def mb_text(mb):
    return "-" if mb is None else "%.1f" % mb


def slope(points):
    mean_x = statistics.mean(x for x, _ in points)
    mean_y = statistics.mean(y for _, y in points)
    return (sum((x - mean_x) * (y - mean_y) for x, y in points) /
            sum((x - mean_x) ** 2 for x, _ in points))


class Run:
    """One program on the service page, its main page reached through DevTools."""

    def __init__(self, h, name, process):
        self.h, self.name, self.process = h, name, process
        self.app_url = h.origin + "/app"
        self.main = h.page(self.app_url, timeout=STARTUP)
        self.main._sock.settimeout(300)
        self.main.wait_for("document.readyState === 'complete' && "
                           "!!(window.__QOR__ || window.__hello)", STARTUP, "the page's bridge")
        kind = self.main.evaluate(DRIVERS[name])
        harness.check(kind == "function", "%s: no bridge in the page (%r)" % (name, kind))

    def targets(self):
        with urllib.request.urlopen("http://127.0.0.1:%d/json" % self.h.devtools_port,
                                    timeout=10) as response:
            return [t for t in json.load(response) if t.get("type") == "page"
                    and t.get("url", "").startswith(self.app_url)]

    def extra_pages(self):
        return [t for t in self.targets() if t["webSocketDebuggerUrl"] != self.main.ws_url]

    def loaded(self):
        return len(self.h.service.reports_of("loaded"))

    def open_windows(self, count):
        """Opens extra windows until `count` are open, and waits until each has loaded its page."""
        want = count - len(self.extra_pages())
        if want <= 0:
            return
        before = self.loaded()
        for _ in range(want):
            self.main.evaluate("window.__bench.open()")
        harness.wait_until(lambda: self.loaded() >= before + want, STARTUP,
                           "%s: %d more windows to load the page" % (self.name, want))
        harness.wait_until(lambda: len(self.extra_pages()) >= count, STARTUP,
                           "%s: %d extra pages" % (self.name, count))

    def close_windows(self):
        for target in self.extra_pages():
            try:
                page = harness.DevToolsPage(target["webSocketDebuggerUrl"])
                page.evaluate("setTimeout(() => window.close(), 0), true")
                page.close()
            except (OSError, harness.CaseFailed) as error:
                log("%s: could not close a page: %s" % (self.name, error))
        harness.wait_until(lambda: not self.extra_pages(), STARTUP,
                           "%s: the extra windows to close" % self.name)

    def settled_memory_mb(self):
        startup_memory.settled_memory(self.process.pid)
        return tree_memory_mb(self.process.pid)


def measure(h, name, command, options):
    process = subprocess.Popen(command, env=h.env, stdout=open(h.tmp / (name + ".log"), "wb"),
                               stderr=subprocess.STDOUT, start_new_session=True)
    h.processes.append(process)
    result = {}
    try:
        run = Run(h, name, process)
        pid = process.pid
        result["idle"] = run.settled_memory_mb()
        result["idle_pss"] = result["idle"][0]
        result["idle_cpu"] = cpu_over(pid, options.idle_seconds) * 1000
        log("%s: idle PSS %.1f MB, CPU %.0f ms over %d s" % (
            name, result["idle_pss"], result["idle_cpu"], options.idle_seconds))
        trips = run.main.evaluate(ROUND_TRIPS)
        result["call_us"] = trips["median"] * 1000
        log("%s: small call median %.0f us" % (name, result["call_us"]))

        points = []
        for count in COUNTS:
            run.open_windows(count)
            points.append((count, run.settled_memory_mb()))
            log("%s: %d extra windows: PSS %.1f MB, distinct %s MB, browser private %.1f MB" % (
                name, count, points[-1][1][0], mb_text(points[-1][1][1]), points[-1][1][2]))
        figures = range(3) if points[0][1][1] is not None else (0, 2)
        result["per_window"] = {i: slope([(c, m[i]) for c, m in points]) for i in figures}
        start = points[0][1]
        result["kept"] = []
        for cycle in range(options.cycles):
            if cycle:
                run.open_windows(COUNTS[-1])
            run.close_windows()
            time.sleep(AFTER_CLOSE)
            now = tree_memory_mb(pid)
            result["kept"].append({i: now[i] - start[i] for i in figures})
            log("%s: cycle %d: kept 30 s after closing: PSS %+.1f MB, distinct %s MB, "
                "browser private %+.1f MB" % (name, cycle + 1, now[0] - start[0],
                                              mb_text(result["kept"][-1].get(1)),
                                              now[2] - start[2]))

        if name == "qor":
            shown = run.main.evaluate(TIMER_RATE)
            window = harness.wait_until(lambda: h.app_windows(), 10, "the main window")[0]
            for _ in range(4):
                h.close_window(window)
                try:
                    harness.wait_until(lambda: not h.app_windows(), 5, "main to hide")
                    break
                except harness.CaseFailed:
                    continue
            hidden = run.main.evaluate(TIMER_RATE)
            result["timer_shown"], result["timer_hidden"] = shown["rate"], hidden["rate"]
            result["hidden_state"] = hidden["state"]
            result["hidden_cpu"] = cpu_over(pid, options.hidden_seconds) * 1000
            log("qor hidden: %s, timer %.1f/s (shown %.1f/s), CPU %.0f ms over %d s" % (
                hidden["state"], hidden["rate"], shown["rate"], result["hidden_cpu"],
                options.hidden_seconds))
        run.main.close()
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait(10)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--qor", required=True)
    parser.add_argument("--hello", required=True)
    parser.add_argument("--service", required=True, help="the tests/peers/https_service folder")
    parser.add_argument("--origin", required=True, help="the origin the program was built with")
    parser.add_argument("--x11-tool", required=True)
    parser.add_argument("--cycles", type=int, default=5)
    parser.add_argument("--idle-seconds", type=int, default=60)
    parser.add_argument("--hidden-seconds", type=int, default=30)
    options = parser.parse_args()
    options.artifacts = tempfile.mkdtemp(prefix="qor-window-memory-")

    h = harness.Harness(options)
    h.case_name = "window_memory"
    results = {}
    try:
        h.start_service()
        started = time.monotonic()
        results["hello"] = measure(h, "hello", [options.hello, "--url", h.origin + "/app"],
                                   options)
        results["qor"] = measure(h, "qor", [options.qor], options)
        log("took %.0f s" % (time.monotonic() - started))
    except harness.CaseFailed as failure:
        log("bench failed: %s (logs in %s)" % (failure, options.artifacts))
        return 1
    finally:
        for log_file in h.tmp.glob("*.log"):
            log_file.replace(Path(options.artifacts) / log_file.name)
        h.close()

    qor, hello = results["qor"], results["hello"]
    for index, what in ((0, "PSS"), (1, "distinct pages"), (2, "browser private")):
        if index not in qor["per_window"]:
            continue
        print("windows: %s per extra window (MB): qor %.1f hello %.1f" % (
            what, qor["per_window"][index], hello["per_window"][index]))
        for cycle in range(options.cycles):
            print("windows: %s kept 30 s after closing 9, cycle %d (MB): qor %+.1f hello %+.1f" % (
                what, cycle + 1, qor["kept"][cycle][index], hello["kept"][cycle][index]))
    if qor["idle"][1] is not None:
        print("windows: idle distinct pages, service page (MB): qor %.1f hello %.1f" % (
            qor["idle"][1], hello["idle"][1]))
    print("windows: idle PSS, service page (MB): qor %.1f hello %.1f" % (
        qor["idle_pss"], hello["idle_pss"]))
    print("windows: idle CPU over %d s (ms): qor %.0f hello %.0f" % (
        options.idle_seconds, qor["idle_cpu"], hello["idle_cpu"]))
    print("windows: small call median (us): qor %.0f hello %.0f" % (
        qor["call_us"], hello["call_us"]))
    print("windows: hidden to the tray: %s, timer rate %.1f/s, shown %.1f/s" % (
        qor["hidden_state"], qor["timer_hidden"], qor["timer_shown"]))
    print("windows: hidden CPU over %d s (ms): qor %.0f" % (options.hidden_seconds,
                                                           qor["hidden_cpu"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
