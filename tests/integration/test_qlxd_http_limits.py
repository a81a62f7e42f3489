"""A running qlxd probed as a hostile client on the local network would probe it: huge and parked request bodies,
connections that trickle their request heads, and commands that wait on a host that never answers. The daemon must
keep its log and memory bounded and go on answering a normal client and playing."""
import http.client
import json
import os
import re
import resource
import selectors
import socket
import threading
import time
import unittest

import qlxdaemon
from qlxdaemon import PORT, Daemon, request

MiB = 1024 * 1024


def status_within(seconds):
    """The status report, asked from 127.0.0.1 with a time limit; raises when it does not come in time."""
    start = time.monotonic()
    reply = request("GET", "/qlxd/status", timeout=seconds)
    elapsed = time.monotonic() - start
    assert reply.status == 200 and elapsed < seconds, (reply.status, elapsed)
    return reply.json()


def connect(source):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.settimeout(5)
    try:
        s.connect(("127.0.0.1", PORT))
    except OSError:
        s.close()
        return None
    return s


def send_quietly(sock, data):
    """Sends what the server takes; a server that has answered and closed may refuse the rest."""
    try:
        sock.sendall(data)
        return True
    except OSError:
        return False


def closed_by_server(sock):
    sock.setblocking(False)
    try:
        return sock.recv(65536) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def resident_bytes(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1)) * 1024


class HttpLimits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.daemon = Daemon()
        show = {"name": "show", "repeat": 1, "leadIn": [], "leadOut": [],
                "mainPlaylist": [{"type": "pause", "duration": 600}]}
        cls.daemon.write(cls.daemon.media_path("playlists", "show.json"), json.dumps(show))
        cls.daemon.start()
        reply = request("GET", "/command/Start%20Playlist/show")
        assert reply.status == 200, reply.body

    @classmethod
    def tearDownClass(cls):
        cls.daemon.remove()

    def setUp(self):
        self.open = []

    def tearDown(self):
        for s in self.open:
            s.close()
        self.assertEqual(status_within(5)["status_name"], "playing")

    def log_size(self):
        return os.path.getsize(self.daemon.media_path("logs", "qlxd.log"))

    def test_invalid_bodies_leave_only_a_short_log_line(self):
        before = self.log_size()
        # 16 MB is refused for its length (dropped as it comes, then answered); just under the limit is read, fails to
        # parse and is not logged whole.
        for size, status in ((16 * MiB, 413), (MiB - 1, 400)):
            conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
            try:
                conn.request("POST", "/qlxd/outputs", body=b"{" + b"x" * (size - 1))
            except OSError:
                pass  # the answer came before the whole body was sent
            self.assertEqual(conn.getresponse().status, status, size)
            conn.close()
        self.assertLess(self.log_size() - before, 16 * 1024)
        # A body with text after its value is no command either.
        self.assertEqual(request("POST", "/qlxd/outputs", '{"command": "enable"} trailing').status, 400)

    def test_parked_bodies_hold_little_memory(self):
        status_within(5)
        before = resident_bytes(self.daemon.proc.pid)
        head = b"POST /qlxd/outputs HTTP/1.1\r\nHost: qlx\r\nContent-Length: %d\r\n\r\n" % MiB
        # Each body is allowed on its own; sent all but its last byte, it waits for ever.
        for i in range(100):
            s = connect("127.0.0.%d" % (10 + i % 10))
            self.assertIsNotNone(s)
            self.open.append(s)
            send_quietly(s, head + b"p" * (MiB - 1))
        time.sleep(0.5)
        status_within(1)
        grown = resident_bytes(self.daemon.proc.pid) - before
        self.assertLess(grown, 40 * MiB)

    def test_status_answers_while_1100_connections_trickle(self):
        # Ten attacking addresses; each connection sends part of a request head and then a byte now and then.
        for i in range(1100):
            s = connect("127.0.0.%d" % (30 + i % 10))
            if s is not None and send_quietly(s, b"GET /qlxd/status HTTP/1.1\r\nX-Slow: "):
                self.open.append(s)
        stop = threading.Event()

        def trickle():
            while not stop.wait(0.5):
                for s in self.open:
                    send_quietly(s, b"a")

        trickler = threading.Thread(target=trickle)
        trickler.start()
        try:
            for _ in range(6):
                self.assertEqual(status_within(1)["status_name"], "playing")
                time.sleep(0.5)
            # Past the head deadline the daemon has closed every connection it took.
            time.sleep(4)
            still_open = [s for s in self.open if not closed_by_server(s)]
            self.assertEqual(len(still_open), 0)
        finally:
            stop.set()
            trickler.join()

    def test_commands_waiting_on_a_silent_host_leave_the_server_free(self):
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(1000)  # never accepts: connections complete, requests are never answered
        self.open.append(silent)
        body = json.dumps({"command": "URL", "args": ["http://127.0.0.1:%d/never" % silent.getsockname()[1]]})
        answers = []

        def run_command(i):
            source = ("127.0.0.%d" % (50 + i % 10), 0)
            conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30, source_address=source)
            conn.request("POST", "/command", body=body)
            answers.append(conn.getresponse().status)
            conn.close()

        clients = [threading.Thread(target=run_command, args=(i,)) for i in range(150)]
        for c in clients:
            c.start()
        try:
            time.sleep(0.2)
            for _ in range(3):
                status_within(1)
                time.sleep(0.2)
        finally:
            for c in clients:
                c.join()
        self.assertEqual(answers, [500] * 150)


