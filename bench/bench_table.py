#!/usr/bin/python3
"""Runs every benchmark of a Release build and prints one table: the figure, the baseline measured
in the same run, their ratio and the target. Figures only: nothing passes or fails, and a benchmark
that cannot run shows as "failed" with the others still reported.

  bench_table.py BUILD_DIR SERVICE_ORIGIN [STEP ...]

SERVICE_ORIGIN is the local origin the build was configured with (the page benchmarks play the
service there). STEPs pick benchmarks by name (bridge, startup, exitnode_native, computer, micro,
windows, exitnode_page, exitnode_unawaited); all of them without."""

import json
import os
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def shown(value, unit):
    if value is None:
        return "-"
    digits = 0 if abs(value) >= 1000 else 1 if abs(value) >= 10 else 3
    return ("%.*f %s" % (digits, value, unit)).strip()


class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, value, baseline=None, target="", unit="", added=False):
        """`added`: the target is on the difference to the baseline, shown in the ratio column."""
        if value is None:
            self.rows.append((figure, "failed", "-", "-", target))
            return
        if baseline and added:
            ratio = "%+.1f %s" % (value - baseline, unit)
        else:
            ratio = "%.2fx" % (value / baseline) if baseline else "-"
        self.rows.append((figure, shown(value, unit), shown(baseline, unit), ratio, target))

    def print(self):
        heads = ("figure", "value", "baseline", "ratio", "target")
        widths = [max(len(str(r[i])) for r in self.rows + [heads]) for i in range(5)]
        line = lambda r: "  ".join(str(c).ljust(w) if i in (0, 4) else str(c).rjust(w)
                                   for i, (c, w) in enumerate(zip(r, widths)))
        print(line(heads))
        print("  ".join("-" * w for w in widths))
        for row in self.rows:
            print(line(row))


def run(args, timeout, cwd=None):
    """The benchmark's standard output, or "" when it could not run; its own output goes to stderr
    so a failing benchmark says why."""
    print("running: " + " ".join(str(a) for a in args), file=sys.stderr, flush=True)
    try:
        done = subprocess.run([str(a) for a in args], cwd=cwd, capture_output=True, text=True,
                              timeout=timeout)
    except (OSError, subprocess.TimeoutExpired) as error:
        print("  could not run: %s" % error, file=sys.stderr)
        return ""
    if done.returncode != 0:
        print("  exit %d: %s" % (done.returncode, done.stderr[-2000:]), file=sys.stderr)
    return done.stdout


def number(pattern, text, group=1):
    found = re.search(pattern, text, re.M)
    return float(found.group(group)) if found else None


def bridge(table, build):
    out = run(["xvfb-run", "-a", build / "bench/desktop/bench_bridge", "3"], 900)
    series = lambda name, column: number(r"^%s\s+\d+\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)" % name,
                                         out, column)
    table.add("bridge: 1 MB echo p50", series("bridge1m", 1), series("raw1m", 1),
              "<= 5 ms, <= 0.60x raw", "ms")
    table.add("bridge: smallest call round trip mean", series("bridgesmall", 3),
              series("rawsmall", 3), "<= 1.10x raw QWebChannel", "ms")
    table.add("bridge: 1 KB round trip mean", series("bridge1k", 3), series("raw1k", 3),
              "<= 1.00x raw QWebChannel", "ms")
    table.add("bridge: 64 KB round trip mean", series("bridge64k", 3), series("raw64k", 3),
              "<= 1.00x raw QWebChannel", "ms")
    table.add("bridge: main private memory, 10,000 calls",
              number(r"over 10,000 bridge calls: ([+-]\d+) kB", out), None, "flat", "kB")
    table.add("bridge: main private memory, 10,000 more",
              number(r"over 10,000 more: ([+-]\d+) kB", out), None, "flat", "kB")
    table.add("bridge: main private memory, 100 x 1 MB",
              number(r"over 100 x 1 MB after them: ([+-]\d+) kB", out), None, "flat", "kB")


