"""Remote commands and the URL command against a python receiver on the players' HTTP port, 32322, inside a network
namespace of its own so that the port is free and nothing leaves the machine."""
import http.server
import json
import os
import subprocess
import sys
import threading
import unittest

import qlxinstall

BUILD = qlxinstall.build_dir()
PLAYER_PORT = 32322


class Receiver(http.server.BaseHTTPRequestHandler):
    """Records each request as (method, raw path, body); answers with a text of its own."""
    received = []

    def answer(self, body):
        Receiver.received.append((self.command, self.path, body))
        reply = b"remote says ok"
        self.send_response(200)
        if not self.path.startswith("/untyped"):
            self.send_header("Content-Type", "text/x-remote")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def do_POST(self):
        self.answer(self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode())

    def do_GET(self):
        self.answer("")

    def log_message(self, *args):
        pass


class RemoteCommandsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", PLAYER_PORT), Receiver)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.inst = qlxinstall.Installation(BUILD, ["command_probe"])

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        cls.inst.remove()

    def setUp(self):
        Receiver.received.clear()

    def run_command(self, name, *args):
        proc = self.inst.run("command_probe", name, *args)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return json.loads(proc.stdout)

    def test_each_remote_command_posts_its_values_to_the_named_command(self):
        cases = [
            (["Remote Trigger Command Preset", "Show"], "/command/Trigger%20Command%20Preset", '["Show"]'),
            (["Remote Trigger Command Preset Slot", "7"], "/command/Trigger%20Command%20Preset%20Slot", '["7"]'),
            (["Remote Effect Start", "fx"], "/command/Effect%20Start", '["fx"]'),
            (["Remote Effect Stop"], "/command/Effect%20Stop", "null"),
            (["Remote Run Script", "s.sh", 'a "b"', "X=1"], "/command/Run%20Script", '["s.sh","a \\"b\\"","X=1"]'),
            (["Remote VSEQ Effect Start", "v", "false"], "/command/VSEQ%20Effect%20Start", '["v","false"]'),
            (["Remote Playlist Start", "My Show", "true"], "/command/Start%20Playlist", '["My Show","true"]'),
        ]
        for (name, *values), path, body in cases:
            with self.subTest(name):
                Receiver.received.clear()
                out = self.run_command(name, "127.0.0.1", *values)
                self.assertEqual(Receiver.received, [("POST", path, body)])
                self.assertEqual(json.loads(body), None if body == "null" else values)
                self.assertEqual(out, {"done": True, "error": False, "text": "remote says ok",
                                       "contentType": "text/x-remote"})

    def test_wrong_argument_count_sends_nothing(self):
        out = self.run_command("Remote Trigger Command Preset", "127.0.0.1", "a", "b")
        self.assertEqual(out["text"], "Not found")
        self.assertTrue(out["error"])
        self.assertEqual(Receiver.received, [])

    def test_unreachable_player_is_no_error(self):
        # Nothing listens on 127.0.0.2.
        out = self.run_command("Remote Effect Stop", "127.0.0.2", "fx")
        self.assertEqual(out, {"done": True, "error": False, "text": "", "contentType": "text/plain"})

    def test_url_command_relays_and_keeps_to_http(self):
        out = self.run_command("URL", "http://127.0.0.1:%d/untyped?x=1" % PLAYER_PORT)
        self.assertEqual(out, {"done": True, "error": False, "text": "remote says ok", "contentType": "text/plain"})
        self.assertEqual(Receiver.received, [("GET", "/untyped?x=1", "")])
        out = self.run_command("URL", "file:///etc/passwd")
        self.assertEqual(out, {"done": True, "error": True, "text": "", "contentType": "text/plain"})


if __name__ == "__main__":
    if os.environ.get("QLX_REMOTE_NETNS") != "1":
        env = dict(os.environ, QLX_REMOTE_NETNS="1")
        os.execvpe("unshare", ["unshare", "-n", sys.executable] + sys.argv, env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    unittest.main(argv=[sys.argv[0]])
