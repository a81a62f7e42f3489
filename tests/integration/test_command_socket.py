"""The local command socket of a running qlxd, driven by a datagram client bound to its own path: exact replies,
long requests, settings, effects, playlists, access rights and the daemon's stop and restart."""
import json
import os
import re
import signal
import socket
import stat
import time
import unittest

import qlxdaemon
from qlxdaemon import Daemon, request, wait_for


class Client:
    def __init__(self, daemon):
        self.path = daemon.path("root-client.sock")
        self.server = os.path.join(daemon.root, "run", "qlxd", "QLXD")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.sock.settimeout(10)

    def ask(self, request_text):
        data = request_text.encode() if isinstance(request_text, str) else request_text
        self.sock.sendto(data, self.server)
        return self.sock.recv(65536).decode()

    def close(self):
        self.sock.close()
        os.unlink(self.path)


class SocketReplies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.daemon = Daemon()
        show = {"name": "show", "repeat": 0, "leadIn": [], "leadOut": [],
                "mainPlaylist": [{"type": "pause", "duration": 30}, {"type": "pause", "duration": 30},
                                 {"type": "pause", "duration": 30}, {"type": "pause", "duration": 30}]}
        cls.daemon.write(cls.daemon.media_path("playlists", "show.json"), json.dumps(show))
        cls.daemon.make_effect("blink")
        cls.daemon.make_effect("glow")
        cls.daemon.start()
        cls.client = Client(cls.daemon)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.daemon.stop()
        cls.daemon.remove()

    def tearDown(self):
        self.client.ask("d")
        self.client.ask("StopAllEffects")
        self.client.ask("v,50")
        wait_for(lambda: self.client.ask("s").startswith("2,0,"))

    def check(self, table):
        for req, expected in table:
            with self.subTest(request=req[:80]):
                self.assertEqual(self.client.ask(req), expected)

    def test_idle_replies(self):
        self.check([
            ("s", "2,0,50,No playlist scheduled.,\n"),
            ("S", "0,Not playing,,,,,,,,,,,\n"),
            ("StopGracefully", "0,Not playing,,,,,,,,,,,\n"),
            ("L", "0,Not playing,,,,,,,,,,,\n"),
            ("d", "2,0,Not playing,,,,,,,,,,\n"),
            ("NextPlaylistItem", "2,0,No playlist running\n"),
            ("PrevPlaylistItem", "2,0,No playlist running\n"),
            ("R", "2,1,Reloading Schedule,,,,,,,,,,\n"),
            ("nosuch,a,b", "Invalid command: 'nosuch'\n"),
            (",,,", "Invalid command: ''\n"),
            ("x" * 100, "Invalid command: '" + "x" * 63 + "'\n"),
            ("P", "2,0,Unknown Playlist,,,,,,,,,,\n"),
            ("P,nosuch", "2,0,Error Starting Playlist,,,,,,,,,,\n"),
        ])

    def test_volume(self):
        self.check([
            ("v", "2,0,Invalid Volume,,,,,,,,,,\n"),
            ("v,,70", "2,1,Setting Volume,,,,,,,,,,\n"),
            ("s", "2,0,70,No playlist scheduled.,\n"),
            ("v,loud", "2,1,Setting Volume,,,,,,,,,,\n"),
            ("s", "2,0,0,No playlist scheduled.,\n"),
            ("v,50", "2,1,Setting Volume,,,,,,,,,,\n"),
        ])

    def test_playlist_start_status_and_items(self):
        self.assertEqual(self.client.ask("p,show,3"), "2,1,Playlist Started,,,,,,,,,,\n")
        status = self.client.ask("s").split(",")
        # The start position counts from 0, so position 3 is the fourth entry.
        self.assertEqual(status[:8] + [status[8]] + status[11:], ["2", "1", "50", "show", "pause", "", "", "4", "4",
                                                                  "No playlist scheduled.", "", "1\n"])
        self.check([
            ("NextPlaylistItem", "2,1,Skipping to next playlist item\n"),
            ("PrevPlaylistItem", "2,1,Skipping to previous playlist item\n"),
            ("S", "2,1,Playlist Stopping Gracefully,,,,,,,,,,\n"),
            ("NextPlaylistItem", "2,0,Playlist is stopping gracefully\n"),
            ("d", "2,1,Playlist Stopping Now,,,,,,,,,,\n"),
        ])
        self.assertEqual(self.client.ask("P,show"), "2,1,Playlist Started,,,,,,,,,,\n")
        self.assertTrue(self.client.ask("s").endswith(",0\n"))

    def test_effects(self):
        self.check([
            ("e,blink,1,1", "2,1,Starting Effect,0,,,,,,,,,\n"),
            ("e,glow,1", "2,1,Starting Effect,1,,,,,,,,,\n"),
            ("e,blink", "2,0,Invalid Effect,,,,,,,,,,\n"),
            ("e,nosuch,1,0", "2,0,Invalid Effect,,,,,,,,,,\n"),
            ("GetRunningEffects", "2,1,Running Effects;0,blink;1,glow\n"),
            ("StopEffect,1", "2,1,Stopping Effect,1,,,,,,,,,\n"),
            ("StopEffect,100", "2,0,Stop Effect Failed,,,,,,,,,,\n"),
            ("StopEffect", "2,0,Stop Effect Failed,,,,,,,,,,\n"),
            ("StopEffectByName,blink", "2,1,Stopping Effect,blink,,,,,,,,,\n"),
            ("StopEffectByName", ""),
            ("GetRunningEffects", "2,1,Running Effects\n"),
            ("StopAllEffects", "2,1,All Effects Stopped,,,,,,,,,,\n"),
        ])

    def test_presets(self):
        self.check([
            ("t,nosuch", "2,0,Command Preset Failed,,,,,,,,,,\n"),
            ("t", "2,0,Command Preset Failed,,,,,,,,,,\n"),
        ])

    def test_log_levels_and_their_warnings(self):
        self.check([
            ("LogLevel,Command,debug", "2,1,Log Level Updated,Command,debug,,,,,,,,,\n"),
            ("LogLevel,nosuch,debug", "2,0,Error Updating Log Level,nosuch,debug,,,,,,,,,\n"),
            ("LogLevel,Command", "2,0,Error Updating Log Level,Command,,,,,,,,,,\n"),
        ])
        self.assertTrue(wait_for(lambda: "A Log Level is set to Debug" in request("GET", "/qlxd/warnings").json()))
        self.assertEqual(self.client.ask("LogLevel,Command,excess"), "2,1,Log Level Updated,Command,excess,,,,,,,,,\n")
        self.assertTrue(wait_for(lambda: request("GET", "/qlxd/warnings").json().count(
            "A Log Level is set to Excessive") == 1 and "A Log Level is set to Debug" not in
            request("GET", "/qlxd/warnings").json()))
        self.client.ask("LogLevel,Command,info")
        self.assertTrue(wait_for(lambda: not any("Log Level" in w for w in request("GET", "/qlxd/warnings").json())))

    def test_test_mode_gets_the_whole_json(self):
        config = {"enabled": 1, "mode": "SingleChase", "chaseSize": 2, "channelSet": "1-8", "cycleMS": 500}
        self.assertEqual(self.client.ask("SetTestMode," + json.dumps(config)), "0,1,Test Mode Activated,,,,,,,,,\n")
        got = self.client.ask("GetTestMode")
        self.assertTrue(got.endswith("\n"))
        self.assertEqual(json.loads(got)["channelSet"], "1-8")
        self.assertEqual(self.client.ask('SetTestMode,{"enabled": 0}'), "0,1,Test Mode Deactivated,,,,,,,,,\n")

    def test_uptime_and_settings(self):
        self.assertRegex(self.client.ask("GetQLXDUptime"), r"^2,1,QLXD Uptime,\d+,,,,,,,,,\n$")
        self.check([("SetSetting,qlxMode,bogus", ""), ("SetSetting,onlykey", "")])
        self.assertEqual(request("GET", "/qlxd/version").status, 200)

    def test_long_requests_are_cut_and_bounded(self):
        long_name = "L" * 4095
        self.assertEqual(self.client.ask(long_name), "Invalid command: '" + "L" * 63 + "'\n")
        reply = self.client.ask("LogLevel," + "a" * 2000 + "," + "b" * 2000)
        self.assertEqual(len(reply), 1499)
        self.assertTrue(reply.startswith("2,0,Error Updating Log Level,aaaa"))
        self.assertLessEqual(len(self.client.ask("StopEffectByName," + "n" * 4000)), 1499)
        self.assertEqual(self.client.ask("s" + "," * 5000), "2,0,50,No playlist scheduled.,\n")

    def test_access_rights(self):
        run = os.path.join(self.daemon.root, "run", "qlxd")
        self.assertEqual(stat.S_IMODE(os.stat(run).st_mode), 0o775)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(run, "QLXD")).st_mode), 0o770)
        self.assertEqual(os.readlink(os.path.join(self.daemon.root, "tmp", "QLXD")), os.path.join(run, "QLXD"))


