"""Pixel strings drawn into an overlay model by a running qlxd: the strings read universe 1 of a playing sequence,
fill the rows of a model laid over universe 2, and the E1.31 output sends both; tshark reads universe 2 inside the
test's own network namespace and python3 computes the strings (colour order, brightness and gamma, reverse) from
the sequence's frames."""
import json
import math
import os
import re
import struct
import time
import unittest
import urllib.parse

import qlxdaemon
from qlxdaemon import Daemon, request
from qlxwire import Capture, netns_setup

NAME = "Strings-%d" % os.getpid()  # shared memory is machine-wide
WIDTH, HEIGHT = 40, 4  # the model: universe 2's first 480 channels, one row per string
ROW = WIDTH * 3
MODEL = ROW * HEIGHT
CHANNELS = 1024
FRAMES = 160
STEP_MS = 25
# The strings of a frame reach the model on the output's own thread and go out with a later frame: at most this
# many frames later.
LAG = 5

# (pixels, start channel, colour order, brightness, gamma, reverse); the second is wider than the model and dropped.
STRINGS = [(40, 0, "GRB", 60, "2.2", 0), (41, 300, "RGB", 100, "1.0", 0), (30, 120, "RGB", 100, "1.0", 1)]
ORDERS = {"RGB": (0, 1, 2), "GRB": (1, 0, 2)}


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def brightness_table(brightness, gamma):
    scale = f32(brightness * f32(2.55))
    g = f32(float(gamma))
    table = []
    for i in range(256):
        v = f32(math.pow(f32(i / 255.0), g) * scale)
        table.append(255 if v > 255 else 0 if v < 0 else int(math.floor(v + 0.5)))
    return table


def string_bytes(frame, pixels, start, order, brightness, gamma, reverse):
    table = brightness_table(brightness, gamma)
    nodes = list(range(pixels))
    if reverse:
        nodes.reverse()
    return bytes(table[frame[start + 3 * n + k]] for n in nodes for k in ORDERS[order])


def model_rows(frame):
    """The model's channels as the kept strings fill them: one row each, the rest dark."""
    rows = b"".join(string_bytes(frame, *s).ljust(ROW, b"\0") for s in STRINGS if s[0] <= WIDTH)
    return rows.ljust(MODEL, b"\0")


def command(name, *args):
    return request("GET", "/command/" + urllib.parse.quote(name) + "".join("/" + urllib.parse.quote(a) for a in args))


def universe_frames(capture):
    """(universe 1, universe 2) of each output frame, as tshark reads the E1.31 packets."""
    frames = []
    for universe, payload in capture.fields("acn", "acn.dmx.universe", "udp.payload"):
        data = bytes.fromhex(payload.replace(":", ""))[126:]
        if universe == "1":
            frames.append([data, None])
        elif universe == "2" and frames and frames[-1][1] is None:
            frames[-1][1] = data
    return [(a, b) for a, b in frames if b is not None]


class StringsIntoAModel(unittest.TestCase):
    def setUp(self):
        self.daemon = Daemon(settings={"DisableFakeNetworkBridges": "1"},
                             plugins=["libqlx-co-UDPOutput.so", "libqlx-co-ModelPixelStrings.so"])
        universes = {"type": "universes", "enabled": 1, "interface": "eth0", "startChannel": 1, "channelCount": -1,
                     "universes": [{"type": 0, "id": 1, "universeCount": 2, "channelCount": 512, "startChannel": 1,
                                    "active": 1}]}
        strings = {"type": "ModelPixelStrings", "enabled": 1, "startChannel": 1, "channelCount": 0,
                   "modelName": NAME, "outputs": []}
        for port, (pixels, start, order, brightness, gamma, reverse) in enumerate(STRINGS):
            strings["outputs"].append({"portNumber": port, "virtualStrings": [
                {"pixelCount": pixels, "startChannel": start, "colorOrder": order, "brightness": brightness,
                 "gamma": gamma, "reverse": reverse, "groupCount": 0, "nullNodes": 0, "endNulls": 0, "zigZag": 0}]})
        model = {"Name": NAME, "Type": "Channel", "StartChannel": 513, "ChannelCount": MODEL, "StringCount": HEIGHT,
                 "StrandsPerString": 1, "Orientation": "horizontal", "StartCorner": "TL"}
        config = self.daemon.media_path("config")
        self.daemon.write(os.path.join(config, "co-universes.json"), json.dumps({"channelOutputs": [universes]}))
        self.daemon.write(os.path.join(config, "co-pixelStrings.json"), json.dumps({"channelOutputs": [strings]}))
        self.daemon.write(os.path.join(config, "model-overlays.json"), json.dumps({"models": [model]}))

        self.frames = self.daemon.make_sequence("show.vseq", CHANNELS, FRAMES, STEP_MS, 5)
        playlist = {"name": "show", "leadIn": [], "leadOut": [],
                    "mainPlaylist": [{"type": "sequence", "sequenceName": "show.vseq"}]}
        self.daemon.write(self.daemon.media_path("playlists", "show.json"), json.dumps(playlist))
        self.capture = Capture()
        self.daemon.start()

    def tearDown(self):
        self.capture.stop()
        self.daemon.remove()

    def drawn(self, region, played):
        """The frame, from LAG before the one played, whose strings the model region shows (-1: the blank buffer before
        the sequence). The model's channels are written on the output's thread while the frame is composited, so a
        region may change from one frame's strings to the next one's part way through: that counts as the earlier
        frame, and as torn."""
        first = max(-1, played - LAG)
        rows = {j: bytes(MODEL) if j < 0 else model_rows(self.frames[j]) for j in range(first, played + 1)}
        for j in rows:
            if region == rows[j]:
                return j

        def switches(start, rest):
            k = next(k for k in range(MODEL) if region[k] != start[k])
            return region[k:] == rest[k:]

        for j in range(first, played):
            if switches(rows[j], rows[j + 1]) or switches(rows[j + 1], rows[j]):
                self.torn += 1
                return j
        return None

    def test_universe_two_carries_the_strings_of_the_frames_played(self):
        self.assertIn("ERROR, string length of 41 is too long for model width of 40", self.daemon.read_log())
        self.assertEqual(request("GET", "/overlays/model/" + NAME).json()["isActive"], 1)
        self.assertEqual(command("Start Playlist", "show").status, 200)
        end = time.time() + FRAMES * STEP_MS / 1000 + 10
        while time.time() < end and request("GET", "/player").json()["playlists"][0]["status"] != 0:
            time.sleep(0.1)
        time.sleep(0.3)
        self.capture.stop()

        self.torn = 0
        by_universe1 = {frame[:512]: index for index, frame in enumerate(self.frames)}
        shown = []
        for first, second in universe_frames(self.capture):
            played = by_universe1.get(first)
            if played is None:
                continue
            # Past the model, universe 2 is the sequence's own.
            self.assertEqual(second[MODEL:], self.frames[played][512 + MODEL:CHANNELS])
            drawn = self.drawn(second[:MODEL], played)
            self.assertIsNotNone(drawn, "frame %d: universe 2 holds the strings of no frame up to %d before it"
                                 % (played, LAG))
            shown.append(drawn)
        self.assertEqual(shown, sorted(shown))
        self.assertGreaterEqual(len(set(shown)), FRAMES // 2)
        self.assertGreaterEqual(shown[-1], FRAMES - LAG, "the strings follow to the end")
        self.assertLessEqual(self.torn, FRAMES // 10)


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    netns_setup()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
