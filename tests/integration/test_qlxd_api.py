"""The daemon's HTTP API under /qlxd and its status report, asked of a running qlxd over real HTTP."""
import json
import re
import time
import unittest
import urllib.error
import urllib.request

import qlxdaemon
from qlxdaemon import Daemon, request


def ok(message="", **members):
    return dict(members, Status="OK", respCode=200, Message=message)


def error(code, message):
    return {"Status": "ERROR", "respCode": code, "Message": message}


NO_COMMAND = error(400, "'command' field not specified")
POST_UNSET = error(400, "POST endpoint helper did not set result JSON")

PLAYER_REPORT_MEMBERS = {
    "qlxd", "uuid", "mode", "mode_name", "status", "bridging", "multisync", "status_name", "volume", "time",
    "timeStrFull", "timeStr", "dateStr", "uptime", "uptimeTotalSeconds", "uptimeSeconds", "uptimeDays",
    "uptimeMinutes", "uptimeHours", "uptimeStr", "MQTT", "next_playlist", "current_playlist", "current_sequence",
    "current_song", "time_elapsed", "time_remaining", "scheduler",
}
REMOTE_REPORT_MEMBERS = PLAYER_REPORT_MEMBERS - {"next_playlist", "current_playlist", "scheduler"} | {
    "playlist", "sequence_filename", "media_filename", "seconds_played", "seconds_elapsed", "seconds_remaining",
}


def poll_until(condition, timeout=10):
    end = time.time() + timeout
    while not condition() and time.time() < end:
        time.sleep(0.05)


def member_names(body):
    """Member names of the top-level object in the order the text holds them."""
    return json.loads(body, object_pairs_hook=lambda pairs: [k for k, _ in pairs])


class ApiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.daemon = Daemon({"TimeFormat": "%H:%M", "DateFormat": "%Y-%m-%d"}).start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.remove()

    def check(self, method, path, body, status, expected, content_type="application/json"):
        with self.subTest(method=method, path=path, body=body):
            reply = request(method, path, body)
            self.assertEqual(reply.status, status)
            self.assertEqual(reply.content_type, content_type)
            if content_type == "application/json":
                self.assertEqual(reply.json(), expected)
            else:
                self.assertEqual(reply.body, expected)

    def test_get_requests(self):
        cases = [
            ("effects", 200, ok(runningEffects=[])),
            ("warnings", 200, []),
            ("e131stats", 200, ok(universes=[])),
            ("multiSyncStats?reset=1", 200, ok(systems=[])),
            ("playlists", 200, ok(playlists=[])),
            ("playlist/filetime", 200, ok(fileTime=0)),
            ("playlist/config", 200, ok()),
            ("schedule", 200, ok(schedule={"enabled": 1, "entries": [], "items": []})),
            ("sequence", 200, error(400, "GET endpoint helper did not set result JSON")),
            ("nosuch", 404, error(404, "endpoint qlxd/nosuch does not exist")),
        ]
        for path, status, expected in cases:
            self.check("GET", "/qlxd/" + path, None, status, expected)
        # The bare resource path keeps its leading part.
        self.check("GET", "/qlxd", None, 404, error(404, "endpoint qlxd//qlxd does not exist"))

    def test_version_and_sync_systems(self):
        version = request("GET", "/qlxd/version").json()
        self.assertEqual({k: version[k] for k in ("Status", "respCode", "Message", "qlxdAPI")},
                         {"Status": "OK", "respCode": 200, "Message": "", "qlxdAPI": "v1"})
        for key in ("version", "majorVersion", "minorVersion", "branch"):
            self.assertIsInstance(version[key], str)
        self.assertRegex(version["majorVersion"], r"^\d+$")
        self.assertTrue(version["version"].startswith(version["majorVersion"] + "." + version["minorVersion"]))

        systems = request("GET", "/qlxd/multiSyncSystems?localOnly=1").json()
        self.assertEqual(systems["Status"], "OK")
        self.assertEqual(systems["systems"][0]["address"], "127.0.0.1")

    def test_command_registry_is_served(self):
        reply = request("GET", "/commands")
        self.assertEqual(reply.status, 200)
        self.assertIn("Trigger Command Preset", [c["name"] for c in reply.json()])

    def test_volume(self):
        self.check("GET", "/qlxd/volume?set=40", None, 200, ok(volume=40))
        self.check("GET", "/qlxd/volume?simple=true", None, 200, "40", "text/plain")
        self.check("POST", "/qlxd/volume/55", None, 200, ok("Volume set", volume=55))
        self.check("GET", "/qlxd/volume?set=150&simple=true", None, 200, "100", "text/plain")
        self.assertEqual(request("GET", "/qlxd/status").json()["volume"], 100)
        # Numbers past any integer clamp as they are reported; text sets nothing.
        self.check("POST", "/qlxd/volume/-99999999999", None, 200, ok("Volume set", volume=0))
        self.check("POST", "/qlxd/volume/99999999999999999999999", None, 200, ok("Volume set", volume=100))
        for text in ("abc", "5x", "%2050", ""):
            self.check("POST", "/qlxd/volume/" + text, None, 400, error(400, "Volume must be a whole number"))
        self.check("GET", "/qlxd/volume?set=ten", None, 400, error(400, "Volume must be a whole number"))
        self.assertEqual(request("GET", "/qlxd/status").json()["volume"], 100)

    def test_pages_of_other_sites_cannot_run_commands(self):
        def get(path, headers):
            req = urllib.request.Request("http://127.0.0.1:%d%s" % (qlxdaemon.PORT, path), headers=headers)
            try:
                with urllib.request.urlopen(req, timeout=10) as r:
                    return r.status
            except urllib.error.HTTPError as e:
                return e.code

        self.assertEqual(get("/command/Volume%20Set/21", {}), 200)
        for headers in ({"Referer": "http://evil.example/page.html"}, {"Origin": "http://192.0.2.1"}):
            self.assertEqual(get("/command/Volume%20Set/66", headers), 403, headers)
            self.assertEqual(get("/qlxd/volume?set=66", headers), 403, headers)
            self.assertEqual(get("/qlxd/status", headers), 200, headers)
        self.assertEqual(request("GET", "/qlxd/status").json()["volume"], 21)
        # The local web interface is the same host on another port.
        self.assertEqual(get("/command/Volume%20Set/22", {"Origin": "http://127.0.0.1"}), 200)
        self.assertEqual(request("GET", "/qlxd/status").json()["volume"], 22)

    def test_post_requests(self):
        cases = [
            ("outputs", '{"command": "enable"}', 200, ok("channel output enabled")),
            ("outputs", '{"command": "disable"}', 200, ok("channel output disabled")),
            ("outputs", '{"command": "other"}', 400, POST_UNSET),
            ("outputs", "", 400, NO_COMMAND),
            ("outputs", '{"command": {"a": 1}}', 400, POST_UNSET),
            ("outputs/remap", '{"command": "reload"}', 200, ok("channel remaps reloaded")),
            ("schedule", '{"command": "reload"}', 200, ok("Schedule reload triggered")),
            ("schedule", "{}", 400, NO_COMMAND),
            ("effects/Bars", '{"command": "start"}', 200, ok("PostEffect result would go here")),
            ("effects/Bars", "{}", 400, NO_COMMAND),
            ("effects/Bars", '{"command": ["x"]}', 200, ok("PostEffect result would go here")),
            ("vantor/hardware", "", 200, ok("PostVantorHardware result would go here")),
            ("gpio/ext", '{"config": {}}', 400, POST_UNSET),
            ("gpio/ext", "", 400, error(400, "'config' field not specified")),
            ("log/level/info", "", 200, ok("Log Level Updated")),
            ("log/level/nonsense", "", 400,
             error(400, "Log Level not updated: 'nonsense' names no level and logger")),
            ("playlists/Show/start", '{"a": 1}', 400, POST_UNSET),
            ("sequences/Show/step/3", "", 400, POST_UNSET),
            ("settings/reload", "", 400, POST_UNSET),
            ("settings/reload/HostName", "", 400, POST_UNSET),
            ("restart", "", 400, POST_UNSET),
            ("nosuch", "", 404, error(404, "endpoint qlxd/nosuch does not exist")),
        ]
        for path, body, status, expected in cases:
            self.check("POST", "/qlxd/" + path, body, status, expected)
        self.check("POST", "/qlxd/outputs", "{", 400, "Error parsing POST content", "text/plain")

    def test_put_and_delete_requests(self):
        self.check("PUT", "/qlxd/playlists/Show/settings", "{}", 400,
                   error(400, "PUT endpoint helper did not set result JSON"))
        self.check("PUT", "/qlxd/nosuch", "{}", 404, error(404, "endpoint qlxd/nosuch does not exist"))
        self.check("DELETE", "/qlxd/e131stats", None, 200, ok("Stats Cleared"))
        self.check("DELETE", "/qlxd/nosuch", None, 404, error(404, "endpoint qlxd/nosuch does not exist"))

    def test_status_report(self):
        reply = request("GET", "/qlxd/status")
        self.assertEqual((reply.status, reply.content_type), (200, "application/json"))
        names = member_names(reply.body)
        # jsoncpp writes an object's members sorted by name.
        self.assertEqual(names, sorted(names))
        self.assertEqual(set(names), PLAYER_REPORT_MEMBERS)
        report = reply.json()
        self.assertEqual({k: report[k] for k in ("qlxd", "uuid", "mode", "mode_name", "status", "status_name",
                                                "bridging", "multisync")},
                         {"qlxd": "running", "uuid": "0000-test-uuid", "mode": 2, "mode_name": "player", "status": 0,
                          "status_name": "idle", "bridging": False, "multisync": False})
        self.assertEqual(report["MQTT"], {"configured": False, "connected": False})
        self.assertEqual(report["next_playlist"], {"playlist": "No playlist scheduled.", "start_time": ""})
        self.assertEqual(report["current_playlist"], {"playlist": ""})
        self.assertEqual(report["scheduler"]["status"], "idle")
        self.assertRegex(report["time"], r"^[A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \S+ \d{4}$")
        self.assertRegex(report["timeStrFull"], r"^\d\d:\d\d:\d\d$")
        self.assertRegex(report["timeStr"], r"^\d\d:\d\d$")
        self.assertRegex(report["dateStr"], r"^\d{4}-\d\d-\d\d$")
        total = report["uptimeTotalSeconds"]
        self.assertIsInstance(total, int)
        self.assertEqual(report["uptimeSeconds"], total % 60)
        self.assertAlmostEqual(report["uptimeDays"], total / 86400)
        self.assertEqual(report["uptimeStr"], f"0 days, 0 hours, {total // 60} minutes, {total % 60} seconds")
        self.assertRegex(report["uptime"], r"^\d\d:\d\d$")
        self.assertNotIn("warnings", report)


