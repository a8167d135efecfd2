"""What every end-to-end case needs: an X server of its own, the program started as a person would
start it, the local HTTPS test service, screenshots, X11 window lists, and the DevTools protocol to
run a script in a page as that page would."""

import base64
import json
import os
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from pathlib import Path


class CaseFailed(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise CaseFailed(message)


def wait_until(probe, timeout, what):
    """Polls probe() until it answers something truthy; fails the case after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise CaseFailed("timed out waiting for " + what)
        time.sleep(0.2)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class HeldListener:
    """A loopback listener whose accept queue is full: connections to it wait in the handshake
    (the client retries after 1, 3, 7 s ...) until release() lets them through."""

    def __init__(self):
        self._listener = socket.socket()
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(0)
        self.port = self._listener.getsockname()[1]
        self._filler = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        self._accepted = []
        self._lock = threading.Lock()
        self._closed = False

    def release(self):
        threading.Thread(target=self._accept_all, daemon=True).start()

    def _accept_all(self):
        self._listener.settimeout(0.2)
        while not self._closed:
            try:
                connection = self._listener.accept()[0]
            except OSError:
                continue
            with self._lock:
                self._accepted.append(connection)

    def accepted(self):
        """Connections taken, the one that filled the queue not counted."""
        with self._lock:
            return max(0, len(self._accepted) - 1)

    def close(self):
        self._closed = True
        time.sleep(0.3)
        for connection in [self._filler, self._listener, *self._accepted]:
            connection.close()


class KeySink:
    """A second X client (key_sink.py): a window of another application that keeps the keys it
    gets."""

    def __init__(self, env):
        self.process = subprocess.Popen(
            [sys.executable, str(Path(__file__).resolve().parent / "key_sink.py")], env=env,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        line = self.process.stdout.readline().decode().split()
        check(len(line) == 2 and line[0] == "window", "the key sink did not start: %r" % line)
        self.window = int(line[1])
        self._text = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            char = self.process.stdout.read(1)
            if not char:
                return
            with self._lock:
                self._text.append(char.decode())

    def text(self):
        with self._lock:
            return "".join(self._text)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)


class NotificationServer:
    """A desktop notification server on a session bus of the case's own (python3-dbusmock's
    notification_daemon template), whose user can click a notification's action."""

    def __init__(self, env, folder):
        address = "unix:path=" + str(folder / "session-bus")
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--address=" + address],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.env = env
        wait_until(lambda: (folder / "session-bus").exists(), 20, "the session bus")
        self.server = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        wait_until(self._registered, 20, "the notification server on the bus")

    def _registered(self):
        return subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
             "org.freedesktop.Notifications"], env=self.env, capture_output=True, text=True,
            timeout=30).stdout.strip() == "(true,)"

    def click(self, notification_id, action="default"):
        """The user clicks the notification (its default action) or one of its buttons."""
        subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
             "--object-path", "/org/freedesktop/Notifications", "--method",
             "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.Notifications",
             "ActionInvoked", "us", "[<uint32 %d>, <'%s'>]" % (notification_id, action)],
            env=self.env, check=True, capture_output=True, timeout=30)

    def close(self):
        for process in (self.server, self.bus):
            if process.poll() is None:
                process.kill()
                process.wait(10)


class PointerGrabWatch:
    """Sees the window manager take the pointer while it is in a window, as it does to move or
    resize the window: the X server then tells the window's clients with a LeaveNotify of mode
    Grab. Watch before the press that starts it."""

    def __init__(self, display, window_id):
        from Xlib import X, display as xdisplay
        self._connection = xdisplay.Display(display)
        window = self._connection.create_resource_object("window", window_id)
        window.change_attributes(event_mask=X.LeaveWindowMask)
        self._connection.sync()

    def wait(self, timeout, what):
        from Xlib import X

        def grabbed():
            while self._connection.pending_events():
                event = self._connection.next_event()
                if event.type == X.LeaveNotify and event.mode == X.NotifyGrab:
                    return True
            return False
        try:
            wait_until(grabbed, timeout, what)
        finally:
            self._connection.close()


class Window:
    def __init__(self, line):
        parts = line.split(" ", 6)
        self.id = int(parts[0])
        self.viewable = parts[1] == "1"
        self.x, self.y, self.width, self.height = (int(p) for p in parts[2:6])
        self.name = parts[6] if len(parts) > 6 else ""

    def __repr__(self):
        return "Window(%d %s %dx%d+%d+%d %r)" % (self.id, "viewable" if self.viewable else "unmapped",
                                                self.width, self.height, self.x, self.y, self.name)


