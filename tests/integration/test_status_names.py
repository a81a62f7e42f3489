"""What the display program reads from "/qlxd/status" while a playlist plays each kind of entry: the sequence, the
song, the playlist's name and the two times, for a pause, a sequence, a media, a both entry, a playlist inside a
playlist and a dynamic entry (the song played by SDL into a file)."""
import json
import os
import re
import subprocess
import tempfile
import unittest
import urllib.parse

import qlxdaemon
from qlxdaemon import Daemon, request, wait_for

SECONDS = 30


def command(name, *args):
    return request("GET", "/command/" + urllib.parse.quote(name) + "".join("/" + urllib.parse.quote(a) for a in args))


def status():
    return request("GET", "/qlxd/status").json()


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], check=True)


SEQUENCE = {"type": "sequence", "sequenceName": "show.vseq"}
MEDIA = {"type": "media", "mediaName": "song.mp3"}
BOTH = {"type": "both", "sequenceName": "show.vseq", "mediaName": "song.mp3"}

# Playlist name -> its one entry, and the sequence and song the report names while it plays.
CASES = [
    ("pause", {"type": "pause", "duration": SECONDS}, "", ""),
    ("sequence", SEQUENCE, "show.vseq", ""),
    ("media", MEDIA, "", "song.mp3"),
    ("both", BOTH, "show.vseq", "song.mp3"),
    ("nested", {"type": "playlist", "name": "both"}, "show.vseq", "song.mp3"),
    ("dynamic", {"type": "dynamic", "subType": "file", "dataFile": "DATA"}, "show.vseq", "song.mp3"),
]


class StatusNames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.daemon = Daemon()
        # SDL keeps a little of its own set-up past SDL_Quit, which the leak check would report at the daemon's exit.
        suppressions = os.path.join(cls.work.name, "lsan.supp")
        with open(suppressions, "w") as f:
            f.write("leak:libSDL2\n")
        cls.daemon.env.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.path.join(cls.work.name, "capture.raw"),
                              LSAN_OPTIONS="suppressions=" + suppressions)
        os.makedirs(cls.daemon.media_path("music"))
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=%d" % SECONDS, "-ac", "2",
               cls.daemon.media_path("music", "song.mp3"))
        cls.daemon.make_show("show", 8, SECONDS * 20, 50)
        data = cls.daemon.media_path("dynamic.json")
        cls.daemon.write(data, json.dumps({"mainPlaylist": [BOTH]}))
        for name, entry, _, _ in CASES:
            entry = {k: data if v == "DATA" else v for k, v in entry.items()}
            playlist = {"name": name, "repeat": 0, "leadIn": [], "leadOut": [], "mainPlaylist": [entry]}
            cls.daemon.write(cls.daemon.media_path("playlists", name + ".json"), json.dumps(playlist))
        cls.daemon.start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        cls.daemon.remove()
        cls.work.cleanup()

    def test_each_entry_type_names_what_plays(self):
        for name, _, sequence, song in CASES:
            with self.subTest(name):
                self.assertEqual(command("Start Playlist", name).body, "Playlist Starting")
                self.assertTrue(wait_for(lambda: status()["time_elapsed"] not in ("", "00:00"), 20),
                                status())
                report = status()
                self.assertEqual(report["status_name"], "playing")
                self.assertEqual(report["mode_name"], "player")
                self.assertEqual(report["current_playlist"]["playlist"], name)
                self.assertEqual(report["current_sequence"], sequence)
                self.assertEqual(report["current_song"], song)
                self.assertRegex(report["time_remaining"], r"^00:(1|2)\d$")
                command("Stop Now")
                self.assertTrue(wait_for(lambda: status()["status_name"] == "idle", 20))


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
