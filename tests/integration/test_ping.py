"""ping inside a network namespace of its own: raw and datagram sockets, the echo request on the wire, time-outs."""
import os
import socket
import struct
import subprocess
import sys
import time
import unittest

import qlxinstall

BUILD = qlxinstall.build_dir()
PROBE = os.path.join(BUILD, "tests", "ping_probe")
NOBODY = "65534"
ETH_P_ALL = 0x0003


def netns_setup():
    for cmd in (["ip", "link", "set", "lo", "up"],
                ["sysctl", "-q", "-w", "net.ipv4.ping_group_range=0 2147483647"],
                # 192.0.2.9 lies behind a veth whose peer has no address, so nothing ever answers.
                ["ip", "link", "add", "d0", "type", "veth", "peer", "name", "d1"],
                ["ip", "addr", "add", "192.0.2.1/24", "dev", "d0"],
                ["ip", "link", "set", "d0", "up"],
                ["ip", "link", "set", "d1", "up"]):
        subprocess.run(cmd, check=True)


def probe(host, timeout_ms, uid=None):
    args = [PROBE, host, str(timeout_ms)] + ([uid] if uid else [])
    proc = subprocess.run(args, capture_output=True, text=True, timeout=30)
    words = proc.stdout.split()
    return int(words[1]), int(words[3]), proc.stderr


def checksum_ok(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total == 0xFFFF


def echo_requests(capture):
    """ICMP echo requests captured on lo, as (destination, icmp bytes)."""
    found = []
    capture.settimeout(0.2)
    while True:
        try:
            frame = capture.recv(4096)
        except socket.timeout:
            return found
        ip = frame[14:]
        if struct.unpack("!H", frame[12:14])[0] != 0x0800 or ip[9] != 1:
            continue
        ihl = (ip[0] & 0x0F) * 4
        total = struct.unpack("!H", ip[2:4])[0]
        icmp = ip[ihl:total]
        if icmp[0] == 8:
            found.append((socket.inet_ntoa(ip[16:20]), icmp))


class PingTest(unittest.TestCase):
    def capture(self):
        s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        s.bind(("lo", 0))
        self.addCleanup(s.close)
        return s

    def test_raw_socket_request_fields_and_reply(self):
        cap = self.capture()
        pid, result, _ = probe("127.0.2.3", 1000)
        self.assertGreaterEqual(result, 1)
        requests = [icmp for dst, icmp in echo_requests(cap) if dst == "127.0.2.3"]
        self.assertTrue(requests)
        icmp = requests[0]
        self.assertEqual(len(icmp), 64)
        self.assertEqual(icmp[0], 8)  # echo request
        self.assertEqual(icmp[1], 0)  # code
        self.assertTrue(checksum_ok(icmp))
        self.assertEqual(icmp[4:6], struct.pack("=H", pid & 0xFFFF))  # identifier in host byte order
        self.assertEqual(icmp[6:8], bytes([2, 3]))  # third and fourth address bytes
        self.assertEqual(icmp[8:], bytes(56))

    def test_datagram_socket_matches_its_reply(self):
        cap = self.capture()
        _, result, err = probe("127.0.0.1", 1000, NOBODY)
        self.assertGreaterEqual(result, 1, err)
        requests = [icmp for dst, icmp in echo_requests(cap) if dst == "127.0.0.1"]
        self.assertEqual(requests[0][6:8], bytes([0, 1]))

    def test_silent_host_waits_full_timeout(self):
        for timeout_ms in (250, 500, 1000):
            start = time.monotonic()
            _, result, _ = probe("192.0.2.9", timeout_ms)
            elapsed = time.monotonic() - start
            self.assertEqual(result, 0)
            self.assertGreaterEqual(elapsed, timeout_ms / 1000.0)

    def test_unknown_host(self):
        _, result, err = probe("no-such-host.invalid", 250)
        self.assertEqual(result, -1)
        self.assertIn("unknown host no-such-host.invalid\n", err)


if __name__ == "__main__":
    if os.environ.get("QLX_PING_NETNS") != "1":
        env = dict(os.environ, QLX_PING_NETNS="1")
        os.execvpe("unshare", ["unshare", "-n", sys.executable] + sys.argv, env)
    netns_setup()
    unittest.main(argv=[sys.argv[0]])
