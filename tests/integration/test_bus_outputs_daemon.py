"""qlxd with a GenericSPI and an MCP23017 output on a machine that has neither spidev nor i2c-dev: both outputs fail
to start, the daemon runs on and reports each in /qlxd/status."""
import json
import os
import re
import time
import unittest

import qlxdaemon
from qlxdaemon import Daemon, request

EXPECTED = ["Could not initialize output type GenericSPI. Check logs for details.",
            "Could not initialize output type MCP23017. Check logs for details."]


class BusOutputsWithoutDevices(unittest.TestCase):
    def test_missing_devices_become_warnings(self):
        for device in ("/dev/spidev0.0", "/dev/i2c-1"):
            if os.path.exists(device):
                self.skipTest(f"this machine has {device}")
        outputs = [{"type": "GenericSPI", "enabled": 1, "startChannel": 1, "channelCount": 64,
                    "device": "spidev0.0", "speed": "1000"},
                   {"type": "MCP23017", "enabled": 1, "startChannel": 65, "channelCount": 16, "deviceID": 32}]
        with Daemon(plugins=["libqlx-co-GenericSPI.so", "libqlx-co-MCP23017.so"]) as daemon:
            daemon.write(daemon.media_path("config", "co-other.json"), json.dumps({"channelOutputs": outputs}))
            daemon.start()
            end = time.time() + 30
            warnings = []
            while time.time() < end:
                warnings = request("GET", "/qlxd/status").json().get("warnings", [])
                if all(w in warnings for w in EXPECTED):
                    break
                time.sleep(0.1)
            for w in EXPECTED:
                self.assertIn(w, warnings)
            self.assertEqual(request("GET", "/qlxd/version").status, 200)
            self.assertIsNone(daemon.proc.poll())
            log = daemon.read_log()
            self.assertIn("Unable to open SPI device", log)
            self.assertIn("Error opening I2C device for MCP23017 output", log)
            daemon.stop()


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
