"""H.264 clips played by media entries into Channel models of their own size, inside the test's own network
namespace: each plays to its end and the daemon stays up. Narrow models are where the scaler's whole-block writes
would run past a frame as wide as the model. QLX_VIDEO_PLAYS repeats every clip (default once)."""
import json
import os
import re
import subprocess
import time
import unittest
import urllib.parse

import qlxdaemon
from qlxdaemon import request, wait_for

SIZES = [(8, 4), (12, 12), (24, 12), (30, 10), (16, 8)]
PLAYS = int(os.environ.get("QLX_VIDEO_PLAYS", "1"))


def command(name, *args):
    return request("GET", "/command/" + urllib.parse.quote(name) + "".join("/" + urllib.parse.quote(a) for a in args))


def player():
    return request("GET", "/player").json()["playlists"][0]


def model_name(width, height):
    return "Video-%dx%d-%d" % (width, height, os.getpid())  # shared memory is machine-wide


class VideoIntoModels(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.daemon = qlxdaemon.Daemon()
        media = cls.daemon.media_path
        # No sound card here: SDL plays into a file, and keeps a little of its own set-up past SDL_Quit, which the
        # leak check would report at the daemon's exit.
        suppressions = media("lsan.supp")
        cls.daemon.write(suppressions, "leak:libSDL2\n")
        cls.daemon.env.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=media("capture.raw"),
                              LSAN_OPTIONS="suppressions=" + suppressions)
        os.makedirs(media("videos"))
        models = []
        for width, height in SIZES:
            name = "clip-%dx%d.mp4" % (width, height)
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=%dx%d:rate=25:duration=1" % (width, height), "-c:v", "libx264",
                            "-pix_fmt", "yuv420p", media("videos", name)], check=True)
            models.append({"Name": model_name(width, height), "Type": "Channel", "StartChannel": 1,
                           "ChannelCount": width * height * 3, "StringCount": height, "StrandsPerString": 1,
                           "Orientation": "horizontal", "StartCorner": "TL"})
            entry = {"type": "media", "mediaName": name, "videoOut": model_name(width, height)}
            playlist = {"name": name, "repeat": 0, "leadIn": [], "leadOut": [], "mainPlaylist": [entry]}
            cls.daemon.write(media("playlists", name + ".json"), json.dumps(playlist))
        cls.daemon.write(media("config", "model-overlays.json"), json.dumps({"models": models}))
        cls.daemon.start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.remove()

    def test_every_clip_plays_to_its_end(self):
        for width, height in SIZES:
            for play in range(PLAYS):
                with self.subTest(size="%dx%d" % (width, height), play=play):
                    name = "clip-%dx%d.mp4" % (width, height)
                    started = time.time()
                    self.assertEqual(command("Start Playlist", name).body, "Playlist Starting")
                    self.assertEqual(player()["currentEntry"]["mediaFilename"], name)
                    self.assertTrue(wait_for(lambda: player()["status"] == 0, 60), "the clip did not end")
                    self.assertGreater(time.time() - started, 0.9, "the clip ended before its length")
                    self.assertIsNone(self.daemon.proc.poll(), self.daemon.console_text())


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
