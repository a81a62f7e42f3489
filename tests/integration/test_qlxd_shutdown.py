"""A running qlxd is stopped only by its own requests: stopping a playlist whose blocking script has just started
leaves the daemon running, and a shutdown while a sequence plays ends it cleanly."""
import json
import os
import re
import shutil
import signal
import threading
import time
import unittest
import urllib.parse

import qlxdaemon
from qlxdaemon import Daemon, request
from qlxwire import run

STEP_MS = 25
ROUNDS = 400


def command(name, *args):
    return request("GET", "/command/" + urllib.parse.quote(name) + "".join("/" + urllib.parse.quote(a) for a in args))


class StoppingAScriptEntry(unittest.TestCase):
    def test_the_script_stop_signal_never_reaches_the_daemon(self):
        with Daemon() as daemon:
            shutil.copy(os.path.join(daemon.build, "scripts", "eventScript"), daemon.inst.scripts)
            daemon.write(daemon.media_path("scripts", "wait.sh"), "sleep 5\n", 0o755)
            show = {"name": "s", "leadIn": [], "leadOut": [],
                    "mainPlaylist": [{"type": "script", "scriptName": "wait.sh", "blocking": True}]}
            daemon.write(daemon.media_path("playlists", "s.json"), json.dumps(show))
            daemon.start()
            # Starts and stops race from two clients, so a stop's SIGTERM often follows the fork at once and lands
            # at any point of the child's start, sometimes before it has closed the daemon's descriptors.
            def keep_sending(name, *args):
                for _ in range(ROUNDS):
                    if daemon.proc.poll() is not None:
                        return
                    try:
                        command(name, *args)
                    except OSError:
                        return

            threads = [threading.Thread(target=keep_sending, args=a) for a in (("Start Playlist", "s"), ("Stop Now",))]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertIsNone(daemon.proc.poll(), "qlxd ended")
            self.assertEqual(request("GET", "/qlxd/version").status, 200)
            self.assertNotIn("Caught signal", daemon.read_log())


class ShutdownWhilePlaying(unittest.TestCase):
    def test_ends_cleanly_by_signal_and_by_request(self):
        for attempt, how in enumerate(["signal", "request"] * 3):
            with self.subTest(attempt=attempt, how=how), Daemon() as daemon:
                path = daemon.media_path("sequences", "a.vseq")
                os.makedirs(os.path.dirname(path), exist_ok=True)
                run(os.path.join(daemon.build, "tests", "vseq_make"), path, "--channels", "512", "--frames", "400",
                    "--step", str(STEP_MS), "--seed", "1")
                show = {"name": "show", "repeat": 1, "leadIn": [], "leadOut": [],
                        "mainPlaylist": [{"type": "sequence", "sequenceName": "a.vseq"}]}
                daemon.write(daemon.media_path("playlists", "show.json"), json.dumps(show))
                daemon.start()
                self.assertEqual(command("Start Playlist", "show", "true").body, "Playlist Starting")
                time.sleep(0.1 + 0.1 * attempt)
                if how == "signal":
                    daemon.signal(signal.SIGTERM)
                else:
                    self.assertEqual(request("POST", "/qlxd/shutdown").status, 200)
                status, out = daemon.wait(timeout=30)
                self.assertEqual(status, 0, out)


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
