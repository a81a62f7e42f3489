"""A running qlxd asked over HTTP to play sequences it cannot open (missing, not a sequence file): the playlist entry
ends at once with one error line in the log and a warning in /qlxd/warnings, /qlxd/status goes back to idle (or on to
the next entry) instead of reporting "playing", and a repeating playlist of such files does not start over for
ever."""
import json
import re
import unittest
import urllib.parse

import qlxdaemon
from qlxdaemon import Daemon, request, wait_for


def command(name, *args):
    return request("GET", "/command/" + urllib.parse.quote(name) + "".join("/" + urllib.parse.quote(a) for a in args))


def status():
    return request("GET", "/qlxd/status").json()


def warnings():
    return request("GET", "/qlxd/warnings").json()


def sequence_entry(name):
    return {"type": "sequence", "sequenceName": name}


class UnreadableSequences(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Only errors of the sequence and playlist loggers: every line naming a file is then an error line.
        cls.daemon = Daemon(settings={"LogLevel_Sequence": "error", "LogLevel_Playlist": "error"})
        cls.daemon.write(cls.daemon.media_path("sequences", "bad.vseq"), "not a sequence file at all")
        cls.daemon.make_sequence("good.vseq", 8, 40, 25, 3)
        playlists = {"missing": (0, ["missing.vseq"]), "bad": (1, ["bad.vseq"]),
                     "then_good": (0, ["gone.vseq", "good.vseq"])}
        for name, (repeat, files) in playlists.items():
            show = {"name": name, "repeat": repeat, "leadIn": [], "leadOut": [],
                    "mainPlaylist": [sequence_entry(f) for f in files]}
            cls.daemon.write(cls.daemon.media_path("playlists", name + ".json"), json.dumps(show))
        cls.daemon.start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.remove()

    def tearDown(self):
        command("Stop Now")

    def lines_naming(self, name):
        return [line for line in self.daemon.read_log().splitlines() if name in line]

    def assert_ends_with_one_error_and_a_warning(self, playlist, repeat, name, warning):
        self.assertEqual(command("Start Playlist", playlist, repeat).status, 200)
        self.assertTrue(wait_for(lambda: status()["status_name"] == "idle"), status())
        self.assertTrue(wait_for(lambda: warning in warnings()), warnings())
        self.assertEqual(status()["current_sequence"], "")
        self.assertEqual(len(self.lines_naming(name)), 1, self.lines_naming(name))

    def test_a_missing_file_ends_its_playlist(self):
        path = self.daemon.media_path("sequences", "missing.vseq")
        self.assert_ends_with_one_error_and_a_warning("missing", "false", "missing.vseq",
                                                      "Sequence file " + path + " does not exist\n")

    def test_a_repeating_playlist_of_a_file_that_is_no_sequence_ends(self):
        path = self.daemon.media_path("sequences", "bad.vseq")
        self.assert_ends_with_one_error_and_a_warning("bad", "true", "bad.vseq",
                                                      "Sequence file " + path + " could not be opened\n")

    def test_the_next_entry_plays_after_a_file_that_is_missing(self):
        command("Start Playlist", "then_good", "false")
        # The missing file never shows as the playing sequence: the first one seen is the next entry's.
        seen = []

        def playing_good():
            s = status()
            seen.append(s["current_sequence"])
            return s["current_sequence"] == "good.vseq"

        self.assertTrue(wait_for(playing_good))
        self.assertNotIn("gone.vseq", seen)
        self.assertTrue(wait_for(lambda: status()["status_name"] == "idle"))
        self.assertEqual(len(self.lines_naming("gone.vseq")), 1, self.lines_naming("gone.vseq"))


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
