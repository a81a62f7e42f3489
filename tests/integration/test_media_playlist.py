"""Media in the playlists of a running qlxd, inside the test's own network namespace: a both entry whose song
(played by SDL into a file, a tenth slower than real time) paces its sequence's E1.31 frames and ends it, with the
song's samples captured exactly as ffmpeg decodes them; a media entry whose red-then-blue clip is drawn into an
overlay model and sent without any sequence; and "/player" reporting the media while it plays."""
import json
import os
import re
import subprocess
import tempfile
import time
import unittest
import urllib.parse

import qlxdaemon
import vseq_decode
from qlxdaemon import request
from qlxwire import Capture, netns_setup, run
from test_qlxd_wire import CHANNELS, e131_daemon, received_frames, wait_for

STEP_MS = 50
SONG_SECONDS = 3
SAMPLE_FRAMES = 2048  # the SDL output's device buffer
# The disk driver waits this long per buffer: about a tenth longer than the buffer lasts.
DISK_DELAY_MS = int(SAMPLE_FRAMES * 1000 / 44100 * 1.1)
MODEL = "Screen-%d" % os.getpid()  # shared memory is machine-wide


def command(name, *args):
    return request("GET", "/command/" + urllib.parse.quote(name) + "".join("/" + urllib.parse.quote(a) for a in args))


def player():
    return request("GET", "/player").json()["playlists"][0]


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], check=True)


class MediaPlaylists(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.capture_path = os.path.join(cls.work.name, "capture.raw")
        cls.daemon = e131_daemon()
        # SDL keeps a little of its own set-up past SDL_Quit, which the leak check would report at the daemon's exit.
        suppressions = os.path.join(cls.work.name, "lsan.supp")
        with open(suppressions, "w") as f:
            f.write("leak:libSDL2\n")
        cls.daemon.env.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=cls.capture_path,
                              SDL_DISKAUDIODELAY=str(DISK_DELAY_MS), LSAN_OPTIONS="suppressions=" + suppressions)
        with open(cls.daemon.media_path("settings"), "a") as f:
            f.write('AudioFormat = "0"\nAudioLayout = "0"\nAudioOutput = "0"\n')
        media = cls.daemon.media_path
        os.makedirs(media("music"))
        os.makedirs(media("videos"))
        os.makedirs(media("sequences"))
        cls.song = media("music", "song.mp3")
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=523:sample_rate=44100:duration=%d" % SONG_SECONDS, "-ac", "2",
               cls.song)
        ffmpeg("-f", "lavfi", "-i", "color=red:s=16x8:r=25:d=1.5", "-f", "lavfi", "-i", "color=blue:s=16x8:r=25:d=1.5",
               "-filter_complex", "concat=n=2:v=1:a=0", "-c:v", "mpeg4", "-q:v", "2", media("videos", "flag.mp4"))
        # The sequence is three times longer than the song, so only the song can end it on time.
        sequence = media("sequences", "show.vseq")
        run(os.path.join(cls.daemon.build, "tests", "vseq_make"), sequence, "--channels", str(CHANNELS), "--frames",
            str(SONG_SECONDS * 3 * 1000 // STEP_MS), "--step", str(STEP_MS), "--seed", "5")
        with open(sequence, "rb") as f:
            data = f.read()
        cls.frames = {}
        for index, frame in enumerate(vseq_decode.frames(data, vseq_decode.parse(data))):
            cls.frames.setdefault(frame, index)
        model = {"Name": MODEL, "Type": "Channel", "StartChannel": 1, "ChannelCount": 510, "StringCount": 1,
                 "StrandsPerString": 1, "Orientation": "horizontal", "StartCorner": "TL"}
        cls.daemon.write(media("config", "model-overlays.json"), json.dumps({"models": [model]}))
        for name, entry in (("both", {"type": "both", "sequenceName": "show.vseq", "mediaName": "song.mp3"}),
                            ("flag", {"type": "media", "mediaName": "flag.mp4", "videoOut": MODEL})):
            playlist = {"name": name, "repeat": 0, "leadIn": [], "leadOut": [], "mainPlaylist": [entry]}
            cls.daemon.write(media("playlists", name + ".json"), json.dumps(playlist))
        cls.daemon.start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.remove()
        cls.work.cleanup()

    def setUp(self):
        self.capture = Capture()

    def tearDown(self):
        command("Stop Now")
        self.capture.stop()

    def test_the_song_paces_the_sequence_and_ends_it(self):
        if os.path.exists(self.capture_path):
            os.remove(self.capture_path)
        self.assertEqual(command("Start Playlist", "both").body, "Playlist Starting")
        started = time.time()
        self.assertTrue(wait_for(lambda: player()["currentEntry"].get("media", {}).get("secondsElapsed", 0) >= 1))
        entry = player()["currentEntry"]
        self.assertEqual(entry["type"], "both")
        self.assertEqual(entry["media"]["mediaFilename"], "song.mp3")
        self.assertEqual(entry["media"]["status"], 1)
        self.assertEqual(entry["media"]["minutesTotal"] * 60 + entry["media"]["secondsTotal"], SONG_SECONDS)
        self.assertEqual(entry["sequence"]["sequenceName"], "show.vseq")
        self.assertTrue(wait_for(lambda: player()["status"] == 0, 20))
        took = time.time() - started
        self.capture.stop()

        # The song lasts a tenth longer than its length here, and the playlist ends with it, long before the
        # sequence would.
        self.assertGreater(took, SONG_SECONDS)
        self.assertLess(took, SONG_SECONDS * 2)
        played = [self.frames[f.data] for f in received_frames(self.capture) if f.data in self.frames]
        self.assertEqual(played, sorted(played))
        # The frames follow the song, which plays a tenth slower than the clock: frames are held back now and then
        # to stay with it, and the last one sent is about the song's last (the end is noticed a little late).
        song_frames = SONG_SECONDS * 1000 // STEP_MS
        held = [i for i in range(2, len(played)) if played[i] == played[i - 1]]
        self.assertGreaterEqual(len(held), 1, played)
        self.assertGreater(played[-1], song_frames * 0.9, played)
        self.assertLess(played[-1], song_frames * 1.15, played)
        self.assertLessEqual(played[0], 2)

        decoded = os.path.join(self.work.name, "decoded.raw")
        ffmpeg("-i", self.song, "-f", "s16le", "-ac", "2", "-ar", "44100", decoded)
        with open(decoded, "rb") as f:
            expected = f.read()
        with open(self.capture_path, "rb") as f:
            captured = f.read()
        at = captured.find(expected[:4096])
        self.assertGreaterEqual(at, 0, "the song's first samples were not played")
        self.assertEqual(captured[at:at + len(expected)], expected)

    def test_a_clip_into_a_model_is_sent_red_then_blue(self):
        self.assertEqual(command("Start Playlist", "flag").body, "Playlist Starting")
        entry = player()["currentEntry"]
        self.assertEqual((entry["type"], entry["mediaFilename"]), ("media", "flag.mp4"))
        self.assertTrue(wait_for(lambda: player()["status"] == 0, 20))
        self.capture.stop()

        def colour(frame):
            pixels = frame.data[:510]
            for name, rgb in (("red", (255, 0, 0)), ("blue", (0, 0, 255))):
                if all(abs(pixels[i + c] - rgb[c]) <= 24 for i in range(0, 510, 3) for c in range(3)):
                    return name
            return "other"

        seen = []
        for frame in received_frames(self.capture):
            c = colour(frame)
            if c != "other" and (not seen or seen[-1] != c):
                seen.append(c)
        self.assertEqual(seen, ["red", "blue"])


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    netns_setup()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
