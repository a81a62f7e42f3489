"""An HTTP server on loopback for the playlist tests: records every request and answers from a file.

Usage: recording_server.py DIR [PORT]. Prints its port (a free one unless PORT is given), then serves until killed. Each request is appended to DIR/requests
as one JSON line (method, path, body, cookie). Answers come from DIR/answers.json, an object whose keys are a path
without its query, or a plug-in "command" value; each holds a list of [status, body] pairs, the first of which is
taken (the last one stays). Unknown paths get 200 with an empty body. Every answer sets a session cookie.
"""
import http.server
import json
import os
import sys
import urllib.parse

DIR = sys.argv[1]
PORT = int(sys.argv[2]) if len(sys.argv) > 2 else 0


class Handler(http.server.BaseHTTPRequestHandler):
    def _answer_for(self, key):
        path = os.path.join(DIR, "answers.json")
        if not os.path.exists(path):
            return 200, ""
        with open(path) as f:
            answers = json.load(f)
        queue = answers.get(key)
        if not queue:
            return 200, ""
        status, body = queue[0]
        if len(queue) > 1:
            answers[key] = queue[1:]
            with open(path + ".tmp", "w") as f:
                json.dump(answers, f)
            os.replace(path + ".tmp", path)
        return status, body

    def _handle(self):
        length = int(self.headers.get("Content-Length", 0))
        body = self.rfile.read(length).decode(errors="replace") if length else ""
        record = {"method": self.command, "path": self.path, "body": body, "cookie": self.headers.get("Cookie", "")}
        with open(os.path.join(DIR, "requests"), "a") as f:
            f.write(json.dumps(record) + "\n")
        url = urllib.parse.urlsplit(self.path)
        command = urllib.parse.parse_qs(url.query).get("command", [None])[0]
        status, text = self._answer_for(command or url.path)
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Set-Cookie", "session=abc; Path=/")
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = do_PUT = _handle

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
# One write, then nothing more on standard output: the reader closes its end once it has the line.
os.write(1, b"%d\n" % server.server_address[1])
os.close(1)
server.serve_forever()
