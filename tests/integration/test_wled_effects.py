"""Strip effects of a running qlxd applied over "/overlays" to models of different sizes at once: each draws into
its model's shared data block, and "Stop Effects" ends it."""
import json
import mmap
import os
import re
import unittest
import urllib.parse

import qlxdaemon
from qlxdaemon import Daemon, request, wait_for

SUFFIX = "-%d" % os.getpid()  # shared memory is machine-wide
# name: (start channel, strings, pixels per string)
MODELS = {"Strip" + SUFFIX: (1, 1, 60), "Matrix" + SUFFIX: (400, 8, 16), "Panel" + SUFFIX: (1000, 20, 24)}


def model_config(name):
    start, strings, per = MODELS[name]
    return {"Name": name, "Type": "Channel", "StartChannel": start, "ChannelCount": strings * per * 3,
            "StringCount": strings, "StrandsPerString": 1, "Orientation": "horizontal", "StartCorner": "TL"}


def put(path, body):
    return request("PUT", path, json.dumps(body))


def model_path(name):
    return "/overlays/model/" + urllib.parse.quote(name)


class WledEffects(unittest.TestCase):
    def setUp(self):
        self.daemon = Daemon()
        self.daemon.write(self.daemon.media_path("config", "model-overlays.json"),
                          json.dumps({"models": [model_config(n) for n in MODELS]}))
        self.daemon.start()
        self.blocks = {}
        for name in MODELS:
            with open("/dev/shm/QLX-Model-Data-" + name, "rb") as f:
                self.blocks[name] = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)

    def tearDown(self):
        for block in self.blocks.values():
            block.close()
        self.daemon.remove()

    def lit(self, name):
        return any(self.blocks[name][:])

    def own_effects(self):
        names = request("GET", "/overlays/effects").json()
        return [n for n in names if n == "Blink" or n.startswith("WLED")]

    def test_each_effect_draws_and_stops(self):
        effects = self.own_effects()
        self.assertIn("WLED\u266a - Spectrum", effects)
        self.assertGreaterEqual(len(effects), 10)
        for effect in effects:
            for name in MODELS:
                body = {"effect": effect, "args": ["Horizontal", "200"], "AutoEnable": "Enabled"}
                if effect == "Blink":
                    body["args"] = []
                self.assertEqual(put(model_path(name) + "/effect", body).status, 200, (effect, name))
            for name in MODELS:
                self.assertTrue(wait_for(lambda: self.lit(name), timeout=5), (effect, name))
                self.assertEqual(request("GET", model_path(name)).json()["effectName"], effect)
            for name in MODELS:
                stop = {"effect": "Stop Effects", "args": [], "AutoEnable": "Enabled"}
                self.assertEqual(put(model_path(name) + "/effect", stop).status, 200)
            for name in MODELS:
                self.assertTrue(wait_for(lambda: not request("GET", model_path(name)).json()["effectRunning"]),
                                (effect, name))
                self.assertFalse(self.lit(name), (effect, name))
                self.assertEqual(request("GET", model_path(name)).json()["isActive"], 0)
        self.assertIsNone(self.daemon.proc.poll(), "qlxd still runs; stopping it checks a clean exit")


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
