"""Overlay models of a running qlxd: defined over "/models", filled by another process through the shared-memory
overlay block, animated over "/overlays", and laid over the E1.31 output that tshark reads inside the test's own
network namespace; `qlxmm` drives the same from a shell."""
import json
import mmap
import os
import re
import struct
import subprocess
import time
import unittest

import qlxdaemon
from qlxdaemon import Daemon, request
from qlxwire import Capture, netns_setup
from test_qlxd_wire import e131_daemon, received_frames, wait_for

NAME = "Tree-%d" % os.getpid()  # shared memory is machine-wide
PIXELS = 170  # 512 channels of one string: 170 RGB pixels, 2 channels spare


def model_config():
    return {"Name": NAME, "Type": "Channel", "StartChannel": 1, "ChannelCount": 512, "StringCount": 1,
            "StrandsPerString": 1, "Orientation": "horizontal", "StartCorner": "TL"}


def shm(prefix):
    return "/dev/shm/QLX-Model-%s-%s" % (prefix, NAME)


def put(path, body):
    return request("PUT", path, json.dumps(body))


class OverlayDaemon(unittest.TestCase):
    def setUp(self):
        self.daemon = e131_daemon()
        self.daemon.write(self.daemon.media_path("config", "model-overlays.json"),
                          json.dumps({"models": [model_config()]}))
        self.capture = None

    def tearDown(self):
        if self.capture:
            self.capture.stop()
        self.daemon.remove()
        self.assertFalse(os.path.exists(shm("Data")), "the daemon removes its blocks")

    def start(self, capture=False):
        if capture:
            self.capture = Capture()
        self.daemon.start()

    def qlxmm(self, *args):
        return subprocess.run([self.daemon.inst.program("qlxmm"), *args], capture_output=True, text=True,
                              timeout=30)

    def test_models_are_listed_and_filled_through_shared_memory(self):
        self.start()
        self.assertEqual([m["Name"] for m in request("GET", "/models").json()], [NAME])
        info = request("GET", "/overlays/model/" + NAME).json()
        self.assertEqual((info["width"], info["height"], info["isActive"], info["StartChannel"]), (PIXELS, 1, 0, 1))

        with open(shm("Overlay-Buffer"), "r+b") as f:
            block = mmap.mmap(f.fileno(), 0)
        self.assertEqual(struct.unpack("<iiI", block[:12]), (PIXELS, 1, 0))
        self.assertEqual(len(block), PIXELS * 3 + 16)
        self.assertEqual(put("/overlays/model/%s/state" % NAME, {"State": 1}).status, 200)
        pixels = bytes((i * 7) % 256 for i in range(PIXELS * 3))
        block[12:12 + len(pixels)] = pixels
        block[8:12] = struct.pack("<I", 1)

        def data():
            with open(shm("Data"), "rb") as f:
                return f.read()
        self.assertTrue(wait_for(lambda: data()[:len(pixels)] == pixels), "the next frame takes the pixels")
        self.assertEqual(struct.unpack("<I", block[8:12])[0], 0, "and clears the dirty bit")
        block.close()

    def test_color_fade_over_http_fades_on_the_wire(self):
        self.start(capture=True)
        body = {"effect": "Color Fade", "args": ["#FF8000", "1000", "0"], "AutoEnable": "Enabled"}
        self.assertEqual(put("/overlays/model/%s/effect" % NAME, body).status, 200)
        self.assertEqual(request("GET", "/overlays/model/" + NAME).json()["effectName"], "Color Fade")
        self.assertTrue(wait_for(lambda: request("GET", "/overlays/model/" + NAME).json()["isActive"] == 0))
        self.capture.stop()
        first = [d[:6] for d in received_one_universe(self.capture) if d[0]]
        self.capture = None
        reds = [d[0] for d in first]
        self.assertEqual(reds, sorted(reds), "it only brightens")
        self.assertGreater(len([r for r in reds if r < 255]), 10, "in steps over a second")
        self.assertEqual(first[-1], bytes([255, 128, 0, 255, 128, 0]))
        for d in first:
            self.assertLessEqual(abs(d[1] * 2 - d[0]), 3, d)


    def test_qlxmm_switches_fills_and_overrides_on_the_wire(self):
        os.link(os.path.join(self.daemon.build, "src", "qlxmm"), self.daemon.inst.program("qlxmm"))
        self.start(capture=True)
        raw = bytes((i * 11 + 3) % 256 for i in range(512))
        path = self.daemon.media_path("raw")
        with open(path, "wb") as f:
            f.write(raw)
        self.assertEqual(self.qlxmm("-m", NAME, "-o", "on").returncode, 0)
        self.assertEqual(self.qlxmm("-m", NAME, "-f", path).stdout, "Data imported\n")
        self.assertTrue(wait_for(lambda: open(shm("Data"), "rb").read()[:510] == raw[:510]))
        self.assertIn("Status    : Active\n", self.qlxmm("-m", NAME).stdout)
        self.assertEqual(self.qlxmm("-c", "5", "-s", "200").returncode, 0)
        time.sleep(0.3)
        self.capture.stop()
        frames = received_one_universe(self.capture)
        self.capture = None
        # The model maps 170 whole pixels: its last two channels are in no pixel and stay dark.
        self.assertIn(raw[:510] + bytes(2), frames)
        overridden = raw[:4] + bytes([200]) + raw[5:510] + bytes(2)
        self.assertEqual(frames[-1], overridden)


def received_one_universe(capture):
    """Channel data of universe 1 of each E1.31 packet, as tshark reads it."""
    rows = capture.fields("acn.dmx.universe == 1", "udp.payload")
    return [bytes.fromhex(p.replace(":", ""))[126:] for (p,) in rows]


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    netns_setup()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
