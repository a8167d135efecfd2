#!/usr/bin/python3
"""Main's memory and answers while four windows write large chunks to the exit node without
awaiting them, in the real program. Figures only; nothing passes or fails.

The program runs under an Xvfb of its own against the local HTTPS test service (the end-to-end
harness). The main window opens three more; each of the four pages opens a stream to a loopback
peer that never reads and makes --writes exit_write calls of --chunk-mib MiB at once, none awaited.
Meanwhile and after, the main page checks that it is still served: a call, a fetch, a frame and a
new stream, timed together. Then the main page resets the exit node.

  unawaited_windows_bench.py --qor BUILD/qor --service tests/peers/https_service \\
      --origin https://qor.localhost:PORT [--writes 40] [--chunk-mib 8] [--after-reset 30]

Prints: main's resident memory at the start, its peak while the writes go, the time until every
write was answered, the slowest check, and main's memory 30 s after the reset (targets: within 512
MB of the start at the peak, within 100 MB 30 s after the reset, checks within 1 s)."""

import statistics
import sys
import tempfile
import threading
import time

from page_relay_bench import load_harness, program_arguments

MIB = 1024 * 1024
STARTUP = 60
WINDOWS = 4


def resident_mib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


# Starts the page's writes and returns at once; window.__writes counts the answers.
WRITE = r"""(() => {
  const api = window.__QOR__;
  const stream = %(stream)d, writes = %(writes)d, size = %(size)d;
  const counts = window.__writes = {taken: 0, refused: 0, errors: {}};
  const refuse = (e) => { counts.refused++; counts.errors[String(e)] = true; };
  (async () => {
    await api.invoke("plugin:qor-exitnode|exit_open", {stream, host: "127.0.0.1", port: %(port)d});
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 131 + 7) & 255;
    let text = "";
    for (let i = 0; i < size; i += 8192)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    const data = btoa(text);
    for (let i = 0; i < writes; i++) {
      api.invoke("plugin:qor-exitnode|exit_write", {stream, data}).then(() => counts.taken++, refuse);
    }
  })().catch((e) => { for (let i = 0; i < writes; i++) refuse(e); });
  return true;
})()"""

# A call, a fetch, a frame and a new stream, timed together in the page.
CHECK = r"""(async (port, stream) => {
  const api = window.__QOR__;
  const started = performance.now();
  await api.invoke("plugin:qor-exitnode|exit_available", {});
  await fetch(location.origin + "/scenario").then((r) => r.json());
  await new Promise((resolve) => {
    const f = document.createElement("iframe");
    f.onload = () => { f.remove(); resolve(); };
    f.src = location.origin + "/frame";
    document.body.appendChild(f);
  });
  await api.invoke("plugin:qor-exitnode|exit_open", {stream, host: "127.0.0.1", port});
  await api.invoke("plugin:qor-exitnode|exit_close", {stream});
  return performance.now() - started;
})(%d, %d)"""


def main():
    parser = program_arguments(__doc__)
    parser.add_argument("--writes", type=int, default=40, help="unawaited writes per window")
    parser.add_argument("--chunk-mib", type=int, default=8)
    parser.add_argument("--after-reset", type=int, default=30, help="seconds to wait after it")
    parser.add_argument("--limit", type=int, default=300, help="seconds the writes may take")
    options = parser.parse_args()

    harness = load_harness()
    options.artifacts = tempfile.mkdtemp(prefix="qor-unawaited-windows-")
    h = harness.Harness(options)
    h.case_name = "unawaited_windows_bench"
    # A listener that takes every connection once released and reads nothing from it.
    peer = harness.HeldListener()
    peer.release()
    checks = []
    try:
        service = h.start_service()
        program = h.start_program()
        if not service.wait_for_report("loaded", timeout=STARTUP):
            raise harness.CaseFailed("the program never reached the service")
        main_page = h.page(h.origin + "/app", timeout=STARTUP)
        main_page.wait_for("typeof window.__QOR__ === 'object'", STARTUP, "the page API")
        main_page._sock.settimeout(600)
        for _ in range(WINDOWS - 1):
            main_page.evaluate("window.__QOR__.invoke('plugin:qor-window|new_window', {})")
        pages = [main_page]
        for _ in range(WINDOWS - 1):
            page = h.page(h.origin + "/app", timeout=STARTUP, other_than=pages)
            page.wait_for("typeof window.__QOR__ === 'object'", STARTUP, "the page API")
            page._sock.settimeout(600)
            pages.append(page)
        time.sleep(2)
        start = resident_mib(program.pid)
        peak = [start]
        sampling = [True]

        def sample():
            while sampling[0] and program.poll() is None:
                peak[0] = max(peak[0], resident_mib(program.pid))
                time.sleep(0.05)
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()

        began = time.monotonic()
        for index, page in enumerate(pages):
            page.evaluate(WRITE % {"stream": index + 1, "writes": options.writes,
                                   "size": options.chunk_mib * MIB, "port": peer.port})
        stream = 100
        answered_in = None
        while time.monotonic() - began < options.limit:
            checks.append(main_page.evaluate(CHECK % (peer.port, stream)) / 1000)
            stream += 1
            counts = [page.evaluate("window.__writes") for page in pages]
            if all(c["taken"] + c["refused"] == options.writes for c in counts):
                answered_in = time.monotonic() - began
                break
            time.sleep(0.5)
        sampling[0] = False
        sampler.join()
        at_peak = peak[0]
        counts = [page.evaluate("window.__writes") for page in pages]
        main_page.evaluate("window.__QOR__.invoke('plugin:qor-exitnode|exit_reset', {})")
        time.sleep(options.after_reset)
        after = resident_mib(program.pid)
        checks.append(main_page.evaluate(CHECK % (peer.port, stream)) / 1000)
        for page in pages:
            page.close()
    except harness.CaseFailed as failure:
        print("bench failed: %s (logs in %s)" % (failure, options.artifacts), file=sys.stderr)
        return 1
    finally:
        peer.close()
        h.close()

    taken = sum(c["taken"] for c in counts)
    refused = sum(c["refused"] for c in counts)
    errors = sorted({e for c in counts for e in c["errors"]})
    print("writes: %d taken, %d refused, %d unanswered %s" % (
        taken, refused, WINDOWS * options.writes - taken - refused, errors))
    print("main resident MB at start: %.0f" % start)
    print("main resident MB peak above start: %.0f" % (at_peak - start))
    print("main resident MB above start %d s after the reset: %.0f" % (options.after_reset,
                                                                      after - start))
    print("every write answered in s: %s" % ("%.1f" % answered_in if answered_in else "no"))
    print("slowest check in main s: %.2f (of %d, median %.2f)" % (max(checks), len(checks),
                                                                statistics.median(checks)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
