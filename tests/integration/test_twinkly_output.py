"""A Twinkly destination of the UDP output against a fake controller (twinkly_fake.py) behind the veth peer, in a
second network namespace: the REST login and its follow-ups, real-time fragments carrying the token, the token
checks (timers fired by the session, not waited for), the retry while logins fail, and "off" at the end."""
import base64
import json
import os
import queue
import subprocess
import sys
import threading
import time
import unittest

from qlxwire import UDPSession, in_own_network, run

CONTROLLER = "10.77.0.2"
TOKEN1 = bytes(range(0xA1, 0xA9))
TOKEN2 = bytes(range(0xB1, 0xB9))
CHANNELS = 2000


def text(token):
    return base64.b64encode(token).decode()


class FakeController:
    def __init__(self):
        self.proc = subprocess.Popen(["unshare", "-n", sys.executable,
                                      os.path.join(os.path.dirname(__file__), "twinkly_fake.py"), CONTROLLER],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.records = queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()
        for _ in range(100):  # unshare has moved into its namespace once its link list differs from ours
            if os.readlink("/proc/%d/ns/net" % self.proc.pid) != os.readlink("/proc/self/ns/net"):
                break
            time.sleep(0.05)
        run("ip", "link", "set", "eth1", "netns", str(self.proc.pid))
        self.tell("go")
        self.expect("ready")

    def read(self):
        for line in self.proc.stdout:
            self.records.put(json.loads(line))

    def tell(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def expect(self, key, timeout=10):
        record = self.records.get(timeout=timeout)
        assert key in record, record
        return record

    def setting(self, line):
        self.tell(line)
        self.expect("done")

    def requests(self, count):
        return [(r["http"], r["path"], r["body"], r["token"]) for r in (self.expect("http") for _ in range(count))]

    def fragments(self, count):
        return [base64.b64decode(self.expect("udp")["udp"]) for _ in range(count)]

    def close(self):
        self.proc.kill()
        self.proc.wait()


def frame_byte(channel, frame):
    return (channel * 7 + frame) & 0xFF


class TwinklyController(unittest.TestCase):
    def setUp(self):
        self.fake = FakeController()
        self.addCleanup(self.fake.close)
        self.fake.setting("token " + text(TOKEN1))
        config = {"type": "universes", "enabled": 1, "threaded": 0, "interface": "eth0", "startChannel": 1,
                  "channelCount": -1, "universes": [{"type": 8, "address": CONTROLLER, "startChannel": 1,
                                                     "channelCount": CHANNELS, "monitor": 0}]}
        self.session = UDPSession(config, 1, CHANNELS, "debug")
        self.frame = 0

    def frames(self, n, token, logins=0):
        """Sends n frames and checks their fragments; the login requests they started (before them) come back."""
        self.assertEqual(self.session.frames(n)[0], n)  # a frame is sent whatever the controller says
        requests = self.fake.requests(logins)
        for f in range(self.frame, self.frame + n):
            packets = self.fake.fragments(3)
            for k, (p, length) in enumerate(zip(packets, (900, 900, 200))):
                self.assertEqual(len(p), 12 + length)
                self.assertEqual(p[:12], bytes([3]) + token + bytes([0, 0, k]))
                self.assertEqual(p[12:], bytes(frame_byte(c, f) for c in range(900 * k, 900 * k + length)))
        self.frame += n
        return requests

    def login(self, token):
        (method, path, body, sent_token), verify, mode = self.fake.requests(3)
        self.assertEqual((method, path), ("POST", "/xled/v1/login"))
        self.assertEqual(len(body), 61)
        self.assertEqual(list(json.loads(body)), ["challenge"])
        self.assertEqual(len(base64.b64decode(json.loads(body)["challenge"])), 32)
        self.assertEqual(verify, ("POST", "/xled/v1/verify", "", text(token)))
        self.assertEqual(mode, ("POST", "/xled/v1/led/mode", '{"mode": "rt"}', text(token)))

    def test_login_frames_token_checks_and_off(self):
        self.login(TOKEN1)
        self.frames(2, TOKEN1)
        with self.subTest("a good token is left alone"):
            self.session.step("timers", "timers")
            self.assertEqual(self.fake.requests(1), [("GET", "/xled/v1/verify", "", text(TOKEN1))])
        with self.subTest("a token the controller no longer takes brings a new login"):
            self.fake.setting("token " + text(TOKEN2))
            self.fake.setting("verify 200 1001")
            self.session.step("timers", "timers")
            self.assertEqual(self.fake.requests(1), [("GET", "/xled/v1/verify", "", text(TOKEN1))])
            self.login(TOKEN2)
            self.frames(1, TOKEN2)
        with self.subTest("an unauthorised check changes nothing"):
            self.fake.setting("verify 401 1001")
            self.session.step("timers", "timers")
            self.assertEqual(self.fake.requests(1), [("GET", "/xled/v1/verify", "", text(TOKEN2))])
            self.frames(1, TOKEN2)
        with self.subTest("failing logins are tried once, not every frame"):
            self.fake.setting("token")
            self.session.step("age 576000", "aged")
            logins = self.frames(20, TOKEN2, logins=1)
            self.assertEqual(logins[0][:2], ("POST", "/xled/v1/login"))
            self.assertTrue(self.fake.records.empty())
        self.session.close()
        self.assertEqual(self.fake.requests(1), [("POST", "/xled/v1/led/mode", '{"mode": "off"}', text(TOKEN2))])
        log = "".join(self.session.output)
        self.assertIn("resp:", log)
        for token in (TOKEN1, TOKEN2):
            self.assertNotIn(text(token), log)


if __name__ == "__main__":
    in_own_network()
    unittest.main(argv=[sys.argv[0]])