def startup(table, build):
    out = run([sys.executable, ROOT / "bench/desktop/startup_memory.py", build, "5"], 1800)
    table.add("start-up to first paint, qor / bare view",
              number(r"start-up ratio qor/hello: ([\d.]+)", out), None, "<= 1.10x")
    table.add("idle PSS of the tree, qor - bare view",
              number(r"idle PSS qor - hello: ([+-][\d.]+) MB", out), None, "<= +10 MB", "MB")


def windows(table, build, origin):
    out = run([sys.executable, ROOT / "bench/desktop/window_memory.py",
               "--qor", build / "bin/qor", "--hello", build / "bench/desktop/bench_hello_webview",
               "--x11-tool", build / "tests/e2e/qor_e2e_x11",
               "--service", ROOT / "tests/peers/https_service", "--origin", origin], 1800)
    pair = lambda label: (number(r"^windows: %s: qor ([+-]?[\d.]+) hello" % re.escape(label), out),
                          number(r"^windows: %s: qor [+-]?[\d.]+ hello ([+-]?[\d.]+)"
                                 % re.escape(label), out))
    for what, figure in (("PSS", "PSS of the tree"),
                         ("distinct pages", "distinct pages of the tree"),
                         ("browser private", "private memory of the browser process")):
        table.add("windows: %s per extra window" % figure,
                  *pair("%s per extra window (MB)" % what), "<= 1.00x bare", "MB")
        for cycle in (1, 5):
            label = "%s kept 30 s after closing 9, cycle %d (MB)" % (what, cycle)
            table.add("windows: %s kept 30 s after 9 closed, cycle %d" % (figure, cycle),
                      *pair(label), "<= +25 MB, below bare", "MB")
        first = pair("%s kept 30 s after closing 9, cycle 1 (MB)" % what)[0]
        last = pair("%s kept 30 s after closing 9, cycle 5 (MB)" % what)[0]
        table.add("windows: %s kept, cycle 5 - cycle 1" % figure,
                  None if first is None or last is None else last - first, None, "flat", "MB")
    table.add("windows: idle PSS of the tree, service page", *pair("idle PSS, service page (MB)"),
              "<= +10 MB", "MB", added=True)
    table.add("windows: idle distinct pages of the tree, service page",
              *pair("idle distinct pages, service page (MB)"), "<= +10 MB", "MB", added=True)
    table.add("windows: idle CPU of the tree, service page, 60 s",
              *pair("idle CPU over 60 s (ms)"), "<= 1.50x bare", "ms")
    table.add("windows: small call round trip p50 (app|version / echo)",
              *pair("small call median (us)"), "<= 1.10x bare", "us")
    hidden = re.search(r"^windows: hidden to the tray: (\w+), timer rate ([\d.]+)/s, "
                       r"shown ([\d.]+)/s", out, re.M)
    table.add("windows: hidden to the tray (%s): page timer rate, shown as baseline"
              % (hidden.group(1) if hidden else "?"),
              float(hidden.group(2)) if hidden else None,
              float(hidden.group(3)) if hidden else None, "throttled", "/s")
    table.add("windows: hidden to the tray: CPU of the tree, 30 s",
              number(r"^windows: hidden CPU over 30 s \(ms\): qor ([\d.]+)", out), None, "", "ms")


def exitnode_native(table, build):
    out = run([build / "bench/exitnode/exitnode_relay_bench"], 900, cwd=build / "bench/exitnode")
    for label, figure in (("up: exit_write -> peer", "exit node native: upload"),
                          ("down: peer -> data events", "exit node native: download")):
        pattern = r"^%s\s+([\d.]+)\s+([\d.]+)\s+MB/s" % re.escape(label)
        table.add(figure, number(pattern, out), number(pattern, out, 2), ">= 0.80x raw TCP",
                  "MB/s")
    table.add("exit node native: added 1 KiB round trip p50",
              number(r"^added 1 KiB round trip p50\s+([\d.]+)", out), None, "< 50 us", "us")


