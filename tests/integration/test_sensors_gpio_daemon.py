"""qlxd reports the board's thermal zones and configured sensors in its status, lists its GPIO pins on /gpio and
its output ports on /qlxd/ports; on a board without pins /gpio answers an empty list, also when only a test root
claims a Raspberry Pi."""
import json
import os
import re
import unittest
import urllib.parse

import qlxdaemon
from qlxdaemon import Daemon, request


def command(name, *args):
    return request("GET", "/command/" + urllib.parse.quote(name) + "".join("/" + urllib.parse.quote(a) for a in args))


class SensorsAndPins(unittest.TestCase):
    def test_raspberry_pi_with_thermal_zones(self):
        if os.path.exists("/dev/gpiochip0"):
            self.skipTest("this machine has GPIO chips")
        with Daemon() as daemon:
            for zone, (kind, temp) in enumerate([("cpu-thermal", "45277"), ("gpu_thermal", "50000")]):
                base = os.path.join(daemon.root, "sys", "class", "thermal", f"thermal_zone{zone}")
                daemon.write(os.path.join(base, "type"), kind + "\n")
                daemon.write(os.path.join(base, "temp"), temp + "\n")
            daemon.write(os.path.join(daemon.root, "sys", "bus", "iio", "devices", "iio:device0", "in_voltage2_raw"),
                         "2048\n")
            daemon.write(daemon.media_path("config", "sensors.json"),
                         json.dumps({"sensors": [{"type": "ain", "address": "2", "label": "Supply: ",
                                                  "postfix": "V", "precision": 2, "max": 20}]}))
            daemon.write(os.path.join(daemon.root, "proc", "device-tree", "model"), "Raspberry Pi 4 Model B\0")
            daemon.start()
            sensors = request("GET", "/qlxd/status").json()["sensors"]
            self.assertEqual([(s["label"], s["formatted"], s["valueType"]) for s in sensors],
                             [("CPU: ", "45.3", "Temperature"), ("GPU: ", "50.0", "Temperature"),
                              ("Supply: ", "10.50V", "")])
            # The model file is the test root's: this machine is no Pi, so its header pins are not offered.
            names = request("GET", "/gpio?list=true").json()
            self.assertNotIn("P1-7", names)
            described = request("GET", "/gpio").json()
            self.assertEqual(len(described), len(names))
            self.assertEqual(request("GET", "/qlxd/ports/list").json(), ["--ALL--"])
            self.assertEqual(request("GET", "/qlxd/ports").json(), [])
            self.assertEqual(command("Outputs On").body, "OK")
            self.assertEqual(command("Outputs Off").body, "OK")
            # Without ports there is nothing to count.
            names = [c["name"] for c in request("GET", "/commands").json()]
            self.assertIn("Outputs On", names)
            self.assertNotIn("Check Pixel Count", names)
            daemon.stop()

    def test_board_without_pins(self):
        if os.path.exists("/dev/gpiochip0"):
            self.skipTest("this machine has GPIO chips")
        with Daemon() as daemon:
            daemon.start()
            for path in ("/gpio?list=true", "/gpio"):
                reply = request("GET", path)
                self.assertEqual((reply.status, reply.body, reply.content_type), (200, "[]", "application/json"))
            self.assertNotIn("sensors", request("GET", "/qlxd/status").json())
            self.assertNotIn("GPIO", [c["name"] for c in request("GET", "/commands").json()])
            daemon.stop()


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
