#!/usr/bin/python3
"""Start-up and idle memory of the program against a bare Qt WebEngine window (bench_hello_webview)
showing the same splash page, under an Xvfb of its own. Figures only; nothing passes or fails.

  startup_memory.py BUILD_DIR [RUNS]

Start-up: from exec to the first paint of the splash page (the page's background at a point of the
window; also when the window was first mapped), median of RUNS runs each, interleaved. Memory:
proportional set size (smaps_rollup) summed over the whole process tree (browser, zygotes, renderer,
any GPU or utility process) once it has settled on the splash page (8 s after the first paint, and
until two samples 1 s apart agree within 0.5 MB), median of RUNS runs each, interleaved.

PSS splits a shared page among every process that maps it, so other programs of the same libraries
running on the machine lower both figures by chance. As root, the script also counts the tree's
distinct resident pages (pagemap): the PSS the tree would have with nothing else running, which
does not move with the machine's other work."""

import os
import shutil
import struct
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


def cpu_seconds(pids):
    """User and system CPU time of the processes, in seconds (those gone count nothing)."""
    total = 0
    for pid in pids:
        try:
            fields = Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total / os.sysconf("SC_CLK_TCK")


def pss_kb(pid):
    try:
        for line in Path("/proc/%d/smaps_rollup" % pid).read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def resident_ranges(pid):
    """Address ranges of a process's mappings that have resident pages (Chromium reserves
    terabytes it never touches)."""
    ranges, current = [], None
    for line in Path("/proc/%d/smaps" % pid).read_text().splitlines():
        head = line.split(" ", 1)[0]
        if "-" in head and ":" not in head:
            start, end = (int(x, 16) for x in head.split("-"))
            current = (start, end)
        elif line.startswith("Rss:") and int(line.split()[1]) > 0:
            ranges.append(current)
    return ranges


PRESENT, PFN_MASK, ZERO_PAGE_FLAG = 1 << 63, (1 << 55) - 1, 1 << 24


def distinct_pages(pids):
    """The tree's distinct resident physical pages (the zero page left out, as PSS does), or None
    without the rights to read page frame numbers."""
    frames = set()
    for pid in pids:
        try:
            with open("/proc/%d/pagemap" % pid, "rb") as pagemap:
                for start, end in resident_ranges(pid):
                    pagemap.seek(start // 4096 * 8)
                    data = pagemap.read((end - start) // 4096 * 8)
                    for (entry,) in struct.iter_unpack("<Q", data):
                        if entry & PRESENT:
                            frames.add(entry & PFN_MASK)
        except OSError:
            pass
    if not frames or frames == {0}:
        return None
    try:
        with open("/proc/kpageflags", "rb") as flags:
            def is_zero(frame):
                flags.seek(frame * 8)
                return struct.unpack("<Q", flags.read(8))[0] & ZERO_PAGE_FLAG
            frames = {f for f in frames if not is_zero(f)}
    except OSError:
        pass
    return len(frames) * 4


def settled_memory(pid):
    """(PSS kB, distinct kB) of the tree once two samples 1 s apart agree within 0.5 MB."""
    time.sleep(8)
    previous = sum(pss_kb(p) for p in descendants(pid))
    for _ in range(10):
        time.sleep(1)
        current = sum(pss_kb(p) for p in descendants(pid))
        if abs(current - previous) <= 512:
            break
        previous = current
    return current, distinct_pages(descendants(pid))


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
        "qor": [str(build / "bin" / "qor")],
        "hello": [str(build / "bench" / "desktop" / "bench_hello_webview"), str(page)],
    }
    watcher = str(build / "bench" / "desktop" / "bench_first_paint")

    def launch(name):
        output = subprocess.run([watcher, "QOR", "100", "100", "15000", "--",
                                 *programs[name]], env=env, capture_output=True, text=True,
                                timeout=60).stdout
        values = dict(line.split(" ", 1) for line in output.splitlines() if " " in line)
        return values.get("window_ms"), values.get("first_paint_ms"), int(values["pid"])

    try:
        mapped = {name: [] for name in programs}
        paint = {name: [] for name in programs}
        for _ in range(runs):
            for name in programs:
                window_ms, ms, pid = launch(name)
                stop(pid)
                time.sleep(0.5)
                if ms not in (None, "timeout"):
                    mapped[name].append(float(window_ms))
                    paint[name].append(float(ms))
        memory = {name: [] for name in programs}
        alone = {name: [] for name in programs}
        for _ in range(runs):
            for name in programs:
                _, _, pid = launch(name)
                pss, distinct = settled_memory(pid)
                memory[name].append(pss)
                if distinct is not None:
                    alone[name].append(distinct)
                stop(pid)
                time.sleep(0.5)
    finally:
        xvfb.terminate()
        shutil.rmtree(tmp, ignore_errors=True)

    print("window mapped (ms): %s" % ", ".join(
        "%s median %.0f" % (n, statistics.median(v)) for n, v in mapped.items() if v))
    print("first paint (ms): %s" % ", ".join(
        "%s median %.0f min %.0f max %.0f of %d" % (n, statistics.median(v), min(v), max(v), len(v))
        for n, v in paint.items() if v))
    if paint["qor"] and paint["hello"]:
        print("start-up ratio qor/hello: %.2f" % (statistics.median(paint["qor"]) /
                                                 statistics.median(paint["hello"])))
    print("idle PSS over the process tree (MB): %s" % ", ".join(
        "%s median %.1f min %.1f max %.1f of %d" % (n, statistics.median(v) / 1024, min(v) / 1024,
                                                   max(v) / 1024, len(v))
        for n, v in memory.items()))
    print("idle PSS qor - hello: %+.1f MB" % ((statistics.median(memory["qor"]) -
                                             statistics.median(memory["hello"])) / 1024))
    if alone["qor"] and alone["hello"]:
        print("idle distinct pages of the tree (MB): %s" % ", ".join(
            "%s median %.1f" % (n, statistics.median(v) / 1024) for n, v in alone.items()))
        print("idle distinct pages qor - hello: %+.1f MB" % (
            (statistics.median(alone["qor"]) - statistics.median(alone["hello"])) / 1024))


if __name__ == "__main__":
    main()
