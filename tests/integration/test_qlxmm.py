"""qlxmm against a fake daemon (python http.server on port 32322 inside the test's own network namespace): the
requests and bodies it sends, what it prints and its exit status, and its writes into a model's overlay block."""
import http.server
import json
import os
import re
import struct
import tempfile
import threading
import unittest
import urllib.parse

import qlxdaemon
import qlxinstall

NAME = "Tree-%d" % os.getpid()  # shared memory is machine-wide
BLOCK = "/dev/shm/QLX-Model-Overlay-Buffer-" + NAME
MODEL = {"Name": NAME, "StartChannel": 1, "ChannelCount": 12, "StringCount": 1, "StrandsPerString": 1, "width": 4,
         "height": 1, "isActive": 3, "effectRunning": True, "effectName": "Bars"}
DUMP = ("Block Name: %s\nChannels  : 1-12 (12 channels)\nString Cnt: 1\nStrand Cnt: 1\nLayout    : 4x1\n"
        "Status    : Active (Transparent RGB)\nEffect running : Yes - Bars\n" % NAME)


class FakeDaemon(http.server.BaseHTTPRequestHandler):
    requests = []
    models = {}

    def reply(self, code, body):
        data = body.encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        FakeDaemon.requests.append(("GET", self.path, None))
        name = urllib.parse.unquote(self.path[len("/overlays/model/"):])
        if name in FakeDaemon.models:
            self.reply(200, json.dumps(FakeDaemon.models[name]))
        else:
            self.reply(404, '{"Status": "ERROR"}')

    def do_PUT(self):
        body = self.rfile.read(int(self.headers["Content-Length"])).decode()
        FakeDaemon.requests.append(("PUT", self.path, body))
        self.reply(200, '{"Status": "OK"}')

    def log_message(self, *args):
        pass


