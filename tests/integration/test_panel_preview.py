"""qlxd shows two LED panel layouts in windows of an Xvfb server of the test's own: xwininfo judges the windows'
names and sizes, and python3 decodes an xwd dump of each to check every panel's pixels as scale × scale squares of
gamma-corrected colour, a panel turned upside down, a sub-matrix taken from outside the output's channels, and a
turned panel whose image is cut at the window's edge."""
import json
import struct
import sys
import time
import unittest
import urllib.parse

from qlxdaemon import Daemon, in_private_network, request
from xserver import XServer

PW, PH = 32, 16
PANELS = [(0, 0, "N", 0, 0), (0, 1, "U", 32, 0), (1, 0, "N", 0, 16), (1, 1, "N", 32, 16)]
WIDTH, HEIGHT, SCALE = 64, 32, 10
BLOCK = WIDTH * HEIGHT * 3
TURNED_START = 10000  # 0-based: an 8 × 4 panel turned right, scale 0
SUB_SOURCE = 20000  # 0-based: a 4 × 2 sub-matrix, laid at (40, 20) of the first layout
CHANNELS = 20100
FRAMES, STEP_MS = 600, 50


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def gamma_table(g):
    table = []
    for i in range(256):
        v = f32(f32(f32(i / 255) ** g) * 255)
        table.append(255 if v > 255 else int(v + 0.5))
    return table


GAMMA = gamma_table(2.2)


def footprint_pixel(orientation, r, c, pw, ph):
    """The footprint cell (x, y) that native pixel (r, c) shows."""
    fw, fh = (ph, pw) if orientation in "RL" else (pw, ph)
    return {"N": (c, r), "U": (fw - 1 - c, fh - 1 - r), "R": (fw - 1 - r, c), "L": (r, fh - 1 - c)}[orientation]


def expected_image(block, panels, width, pw, ph, window_w, window_h, scale):
    """Window pixels (r, g, b), row after row: each panel's native image unrotated at its offset."""
    image = [(0, 0, 0)] * (window_w * window_h)
    for _, _, orientation, x0, y0 in panels:
        for r in range(ph):
            for c in range(pw):
                x, y = footprint_pixel(orientation, r, c, pw, ph)
                ch = ((y0 + y) * width + x0 + x) * 3
                colour = tuple(GAMMA[block[ch + k]] for k in range(3))
                for wy in range(scale * (y0 + r), min(scale * (y0 + r + 1), window_h)):
                    for wx in range(scale * (x0 + c), min(scale * (x0 + c + 1), window_w)):
                        image[wy * window_w + wx] = colour
    return image


def composited(frame):
    """The first layout's block with the sub-matrix laid over it."""
    block = bytearray(frame[:BLOCK])
    for r in range(2):
        at = ((20 + r) * WIDTH + 40) * 3
        block[at:at + 12] = frame[SUB_SOURCE + r * 12:SUB_SOURCE + r * 12 + 12]
    return bytes(block)


def visible(image):
    """Both windows open at (100, 100): the turned one, with its border, covers the preview's top-left 45 × 85
    pixels, which a dump of the preview cannot show."""
    return [p for i, p in enumerate(image) if i % 640 >= 45 or i // 640 >= 85]


class PreviewWindows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xserver = XServer()
        cls.addClassCleanup(cls.xserver.stop)
        cls.daemon = Daemon(env={"DISPLAY": cls.xserver.display}, plugins=["libqlx-co-matrix-X11PanelMatrix.so"])
        panels = [{"outputNumber": o, "panelNumber": n, "orientation": d, "xOffset": x, "yOffset": y,
                   "colorOrder": ""} for o, n, d, x, y in PANELS]
        main = {"type": "LEDPanelMatrix", "subType": "X11PanelMatrix", "enabled": 1, "startChannel": 1,
                "channelCount": BLOCK, "panelWidth": PW, "panelHeight": PH, "panels": panels,
                "title": "Panels Preview",
                "subMatrices": [{"enabled": 1, "startChannel": SUB_SOURCE + 1, "width": 4, "height": 2,
                                 "xOffset": 40, "yOffset": 20}]}
        turned = {"type": "LEDPanelMatrix", "subType": "X11PanelMatrix", "enabled": 1,
                  "startChannel": TURNED_START + 1, "channelCount": 96, "panelWidth": 8, "panelHeight": 4,
                  "scale": 0, "title": "Turned",
                  "panels": [{"outputNumber": 0, "panelNumber": 0, "orientation": "R", "xOffset": 0, "yOffset": 0}]}
        cls.daemon.write(cls.daemon.media_path("config", "channeloutputs.json"),
                         json.dumps({"channelOutputs": [main, turned]}))
        cls.sequence = cls.daemon.make_show("preview", CHANNELS, FRAMES, STEP_MS)
        cls.daemon.start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.remove()

    def window(self, name):
        return self.xserver.window_size(name), self.xserver.dump(name)

    def shown_frame(self, pixels):
        """The sequence frame the preview's dump shows, or None. The upside-down panel's top-left square shows its
        footprint's bottom-right matrix pixel: that square picks the candidates, the whole image decides."""
        corner = ((15 * WIDTH) + 63) * 3
        shown = visible(pixels)
        for frame in self.sequence:
            if pixels[0 * 640 + 320] == tuple(GAMMA[frame[corner + k]] for k in range(3)) and shown == visible(
                    expected_image(composited(frame), PANELS, WIDTH, PW, PH, 640, 320, SCALE)):
                return frame
        return None

    def test_each_panel_is_drawn_in_squares_at_its_place(self):
        request("GET", "/command/" + urllib.parse.quote("Start Playlist") + "/preview")
        # Each frame is put into the window by one request, so a dump shows one frame whole; a loaded machine may
        # take a while to start playing.
        end = time.time() + 20
        while True:
            size, (w, h, pixels) = self.window("Panels Preview")
            turned_size, (tw, th, turned_pixels) = self.window("Turned")
            frame = self.shown_frame(pixels)
            turned = [f for f in self.sequence if turned_pixels == expected_image(
                f[TURNED_START:TURNED_START + 96], [(0, 0, "R", 0, 0)], 4, 8, 4, 40, 80, 10)]
            if (frame and turned) or time.time() > end:
                break
            time.sleep(0.5)
        self.assertEqual(size, (640, 320))
        self.assertEqual((w, h), (640, 320))
        self.assertEqual(turned_size, (40, 80))
        self.assertIsNotNone(frame, "the window shows a sequence frame")
        self.assertEqual(pixels[9 * 640 + 329], pixels[0 * 640 + 320])
        self.assertTrue(turned, "the turned window shows a sequence frame")
        self.assertEqual(turned_pixels[79 * 40 + 39], (0, 0, 0), "the window's lower half holds nothing")


if __name__ == "__main__":
    # The daemon's HTTP port is fixed: a network of the test's own keeps it from any other daemon on the machine.
    in_private_network()
    unittest.main(argv=[sys.argv[0]])
