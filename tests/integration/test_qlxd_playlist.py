"""A running qlxd plays a playlist of pauses and commands started over HTTP; /player and /qlxd/status follow it and
the playlist commands steer it."""
import json
import re
import time
import unittest
import urllib.parse

import qlxdaemon
from qlxdaemon import Daemon, request


def command(name, *args):
    return request("GET", "/command/" + urllib.parse.quote(name) + "".join("/" + urllib.parse.quote(a) for a in args))


def pause(seconds):
    return {"type": "pause", "duration": seconds}


def player():
    reply = request("GET", "/player")
    assert reply.status == 200, reply.status
    return reply.json()["playlists"][0]


def wait_for(predicate, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return False


class PlaylistInTheDaemon(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.daemon = Daemon()
        show = {"name": "show", "repeat": 0, "leadIn": [],
                "mainPlaylist": [pause(30), pause(30), {"type": "command", "command": "Stop Gracefully"}, pause(30)],
                "leadOut": [pause(0.2)]}
        cls.daemon.write(cls.daemon.media_path("playlists", "show.json"), json.dumps(show))
        cls.daemon.start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        cls.daemon.remove()

    def tearDown(self):
        command("Stop Now")

    def test_start_report_step_pause_and_stop(self):
        reply = command("Start Playlist", "show")
        self.assertEqual((reply.status, reply.body), (200, "Playlist Starting"))
        item = player()
        self.assertEqual((item["name"], item["status"], item["position"], item["size"]), ("show", 1, 1, 5))
        self.assertEqual(item["currentEntry"]["type"], "pause")
        self.assertFalse(item["scheduled"])
        status = request("GET", "/qlxd/status").json()
        self.assertEqual((status["status"], status["status_name"]), (1, "playing"))
        self.assertEqual(status["current_playlist"]["playlist"], "show")
        self.assertEqual(status["time_remaining"], "00:30")
        self.assertEqual(request("GET", "/qlxd/playlists").json()["playlists"], ["show"])

        self.assertEqual(command("Next Playlist Item").body, "Next Item Playing")
        self.assertEqual(player()["position"], 2)
        self.assertEqual(command("Prev Playlist Item").body, "Prev Item Playing")
        self.assertEqual(player()["position"], 1)
        command("Pause Playlist")
        self.assertEqual(player()["status"], 5)
        self.assertEqual(request("GET", "/qlxd/status").json()["status_name"], "paused")
        command("Resume Playlist")
        self.assertEqual(player()["status"], 1)

        # The command entry stops the playlist gracefully: the lead-out plays, then the player is idle.
        command("Next Playlist Item")
        command("Next Playlist Item")
        self.assertTrue(wait_for(lambda: player()["status"] == 0))
        status = request("GET", "/qlxd/status").json()
        self.assertEqual((status["status"], status["current_playlist"]["playlist"]), (0, ""))

    def test_stop_now_and_gracefully(self):
        command("Start Playlist", "show")
        self.assertEqual(command("Stop Gracefully").body, "Stopping")
        self.assertEqual(player()["status"], 2)
        command("Next Playlist Item")  # ends the current entry, so the lead-out follows
        self.assertTrue(wait_for(lambda: player()["status"] == 0))
        command("Start Playlist", "show", "true")
        self.assertEqual(player()["repeat"], 1)
        self.assertEqual(command("Stop Now").body, "Stopped")
        self.assertEqual(player()["status"], 0)

    def test_unknown_paths_and_unsafe_names(self):
        self.assertEqual(request("GET", "/player/other").status, 404)
        self.assertEqual(request("POST", "/player", "{}").status, 404)
        self.daemon.write(self.daemon.media_path("secret.json"), json.dumps({"mainPlaylist": [pause(30)]}))
        command("Start Playlist", "../secret")
        self.assertEqual(player()["status"], 0)


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
