#!/usr/bin/python3
"""What the splash page's turning cube and the callout's glow cost under software rendering, each
under an Xvfb of its own. Figures only; nothing passes or fails.

  splash_cost.py BUILD_DIR [RUNS] [PARTS]

PARTS is a comma-separated choice of waiting, load and callout (all three by default).

The build must be configured with a local service origin (https://NAME.localhost:PORT), as for the
end-to-end tests; the local HTTPS test service stands in for the service.

- Waiting: the program alone (no service: the splash page shows "Can't reach QOR." and its cube
  turns), at scale 1 and 2: cores used by the program's process tree, and by the X server, over
  10 s once 6 s have passed.
- First load at scale 2: from exec until the service page reports that it has loaded, with the
  animation as built and with the system asking for reduced motion (the cube stands still), median
  of RUNS runs each, interleaved.
- Callout: a callout shown (its glow repeating), at scale 1: cores of the tree over 10 s once the
  card has typed its question out."""

import contextlib
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from startup_memory import cpu_seconds, descendants, start_xvfb

ROOT = Path(__file__).resolve().parents[2]


@contextlib.contextmanager
def xvfb_display():
    """An X server of its own for one measurement: (its process, its display)."""
    xvfb, display = start_xvfb()
    try:
        yield xvfb, display
    finally:
        xvfb.terminate()
        xvfb.wait(10)


def cores_over(pid, xvfb_pid, seconds):
    """Cores used by the tree of pid and by the X server over the next `seconds`."""
    tree = descendants(pid)
    start = time.monotonic()
    tree_before, x_before = cpu_seconds(tree), cpu_seconds([xvfb_pid])
    time.sleep(seconds)
    tree = [p for p in tree if Path("/proc/%d" % p).exists()]
    elapsed = time.monotonic() - start
    return ((cpu_seconds(tree) - tree_before) / elapsed,
            (cpu_seconds([xvfb_pid]) - x_before) / elapsed)


def stop(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait(10)


class Bench:
    def __init__(self, build):
        self.build = build
        cache = (build / "CMakeCache.txt").read_text()
        origin = re.search(r"^QOR_SERVICE_ORIGIN:\w+=(.*)$", cache, re.M).group(1)
        if not re.match(r"^https://[a-z0-9.-]+\.localhost:[0-9]+$", origin):
            sys.exit("the build's service origin %s is not a local one" % origin)
        self.port = int(origin.rsplit(":", 1)[1])
        self.tmp = Path(tempfile.mkdtemp(prefix="qor-splash-bench-"))
        sys.path.insert(0, str(ROOT / "tests" / "peers" / "https_service"))
        import service
        self.service_module = service
        self.certificate = service.make_certificate(self.tmp)

    def environment(self, display, scale, reduced_motion):
        home = Path(tempfile.mkdtemp(dir=self.tmp))
        for folder in ("home", "run", "config", "data", "cache"):
            (home / folder).mkdir(mode=0o700)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "QTWEBENGINE_"))}
        flags = "--ignore-certificate-errors --disable-gpu"
        if reduced_motion:
            flags += " --force-prefers-reduced-motion"
        env.update({
            "DISPLAY": display, "HOME": str(home / "home"), "XDG_RUNTIME_DIR": str(home / "run"),
            "XDG_CONFIG_HOME": str(home / "config"), "XDG_DATA_HOME": str(home / "data"),
            "XDG_CACHE_HOME": str(home / "cache"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + str(home / "no-bus"),
            "QT_QPA_PLATFORM": "xcb", "QTWEBENGINE_DISABLE_SANDBOX": "1",
            "QTWEBENGINE_CHROMIUM_FLAGS": flags, "LIBGL_ALWAYS_SOFTWARE": "1",
            "QT_SCALE_FACTOR": str(scale)})
        return env

    def start(self, display, scale=1, reduced_motion=False):
        return subprocess.Popen([str(self.build / "bin" / "qor")],
                                env=self.environment(display, scale, reduced_motion),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)

    @contextlib.contextmanager
    def service(self, scenario):
        service = self.service_module.Service(self.port, *self.certificate,
                                              scenario=scenario).start()
        try:
            yield service
        finally:
            service.stop()

    def waiting(self, scale):
        with xvfb_display() as (xvfb, display):
            program = self.start(display, scale)
            time.sleep(6)
            cores = cores_over(program.pid, xvfb.pid, 10)
            stop(program)
            return cores

    def first_load(self, reduced_motion):
        with xvfb_display() as (_, display), self.service("report") as service:
            started = time.monotonic()
            program = self.start(display, 2, reduced_motion)
            loaded = service.wait_for_report("loaded", timeout=240)
            seconds = time.monotonic() - started if loaded else None
            stop(program)
            return seconds

    def callout(self):
        with xvfb_display() as (xvfb, display), self.service("callout") as service:
            program = self.start(display)
            shown = service.wait_for_report("result", timeout=120,
                                            command="plugin:qor-callout|callout_show")
            if not shown:
                stop(program)
                return None
            time.sleep(6)
            cores = cores_over(program.pid, xvfb.pid, 10)
            stop(program)
            return cores


def print_first_loads(bench, runs):
    loads = {"animated": [], "reduced motion": []}
    for _ in range(runs):
        for name in loads:
            seconds = bench.first_load(name == "reduced motion")
            if seconds is not None:
                loads[name].append(seconds)
    for name, values in loads.items():
        if values:
            print("first load at scale 2, %s: median %.1f s (min %.1f, max %.1f, %d of %d)"
                  % (name, statistics.median(values), min(values), max(values), len(values), runs))
        else:
            print("first load at scale 2, %s: never loaded" % name)
    if loads["animated"] and loads["reduced motion"]:
        print("first load ratio animated / reduced motion: %.2f"
              % (statistics.median(loads["animated"]) / statistics.median(loads["reduced motion"])))


def main():
    build = Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    parts = sys.argv[3].split(",") if len(sys.argv) > 3 else ["waiting", "load", "callout"]
    bench = Bench(build)
    try:
        for scale in (1, 2) if "waiting" in parts else ():
            tree, x = bench.waiting(scale)
            print("waiting on the splash page at scale %d: program %.2f cores, X server %.2f"
                  % (scale, tree, x))
        if "load" in parts:
            print_first_loads(bench, runs)
        if "callout" in parts:
            shown = bench.callout()
            if shown:
                print("callout shown: program %.2f cores, X server %.2f" % shown)
            else:
                print("callout: never shown")
    finally:
        shutil.rmtree(bench.tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
