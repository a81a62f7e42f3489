"""qlxd drives two ColorLight 5A-75 outputs inside the test's own network namespace: a layout of version 2 out of
eth0 and an older layout out of eth2. A python3 packet socket on each veth peer reads every raw Ethernet frame of a
played sequence and rebuilds the card rows, which must equal python's own mapping of the sequence's frames; tshark
judges the frame headers and lengths."""
import json
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

import vseq_decode
from qlxdaemon import Daemon, request
from qlxwire import Capture, in_own_network, run

PW, PH = 32, 16
WIDTH, HEIGHT = 64, 48
BLOCK = WIDTH * HEIGHT * 3
FRAMES, STEP_MS = 60, 50
ETH_P_ALL = 0x0003
CARD = bytes.fromhex("112233445566")

# (output, panelNumber, orientation, x, y): a 64 × 48 matrix, the turned panel 16 wide and 32 tall.
PANELS = [(0, 0, "N", 32, 0), (0, 1, "N", 0, 0), (1, 0, "U", 0, 16), (1, 1, "R", 32, 16)]


def layout(start, old):
    """For each card row, the matrix channel behind every byte, computed from the panel list alone."""
    outputs = max(p[0] for p in PANELS) + 1
    chain = max(p[1] for p in PANELS) + 1
    rows = [[None] * (PW * chain * 3) for _ in range(outputs * PH)]
    for output, number, orientation, x0, y0 in PANELS:
        if old:
            orientation = {"N": "U", "U": "N", "R": "L", "L": "R"}[orientation]
        turned = orientation in "RL"
        fw, fh = (PH, PW) if turned else (PW, PH)
        position = number if old else chain - 1 - number
        for r in range(PH):
            for c in range(PW):
                x, y = {"N": (c, r), "U": (fw - 1 - c, fh - 1 - r), "R": (fw - 1 - r, c),
                        "L": (r, fh - 1 - c)}[orientation]
                channel = start + ((y0 + y) * WIDTH + x0 + x) * 3
                for k in range(3):
                    rows[output * PH + r][(position * PW + c) * 3 + k] = channel + k
    return rows


def expected_rows(frame, mapping):
    return tuple(bytes(0 if ch is None else frame[ch] for ch in row) for row in mapping)


class Receiver:
    """Every frame arriving on an interface, read by a packet socket on its own thread."""

    def __init__(self, interface):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        self.sock.bind((interface, 0))
        self.sock.settimeout(0.2)
        self.frames = []
        self.running = True
        self.thread = threading.Thread(target=self.loop)
        self.thread.start()

    def loop(self):
        while self.running:
            try:
                data, address = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            if address[2] != socket.PACKET_OUTGOING:
                self.frames.append(data)

    def stop(self):
        self.running = False
        self.thread.join()
        self.sock.close()

    def refreshes(self):
        """The card rows of each complete refresh, as the card would take them."""
        out, current = [], None
        for f in self.frames:
            if f[:6] != CARD:
                continue  # the namespace's own traffic, such as IPv6 neighbour discovery
            kind = struct.unpack(">H", f[12:14])[0]
            if kind == 0x0101:
                if current is not None:
                    out.append(current)
                current = {"fixed": [f], "rows": {}}
            elif current is None:
                continue
            elif kind == 0x0AFF:
                current["fixed"].append(f)
            else:
                row = (f[13] << 8) | f[14]
                offset, count = struct.unpack(">HH", f[15:19])
                current["rows"].setdefault(row, {})[offset] = f[21:21 + count * 3]
        return out


