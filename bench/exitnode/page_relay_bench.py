#!/usr/bin/python3
"""Throughput of the exit node through the real page in the real program, against raw loopback TCP
measured in the same run. Figures only; nothing passes or fails.

The program runs under an Xvfb of its own against the local HTTPS test service (the end-to-end
harness); the service page drives the exit node through window.__QOR__ over DevTools.

  upload:   the page opens a stream to a loopback sink and writes N MiB as base64 exit_write calls
            of 45 KiB of bytes each (60 Ki characters), a few in flight. A call whose message
            passes 64 KiB (48 KiB of bytes and up) takes the web engine's slow path for large
            messages and runs at a third of the speed: see --chunk-kib. Timed in the page from the first write until
            the sink has counted every byte and said so with one byte back (a data event).
  download: a loopback source sends N MiB on accept and closes. Timed in the page from exit_open
            until the closed event; the page counts the bytes of every data event (by decoding
            with atob when --decode is given, else from the base64 length minus its padding).
  raw:      a Python sender pushes M MiB in 1 MiB sendall calls to a receiver that recv_into's a
            reused buffer; best of 3.

  page_relay_bench.py --qor BUILD/qor --service tests/peers/https_service \\
      --origin https://qor.localhost:PORT [--x11-tool BUILD/tests/e2e/qor_e2e_x11]
      [--page-mib 64] [--raw-mib 256] [--runs 3] [--decode]"""

import argparse
import importlib.util
import socket
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

MIB = 1024 * 1024
EVENT = "exitnode://event"
STARTUP = 60


