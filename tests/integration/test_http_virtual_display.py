"""qlxd with an HTTPVirtualDisplay output plays a sequence: a python3 client reads the Server-Sent Events on port
32328 and, applying each event's changed pixels, holds every mapped pixel's 6-bit colour exactly as python's own
reading of the map computes it from one frame of the sequence, frame after frame. Then chromium, headless, loads a
page from python3's http.server whose EventSource writes each event into its DOM; the dumped DOM's events decode the
same way. Everything stays on the loopback of the test's own network namespace."""
import http.server
import json
import re
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

import qlxdaemon
from qlxdaemon import Daemon, request

SSE_PORT = 32328
PREVIEW_W, PREVIEW_H = 64, 32
CHANNELS = 400
PERIOD = 256
DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/"
# Byte offsets of red, green and blue in a 3-channel pixel, by colour text.
ORDERS = {"RGB": (0, 1, 2), "RBG": (0, 2, 1), "GRB": (1, 0, 2), "GBR": (2, 0, 1), "BRG": (1, 2, 0),
          "BGR": (2, 1, 0), "RGBW": (0, 1, 2)}
# The response head, byte for byte; the Date as the daemon writes it (local time, asctime-like with the zone).
HEAD = re.compile(rb"HTTP/1\.1 200 OK\r\nContent-Type: text/event-stream;charset=UTF-8\r\nTransfer-Encoding: chunked\r\n"
                  rb"Connection: close\r\nDate: [A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \S+ \d{4}\r\n"
                  rb"Server: qlxd\r\nX-Powered-By: QLX/[^\r\n]+\r\nCache-Control: no-cache, private\r\n"
                  rb"Access-Control-Allow-Origin: \*\r\nAccess-Control-Allow-Credentials: true\r\n\r\n\Z")


