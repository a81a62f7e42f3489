#!/usr/bin/env python3
"""qlxoled beside fakes of the local web interface (127.0.0.1:80) and of the daemon (127.0.0.1:32322), inside a
network namespace of the test's own with a veth eth0. Buttons are analog inputs whose sysfs files live under the
test's QLX_ROOT; the display hand-over block is the test's own and is read through mmap."""
import http.server
import mmap
import os
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import qlxinstall
import qlxwire

BUILD = None
BLOCK_SIZE = 1024
BUTTONS = ["Test", "Down", "Up", "Enter", "Back"]

INTERFACE_EXPECTED = "INTERFACE=eth0\nPROTO=static\nADDRESS=10.0.0.5\nNETMASK=255.255.255.0\nGATEWAY=10.0.0.1\n"
DNS_EXPECTED = 'DNS1="8.8.8.8"\nDNS2=""\n'


class Fake(http.server.BaseHTTPRequestHandler):
    """Logs every request as (port, method, path, body) and answers the path's reply."""

    log = []
    replies = {}

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode() if length else ""
        Fake.log.append((self.server.server_port, self.command, self.path, body))
        reply = Fake.replies.get(self.path.split("?")[0], "").encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    do_GET = do_POST = do_PUT = handle_any

    def log_message(self, *args):
        pass


def serve(port):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Fake)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_body(speed, pattern, colours):
    return ('{"command":"Test Start","args":["%d","%s","","%s"],"multisyncCommand":false,"multisyncHosts":""}'
            % (speed, pattern, colours))


STOP_BODY = '{"command":"Test Stop","args":[],"multisyncCommand":false,"multisyncHosts":""}'


