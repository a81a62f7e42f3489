"""qlxd in a test root that claims a Raspberry Pi, on a machine that is not one: the header pins are unavailable
(one error line; the peripheral library is never initialised, so /dev/mem is never opened), and every board output
that needs them or a board library refuses to start with an error line and a warning in /qlxd/warnings; none is
reported configured. The board libraries are asked the machine itself, so the test root's claim never starts them:
under strace, nothing opens /dev/mem, and the daemon serves its API and stops cleanly."""
import json
import os
import re
import shutil
import tempfile
import time
import unittest

import qlxdaemon
from qlxdaemon import Daemon, request

PLUGINS = ["libqlx-co-GPIO.so", "libqlx-co-GPIO595.so", "libqlx-co-MAX7219Matrix.so", "libqlx-co-RPIWS281x.so",
           "libqlx-co-matrix-RGBMatrix.so", "libqlx-co-Spixels.so"]
OUTPUTS = [
    {"type": "GPIO", "enabled": 1, "startChannel": 1, "channelCount": 1, "gpio": 17},
    {"type": "GPIO", "enabled": 1, "startChannel": 2, "channelCount": 1, "gpio": 18, "pwm": 1},
    {"type": "GPIO595", "enabled": 1, "startChannel": 3, "channelCount": 8, "clockPin": 17, "dataPin": 27,
     "latchPin": 22},
    {"type": "MAX7219Matrix", "enabled": 1, "startChannel": 11, "channelCount": 64, "panels": 1,
     "channelsPerPixel": 1},
    {"type": "RPIWS281x", "enabled": 1, "startChannel": 100, "channelCount": 300, "subType": "Morvek",
     "outputs": [{"portNumber": 0, "virtualStrings": [{"pixelCount": 100, "startChannel": 99}]}]},
    {"type": "Spixels", "enabled": 1, "startChannel": 2000, "channelCount": 300,
     "outputs": [{"portNumber": 0, "protocol": "ws2801", "virtualStrings": [{"pixelCount": 100, "startChannel": 1999}]}]},
    {"type": "LEDPanelMatrix", "subType": "RGBMatrix", "enabled": 1, "startChannel": 400, "channelCount": 1536,
     "panels": [{"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0}]},
]
# Each output's own reason; the set-up adds its generic line beside it.
EXPECTED_WARNINGS = [
    "GPIO output: GPIO 17 is not an available pin on this board",
    "GPIO output: GPIO 18 is not an available pin on this board",
    "GPIO595: the clock, data and latch pins must all be available pins on this board",
    # Without GPIO 8 it would use the SPI port's own chip select, but this machine has no SPI port either.
    "Could not initialize output type MAX7219Matrix. Check logs for details.",
    # The clocked strips are our own driver on /dev/gpiomem, which the test root does not have.
    "Spixels: the GPIO registers (/dev/gpiomem) could not be mapped; is this a Raspberry Pi?",
]
WITHOUT_LIBRARY = {"RPIWS281x": "rpi_ws281x", "RGBMatrix": "rpi-rgb-led-matrix"}
# What an output over a linked board library says on a machine that is not a Pi.
NOT_A_PI = {"RPIWS281x": "RPIWS281x: this machine is not a Raspberry Pi, and rpi_ws281x drives only a Raspberry "
                         "Pi's peripherals",
            "RGBMatrix": "RGBMatrix: this machine is not a Raspberry Pi, and rpi-rgb-led-matrix drives only a "
                         "Raspberry Pi's peripherals"}


def linked_board_library(build, plugin):
    """Whether the build found the output's board library (its plug-in then holds the output's class)."""
    with open(os.path.join(build, "src", plugin), "rb") as f:
        return b"was built without the" not in f.read()


def board_library_warnings(build):
    """Per output over a board library, what it says here: it lacks the library, or this is not a Pi."""
    expected = []
    for name, library in WITHOUT_LIBRARY.items():
        plugin = "libqlx-co-" + ("matrix-" if name == "RGBMatrix" else "") + name + ".so"
        if linked_board_library(build, plugin):
            expected.append(NOT_A_PI[name])
        else:
            expected.append(f"{name} was built without the {library} library; "
                            "install it and rebuild qlx to use this output")
    return expected


def wait_for_warnings(expected):
    end = time.time() + 60
    warnings = []
    while time.time() < end:
        warnings = request("GET", "/qlxd/warnings").json()
        if all(w in warnings for w in expected):
            break
        time.sleep(0.1)
    return warnings


class BoardOutputsOffAPi(unittest.TestCase):
    def setUp(self):
        model = "/proc/device-tree/model"
        if os.path.exists(model) and "Raspberry Pi" in open(model, errors="replace").read():
            self.skipTest("this machine is a Raspberry Pi")

    def test_outputs_refuse_with_error_and_warning(self):
        with Daemon(plugins=PLUGINS) as daemon:
            expected = EXPECTED_WARNINGS + board_library_warnings(daemon.build)
            daemon.write(os.path.join(daemon.root, "proc", "device-tree", "model"), "Raspberry Pi 4 Model B\0")
            daemon.write(daemon.media_path("config", "co-other.json"), json.dumps({"channelOutputs": OUTPUTS}))
            daemon.start("-f", "--log-level", "debug")
            warnings = wait_for_warnings(expected)
            for w in expected:
                self.assertIn(w, warnings)
            log = daemon.read_log()
            self.assertEqual(log.count("Raspberry Pi header pins unavailable: this is not a Raspberry Pi"), 1)
            for line in ("GPIO Pin not configured", "GPIO595 Invalid Config", "SPIUtils setup failed"):
                self.assertIn(line, log)
            # Debug lines are written, so a "Configured" line would be seen.
            self.assertIn("GPIOOutput::Init(JSON)", log)
            self.assertNotRegex(log, r"Configured (GPIO|GPIO595|MAX7219Matrix|RPIWS281x|Spixels|RGBMatrix) Channel Output")
            daemon.stop()

    def test_board_libraries_never_map_memory_off_a_pi(self):
        strace = shutil.which("strace")
        self.assertIsNotNone(strace, "strace (scripts/setup test) is missing")
        outputs = [o for o in OUTPUTS if o["type"] == "RPIWS281x" or o.get("subType") == "RGBMatrix"]
        # The leak checker cannot run under a tracer; everything else of the sanitizers does.
        asan = ":".join([os.environ.get("ASAN_OPTIONS", ""), "detect_leaks=0"]).lstrip(":")
        with Daemon(plugins=["libqlx-co-RPIWS281x.so", "libqlx-co-matrix-RGBMatrix.so"],
                    env={"ASAN_OPTIONS": asan}) as daemon, \
                tempfile.NamedTemporaryFile(mode="r", suffix=".strace") as trace:
            expected = board_library_warnings(daemon.build)
            daemon.write(os.path.join(daemon.root, "proc", "device-tree", "model"), "Raspberry Pi 4 Model B Rev 1.4\0")
            daemon.write(daemon.media_path("config", "co-other.json"), json.dumps({"channelOutputs": outputs}))
            daemon.start("-f", "--log-level", "debug",
                         wrapper=(strace, "-f", "-qq", "-e", "trace=%file", "-o", trace.name))
            warnings = wait_for_warnings(expected)
            for w in expected:
                self.assertIn(w, warnings)
            # Still running and serving after both refused.
            self.assertIsNone(daemon.proc.poll())
            self.assertEqual(request("GET", "/qlxd/version").status, 200)
            log = daemon.read_log()
            for name in NOT_A_PI:
                if NOT_A_PI[name] in expected:
                    self.assertIn(f"{name} cannot start: this machine is not a Raspberry Pi", log)
            daemon.stop()
            calls = trace.read()
            self.assertIn("openat(", calls)  # the trace saw the daemon's files
            self.assertNotIn('"/dev/mem"', calls)


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