class IdleConnections(unittest.TestCase):
    """Clients that keep connections alive and idle, 28 from each of 40 addresses (under the per-address limit), past
    what a board's descriptor limit allows."""

    def setUp(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < 2048:
            self.skipTest("the test needs 2048 descriptors")
        # The daemon gets a board's limit; the test then takes what it needs for its clients.
        resource.setrlimit(resource.RLIMIT_NOFILE, (1024, hard))
        self.daemon = Daemon()
        self.addCleanup(self.daemon.remove)
        try:
            self.daemon.start()
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, 2048), hard))
        self.open = []
        self.addCleanup(lambda: [s.close() for s in self.open])

    def keep_alive_clients(self, count, addresses):
        """Opens the connections, each asking for the version and reading the answer; returns once every answer
        is in or its connection was closed."""
        pending = selectors.DefaultSelector()
        for i in range(count):
            s = connect("127.0.0.%d" % (100 + i % addresses))
            if s is None or not send_quietly(s, b"GET /qlxd/version HTTP/1.1\r\nHost: qlx\r\n\r\n"):
                continue
            self.open.append(s)
            s.setblocking(False)
            pending.register(s, selectors.EVENT_READ, bytearray())
        end = time.monotonic() + 60
        while pending.get_map() and time.monotonic() < end:
            for key, _ in pending.select(timeout=1):
                try:
                    data = key.fileobj.recv(65536)
                except OSError:
                    data = b""
                key.data.extend(data)
                head, _, body = bytes(key.data).partition(b"\r\n\r\n")
                length = re.search(rb"Content-Length: (\d+)", head)
                if not data or (length and len(body) >= int(length.group(1))):
                    pending.unregister(key.fileobj)
        pending.close()

    def test_status_answers_past_1100_idle_kept_alive_connections(self):
        self.keep_alive_clients(1100, 40)
        status_within(2)
        # A kept-alive connection idle past a short time is closed however few clients there are.
        kept = connect("127.0.0.1")
        self.open.append(kept)
        kept.sendall(b"GET /qlxd/version HTTP/1.1\r\nHost: qlx\r\n\r\n")
        kept.settimeout(30)
        start = time.monotonic()
        while kept.recv(65536):
            pass
        self.assertLess(time.monotonic() - start, 20)


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
