"""The order of a running qlxd's main loop: at start-up the schedule is checked before the start-up preset runs, and a
frame a descriptor handler forces goes out after that turn's player and scheduler work."""
import json
import os
import re
import shutil
import socket
import time
import unittest

import qlxdaemon
from qlxdaemon import Daemon, request, wait_for


def clock(t):
    return time.strftime("%H:%M:%S", time.gmtime(t))


def write_playlist(daemon, name):
    daemon.write(daemon.media_path("playlists", name + ".json"),
                 json.dumps({"name": name, "repeat": 0, "leadIn": [], "leadOut": [],
                             "mainPlaylist": [{"type": "pause", "duration": 600}]}))


def player_status():
    return request("GET", "/player").json()["playlists"][0]["status"]


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class MainLoopOrder(unittest.TestCase):
    def test_the_scheduled_playlist_starts_before_the_start_up_preset(self):
        # The preset pauses what plays: only a playlist the schedule has already started can be paused.
        now = int(time.time())
        with Daemon(env={"TZ": "UTC"}) as daemon:
            write_playlist(daemon, "show")
            daemon.write(daemon.media_path("config", "schedule.json"), json.dumps([
                {"enabled": 1, "playlist": "show", "day": 7, "startTime": clock(now - 60),
                 "endTime": clock(now + 3600), "repeat": 0, "startDate": "2019-01-01", "endDate": "2099-12-31",
                 "stopType": 1}]))
            daemon.write(daemon.media_path("config", "commandPresets.json"),
                         json.dumps({"commands": [{"name": "QLXD_STARTED", "command": "Pause Playlist", "args": []}]}))
            daemon.start("-f")
            self.assertTrue(wait_for(lambda: player_status() == 5), player_status())
            time.sleep(0.5)  # the schedule's later turns leave the paused playlist alone
            self.assertEqual(player_status(), 5)

    def test_a_forced_frame_follows_the_turns_player_work(self):
        # A plug-in's handler stops the playlist and forces a frame; the same turn's player work sees the playlist
        # ended and asks the schedule what plays next. The forced frame is asked for only after that.
        port = free_udp_port()
        with Daemon() as daemon:
            plugin = daemon.media_path("plugins", "TestUser")
            daemon.write(os.path.join(plugin, "callbacks.sh"), "#!/bin/sh\n[ \"$1\" = --list ] && echo c++\nexit 0\n",
                         0o755)
            shutil.copy(os.path.join(daemon.build, "tests", "plugins", "libTestUser.so"), plugin)
            shutil.copy(os.path.join(daemon.build, "scripts", "eventScript"), daemon.inst.scripts)
            daemon.write(daemon.media_path("config", "plugin.TestUser"), f'stopPort = "{port}"\n')
            write_playlist(daemon, "show")
            daemon.start("-f", "--log-level", "debug:ChannelOut,Schedule,Plugin")
            self.assertEqual(request("GET", "/command/Start%20Playlist/show").status, 200)
            self.assertTrue(wait_for(lambda: player_status() == 1))
            time.sleep(0.5)  # a few turns (50 ms apart when idle) see the playlist playing
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.sendto(b"x", ("127.0.0.1", port))
            self.assertTrue(wait_for(lambda: player_status() == 0))
            self.assertTrue(wait_for(lambda: "ForceChannelOutputNow()" in self.after_stop(daemon)))

            turn = self.after_stop(daemon)
            self.assertIn("CheckIfShouldBePlayingNow(0, ", turn)
            check = turn.index("CheckIfShouldBePlayingNow(0, ")
            self.assertNotIn("ForceChannelOutputNow()", turn[:check])
            self.assertIn("ForceChannelOutputNow()", turn[check:])

    def test_output_needed_during_the_idle_wait_goes_out_without_a_restart(self):
        # An idle output thread waits 2.5 s before it stops. Test mode asked for during that wait keeps the thread
        # and reaches the output at once, rather than after the thread has stopped and been started again.
        with Daemon() as daemon:
            shutil.copy(os.path.join(daemon.build, "tests", "plugins", "libqlx-co-TestOutput.so"), daemon.inst.src)
            record = daemon.media_path("tmp", "outputs.log")
            daemon.write(daemon.media_path("config", "co-other.json"), json.dumps({"channelOutputs": [
                {"type": "TestOutput", "enabled": 1, "startChannel": 1, "channelCount": 8, "name": "T",
                 "stamp": 1, "record": record}]}))
            daemon.start("-f")
            before = self.idle_wait_begun(record)
            self.assertEqual(self.set_test_mode(1), "Test Mode Activated")
            is_test_frame = lambda line: line.startswith("T send ff8000")
            self.assertTrue(wait_for(lambda: any(map(is_test_frame, self.lines(record)[len(before):]))))
            later = self.lines(record)[len(before):]
            first_test = next(i for i, line in enumerate(later) if is_test_frame(line))
            self.assertNotIn("T stopping", later[:first_test])

    def idle_wait_begun(self, record):
        """The record once the thread has sent nothing for 0.3 s, and at most 1.5 s: it is early in its idle wait.
        A thread found already stopped (a loaded machine) is started again through test mode until one is caught."""
        end = time.time() + 120
        while time.time() < end:
            lines = self.lines(record)
            last = ([line for line in lines if not line.startswith("T prep ")] or [""])[-1]
            quiet = time.monotonic() - int(last.split()[3]) / 1e6 if last.startswith("T send ") else 0
            if 0.3 < quiet < 1.5:
                return lines
            if last == "T stopping" or quiet >= 1.5:
                self.assertEqual(self.set_test_mode(1), "Test Mode Activated")
                self.assertTrue(wait_for(lambda: any(l.startswith("T send ff8000") for l in self.lines(record)[
                    len(lines):])))
                self.set_test_mode(0)
            time.sleep(0.02)
        self.fail("the output thread was never caught early in its idle wait")

    @staticmethod
    def set_test_mode(enabled):
        body = {"enabled": enabled}
        if enabled:
            body.update({"mode": "RGBFill", "color1": 255, "color2": 128, "color3": 0, "channelSet": "1-3",
                         "cycleMS": 1000})
        return request("POST", "/qlxd/testing", json.dumps(body)).json().get("Message")

    @staticmethod
    def lines(record):
        try:
            with open(record) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    @staticmethod
    def after_stop(daemon):
        log = daemon.read_log()
        marker = "TestUser: stopping the playlist"
        return log[log.index(marker):] if marker in log else ""


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
