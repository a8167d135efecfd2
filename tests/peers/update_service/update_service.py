"""A local HTTPS update service for the updater's tests.

It answers the update endpoint from files the test writes into its root folder, serves bundles,
and misbehaves on request (redirects, error statuses, stalls, wrong lengths). Run it as a program
(`update_service.py --root DIR [--port N]`, prints "listening PORT" when ready) or import
UpdateService. The endpoint /api/desktop/latest checks that the program filled every placeholder.

Root folder:
  latest.json    the answer of the endpoint ("{{origin}}" in it becomes this service's origin);
                 missing: 204 No Content
  latest.status  a status code the endpoint answers instead
  files/NAME     served at /files/NAME
  requests.log   one line per endpoint query, written by the service
"""

import argparse
import re
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

VERSION = re.compile(r"^\d+\.\d+\.\d+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$")
APP_PAGE = b"<!doctype html><title>QOR test service</title><p>update test page</p>"


def make_certificate(folder, host="qor.localhost"):
    """A self-signed certificate for the host and 127.0.0.1, made with openssl."""
    folder = Path(folder)
    key, cert = folder / "key.pem", folder / "cert.pem"
    if not cert.exists():
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-keyout", str(key), "-out", str(cert), "-subj", "/CN=" + host,
             "-addext", "subjectAltName=DNS:%s,IP:127.0.0.1" % host],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def endpoint_problem(query):
    if set(query) != {"target", "arch", "current"} or any(len(v) != 1 for v in query.values()):
        return "expected exactly target, arch and current"
    if query["target"][0] != "linux":
        return "target is not linux"
    if query["arch"][0] not in ("x86_64", "aarch64"):
        return "unknown arch"
    if not VERSION.match(query["current"][0]):
        return "current is not a version"
    return None


class UpdateService:
    def __init__(self, root, port=0, cert=None, key=None, host="qor.localhost"):
        self.root = Path(root)
        (self.root / "files").mkdir(parents=True, exist_ok=True)
        if cert is None:
            cert, key = make_certificate(self.root, host)
        self.cert = cert
        service = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_HEAD(self):
                self._head(200 if self.path.startswith("/app") else 404, "text/html", len(APP_PAGE))

            def do_GET(self):
                url = urlsplit(self.path)
                try:
                    self._route(url)
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    pass

            def _route(self, url):
                path = url.path
                if path == "/app":
                    return self._send(200, "text/html; charset=utf-8", APP_PAGE)
                if path == "/api/desktop/latest":
                    return self._latest(parse_qs(url.query, keep_blank_values=True))
                if path.startswith("/files/"):
                    return self._file(path[len("/files/"):], lying=False)
                if path.startswith("/overlong/"):
                    return self._file(path[len("/overlong/"):], lying=True)
                if path.startswith("/status/"):
                    return self._send(int(path[len("/status/"):]), "text/plain", b"status page")
                if path == "/redirect":
                    self.send_response(302)
                    self.send_header("Location", parse_qs(url.query)["to"][0])
                    self.send_header("Content-Length", "0")
                    return self.end_headers()
                if path == "/stall":
                    self._head(200, "application/gzip", 1000)
                    self.wfile.write(b"\x1f\x8b" + b"\0" * 8)
                    self.wfile.flush()
                    time.sleep(30)
                    return None
                if path.startswith("/endless/"):
                    # No declared length: the body ends when the connection does.
                    self.send_response(200)
                    self.send_header("Content-Type", "application/gzip")
                    self.end_headers()
                    for _ in range(int(path[len("/endless/"):])):
                        self.wfile.write(b"\0" * 65536)
                    return None
                return self._send(404, "text/plain", b"not found")

            def _latest(self, query):
                with open(service.root / "requests.log", "a") as log:
                    log.write(self.path + "\n")
                problem = endpoint_problem(query)
                if problem:
                    return self._send(400, "text/plain", problem.encode())
                status_file = service.root / "latest.status"
                if status_file.exists():
                    return self._send(int(status_file.read_text().strip()), "text/plain", b"")
                answer = service.root / "latest.json"
                if not answer.exists():
                    return self._send(204, "text/plain", b"")
                body = answer.read_text().replace("{{origin}}", service.origin)
                return self._send(200, "application/json", body.encode())

            def _file(self, name, lying):
                target = service.root / "files" / Path(name).name
                if not target.is_file():
                    return self._send(404, "text/plain", b"no such file")
                data = target.read_bytes()
                declared = len(data) // 2 if lying else len(data)
                self._head(200, "application/gzip", declared)
                for start in range(0, len(data), 16384):
                    self.wfile.write(data[start:start + 16384])
                return None

            def _head(self, status, content_type, length):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(length))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()

            def _send(self, status, content_type, body):
                self._head(status, content_type, len(body))
                if body:
                    self.wfile.write(body)

        self._server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self._server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self.port = self._server.server_address[1]
        self.origin = "https://%s:%d" % (host, self.port)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    options = parser.parse_args()
    service = UpdateService(options.root, options.port).start()
    print("listening %d" % service.port, flush=True)
    try:
        sys.stdin.read()  # runs until the test closes our input
    finally:
        service.stop()


if __name__ == "__main__":
    main()