def map_lines():
    """(x, y, channel, channel count, colour text) of every mapped pixel: a grid of RGB pixels, each other
    3-channel order, RGBW, the single-channel types and a fixed colour."""
    lines = [((i % 16) * 4, (i // 16) * 4 + 1, i * 3, 3, "RGB") for i in range(96)]
    lines += [(2 + 4 * k, 26, 300 + 3 * k, 3, order) for k, order in enumerate(["RBG", "GRB", "GBR", "BRG", "BGR"])]
    lines += [(40 + 4 * k, 30, 330 + 4 * k, 4, "RGBW") for k in range(4)]
    lines += [(1, 30, 350, 1, "White"), (5, 30, 351, 1, "Red"), (9, 30, 352, 1, "Green"), (13, 30, 353, 1, "Blue"),
              (17, 30, 0, 0, "#FF8000")]
    return lines


def colour(frame, channel, count, text):
    """The pixel's colour as the map reading defines it, 8 bits a component."""
    if text.startswith("#"):
        return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))
    if count == 1:
        c = frame[channel]
        return {"White": (c, c, c), "Red": (c, 0, 0), "Green": (0, c, 0), "Blue": (0, 0, c)}[text]
    if count == 4 and frame[channel + 3]:
        return (frame[channel + 3],) * 3
    return tuple(frame[channel + o] for o in ORDERS[text])


def expected_state(frame):
    """Each mapped position's 6-bit colour, keyed by the position as the events write it (X, preview height - Y)."""
    return {(x, PREVIEW_H - y): tuple(v >> 2 for v in colour(frame, ch, n, t)) for x, y, ch, n, t in map_lines()}


def decode_event(data):
    """{(X, Y): (r, g, b)} of one event's data field: groups "RGB:pos;pos|..." in radix-64 digits, each position
    four digits, or six from X 4095 on."""
    changed = {}
    for group in data.split("|"):
        code, positions = group.split(":")
        rgb = tuple(DIGITS.index(c) for c in code)
        for p in positions.split(";"):
            d = [DIGITS.index(c) for c in p]
            if len(d) == 4:
                xy = (d[0] * 64 + d[1], d[2] * 64 + d[3])
            else:
                xy = (d[0] * 4096 + d[1] * 64 + d[2], d[3] * 4096 + d[4] * 64 + d[5])
            changed[xy] = rgb
    return changed


class SSEClient:
    """A plain TCP client of the event server: the response head, then one chunk per event."""

    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", SSE_PORT), timeout=10)
        self.sock.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n")
        self.buffer = b""
        self.head = self.read_until(b"\r\n\r\n")

    def read_until(self, marker):
        while marker not in self.buffer:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError("the event server closed the connection")
            self.buffer += data
        at = self.buffer.index(marker) + len(marker)
        out, self.buffer = self.buffer[:at], self.buffer[at:]
        return out

    def read_exact(self, n):
        while len(self.buffer) < n:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError("the event server closed the connection")
            self.buffer += data
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def event(self):
        """(id, data) of the next chunk, which must hold exactly one event."""
        size = int(self.read_until(b"\r\n")[:-2], 16)
        chunk = self.read_exact(size + 2)
        assert chunk.endswith(b"\r\n"), chunk[-10:]
        m = re.fullmatch(rb"id: (\d+)\r\nevent: message\r\ndata: ([^\r\n]*)\r\n\r\n", chunk[:-2])
        assert m, chunk[:200]
        return int(m.group(1)), m.group(2).decode()

    def close(self):
        self.sock.close()


PAGE = """<!DOCTYPE html><html><body><ol id="events"></ol><script>
const list = document.getElementById("events");
new EventSource("http://127.0.0.1:%d/").onmessage = e => {
    const item = document.createElement("li");
    item.textContent = e.lastEventId + " " + e.data;
    list.appendChild(item);
};
</script><script src="/hold.js"></script></body></html>
""" % SSE_PORT


def serve_page(hold_seconds):
    """python3's http.server on a free loopback port with the page; its second script answers after hold_seconds,
    which keeps the page loading (and chromium from dumping it) while events arrive."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path == "/hold.js":
                time.sleep(hold_seconds)
                body, kind = b"", "text/javascript"
            else:
                body, kind = PAGE.encode(), "text/html"
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class BrowserDisplay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.daemon = Daemon(plugins=["libqlx-co-HTTPVirtualDisplay.so"])
        output = {"type": "HTTPVirtualDisplay", "enabled": 1, "startChannel": 1, "channelCount": CHANNELS}
        cls.daemon.write(cls.daemon.media_path("config", "channeloutputs.json"),
                         json.dumps({"channelOutputs": [output]}))
        cls.daemon.write(cls.daemon.media_path("config", "virtualdisplaymap"),
                         f"{PREVIEW_W},{PREVIEW_H}\n" + "".join(f"{x},{y},{ch},{n},{t}\n"
                                                                 for x, y, ch, n, t in map_lines()))
        # 150 s of frames: the python client and the browser both watch the same play. The pattern repeats every
        # PERIOD frames, so a picture names its frame modulo PERIOD.
        frames = cls.daemon.make_show("show", CHANNELS, 3000, 50)
        cls.states = {tuple(sorted(expected_state(f).items())): i % PERIOD for i, f in enumerate(frames)}
        cls.daemon.start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.remove()

    def assertFramesAdvance(self, shown):
        """Each event shows a later frame than the one before. Frames name themselves modulo PERIOD, so a step is
        told from a step back only up to 3/4 of it: a loaded machine may hold the events back for seconds."""
        steps = [(b - a) % PERIOD for a, b in zip(shown, shown[1:])]
        self.assertTrue(all(0 < s < PERIOD * 3 // 4 for s in steps), steps)

    def replay(self, events):
        """Applies the events in turn from all black; the sequence frame each resulting picture is, or None."""
        state = {xy: (0, 0, 0) for xy in expected_state(bytes(CHANNELS))}
        shown = []
        for _, data in events:
            changed = decode_event(data)
            self.assertLessEqual(set(changed), set(state), "every position is a mapped one")
            state.update(changed)
            shown.append(self.states.get(tuple(sorted(state.items()))))
        return shown

    def test_1_each_event_brings_the_picture_to_a_frame_of_the_sequence(self):
        client = SSEClient()
        self.assertRegex(client.head, HEAD)
        command = "/command/" + urllib.parse.quote("Start Playlist") + "/show"
        self.assertEqual(request("GET", command).status, 200)
        events = [client.event() for _ in range(60)]
        client.close()
        ids = [i for i, _ in events]
        self.assertEqual(ids, sorted(set(ids)), "ids only advance")
        # No frame reached the output before the client came, so the first event is the whole picture: every pixel
        # that is not black.
        shown = self.replay(events)
        self.assertNotIn(None, shown, "after every event the picture is one sequence frame")
        self.assertFramesAdvance(shown)
        self.assertGreater(len(set(shown)), 30)

    def test_2_a_browser_event_source_gets_the_same_events(self):
        server = serve_page(hold_seconds=4)
        profile = tempfile.mkdtemp(prefix="chromium-", dir=self.daemon.inst.root)
        try:
            run = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                  "--user-data-dir=" + profile, "--dump-dom",
                                  f"http://127.0.0.1:{server.server_address[1]}/"],
                                 capture_output=True, text=True, timeout=120)
        finally:
            server.shutdown()
            server.server_close()
        self.assertEqual(run.returncode, 0, run.stderr[-2000:])
        events = [(int(i), data) for i, data in re.findall(r"<li>(\d+) ([^<]*)</li>", run.stdout)]
        self.assertGreater(len(events), 10, run.stdout[:2000])
        # The browser joined during the play: its first event is its own full refresh.
        shown = self.replay(events)
        self.assertNotIn(None, shown, "after every event the picture is one sequence frame")
        self.assertFramesAdvance(shown)


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
