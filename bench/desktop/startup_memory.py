#!/usr/bin/python3
"""Start-up and idle memory of the program against a bare Qt WebEngine window (bench_hello_webview)
showing the same splash page, under an Xvfb of its own. Figures only; nothing passes or fails.

  startup_memory.py BUILD_DIR [RUNS]

Start-up: from exec to the first paint of the splash page (the page's background at a point of the
window), median of RUNS runs each, interleaved. Memory: proportional set size summed over the whole
process tree, after 8 s idle on the splash page, median of 3 runs each."""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        return xvfb, ":" + pipe.readline().strip()


def descendants(root):
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry.name))
            except OSError:
                pass
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def pss_kb(pid):
    try:
        for line in Path("/proc/%d/smaps_rollup" % pid).read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def stop(pid):
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    try:
        os.waitpid(pid, 0)
    except ChildProcessError:
        pass


def main():
    build = Path(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    tmp = Path(tempfile.mkdtemp(prefix="qor-bench-"))
    xvfb, display = start_xvfb()
    env = dict(os.environ)
    for folder in ("home", "run"):
        (tmp / folder).mkdir(mode=0o700)
    env.update({"DISPLAY": display, "HOME": str(tmp / "home"), "XDG_RUNTIME_DIR": str(tmp / "run"),
                "QT_QPA_PLATFORM": "xcb", "QTWEBENGINE_DISABLE_SANDBOX": "1",
                "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu",
                "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + str(tmp / "no-bus")})
    page = build / "generated" / "pages" / "index.html"
    programs = {
        "qor": [str(build / "src" / "app" / "qor")],
        "hello": [str(build / "bench" / "desktop" / "bench_hello_webview"), str(page)],
    }
    watcher = str(build / "bench" / "desktop" / "bench_first_paint")

    def launch(name):
        output = subprocess.run([watcher, "QOR", "100", "100", "15000", "--",
                                 *programs[name]], env=env, capture_output=True, text=True,
                                timeout=60).stdout
        values = dict(line.split(" ", 1) for line in output.splitlines() if " " in line)
        return values.get("first_paint_ms"), int(values["pid"])

    try:
        paint = {name: [] for name in programs}
        for _ in range(runs):
            for name in programs:
                ms, pid = launch(name)
                stop(pid)
                time.sleep(0.5)
                if ms not in (None, "timeout"):
                    paint[name].append(float(ms))
        memory = {name: [] for name in programs}
        for _ in range(3):
            for name in programs:
                _, pid = launch(name)
                time.sleep(8)
                memory[name].append(sum(pss_kb(p) for p in descendants(pid)))
                stop(pid)
                time.sleep(0.5)
    finally:
        xvfb.terminate()
        shutil.rmtree(tmp, ignore_errors=True)

    print("first paint (ms): %s" % ", ".join(
        "%s median %.0f max %.0f of %d" % (n, statistics.median(v), max(v), len(v))
        for n, v in paint.items() if v))
    if paint["qor"] and paint["hello"]:
        print("start-up ratio qor/hello: %.2f" % (statistics.median(paint["qor"]) /
                                                 statistics.median(paint["hello"])))
    print("idle PSS over the process tree (MB): %s" % ", ".join(
        "%s median %.1f" % (n, statistics.median(v) / 1024) for n, v in memory.items()))
    print("idle PSS qor - hello: %+.1f MB" % ((statistics.median(memory["qor"]) -
                                             statistics.median(memory["hello"])) / 1024))


if __name__ == "__main__":
    main()