class ModesAndWarningsTest(unittest.TestCase):
    def status_of(self, *args):
        with Daemon() as daemon:
            daemon.start("-f", *args)
            if "--log-level" in args:
                # The HTTP server answers before the main loop's set-up adds the verbose-logging warning.
                poll_until(lambda: request("GET", "/qlxd/warnings").json() != [])
            return request("GET", "/qlxd/status"), request("GET", "/qlxd/warnings"), request("GET", "/qlxd/log")

    def test_remote_mode_report(self):
        reply, _, _ = self.status_of("-m", "remote")
        report = reply.json()
        self.assertEqual(set(report), REMOTE_REPORT_MEMBERS)
        self.assertEqual((report["mode"], report["mode_name"], report["status"]), (8, "remote", 0))
        for key in ("playlist", "sequence_filename", "media_filename", "current_sequence", "current_song"):
            self.assertEqual(report[key], "")
        for key in ("seconds_played", "seconds_elapsed", "seconds_remaining"):
            self.assertEqual(report[key], "0")
        self.assertEqual((report["time_elapsed"], report["time_remaining"]), ("00:00", "00:00"))

    def test_master_mode_leads(self):
        report = self.status_of("-m", "master")[0].json()
        self.assertEqual((report["mode"], report["mode_name"], report["multisync"]), (2, "player", True))

    def test_debug_logging_warns_and_shows_in_log_levels(self):
        status, warnings, log = self.status_of("--log-level", "info;debug:HTTP,Sync")
        self.assertEqual(warnings.json(), ["A Log Level is set to Debug"])
        self.assertEqual(status.json()["warnings"], ["A Log Level is set to Debug"])
        levels = log.json()
        self.assertEqual(levels["Status"], "OK")
        self.assertEqual(len(levels["log"]), 16)
        self.assertEqual((levels["log"]["HTTP"], levels["log"]["Sync"], levels["log"]["General"]),
                         ("debug", "debug", "info"))


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
