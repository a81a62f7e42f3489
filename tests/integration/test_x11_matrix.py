"""qlxd shows a block of channels as an RGB matrix in a desktop window of an Xvfb server of the test's own: xwininfo
judges the window's name and size, python3 decodes xwd dumps to find each channel pixel as a 10 × 10 square (a test
colour on two pixels, then whole sequence frames), and with DISPLAY unset and nothing listening on ":0" the output
is refused with the connect error."""
import json
import re
import time
import unittest
import urllib.parse

import qlxdaemon
import xserver
from qlxdaemon import Daemon, in_private_network, request

WIDTH, HEIGHT, SCALE = 32, 16, 10
BLOCK = WIDTH * HEIGHT * 3
PLUGIN = "libqlx-co-X11Matrix.so"
OUTPUT = {"type": "X11Matrix", "enabled": 1, "startChannel": 1, "channelCount": BLOCK, "width": WIDTH,
          "height": HEIGHT}
ORANGE = (255, 128, 0)
LIT = [(1, 0), (5, 3)]  # the channel pixels the test colour lights


def command(name, *args):
    return request("GET", "/command/" + urllib.parse.quote(name) + "".join("/" + urllib.parse.quote(a) for a in args))


def scaled(block):
    """The window image of one block: each channel pixel a SCALE × SCALE square, row after row."""
    image = []
    for y in range(HEIGHT * SCALE):
        row = block[(y // SCALE) * WIDTH * 3:(y // SCALE + 1) * WIDTH * 3]
        for x in range(WIDTH * SCALE):
            image.append(tuple(row[(x // SCALE) * 3:(x // SCALE) * 3 + 3]))
    return image


def shown_block(pixels):
    """The channels a window image shows, read from the top-left corner of each square."""
    return bytes(c for y in range(HEIGHT) for x in range(WIDTH) for c in pixels[y * SCALE * WIDTH * SCALE + x * SCALE])


def wait_for_warning(text, timeout=30):
    end = time.time() + timeout
    warnings = []
    while time.time() < end:
        warnings = request("GET", "/qlxd/status").json().get("warnings", [])
        if text in warnings:
            break
        time.sleep(0.1)
    return warnings


class Unreachable(unittest.TestCase):
    def test_unset_display_means_zero_and_no_server_there_drops_the_output(self):
        with Daemon(plugins=[PLUGIN]) as daemon:
            daemon.env.pop("DISPLAY", None)
            daemon.write(daemon.media_path("config", "channeloutputs.json"), json.dumps({"channelOutputs": [OUTPUT]}))
            daemon.start()
            warning = "Could not initialize output type X11Matrix. Check logs for details."
            self.assertIn(warning, wait_for_warning(warning))
            self.assertIn("Unable to connect to X Server: :0\n", daemon.read_log())
            daemon.stop()


class MatrixWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xserver = xserver.XServer()
        cls.addClassCleanup(cls.xserver.stop)
        cls.daemon = Daemon(env={"DISPLAY": cls.xserver.display}, plugins=[PLUGIN])
        cls.daemon.write(cls.daemon.media_path("config", "channeloutputs.json"),
                         json.dumps({"channelOutputs": [OUTPUT]}))
        cls.frames = set(cls.daemon.make_show("matrix", BLOCK, 600, 50))
        cls.daemon.start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.remove()

    def dump_until(self, accept, timeout=20):
        """The first dump the predicate accepts, else the last one; an idle output thread may take a while to wake
        on a loaded machine."""
        end = time.time() + timeout
        while True:
            shown = self.xserver.dump("X11Matrix")
            if accept(shown) or time.time() > end:
                return shown
            time.sleep(0.3)

    def shows_a_frame(self, pixels):
        block = shown_block(pixels)
        return block in self.frames and pixels == scaled(block)

    def test_a_test_colour_shows_as_squares_then_sequence_frames_show_whole(self):
        self.assertEqual(self.xserver.window_size("X11Matrix"), (WIDTH * SCALE, HEIGHT * SCALE))
        # One-based channel ranges of the two lit pixels.
        ranges = ";".join(f"{(y * WIDTH + x) * 3 + 1}-{(y * WIDTH + x) * 3 + 3}" for x, y in LIT)
        self.assertEqual(command("Test Start", "100", "RGB Single Color", ranges, "#FF8000").status, 200)
        w, h, pixels = self.dump_until(lambda d: ORANGE in d[2])
        self.assertEqual((w, h), (WIDTH * SCALE, HEIGHT * SCALE))
        lit = {(x, y) for y in range(h) for x in range(w) if pixels[y * w + x] == ORANGE}
        squares = {(px * SCALE + dx, py * SCALE + dy) for px, py in LIT for dx in range(SCALE) for dy in range(SCALE)}
        self.assertEqual(lit, squares)
        self.assertEqual(set(pixels) - {ORANGE}, {(0, 0, 0)})
        command("Test Stop")

        self.assertEqual(command("Start Playlist", "matrix").status, 200)
        _, _, pixels = self.dump_until(lambda d: self.shows_a_frame(d[2]))
        self.assertTrue(self.shows_a_frame(pixels), "the window shows one whole sequence frame")
        self.assertIsNone(re.search(r"AddressSanitizer|runtime error", self.daemon.console_text()))


if __name__ == "__main__":
    # The daemon's HTTP port is fixed: a network of the test's own keeps it from any other daemon on the machine.
    in_private_network()
    qlxdaemon.in_private_network(private_mounts=True)
    xserver.hide_host_servers()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