class StoppingAndRestarting(unittest.TestCase):
    def run_until_end(self, request_text, settings=None):
        with Daemon(settings=settings) as daemon:
            daemon.start()
            client = Client(daemon)
            try:
                self.assertEqual(client.ask(request_text), "")
            finally:
                client.close()
            return daemon, daemon.wait(timeout=30)

    def test_quit(self):
        _, (status, _) = self.run_until_end("q")
        self.assertEqual(status, 0)

    def test_restart_replaces_the_process(self):
        with Daemon() as daemon:
            daemon.start()
            pid = daemon.proc.pid
            client = Client(daemon)
            try:
                self.assertEqual(client.ask("restart"), "")
            finally:
                client.close()
            self.assertTrue(wait_for(lambda: "Performing Restart." in daemon.read_log(), timeout=30))
            daemon.wait_until_serving()
            self.assertEqual(daemon.proc.pid, pid)
            self.assertEqual(os.path.exists(os.path.join(daemon.root, "run", "qlxd", "QLXD")), True)

    def test_sigterm_ends_cleanly_and_removes_the_socket(self):
        with Daemon() as daemon:
            daemon.start()
            daemon.signal(signal.SIGTERM)
            status, _ = daemon.wait(timeout=30)
            self.assertEqual(status, 0)
            self.assertIn("Caught signal 15", daemon.read_log())
            self.assertFalse(os.path.exists(os.path.join(daemon.root, "run", "qlxd", "QLXD")))

    def test_stale_link_is_replaced(self):
        with Daemon() as daemon:
            link = os.path.join(daemon.root, "tmp", "QLXD")
            os.symlink("/elsewhere", link)
            daemon.start()
            self.assertEqual(os.readlink(link), os.path.join(daemon.root, "run", "qlxd", "QLXD"))
            daemon.stop()


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
