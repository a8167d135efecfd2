"""A local HTTPS stand-in for the service's web application, for the end-to-end tests.

It serves /app (the page that the program's splash hands over to) and /frame (a page meant to be
loaded cross-origin in an iframe). Both pages run the scenario the test set, call the page API and
POST what they saw to /report; the test waits for those reports. The probe of the splash page
(HEAD /app) is answered with a status the test chooses, and GET /app after a delay it chooses.
/download?case=N answers an attachment
under one of the hostile names of download_names(); /reloads and /in-flight are pages that reload
themselves with calls in flight. /no-content and /attachment answer after `delay` seconds with a
204 and with a download: navigations that leave the page where it was.
"""

import json
import ssl
import urllib.parse
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

PAGES = Path(__file__).resolve().parent / "pages"


def make_certificate(folder):
    """A self-signed certificate for qor.localhost and other.localhost, made with openssl."""
    folder = Path(folder)
    key, cert = folder / "key.pem", folder / "cert.pem"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
         "-keyout", str(key), "-out", str(cert), "-subj", "/CN=qor.localhost",
         "-addext", "subjectAltName=DNS:qor.localhost,DNS:other.localhost"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def download_names(outside):
    """Content-Disposition values a hostile server might send; `outside` is an absolute folder
    outside the user's home."""
    return [
        'attachment; filename="../.config/autostart/x.desktop"',
        'attachment; filename="../new-dir/x.txt"',
        'attachment; filename="%s/absolute.txt"' % outside,
        "attachment; filename*=UTF-8''%s%%2Fabsolute-ext.txt" % urllib.parse.quote(outside, safe=""),
        "attachment; filename*=UTF-8''..%5C..%5Cback%5Cslash.txt",
        'attachment; filename="%2e%2e%2f%2e%2e%2fpercent.txt"',
        'attachment; filename="%252e%252e%252fdouble.txt"',
        "attachment; filename*=UTF-8''..%2F..%2Fext-escape.txt",
        "attachment; filename*=UTF-8''nul%00name.txt",
        "attachment; filename*=UTF-8''new%0Aline%0D%0A.txt",
        "attachment; filename*=UTF-8''evil%E2%80%AEtxt.exe",
        'attachment; filename=".bashrc"',
        'attachment; filename=".."',
        'attachment; filename="%s.txt"' % ("L" * 296),
        'attachment; filename="existing.txt"',
    ]


class Service:
    def __init__(self, port, cert, key, scenario="report", probe_status=200, app_delay=0):
        self.scenario = scenario
        self.probe_status = probe_status
        self.app_delay = app_delay
        self.outside = "/nonexistent-outside"
        self.documents = 0
        self.in_flight_ports = [0, 0]
        self.requests = []
        self.visits = 0
        self.reports = []
        self._changed = threading.Condition()
        service = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_HEAD(self):
                service._record("HEAD", self.path)
                status = service.probe_status if self.path.startswith("/app") else 404
                self.send_response(status)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_GET(self):
                service._record("GET", self.path)
                name, _, query = self.path.partition("?")
                params = urllib.parse.parse_qs(query)
                if name == "/app":
                    # A web application that takes a while to load.
                    time.sleep(service.app_delay)
                    self._send_page("app.html")
                elif name == "/frame":
                    self._send_page("frame.html")
                elif name == "/reloads":
                    self._send_page("reloads.html")
                elif name == "/in-flight":
                    self._send_page("in_flight.html")
                elif name == "/download":
                    self._send_download(int(params.get("case", ["0"])[0]))
                elif name == "/no-content":
                    # A navigation that ends with no new document, after a while.
                    time.sleep(float(params.get("delay", ["0"])[0]))
                    self.send_response(204)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif name == "/attachment":
                    time.sleep(float(params.get("delay", ["0"])[0]))
                    self._send(200, "application/octet-stream", b"qor attachment\n",
                               [("Content-Disposition", 'attachment; filename="qor-e2e.txt"')])
                elif name == "/scenario":
                    with service._changed:
                        service.visits += 1
                        answer = {"name": service.scenario, "visit": service.visits,
                                  "downloads": len(download_names(service.outside)),
                                  "documents": service.documents,
                                  "ports": service.in_flight_ports}
                    self._send(200, "application/json", json.dumps(answer).encode())
                else:
                    self._send(404, "text/plain", b"not found")

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                service._record("POST", self.path)
                if self.path == "/report":
                    try:
                        report = json.loads(body)
                    except ValueError:
                        report = {"kind": "unreadable", "body": body.decode("utf-8", "replace")}
                    with service._changed:
                        service.reports.append(report)
                        service._changed.notify_all()
                self._send(204, "text/plain", b"")

            def _send_page(self, name):
                self._send(200, "text/html; charset=utf-8", (PAGES / name).read_bytes())

            def _send_download(self, case):
                names = download_names(service.outside)
                if not 0 <= case < len(names):
                    return self._send(404, "text/plain", b"not found")
                host = self.headers.get("Host", "")
                body = ("qor download %s %d\n" % (host, case)).encode()
                self._send(200, "application/octet-stream", body,
                           [("Content-Disposition", names[case])])

            def _send(self, status, content_type, body, headers=()):
                self.send_response(status)
                for header, value in headers:
                    self.send_header(header, value)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                if body:
                    self.wfile.write(body)

        self._server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def _record(self, method, path):
        with self._changed:
            self.requests.append((method, path))
            self._changed.notify_all()

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()

    def wait_for(self, predicate, timeout):
        """Waits until predicate(reports) is truthy and answers its value (None on time-out)."""
        with self._changed:
            result = predicate(self.reports)
            if not result:
                self._changed.wait_for(lambda: predicate(self.reports), timeout)
                result = predicate(self.reports)
            return result or None

    def wait_for_report(self, kind, timeout=45, **fields):
        def match(reports):
            for report in reports:
                if report.get("kind") == kind and all(report.get(k) == v for k, v in fields.items()):
                    return report
            return None
        return self.wait_for(match, timeout)

    def reports_of(self, kind):
        with self._changed:
            return [r for r in self.reports if r.get("kind") == kind]