def exitnode_page(table, build, origin):
    out = run([sys.executable, ROOT / "bench/exitnode/page_relay_bench.py",
               "--qor", build / "bin/qor", "--x11-tool", build / "tests/e2e/qor_e2e_x11",
               "--service", ROOT / "tests/peers/https_service", "--origin", origin], 1800)
    raw = number(r"raw loopback MB/s: ([\d.]+)", out)
    table.add("exit node through the page: upload", number(r"page upload MB/s: ([\d.]+)", out),
              raw, ">= 0.20x raw TCP", "MB/s")
    table.add("exit node through the page: download",
              number(r"page download MB/s: ([\d.]+)", out), raw, ">= 0.20x raw TCP", "MB/s")


def exitnode_unawaited(table, build, origin):
    out = run([sys.executable, ROOT / "bench/exitnode/unawaited_windows_bench.py",
               "--qor", build / "bin/qor", "--service", ROOT / "tests/peers/https_service",
               "--origin", origin], 1800)
    table.add("exit node, 4 windows of unawaited 8 MiB writes: main's peak above start",
              number(r"main resident MB peak above start: ([\d.]+)", out), None, "<= 512 MB", "MB")
    table.add("exit node, 4 windows of unawaited 8 MiB writes: main 30 s after the reset",
              number(r"main resident MB above start 30 s after the reset: ([\d.-]+)", out), None,
              "<= 100 MB", "MB")
    table.add("exit node, 4 windows of unawaited 8 MiB writes: slowest call in main",
              number(r"slowest check in main s: ([\d.]+)", out), None, "<= 1 s", "s")


def computer(table, build):
    out = run([build / "bench/computer/computer_call_bench"], 1800, cwd=build / "bench/computer")
    pattern = r"^round trip p50 \(us\) vs raw pipe\s+([\d.]+)\s+([\d.]+)"
    value, baseline = number(pattern, out), number(pattern, out, 2)
    table.add("computer use: tool call p50", value, baseline, "<= raw pipe + 50 us", "us",
              added=True)
    table.add("computer use: calls/s, 64 in flight",
              number(r"^calls/s, 64 in flight\s+([\d.]+)", out), None, ">= 20,000")
    pattern = r"^RSS KiB after / before calls\s+(\d+)\s+(\d+)"
    table.add("computer use: RSS after / before 1,000,000 calls", number(pattern, out),
              number(pattern, out, 2), "flat", "KiB")


def micro(table, build):
    """The Google Benchmark programs: their times, with nothing to compare against."""
    for program in ("framework/dispatch_bench", "config/config_bench",
                    "server_setup/server_setup_bench"):
        out = run([build / "bench" / program, "--benchmark_format=json"], 600)
        try:
            rows = json.loads(out)["benchmarks"]
        except (ValueError, KeyError):
            rows = []
        if not rows:
            table.add(Path(program).name, None)
        for row in rows:
            table.add("%s: %s" % (Path(program).name, row["name"]), float(row["real_time"]), None,
                      "", row["time_unit"])


def main():
    build, origin, chosen = Path(sys.argv[1]).resolve(), sys.argv[2], set(sys.argv[3:])
    os.environ.setdefault("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu")
    if os.geteuid() == 0:
        os.environ["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    table = Table()
    for step in (bridge, startup, exitnode_native, computer, micro):
        if not chosen or step.__name__ in chosen:
            step(table, build)
    for step in (windows, exitnode_page, exitnode_unawaited):
        if not chosen or step.__name__ in chosen:
            step(table, build, origin)
    print("cores: %d (%s)" % (len(os.sched_getaffinity(0)),
                              ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))))
    table.print()


if __name__ == "__main__":
    main()
