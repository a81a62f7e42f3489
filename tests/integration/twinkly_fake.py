"""A fake Twinkly controller, run by test_twinkly_output.py in a network namespace of its own: once told "go" on
standard input it takes the address on the veth end eth1 that the test moved in, answers the REST interface on
port 80 and listens on UDP port 7777. Every request and datagram is written to standard output as one JSON line.
Further lines on standard input change its answers: "token <text>" (empty: logins give no token), "verify <status>
<code>"."""
import base64
import http.server
import json
import socket
import subprocess
import sys
import threading

ADDRESS = sys.argv[1]
state = {"token": "", "verify": (200, 1000)}
lock = threading.Lock()


def note(record):
    with lock:
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, reply):
        body = json.dumps(reply).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_request(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode()
        note({"http": method, "path": self.path, "body": body, "token": self.headers.get("X-Auth-Token"),
              "agent": self.headers.get("User-Agent"), "type": self.headers.get("Content-Type")})
        if self.path == "/xled/v1/login":
            token = state["token"]
            self.answer(200, {"authentication_token": token, "code": 1000} if token else {"code": 1000})
        elif method == "GET" and self.path == "/xled/v1/verify":
            status, code = state["verify"]
            self.answer(status, {"code": code})
        else:
            self.answer(200, {"code": 1000})

    def do_GET(self):
        self.handle_request("GET")

    def do_POST(self):
        self.handle_request("POST")

    def log_message(self, *args):
        pass


def udp():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((ADDRESS, 7777))
    while True:
        data, _ = s.recvfrom(65535)
        note({"udp": base64.b64encode(data).decode()})


def main():
    sys.stdin.readline()  # "go": eth1 is here
    for cmd in (["ip", "link", "set", "lo", "up"], ["ip", "addr", "add", ADDRESS + "/24", "dev", "eth1"],
                ["ip", "link", "set", "eth1", "up"]):
        subprocess.run(cmd, check=True)
    server = http.server.ThreadingHTTPServer((ADDRESS, 80), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Thread(target=udp, daemon=True).start()
    note({"ready": True})
    for line in sys.stdin:
        words = line.split()
        if words and words[0] == "token":
            state["token"] = words[1] if len(words) > 1 else ""
        elif words and words[0] == "verify":
            state["verify"] = (int(words[1]), int(words[2]))
        note({"done": line.strip()})


if __name__ == "__main__":
    main()