def load_harness():
    path = Path(__file__).resolve().parents[2] / "tests" / "e2e" / "harness.py"
    spec = importlib.util.spec_from_file_location("qor_e2e_harness", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def program_arguments(description):
    """A parser with the arguments every bench that runs the program under the harness takes."""
    parser = argparse.ArgumentParser(description=description,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--qor", required=True)
    parser.add_argument("--service", required=True, help="the tests/peers/https_service folder")
    parser.add_argument("--origin", required=True, help="the origin the program was built with")
    parser.add_argument("--x11-tool", default="", help="not needed by this bench")
    return parser


def listener():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    return server, server.getsockname()[1]


def raw_loopback_mbs(total):
    """One run: bytes a receiver got over loopback TCP / seconds from connect to the last byte."""
    server, port = listener()
    received = [0]

    def receive():
        connection = server.accept()[0]
        buffer = bytearray(MIB)
        view = memoryview(buffer)
        while received[0] < total:
            n = connection.recv_into(view)
            if n == 0:
                break
            received[0] += n
        connection.close()

    receiver = threading.Thread(target=receive)
    receiver.start()
    block = bytes(range(256)) * (MIB // 256)
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as sender:
        for _ in range(total // MIB):
            sender.sendall(block)
        receiver.join()
    elapsed = time.perf_counter() - started
    server.close()
    if received[0] != total:
        raise RuntimeError("raw receiver got %d of %d bytes" % (received[0], total))
    return total / elapsed / 1e6


class Sink:
    """Counts what the page writes; once it has every byte it answers one byte, then waits for the
    page to close."""

    def __init__(self, total):
        self.total = total
        self.received = 0
        self._server, self.port = listener()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        connection = self._server.accept()[0]
        buffer = memoryview(bytearray(MIB))
        acknowledged = False
        while True:
            n = connection.recv_into(buffer)
            if n == 0:
                break
            self.received += n
            if not acknowledged and self.received >= self.total:
                connection.sendall(b"A")
                acknowledged = True
        connection.close()
        self._server.close()

    def join(self):
        self._thread.join(30)


class Source:
    """Sends `total` bytes to whoever connects, then closes."""

    def __init__(self, total):
        self._server, self.port = listener()
        self._total = total
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        connection = self._server.accept()[0]
        block = bytes(range(256)) * (MIB // 256)
        left = self._total
        while left:
            n = min(left, len(block))
            connection.sendall(block[:n] if n < len(block) else block)
            left -= n
        connection.close()
        self._server.close()

    def join(self):
        self._thread.join(30)


# The page's side of one upload: awaits {ms, acks}.
UPLOAD = r"""(async () => {
  const api = window.__QOR__;
  const stream = %(stream)d, total = %(total)d, chunk = %(chunk)d, inFlight = %(in_flight)d;
  const encode = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 8192)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return btoa(text);
  };
  const bytes = new Uint8Array(chunk);
  for (let i = 0; i < chunk; i++) bytes[i] = (i * 131 + 7) & 255;
  const full = encode(bytes);
  const count = Math.ceil(total / chunk);
  const last = total %% chunk ? encode(bytes.subarray(0, total %% chunk)) : full;
  let acknowledged;
  const ack = new Promise((resolve) => (acknowledged = resolve));
  const unlisten = await api.listen("%(event)s", (m) => {
    if (m.payload.stream === stream && m.payload.kind === "data") acknowledged();
  });
  await api.invoke("plugin:qor-exitnode|exit_open", {stream, host: "127.0.0.1", port: %(port)d});
  const started = performance.now();
  let next = 0;
  const lane = async () => {
    while (next < count) {
      const i = next++;
      await api.invoke("plugin:qor-exitnode|exit_write",
                       {stream, data: i === count - 1 ? last : full});
    }
  };
  await Promise.all(Array.from({length: inFlight}, lane));
  await ack;
  const ms = performance.now() - started;
  await api.invoke("plugin:qor-exitnode|exit_close", {stream});
  unlisten();
  return {ms};
})()"""

# The page's side of one download: awaits {ms, bytes, events}.
DOWNLOAD = r"""(async () => {
  const api = window.__QOR__;
  const stream = %(stream)d, decode = %(decode)s;
  let bytes = 0, events = 0, closed;
  const done = new Promise((resolve) => (closed = resolve));
  const unlisten = await api.listen("%(event)s", (m) => {
    const p = m.payload;
    if (p.stream !== stream) return;
    if (p.kind === "closed") return closed(performance.now());
    events++;
    const d = p.data;
    if (decode) {
      bytes += atob(d).length;
    } else {
      bytes += d.length / 4 * 3 - (d.endsWith("==") ? 2 : d.endsWith("=") ? 1 : 0);
    }
  });
  const started = performance.now();
  await api.invoke("plugin:qor-exitnode|exit_open", {stream, host: "127.0.0.1", port: %(port)d});
  const ended = await done;
  unlisten();
  return {ms: ended - started, bytes, events};
})()"""


def page_upload_mbs(page, stream, total, chunk, in_flight):
    sink = Sink(total)
    result = page.evaluate(UPLOAD % {"stream": stream, "total": total, "chunk": chunk,
                                     "in_flight": in_flight, "event": EVENT, "port": sink.port})
    sink.join()
    if sink.received != total:
        raise RuntimeError("the sink got %d of %d bytes" % (sink.received, total))
    return total / (result["ms"] / 1000) / 1e6


def page_download_mbs(page, stream, total, decode):
    source = Source(total)
    result = page.evaluate(DOWNLOAD % {"stream": stream, "decode": "true" if decode else "false",
                                       "event": EVENT, "port": source.port})
    source.join()
    if result["bytes"] != total:
        raise RuntimeError("the page counted %d of %d bytes" % (result["bytes"], total))
    return total / (result["ms"] / 1000) / 1e6, result["events"]


def main():
    parser = program_arguments(__doc__)
    parser.add_argument("--page-mib", type=int, default=64)
    parser.add_argument("--raw-mib", type=int, default=256)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--chunk-kib", type=int, default=45, help="KiB of bytes per exit_write")
    parser.add_argument("--in-flight", type=int, default=4, help="exit_write calls awaited at once")
    parser.add_argument("--decode", action="store_true", help="the page decodes with atob")
    parser.add_argument("--direction", choices=("both", "upload", "download"), default="both",
                        help="one direction alone, to profile it")
    options = parser.parse_args()

    raw = max(raw_loopback_mbs(options.raw_mib * MIB) for _ in range(options.runs))

    harness = load_harness()
    artifacts = tempfile.mkdtemp(prefix="qor-page-relay-")
    options.artifacts = artifacts
    h = harness.Harness(options)
    h.case_name = "page_relay_bench"
    try:
        service = h.start_service()
        h.start_program()
        if not service.wait_for_report("loaded", timeout=STARTUP):
            raise harness.CaseFailed("the program never reached the service")
        page = h.page(h.origin + "/app", timeout=STARTUP)
        page.wait_for("typeof window.__QOR__ === 'object'", STARTUP, "the page API")
        page._sock.settimeout(600)
        total = options.page_mib * MIB
        uploads, downloads = [], []
        stream = 1
        for run in range(options.runs):
            if options.direction != "download":
                uploads.append(page_upload_mbs(page, stream, total, options.chunk_kib * 1024,
                                               options.in_flight))
                stream += 1
                print("run %d: upload %.1f MB/s" % (run + 1, uploads[-1]), file=sys.stderr)
            if options.direction != "upload":
                mbs, events = page_download_mbs(page, stream, total, options.decode)
                downloads.append(mbs)
                stream += 1
                print("run %d: download %.1f MB/s (%d data events)" % (run + 1, mbs, events),
                      file=sys.stderr)
        page.close()
    except harness.CaseFailed as failure:
        print("bench failed: %s (logs in %s)" % (failure, artifacts), file=sys.stderr)
        return 1
    finally:
        h.close()

    upload = statistics.median(uploads) if uploads else None
    download = statistics.median(downloads) if downloads else None
    if upload is not None:
        print("page upload MB/s: %.1f" % upload)
    if download is not None:
        print("page download MB/s: %.1f" % download)
    print("raw loopback MB/s: %.1f" % raw)
    if upload is not None:
        print("page upload / raw: %.3f" % (upload / raw))
    if download is not None:
        print("page download / raw: %.3f" % (download / raw))
    return 0


if __name__ == "__main__":
    sys.exit(main())