class QLXOled(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.servers = [serve(80), serve(32322)]
        Fake.replies = {"/api/playlists/playable": '["Main Show", "x/y"]', "/resetConfig.php": "reset done",
                        "/qlxd/status": '{"mode_name":"player","status_name":"idle"}'}

    @classmethod
    def tearDownClass(cls):
        for s in cls.servers:
            s.shutdown()

    def setUp(self):
        Fake.log.clear()
        self.inst = qlxinstall.Installation(BUILD, [], ["qlxoled"])
        self.addCleanup(self.inst.remove)
        self.root = tempfile.mkdtemp(prefix="oledroot-", dir=self.inst.root)
        self.block_name = "qlxoled-test-%d-%s" % (os.getpid(), self._testMethodName)
        self.addCleanup(lambda: os.path.exists("/dev/shm/" + self.block_name) and
                        os.unlink("/dev/shm/" + self.block_name))
        self.proc = None

    def tearDown(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def put(self, absolute, text, mode=None):
        return self.write(self.root + absolute, text, mode)

    def media(self, relative):
        return os.path.join(self.inst.media, relative)

    @staticmethod
    def write(path, text, mode=None):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        if mode:
            os.chmod(path, mode)
        return path

    def read(self, absolute):
        with open(self.root + absolute) as f:
            return f.read()

    def settings(self, text):
        with open(os.path.join(self.inst.media, "settings"), "w") as f:
            f.write(text)

    def buttons(self):
        inputs = []
        for i, name in enumerate(BUTTONS):
            self.put("/sys/bus/iio/devices/iio:device0/in_voltage%d_raw" % i, "0\n")
            inputs.append('{"pin":"AIN%d","mode":"ain","input":%d,"actions":[{"action":"%s","minValue":900,'
                          '"maxValue":1023}]}' % (i, i, name))
        self.write(self.media("tmp/cape-inputs.json"), '{"inputs":[%s]}' % ",".join(inputs))

    def start(self):
        env = dict(os.environ, QLX_ROOT=self.root, QLX_OLED_BLOCK=self.block_name)
        self.out = open(os.path.join(self.inst.root, "qlxoled.out"), "w+")
        self.addCleanup(self.out.close)
        self.proc = subprocess.Popen([self.inst.program("qlxoled")], env=env, stdout=self.out,
                                     stderr=subprocess.STDOUT)

    def output(self):
        self.out.flush()
        self.out.seek(0)
        return self.out.read()

    def wait_for(self, predicate, what, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            if predicate():
                return
            time.sleep(0.02)
        self.fail("timed out waiting for %s; output:\n%s" % (what, self.output()))

    def press(self, name, times=1):
        path = self.root + "/sys/bus/iio/devices/iio:device0/in_voltage%d_raw" % BUTTONS.index(name)
        for _ in range(times):
            before = self.output().count("Action: ")
            with open(path, "w") as f:
                f.write("1000\n")
            self.wait_for(lambda: self.output().count("Action: ") > before, "action " + name)
            with open(path, "w") as f:
                f.write("0\n")
            time.sleep(0.3)

    def hold(self, name):
        """A press that the program may drop without a word."""
        path = self.root + "/sys/bus/iio/devices/iio:device0/in_voltage%d_raw" % BUTTONS.index(name)
        with open(path, "w") as f:
            f.write("1000\n")
        time.sleep(0.2)
        with open(path, "w") as f:
            f.write("0\n")
        time.sleep(0.3)

    def block(self):
        fd = os.open("/dev/shm/" + self.block_name, os.O_RDWR)
        block = mmap.mmap(fd, BLOCK_SIZE, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
        os.close(fd)
        self.addCleanup(block.close)
        return block

    def requests(self):
        return [(m, p, b) for (_, m, p, b) in Fake.log if p != "/qlxd/status"]

    def test_type_zero_without_inputs_exits(self):
        self.settings('LEDDisplayType = "0"\n')
        self.start()
        self.assertEqual(self.proc.wait(timeout=60), 0)
        lines = self.output().splitlines()
        banner = lines.index("QLX OLED Status Display Driver")
        # Only the pin layer speaks first: off a Raspberry Pi it says the header pins are unavailable.
        self.assertTrue(all("Raspberry Pi header pins unavailable" in line for line in lines[:banner]), lines)
        self.assertIn("    Led Type: 0", lines[banner + 1:])

    def test_help_and_version_do_no_work(self):
        self.buttons()  # inputs that would keep it running
        env = dict(os.environ, QLX_ROOT=self.root, QLX_OLED_BLOCK=self.block_name)
        for args, start in ((["-h"], "Usage: "), (["x", "--help"], "Usage: "), (["-V"], "="), (["--version"], "=")):
            with self.subTest(args=args):
                run = subprocess.run([self.inst.program("qlxoled"), *args], env=env, capture_output=True, text=True,
                                     timeout=20)
                self.assertEqual(run.returncode, 0)
                self.assertTrue(run.stdout.startswith(start), run.stdout)
                self.assertNotIn("QLX OLED Status Display Driver", run.stdout)
                self.assertFalse(os.path.exists("/dev/shm/" + self.block_name))

    def test_signals(self):
        self.buttons()
        for sig, status in ((signal.SIGINT, 1), (signal.SIGTERM, 0)):
            self.start()
            self.wait_for(lambda: "Configuring AIN" in self.output(), "inputs")
            time.sleep(0.2)
            self.proc.send_signal(sig)
            self.assertEqual(self.proc.wait(timeout=60), status)

    def test_buttons_menus_and_hand_over(self):
        self.settings('LEDDisplayType = "1"\nEnableTethering = "0"\n')
        self.buttons()
        self.write(self.media("config/interface.eth0"),
                   "INTERFACE=eth0\nPROTO=static\nADDRESS=10.0.0.5\nNETMASK=255.255.255.0\nGATEWAY=10.0.0.1\n")
        self.put("/etc/resolv.conf", "nameserver 8.8.8.8\n")
        for tool in ("/sbin/reboot", "/sbin/shutdown"):
            self.put(tool, '#!/bin/sh\necho "%s $*" >> %s/power.log\n' % (tool, self.root), 0o755)
        self.start()
        self.wait_for(lambda: os.path.exists("/dev/shm/" + self.block_name) and
                      "Configuring AIN" in self.output(), "start")
        block = self.block()
        self.assertEqual(struct.unpack_from("=iii", block, 0), (0, 1, 0), "no display here: bus 0")

        # Test patterns from the status page.
        self.press("Test")
        self.press("Down", 3)
        self.press("Up")
        self.press("Test", 5)
        # The menus.
        self.press("Enter")                                  # main menu
        self.press("Enter")                                  # Start Playlist
        self.press("Down", 2)
        self.press("Enter")                                  # Main Show
        self.press("Enter")
        self.press("Enter")
        self.press("Down", 3)
        self.press("Enter")                                  # x/y
        self.press("Enter")
        self.press("Down")
        self.press("Enter")                                  # QLX Mode
        self.press("Down")
        self.press("Enter")                                  # Remote
        self.press("Enter")
        self.press("Down", 3)
        self.press("Enter")                                  # Tethering
        self.press("Down")
        self.press("Enter")                                  # On
        self.press("Down")
        self.press("Enter")                                  # Cancel: back to the main menu
        self.press("Down", 7)
        self.press("Enter")                                  # Reset
        self.press("Down", 3)
        self.press("Enter")                                  # All
        self.press("Up", 3)
        self.press("Enter")                                  # Perform Reset
        self.press("Down")
        self.press("Enter")                                  # Yes: main menu again
        self.press("Down", 2)
        self.press("Enter")                                  # Network
        self.press("Down")
        self.press("Enter")                                  # IP: the editor
        self.press("Enter", 12)                              # stores 10.0.0.5
        self.press("Back")                                   # main menu
        self.press("Down", 6)
        self.press("Enter")                                  # Shutdown
        self.press("Enter")                                  # OK
        self.wait_for(lambda: os.path.exists(self.root + "/power.log"), "shutdown")

        self.assertEqual(self.requests(), [
            ("POST", "/api/command", start_body(500, "RGB Cycle", "R-G-B")),
            ("POST", "/api/command", start_body(250, "RGB Cycle", "R-G-B")),
            ("POST", "/api/command", start_body(125, "RGB Cycle", "R-G-B")),
            ("POST", "/api/command", start_body(100, "RGB Cycle", "R-G-B")),
            ("POST", "/api/command", start_body(200, "RGB Cycle", "R-G-B")),
            ("POST", "/api/command", start_body(500, "RGB Cycle", "R-G-B-All-None")),
            ("POST", "/api/command", start_body(500, "RGB Chase", "R-G-B")),
            ("POST", "/api/command", start_body(500, "RGB Chase", "R-G-B-All-None")),
            ("POST", "/api/command", STOP_BODY),
            ("POST", "/api/command", start_body(500, "RGB Cycle", "R-G-B")),
            ("GET", "/api/playlists/playable", ""),
            ("GET", "/api/playlist/Main%20Show/start", ""),
            ("GET", "/api/playlists/playable", ""),
            ("GET", "/api/playlist/x%2Fy/start", ""),
            ("PUT", "/api/settings/qlxMode", "remote"),
            ("GET", "/api/system/qlxd/restart", ""),
            ("PUT", "/api/settings/EnableTethering", "1"),
            ("PUT", "/api/settings/rebootFlag", "1"),
            ("GET", "/resetConfig.php?areas=networking,config,channeloutputs,settings,sequences,media,playlists,"
                    "schedule", ""),
        ])
        self.assertIn("reset done\n", self.output())
        with open(self.media("config/interface.eth0")) as f:
            self.assertEqual(f.read(), INTERFACE_EXPECTED)
        with open(self.media("config/dns")) as f:
            self.assertEqual(f.read(), DNS_EXPECTED)
        self.assertEqual(stat.S_IMODE(os.stat(self.media("config/dns")).st_mode), 0o664)
        self.assertEqual(self.read("/power.log"), "/sbin/shutdown -h now\n")

        # The daemon asks for the bus: the display lets go within a turn; then only Test passes.
        Fake.log.clear()
        struct.pack_into("=i", block, 8, 1)
        self.wait_for(lambda: struct.unpack_from("=i", block, 4)[0] == 0, "release")
        self.hold("Down")
        self.press("Test")
        self.assertEqual(self.requests(), [("POST", "/api/command", start_body(500, "RGB Cycle", "R-G-B-All-None"))])
        struct.pack_into("=i", block, 8, 0)
        self.wait_for(lambda: struct.unpack_from("=i", block, 4)[0] == 1, "take back")

        # Back on the status page: the reboot prompt.
        self.press("Enter")
        self.press("Down", 5)
        self.press("Enter")                                  # Reboot
        self.press("Enter")                                  # OK
        self.wait_for(lambda: "/sbin/reboot" in self.read("/power.log"), "reboot")
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(timeout=60), 0)


if __name__ == "__main__":
    BUILD = qlxinstall.build_dir()
    qlxwire.in_own_network()
    unittest.main(argv=[sys.argv[0]])
