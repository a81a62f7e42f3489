"""The HTTP client helpers and CurlManager against a python http.server on loopback."""
import http.server
import json
import os
import subprocess
import sys
import threading
import unittest

import qlxinstall

BUILD = qlxinstall.build_dir()
PROBE = os.path.join(BUILD, "tests", "http_probe")


class RecordingHandler(http.server.BaseHTTPRequestHandler):
    requests = []

    def _handle(self):
        length = int(self.headers.get("Content-Length", 0))
        body = self.rfile.read(length).decode() if length else ""
        RecordingHandler.requests.append(
            {"method": self.command, "path": self.path, "headers": list(self.headers.items()), "body": body})
        if self.path.startswith("/missing"):
            self._reply(404, "no such page")
        else:
            self._reply(200, json.dumps({"method": self.command, "path": self.path}))

    def _reply(self, code, text):
        data = text.encode()
        self.send_response(code)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = do_PUT = do_DELETE = _handle

    def log_message(self, *args):
        pass


def run_probe(*args):
    proc = subprocess.run([PROBE, *args], capture_output=True, text=True, timeout=60)
    lines = [json.loads(l) for l in proc.stdout.splitlines() if l.strip()]
    return proc, lines[0]["userAgent"], lines[1:]


def header_names(request):
    return [name.lower() for name, _ in request["headers"]]


class HttpClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), RecordingHandler)
        cls.base = "http://127.0.0.1:%d" % cls.server.server_address[1]
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def setUp(self):
        RecordingHandler.requests.clear()

    def test_get_sends_user_agent(self):
        proc, agent, out = run_probe("sync", "GET", self.base + "/status")
        self.assertTrue(agent.startswith("QLX/") and len(agent) > 4)
        self.assertEqual(out[0], {"result": True, "response": '{"method": "GET", "path": "/status"}'})
        req = RecordingHandler.requests[0]
        self.assertEqual(dict(req["headers"])["User-Agent"], agent)
        self.assertNotIn("content-type", header_names(req))

    def test_json_body_adds_json_headers_before_callers(self):
        run_probe("sync", "POST", self.base + "/api", '{"a": 1}', "X-Extra: yes")
        req = RecordingHandler.requests[0]
        self.assertEqual(req["method"], "POST")
        self.assertEqual(req["body"], '{"a": 1}')
        names = header_names(req)
        headers = {n.lower(): v for n, v in req["headers"]}
        self.assertEqual(headers["accept"], "application/json")
        self.assertEqual(headers["content-type"], "application/json")
        self.assertLess(names.index("content-type"), names.index("x-extra"))
        self.assertLess(names.index("accept"), names.index("x-extra"))

    def test_plain_body_carries_only_callers_headers(self):
        run_probe("sync", "PUT", self.base + "/api", "plain text", "X-Extra: yes")
        req = RecordingHandler.requests[0]
        headers = {n.lower(): v for n, v in req["headers"]}
        self.assertEqual(req["method"], "PUT")
        self.assertEqual(req["body"], "plain text")
        self.assertNotEqual(headers.get("accept"), "application/json")
        self.assertNotEqual(headers.get("content-type"), "application/json")
        self.assertEqual(headers["x-extra"], "yes")

    def test_delete_sends_no_body(self):
        run_probe("sync", "DELETE", self.base + "/item", '{"ignored": true}')
        req = RecordingHandler.requests[0]
        self.assertEqual(req["method"], "DELETE")
        self.assertEqual(req["body"], "")

    def test_error_status_is_a_successful_transfer(self):
        _, _, out = run_probe("sync", "GET", self.base + "/missing")
        self.assertEqual(out[0], {"result": True, "response": "no such page"})

    def test_only_http_and_https_are_fetched(self):
        for url in ("file:///etc/hostname", "dict://127.0.0.1:%d/x" % self.server.server_address[1]):
            proc, _, out = run_probe("sync", "GET", url)
            self.assertEqual(out[0], {"result": False, "response": ""}, url)
            self.assertIn("curl_easy_perform() failed", proc.stderr)
        self.assertEqual(RecordingHandler.requests, [])

    def test_refused_connection_fails(self):
        proc, _, out = run_probe("sync", "GET", "http://127.0.0.1:1/")
        self.assertFalse(out[0]["result"])
        self.assertIn("curl_easy_perform() failed (http://127.0.0.1:1/)", proc.stderr)

    def test_credentials_are_not_logged(self):
        url = self.base.replace("http://", "http://user:s3cret@") + "/secure"
        proc, _, out = run_probe("sync", "GET", url)
        self.assertTrue(out[0]["result"])
        self.assertIn("Calling GET %s/secure" % self.base, proc.stderr)
        self.assertNotIn("s3cret", proc.stderr)
        self.assertNotIn("user:", proc.stderr)
        self.assertIn("authorization", header_names(RecordingHandler.requests[0]))

    def test_async_transfers_call_back_once_each(self):
        proc, _, out = run_probe("async", "GET", self.base + "/a", "", "POST", self.base + "/b", '{"x": 2}',
                                 "GET", self.base + "/missing", "", "GET", "file:///etc/hostname", "")
        self.assertEqual(proc.returncode, 0)
        by_index = {}
        for line in out:
            self.assertNotIn(line["index"], by_index)
            by_index[line["index"]] = line
        self.assertEqual(sorted(by_index), [0, 1, 2, 3])
        self.assertEqual(by_index[0]["status"], 200)
        self.assertEqual(json.loads(by_index[0]["body"]), {"method": "GET", "path": "/a"})
        self.assertEqual(by_index[1]["status"], 200)
        self.assertEqual(by_index[2], {"index": 2, "status": 404, "body": "no such page"})
        self.assertEqual(by_index[3]["status"], 0)
        posted = [r for r in RecordingHandler.requests if r["path"] == "/b"][0]
        self.assertEqual(posted["body"], '{"x": 2}')
        self.assertEqual(dict(posted["headers"])["Content-Type"], "application/json")
        self.assertEqual(len(RecordingHandler.requests), 3)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