class Qlxmm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = qlxinstall.Installation(qlxinstall.build_dir(), [], deliverables=["qlxmm"])
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", qlxdaemon.PORT), FakeDaemon)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.files = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        cls.inst.remove()
        cls.files.cleanup()

    def setUp(self):
        FakeDaemon.requests = []
        FakeDaemon.models = {NAME: MODEL, "Tree Big/x": dict(MODEL, Name="Tree Big/x")}

    def tearDown(self):
        if os.path.exists(BLOCK):
            os.unlink(BLOCK)

    def qlxmm(self, *args):
        r = self.inst.run("qlxmm", *args)
        return r.returncode, r.stdout

    def file(self, name, data):
        path = os.path.join(self.files.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_requests_texts_and_exit_codes(self):
        usage = self.qlxmm("-h")[1]
        self.assertTrue(usage.startswith("Usage: %s [OPTIONS]\n\n  Options:\n" % self.inst.program("qlxmm")))
        for option in ("-V", "--version", "--displayvers"):
            self.assertEqual(self.qlxmm(option), (0, self.qlxmm("-V")[1]))
        ok = 'Response: {"Status": "OK"}\n'
        cases = [
            (["-m", NAME], 0, DUMP, [("GET", "/overlays/model/" + NAME, None)]),
            (["-m", NAME, "-o", "bogus"], 0, DUMP, [("GET", "/overlays/model/" + NAME, None)]),
            (["-m", NAME, "-o", "on", "-s", "10"], 0, ok,
             [("PUT", "/overlays/model/%s/state" % NAME, '{"State": 1}')]),
            (["--mapname", NAME, "--overlaymode", "transparentrgb"], 0, ok,
             [("PUT", "/overlays/model/%s/state" % NAME, '{"State": 3}')]),
            (["-m", NAME, "-s", "7"], 0, ok, [("PUT", "/overlays/model/%s/fill" % NAME, '{ "Value": 7 }')]),
            (["-m", "Tree Big/x"], 0, DUMP.replace(NAME, "Tree Big/x", 1),
             [("GET", "/overlays/model/Tree%20Big%2Fx", None)]),
            (["-m", "Gone"], 1, "ERROR: Could not find model Gone\n", [("GET", "/overlays/model/Gone", None)]),
            (["-c", "100"], 0, ok, [("PUT", "/overlays/range/100", '{"delete": true}')]),
            (["-c", "100", "-s", "300"], 0, ok, [("PUT", "/overlays/range/100", '{"Value": 255}')]),
            (["-c", "100", "-s", "-5"], 0, ok, [("PUT", "/overlays/range", '{"deleteAll": true}')]),
            (["-c", "100", "-s", "x"], 0, ok, [("PUT", "/overlays/range/100", '{"Value": 0}')]),
            (["-c", "1/../x", "-s", "1"], 1, "ERROR: The channel must be a number: 1/../x\n", []),
            ([], 1, usage, []),
            (["-t", "x"], 1, usage, []),
            (["-q"], 1, usage, []),
            (["-m"], 1, usage, []),
        ]
        for args, status, out, requests in cases:
            FakeDaemon.requests = []
            self.assertEqual(self.qlxmm(*args), (status, out), args)
            self.assertEqual(FakeDaemon.requests, requests, args)

    def make_block(self, pixels=12):
        with open(BLOCK, "wb") as f:
            f.write(struct.pack("<iiI", 4, 1, 0) + bytes(pixels) + b"\xAA" * 4)

    def block(self):
        with open(BLOCK, "rb") as f:
            return f.read()

    def test_copies_a_raw_file_into_the_overlay_block(self):
        self.make_block()
        data = bytes(range(1, 13))
        self.assertEqual(self.qlxmm("-m", NAME, "-f", self.file("raw", data)), (0, "Data imported\n"))
        self.assertEqual(self.block(), struct.pack("<iiI", 4, 1, 1) + data + b"\xAA" * 4)

    def test_copy_failures(self):
        short = self.file("short", b"\x01" * 5)
        missing = os.path.join(self.files.name, "nothing")
        self.make_block()
        self.assertEqual(self.qlxmm("-m", NAME, "-f", short),
                         (1, "WARNING: Expected 12 bytes of data but only read 5.\n"))
        self.assertEqual(self.qlxmm("-m", NAME, "-f", missing),
                         (1, "ERROR: Input file %s does not exist!\n" % missing))
        self.assertEqual(self.block()[8:12], bytes(4), "nothing written")
        os.unlink(BLOCK)
        full = self.file("full", bytes(12))
        self.assertEqual(self.qlxmm("-m", NAME, "-f", full),
                         (1, "ERROR: Could not open the overlay buffer of model %s\n" % NAME))
        self.assertFalse(os.path.exists(BLOCK), "the daemon's block is never made by the tool")

    def test_never_writes_past_the_pixels(self):
        FakeDaemon.models[NAME] = dict(MODEL, ChannelCount=20)
        self.make_block()
        self.assertEqual(self.qlxmm("-m", NAME, "-f", self.file("long", b"\x07" * 20)), (0, "Data imported\n"))
        self.assertEqual(self.block(), struct.pack("<iiI", 4, 1, 1) + b"\x07" * 12 + b"\xAA" * 4)
        # A block smaller than the model says is not touched.
        with open(BLOCK, "wb") as f:
            f.write(struct.pack("<iiI", 4, 1, 0) + bytes(6))
        self.assertEqual(self.qlxmm("-m", NAME, "-f", self.file("long", b"\x07" * 20))[0], 1)
        self.assertEqual(self.block(), struct.pack("<iiI", 4, 1, 0) + bytes(6))


class NoDaemon(unittest.TestCase):
    def test_a_daemon_not_answering_shows_only_as_the_missing_model(self):
        inst = qlxinstall.Installation(qlxinstall.build_dir(), [], deliverables=["qlxmm"])
        try:
            r = inst.run("qlxmm", "-m", NAME)
        finally:
            inst.remove()
        self.assertEqual((r.returncode, r.stdout, r.stderr), (1, "ERROR: Could not find model %s\n" % NAME, ""))


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