class ColorLightOnTheWire(unittest.TestCase):
    def setUp(self):
        run("ip", "link", "add", "eth2", "type", "veth", "peer", "name", "eth3")
        for dev in ("eth2", "eth3"):
            run("ip", "link", "set", dev, "up")
        self.daemon = Daemon(plugins=["libqlx-co-matrix-ColorLight5a75.so"])
        panels = [{"outputNumber": o, "panelNumber": n, "orientation": d, "xOffset": x, "yOffset": y,
                   "colorOrder": ""} for o, n, d, x, y in PANELS]
        base = {"type": "LEDPanelMatrix", "subType": "ColorLight5a75", "enabled": 1, "panelWidth": PW,
                "panelHeight": PH, "panels": panels}
        new = dict(base, startChannel=1, channelCount=BLOCK, interface="eth0", cfgVersion=2)
        old = dict(base, startChannel=BLOCK + 1, channelCount=BLOCK, interface="eth2", description="Old")
        self.daemon.write(self.daemon.media_path("config", "channeloutputs.json"),
                          json.dumps({"channelOutputs": [new, old]}))
        path = self.daemon.media_path("sequences", "panels.vseq")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        run(os.path.join(self.daemon.build, "tests", "vseq_make"), path, "--channels", str(2 * BLOCK), "--frames",
            str(FRAMES), "--step", str(STEP_MS))
        with open(path, "rb") as f:
            data = f.read()
        self.sequence = list(vseq_decode.frames(data, vseq_decode.parse(data)))
        playlist = {"name": "panels", "leadIn": [], "leadOut": [],
                    "mainPlaylist": [{"type": "sequence", "sequenceName": "panels.vseq"}]}
        self.daemon.write(self.daemon.media_path("playlists", "panels.json"), json.dumps(playlist))

    def tearDown(self):
        self.daemon.remove()
        run("ip", "link", "del", "eth2")

    def test_rows_equal_the_mapped_sequence_frames(self):
        self.daemon.start()
        capture = Capture()
        receivers = {"eth1": Receiver("eth1"), "eth3": Receiver("eth3")}
        try:
            request("GET", "/command/" + urllib.parse.quote("Start Playlist") + "/panels")
            time.sleep(FRAMES * STEP_MS / 1000 + 1.5)
        finally:
            for r in receivers.values():
                r.stop()
            capture.stop()

        for interface, start, old in (("eth1", 0, False), ("eth3", BLOCK, True)):
            with self.subTest(interface=interface):
                mapping = layout(start, old)
                expected = {expected_rows(frame, mapping): i for i, frame in enumerate(self.sequence)}
                refreshes = receivers[interface].refreshes()
                self.assertGreater(len(refreshes), FRAMES / 2)
                played = []
                for refresh in refreshes:
                    first, second = refresh["fixed"]
                    self.assertEqual(first[12:], b"\x01\x01" + bytes(98))
                    self.assertEqual(second[12:], b"\x0a\xff\xff\xff\xff" + bytes(60))
                    self.assertEqual(sorted(refresh["rows"]), list(range(2 * PH)))
                    rows = tuple(b"".join(chunks[k] for k in sorted(chunks))
                                 for _, chunks in sorted(refresh["rows"].items()))
                    if rows in expected:
                        played.append(expected[rows])
                    else:
                        self.assertEqual(rows, tuple(bytes(len(r)) for r in rows), "neither blank nor a frame")
                self.assertGreater(len(set(played)), FRAMES / 2)
                self.assertEqual(played, sorted(played), "frames in order")

        # tshark reads the first frame's 0x0101 as an 802.3 length field (257), the others as EtherTypes.
        headers = capture.fields("eth.dst == 11:22:33:44:55:66", "eth.src", "eth.type", "eth.len", "frame.len")
        kinds = {tuple(h) for h in headers}
        self.assertEqual(kinds, {("22:22:33:44:55:66", "", "257", "112"), ("22:22:33:44:55:66", "0x0aff", "", "77"),
                                 ("22:22:33:44:55:66", "0x5500", "", str(21 + PW * 2 * 3))})
        self.assertIn("Old", [m["Name"] for m in request("GET", "/models").json()])
        self.assertIn("LED Panels", [m["Name"] for m in request("GET", "/models").json()])


if __name__ == "__main__":
    in_own_network()
    unittest.main(argv=[sys.argv[0]])
