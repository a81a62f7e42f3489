"""Discovery over HTTP: qlxd's NetworkController run by discovery_probe against python http.server fixtures on
127.0.0.1:80 in a network namespace of the test's own, one table row per family and case."""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest

import qlxinstall
from qlxdaemon import in_private_network

IP = "127.0.0.1"
DROP = object()  # the fixture closes the connection without answering


class Fixture:
    def __init__(self):
        self.routes = {}
        self.requested = []
        fixture = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                fixture.requested.append(self.path)
                answer = fixture.routes.get(self.path)
                if answer is DROP:
                    self.close_connection = True
                    return
                status, body = answer if answer else (404, "not here")
                body = (body if isinstance(body, str) else json.dumps(body)).encode()
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((IP, 80), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def detect(html):
    with tempfile.NamedTemporaryFile("w", suffix=".html") as f:
        f.write(html)
        f.flush()
        out = subprocess.run([os.path.join(qlxinstall.build_dir(), "tests", "discovery_probe"), IP, f.name],
                             capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


VANTOR_ROWS = ('<tr><td>Name:</td><td class="v">Garage</td></tr>'
               '<tr><td>SW Version:</td><td class="v">Garage - 4.05</td></tr>')
QLX_INFO = {"HostName": "show1", "Version": "2.3", "Variant": "Pi 4 Model B", "Mode": "master", "multisync": False,
            "majorVersion": 2, "minorVersion": 3, "channelRanges": "0-511", "uuid": "u-1"}

# (name, front page, routes, expected fields or None, paths requested)
CASES = [
    ("empty page", "", {}, None, []),
    ("player led by nobody, board known with its prefix", "<title>Vantor Player - QLX</title>",
     {"/api/system/info?simple=1": (200, QLX_INFO)},
     {"vendor": "QLX", "hostname": "show1", "typeStr": "Raspberry Pi 4 Model B", "typeId": 4, "systemMode": 2,
      "multiSyncEnabled": False, "ranges": "0-511", "uuid": "u-1", "majorVersion": 2, "minorVersion": 3},
     ["/api/system/info?simple=1"]),
    ("player answering no JSON", "Vantor Player - QLX", {"/api/system/info?simple=1": (500, "oops")},
     {"vendor": "QLX", "hostname": "", "typeId": 1, "version": ""}, ["/api/system/info?simple=1"]),
    ("Vantor page naming its style sheet unquoted", "<link href=css/vantor.css>" + VANTOR_ROWS,
     {"/status.xml": (200, "<p>3</p>")}, None, []),
    ("Vantor controller of the first kinds", '<link href="css/vantor.css">' + VANTOR_ROWS,
     {"/status.xml": (200, "<response><p>3</p><fv>9.9</fv><n>other</n></response>")},
     {"vendor": "Vantor", "typeId": 131, "typeStr": "Vantor K16", "hostname": "Garage", "version": "4.05",
      "majorVersion": 0, "systemMode": 1}, ["/status.xml"]),
    ("ZUNO with 48 outputs", '<script src="js/cntrlr_12.js"></script>',
     {"/status.xml": (200, "<p>128</p><np>48</np><fv>ZUNO 7.2</fv><n>zuno1</n>")},
     {"typeId": 137, "typeStr": "Vantor ZUNO 48", "hostname": "zuno1", "version": "ZUNO 7.2", "majorVersion": 7,
      "minorVersion": 0}, ["/status.xml"]),
    ("Vantor without a status document", '"/kx9v2.js"', {"/status.xml": (200, "<x>")}, None, ["/status.xml"]),
    ("SanDevices with the -W firmware", "Controller Model E682<table>Firmware Version:</th></td><td>5.051-W5</td>",
     {}, {"vendor": "SanDevices", "typeId": 255, "typeStr": "E682", "version": "5.051", "majorVersion": 5,
          "minorVersion": 51, "systemMode": 1}, []),
    ("ESPixelStick", '<script src="esps.js">',
     {"/conf": (200, {"network": {"hostname": "esps-1"}})},
     {"vendor": "ESPixelStick", "typeId": 194, "hostname": "esps-1"}, ["/conf"]),
    ("ESPixelStick without its configuration falls through to HinksPix",
     '"esps.js" HinksPix Config', {"/conf": DROP},
     {"vendor": "HolidayCoro", "typeId": 253, "typeStr": "HinksPix", "hostname": IP}, ["/conf"]),
    ("AlphaPix", "AlphaPix Flex ... Currently Installed Firmware Version:  3.17", {},
     {"vendor": "HolidayCoro", "typeId": 254, "typeStr": "Flex", "version": "3.17", "majorVersion": 3,
      "minorVersion": 17}, []),
    ("AlphaPix by its port count", "16 Port Ethernet to SPI Controller Currently Installed Firmware Version:  2.1",
     {}, {"typeStr": "16", "version": "2.1"}, []),
    ("endless digits after AlphaPix", "AlphaPix " + "7" * 100000, {}, None, []),
    ("DIYLEDExpress", "DIYLEDExpress E1.31 Bridge Configuration Page Firmware Rev: 1.2", {},
     {"vendor": "DIYLEDExpress", "typeId": 252, "typeStr": "E1.31 Bridge", "version": "1.2", "majorVersion": 1,
      "minorVersion": 2}, []),
    ("WLED with three version parts", "<title>WLED UI</title>", {"/json/info": (200, {"ver": "0.14.0", "arch": "esp32"})},
     {"vendor": "WLED", "typeId": 251, "typeStr": "esp32", "version": "0.14.0", "majorVersion": 0, "minorVersion": 14,
      "systemMode": 1}, ["/json/info"]),
    ("WLED with two version parts", "WLED UI", {"/json/info": (200, {"ver": "0.14", "arch": "esp8266"})},
     {"version": "0.14", "majorVersion": 0, "minorVersion": 0}, ["/json/info"]),
]


class Discovery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixture = Fixture()

    @classmethod
    def tearDownClass(cls):
        cls.fixture.close()

    def test_families(self):
        for name, html, routes, expected, paths in CASES:
            with self.subTest(name):
                self.fixture.routes = routes
                self.fixture.requested.clear()
                record = detect(html)
                if expected is None:
                    self.assertIsNone(record)
                else:
                    self.assertIsNotNone(record)
                    self.assertEqual({k: record[k] for k in expected}, expected)
                    self.assertEqual(record["ip"], IP)
                self.assertEqual(self.fixture.requested, paths)


if __name__ == "__main__":
    in_private_network()
    unittest.main(argv=[sys.argv[0]])
