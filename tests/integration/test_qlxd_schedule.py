"""A running qlxd starts and stops a playlist from its schedule on time, reports it at /qlxd/schedule and in
/qlxd/status, and resumes a scheduled playlist where a restart interrupted it."""
import calendar
import json
import os
import re
import socket
import time
import unittest

import qlxdaemon
from qlxdaemon import Daemon, request


def pause(seconds):
    return {"type": "pause", "duration": seconds}


def clock(t):
    return time.strftime("%H:%M:%S", time.gmtime(t))


def entry(playlist, start, end, stop_type=1):
    return {"enabled": 1, "playlist": playlist, "day": 7, "startTime": clock(start), "endTime": clock(end),
            "repeat": 0, "startDate": "2019-01-01", "endDate": "2099-12-31", "stopType": stop_type}


def player():
    return request("GET", "/player").json()["playlists"][0]


def wait_for(predicate, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return time.time()
        time.sleep(0.05)
    return None


def new_daemon(playlist, pauses, schedule):
    daemon = Daemon(env={"TZ": "UTC"})
    daemon.write(daemon.media_path("playlists", playlist + ".json"),
                 json.dumps({"name": playlist, "repeat": 0, "leadIn": [], "leadOut": [],
                             "mainPlaylist": [pause(30)] * pauses}))
    daemon.write(daemon.media_path("config", "schedule.json"), json.dumps(schedule))
    return daemon


class ScheduleInTheDaemon(unittest.TestCase):
    def test_a_window_after_start_up_starts_and_stops_the_playlist_on_time(self):
        with new_daemon("show", 1, []) as daemon:
            daemon.start()
            # whole seconds, clear of midnight so the window stays on one day; written once the daemon serves, so a
            # slow start-up cannot eat the window, and read on the reload the API asks for
            now = int(time.time())
            if now % 86400 > 86400 - 60:
                time.sleep(86400 - now % 86400 + 1)
                now = int(time.time())
            start, end = now + 4, now + 8
            daemon.write(daemon.media_path("config", "schedule.json"), json.dumps([entry("show", start, end)]))
            reload = request("POST", "/qlxd/schedule", json.dumps({"command": "reload"}))
            self.assertEqual(reload.status, 200)
            self.assertIsNotNone(wait_for(lambda: request("GET", "/qlxd/schedule").json()["schedule"]["entries"], 3))
            schedule = request("GET", "/qlxd/schedule").json()["schedule"]
            self.assertEqual(schedule["enabled"], 1)
            self.assertEqual([e["playlist"] for e in schedule["entries"]], ["show"])
            self.assertEqual(schedule["entries"][0]["dayStr"], "Everyday")
            first = schedule["items"][0]
            self.assertEqual((first["startTime"], first["endTime"], first["args"][0]), (start, end, "show"))
            status = request("GET", "/qlxd/status").json()
            self.assertEqual(status["next_playlist"]["playlist"], "show")
            self.assertEqual(status["scheduler"]["status"], "idle")

            started = wait_for(lambda: player()["status"] == 1, 15)
            self.assertIsNotNone(started, "the scheduled playlist never started")
            self.assertGreaterEqual(started, start - 0.1)
            self.assertLess(started, start + 1.5)
            item = player()
            self.assertTrue(item["scheduled"])
            self.assertEqual((item["name"], item["stopTime"]), ("show", end))
            report = request("GET", "/qlxd/status").json()["scheduler"]
            self.assertEqual(report["status"], "playing")
            self.assertEqual(report["currentPlaylist"]["playlistName"], "show")

            stopped = wait_for(lambda: player()["status"] == 0, 15)
            self.assertIsNotNone(stopped, "the scheduled playlist never stopped")
            self.assertGreaterEqual(stopped, end - 0.1)
            self.assertLess(stopped, end + 1.5)
            self.assertEqual(request("GET", "/qlxd/status").json()["scheduler"]["status"], "idle")

    def test_commands_in_consecutive_seconds_each_run_in_their_own_second(self):
        # The idle daemon wakes at each whole second: each command runs in its own second, none late, none skipped.
        count = 8
        with new_daemon("unused", 1, []) as daemon:
            daemon.start("-f", "--log-level", "debug:Command")
            now = int(time.time())
            if now % 86400 > 86400 - 60:
                time.sleep(86400 - now % 86400 + 1)
                now = int(time.time())
            first = now + 4
            seconds = list(range(first, first + count))
            entries = [{"enabled": 1, "playlist": "", "command": "Effects Stop", "args": [], "day": 7,
                        "startTime": clock(t), "endTime": clock(t), "repeat": 0, "startDate": "2019-01-01",
                        "endDate": "2099-12-31", "stopType": 0} for t in seconds]
            daemon.write(daemon.media_path("config", "schedule.json"), json.dumps(entries))
            self.assertEqual(request("POST", "/qlxd/schedule", json.dumps({"command": "reload"})).status, 200)
            ran = lambda: [calendar.timegm(time.strptime(m, "%Y-%m-%d %H:%M:%S")) for m in
                           re.findall(r'^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.\d{3} .*Running command "Effects Stop',
                                      daemon.read_log(), re.M)]
            wait_for(lambda: len(ran()) >= count or "Skipped scheduled command" in daemon.read_log(), 60)
            self.assertNotIn("Skipped scheduled command", daemon.read_log())
            self.assertEqual(ran(), seconds, daemon.read_log())

    def test_a_restart_resumes_the_scheduled_playlist_at_its_position(self):
        now = int(time.time())
        with new_daemon("long", 4, [entry("long", now - 60, now + 3600)]) as daemon:
            daemon.start("-f", "-r", "-p", "long", "-P", "2")
            self.assertIsNotNone(wait_for(lambda: player()["status"] == 1, 10))
            item = player()
            self.assertEqual((item["name"], item["position"], item["scheduled"]), ("long", 3, True))

    def test_a_restart_asked_of_the_running_daemon_resumes_where_it_was(self):
        now = int(time.time())
        with new_daemon("long", 4, [entry("long", now - 60, now + 3600)]) as daemon:
            daemon.start()
            self.assertIsNotNone(wait_for(lambda: player()["status"] == 1, 10))
            for _ in range(2):
                request("GET", "/command/Next%20Playlist%20Item")
            self.assertIsNotNone(wait_for(lambda: player()["position"] == 3, 10))
            pid = daemon.proc.pid
            with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as client:
                client.bind(daemon.path("client.sock"))
                client.settimeout(10)
                client.sendto(b"restart", os.path.join(daemon.root, "run", "qlxd", "QLXD"))
                client.recv(100)
            self.assertIsNotNone(wait_for(lambda: "Performing Restart." in daemon.read_log(), 30))
            daemon.wait_until_serving()
            self.assertEqual(daemon.proc.pid, pid)  # replaced in place
            self.assertIsNotNone(wait_for(lambda: player()["status"] == 1, 10))
            item = player()
            self.assertEqual((item["name"], item["position"], item["scheduled"]), ("long", 3, True))


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