class DevToolsPage:
    """One page reached through Chromium's DevTools protocol (a minimal WebSocket client)."""

    def __init__(self, ws_url):
        self.ws_url = ws_url
        host_port, path = ws_url[len("ws://"):].split("/", 1)
        host, port = host_port.split(":")
        self._sock = socket.create_connection((host, int(port)), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self._sock.sendall(("GET /%s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                            "Sec-WebSocket-Version: 13\r\n\r\n" % (path, host_port, key)).encode())
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = self._sock.recv(4096)
            if not chunk:
                raise CaseFailed("DevTools closed the connection")
            response += chunk
        check(b" 101 " in response.split(b"\r\n", 1)[0], "DevTools refused the WebSocket")
        self._buffer = response.split(b"\r\n\r\n", 1)[1]
        self._next_id = 1

    def close(self):
        self._sock.close()

    def _send(self, text):
        payload = text.encode()
        header = bytes([0x81])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        mask = os.urandom(4)
        self._sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def _read(self, n):
        while len(self._buffer) < n:
            chunk = self._sock.recv(65536)
            if not chunk:
                raise CaseFailed("DevTools closed the connection")
            self._buffer += chunk
        data, self._buffer = self._buffer[:n], self._buffer[n:]
        return data

    def _receive(self):
        message = b""
        while True:
            first, second = self._read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(length)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise CaseFailed("DevTools closed the WebSocket")
            if opcode in (0x1, 0x2, 0x0):
                message += payload
                if first & 0x80:
                    return json.loads(message)

    def command(self, method, params=None):
        """Sends one DevTools command and answers its result."""
        call_id = self._next_id
        self._next_id += 1
        self._send(json.dumps({"id": call_id, "method": method, "params": params or {}}))
        while True:
            message = self._receive()
            if message.get("id") != call_id:
                continue
            if "error" in message:
                raise CaseFailed("%s failed: %s" % (method, message["error"]))
            return message.get("result", {})

    def evaluate(self, expression):
        """Runs expression in the page's main world, awaits a promise, answers its JSON value."""
        result = self.command("Runtime.evaluate", {
            "expression": expression, "awaitPromise": True, "returnByValue": True})
        if "exceptionDetails" in result:
            raise CaseFailed("script failed: %s" % result["exceptionDetails"])
        return result.get("result", {}).get("value")

    def wait_for(self, expression, timeout, what):
        """Evaluates expression until it is truthy (a page still loading may throw meanwhile)."""
        def probe():
            try:
                return self.evaluate(expression)
            except CaseFailed:
                return None
        return wait_until(probe, timeout, what)


class Harness:
    def __init__(self, options, screen="1920x1080x24"):
        self.options = options
        self.screen = screen
        self.panel = None
        self.origin = options.origin
        self.port = int(self.origin.rsplit(":", 1)[1])
        self.tmp = Path(tempfile.mkdtemp(prefix="qor-e2e-"))
        self.artifacts = Path(options.artifacts)
        self.artifacts.mkdir(parents=True, exist_ok=True)
        self.service = None
        self.window_manager = None
        self.processes = []
        self.adopted = []
        self.key_sinks = []
        self.notification_server = None
        self.devtools_port = free_port()
        self._start_xvfb()
        self._make_environment()

    # ---- X server ----
    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen, "-nolisten",
             "tcp", "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as display_pipe:
            number = display_pipe.readline().strip()
        check(number, "Xvfb did not start")
        self.display = ":" + number

    def start_window_manager(self):
        """Starts openbox on this X server and waits until it manages windows and has published
        its work area (it names itself before it sets the rest of its screen up)."""
        self.window_manager = subprocess.Popen(
            ["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)

        def running():
            check(self.window_manager.poll() is None, "openbox ended")
            return ("window id #" in self.xprop("-root", "_NET_SUPPORTING_WM_CHECK")
                    and self.work_area() is not None)
        wait_until(running, 20, "openbox to manage the screen and publish its work area")

    def start_key_sink(self):
        sink = KeySink(self.env)
        self.key_sinks.append(sink)
        return sink

    def start_notification_server(self):
        """Before the program starts: it finds the server on its session bus."""
        self.notification_server = NotificationServer(self.env, self.tmp)
        return self.notification_server

    def active_window(self):
        """The window the window manager has made active (_NET_ACTIVE_WINDOW), or None."""
        output = subprocess.run(["xdotool", "getactivewindow"], env=self.env, capture_output=True,
                                text=True, timeout=30).stdout.strip()
        return int(output) if output.isdigit() else None

    def watch_pointer_grab(self, window_id):
        return PointerGrabWatch(self.display, window_id)

    def set_panel(self, height):
        """A panel along the bottom of the screen, as a desktop's task bar: a dock window that
        reserves `height` pixels (a strut); the window manager leaves them out of the work area.
        A new height replaces the panel; 0 removes it."""
        from Xlib import X, display as xdisplay
        if self.panel:
            self.panel.close()
            self.panel = None
        if height:
            connection = xdisplay.Display(self.display)
            screen = connection.screen()
            width, full = screen.width_in_pixels, screen.height_in_pixels
            window = screen.root.create_window(0, full - height, width, height, 0, screen.root_depth,
                                               X.InputOutput, X.CopyFromParent)
            atom = connection.intern_atom
            window.change_property(atom("_NET_WM_WINDOW_TYPE"), atom("ATOM"), 32,
                                   [atom("_NET_WM_WINDOW_TYPE_DOCK")])
            window.change_property(atom("_NET_WM_STRUT_PARTIAL"), atom("CARDINAL"), 32,
                                   [0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1])
            window.change_property(atom("_NET_WM_STRUT"), atom("CARDINAL"), 32, [0, 0, 0, height])
            window.map()
            connection.sync()
            self.panel = connection

        def work_area_follows():
            area = self.work_area()
            return area is not None and area[1] + area[3] == self.screen_size()[1] - height
        wait_until(work_area_follows, 10, "the work area to leave %d pixels to the panel" % height)

    def screen_size(self):
        width, height = self.screen.split("x")[0:2]
        return int(width), int(height)

    def work_area(self):
        """The window manager's work area of the current workspace: (x, y, width, height)."""
        output = self.xprop("-root", "_NET_WORKAREA", "_NET_CURRENT_DESKTOP")
        areas = current = None
        for line in output.splitlines():
            if line.startswith("_NET_WORKAREA(") and "=" in line:
                areas = [int(v) for v in line.split("=", 1)[1].split(",")]
            if line.startswith("_NET_CURRENT_DESKTOP(") and "=" in line:
                current = int(line.split("=", 1)[1])
        if not areas:
            return None
        index = (current or 0) * 4
        return tuple(areas[index:index + 4])

    def geometry(self, window_id):
        """A managed window's client area on the screen: (x, y, width, height)."""
        output = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window_id)],
                                env=self.env, capture_output=True, text=True, timeout=30).stdout
        values = dict(line.split("=", 1) for line in output.split())
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def xprop(self, *args):
        return subprocess.run(["xprop", *args], env=self.env, capture_output=True, text=True,
                              timeout=30).stdout

    def window_exists(self, window_id):
        return subprocess.run(["xwininfo", "-id", str(window_id)], env=self.env,
                              capture_output=True, timeout=30).returncode == 0

    def managed_windows(self):
        """The window manager's list: {id: (x, y, width, height, title)}."""
        output = subprocess.run(["wmctrl", "-lG"], env=self.env, capture_output=True, text=True,
                                timeout=30).stdout
        windows = {}
        for line in output.splitlines():
            parts = line.split(None, 7)
            if len(parts) >= 7:
                x, y, width, height = (int(p) for p in parts[2:6])
                windows[int(parts[0], 16)] = (x, y, width, height,
                                              parts[7] if len(parts) > 7 else "")
        return windows

    def _make_environment(self):
        for folder in ("home", "run", "config", "data", "cache", "bin", "downloads", "outside"):
            (self.tmp / folder).mkdir(mode=0o700)
        self.opened_log = self.tmp / "opened.txt"
        opener = self.tmp / "bin" / "xdg-open"
        opener.write_text("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % self.opened_log)
        opener.chmod(0o755)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "QTWEBENGINE_"))}
        env.update({
            "DISPLAY": self.display,
            "HOME": str(self.tmp / "home"),
            "XDG_RUNTIME_DIR": str(self.tmp / "run"),
            "XDG_CONFIG_HOME": str(self.tmp / "config"),
            "XDG_DATA_HOME": str(self.tmp / "data"),
            "XDG_CACHE_HOME": str(self.tmp / "cache"),
            "XDG_DOWNLOAD_DIR": str(self.tmp / "downloads"),
            "PATH": str(self.tmp / "bin") + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + str(self.tmp / "no-session-bus"),
            "QT_QPA_PLATFORM": "xcb",
            "QTWEBENGINE_DISABLE_SANDBOX": "1",
            "QTWEBENGINE_CHROMIUM_FLAGS": "--ignore-certificate-errors --disable-gpu",
            "QTWEBENGINE_REMOTE_DEBUGGING": "127.0.0.1:%d" % self.devtools_port,
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "QT_QUICK_BACKEND": "software",
        })
        self.env = env

    # ---- the program ----
    def start_program(self, *args, descriptor_limit=None):
        """descriptor_limit: the program's limit on open descriptors (soft and hard), when the
        case depends on it."""
        log = open(self.tmp / ("qor-%d.log" % len(self.processes)), "wb")

        def limit_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (descriptor_limit, descriptor_limit))
        process = subprocess.Popen([self.options.qor, *args], env=self.env, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True,
                                   preexec_fn=limit_descriptors if descriptor_limit else None)
        self.processes.append(process)
        return process

    def program_log(self, index):
        """What the index-th program started wrote to standard output and error so far."""
        return (self.tmp / ("qor-%d.log" % index)).read_text(errors="replace")

    def adopt(self, pid):
        """A process of the program that the program started itself: ended with the case."""
        self.adopted.append(pid)

    def run_program(self, *args, timeout=60):
        """Starts the program and waits for it to end (a second start); answers its exit code."""
        process = self.start_program(*args)
        try:
            return process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise CaseFailed("the program did not end within %d s" % timeout)

    # ---- the service ----
    def start_service(self, scenario="report", probe_status=200, app_delay=0):
        sys.path.insert(0, self.options.service)
        import service as https_service
        if not hasattr(self, "_certificate"):
            self._certificate = https_service.make_certificate(self.tmp)
        try:
            self.service = https_service.Service(self.port, *self._certificate, scenario=scenario,
                                                 probe_status=probe_status,
                                                 app_delay=app_delay).start()
        except OSError as error:
            raise CaseFailed("port %d of the test service is taken: %s" % (self.port, error))
        return self.service

    def opened_urls(self):
        if not self.opened_log.exists():
            return []
        return self.opened_log.read_text().splitlines()

    # ---- X11 ----
    def windows(self):
        output = subprocess.run([self.options.x11_tool, "list"], env=self.env, check=True,
                                capture_output=True, text=True).stdout
        return [Window(line) for line in output.splitlines() if line.strip()]

    def app_windows(self, viewable=True):
        """The program's app windows (title QOR, 1280 x 820)."""
        return [w for w in self.windows()
                if w.name == "QOR" and w.width == 1280 and w.height == 820
                and (viewable is None or w.viewable == viewable)]

    def window_pid(self, window):
        """The process id the window's owner wrote on it (_NET_WM_PID)."""
        output = subprocess.run(["xdotool", "getwindowpid", str(window.id)], env=self.env,
                                capture_output=True, text=True, timeout=30).stdout.strip()
        return int(output) if output.isdigit() else None

    def close_window(self, window):
        subprocess.run([self.options.x11_tool, "close", str(window.id)], env=self.env, check=True)

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=30)

    def screenshot(self, name):
        """Saves the screen as a PNG among the artifacts; answers (width, height, rgb bytes)."""
        png = self.artifacts / (name + ".png")
        subprocess.run(["import", "-display", self.display, "-window", "root", str(png)],
                       env=self.env, check=True, timeout=30)
        ppm = subprocess.run(["convert", str(png), "-depth", "8", "ppm:-"], check=True,
                             capture_output=True, timeout=30).stdout
        magic, width, height, maximum, pixels = ppm.split(maxsplit=4)
        check(magic == b"P6" and maximum == b"255", "unexpected screenshot format")
        return int(width), int(height), pixels

    # ---- pages through DevTools ----
    def page(self, url_prefix, timeout=40, other_than=()):
        """A page at url_prefix, not one of the pages in other_than."""
        taken = {p.ws_url for p in other_than}

        def find():
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/json" % self.devtools_port,
                                            timeout=5) as response:
                    targets = json.load(response)
            except OSError:
                return None
            for target in targets:
                if (target.get("type") == "page" and target.get("url", "").startswith(url_prefix)
                        and target["webSocketDebuggerUrl"] not in taken):
                    return target["webSocketDebuggerUrl"]
            return None
        page = DevToolsPage(wait_until(find, timeout, "a page at " + url_prefix))
        page.wait_for("location.href.startsWith(%s) && document.readyState === 'complete'"
                      % json.dumps(url_prefix), timeout, "the page to load")
        return page

    # ---- end ----
    def close_programs(self):
        for process in self.processes:
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait(10)
        for pid in self.adopted:
            try:
                # A detached start leads a session of its own: its web engine helpers go with it.
                if os.getpgid(pid) == pid:
                    os.killpg(pid, signal.SIGKILL)
                else:
                    os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def close(self):
        self.close_programs()
        for sink in self.key_sinks:
            sink.close()
        if self.notification_server:
            self.notification_server.close()
        if self.panel:
            self.panel.close()
        if self.service:
            self.service.stop()
        if self.window_manager and self.window_manager.poll() is None:
            self.window_manager.terminate()
            self.window_manager.wait(10)
        self.xvfb.terminate()
        try:
            self.xvfb.wait(10)
        except subprocess.TimeoutExpired:
            self.xvfb.kill()
        self.keep_logs()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def keep_logs(self):
        for log in self.tmp.glob("qor-*.log"):
            shutil.copy(log, self.artifacts / (self.case_name + "-" + log.name))
