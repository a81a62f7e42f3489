"""NetworkMonitor and the interface-address helpers on a veth pair inside a network namespace of the test's own."""
import os
import queue
import socket
import struct
import subprocess
import sys
import threading
import unittest

import qlxinstall

BUILD = qlxinstall.build_dir()
PROBE = os.path.join(BUILD, "tests", "netmon_probe")

RTM_NEWADDR = 20
NLM_F_REQUEST = 1


def ip(*args):
    subprocess.run(["ip", *args], check=True)


class Monitor:
    def __init__(self):
        self.proc = subprocess.Popen([PROBE], stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        first = self.lines.get(timeout=10).split()
        assert first[0] == "ready", first
        self.pid = int(first[1])

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def next_event(self, timeout=5):
        words = self.lines.get(timeout=timeout).split(" ")
        return int(words[1]), int(words[2]), words[3]

    def wait_for(self, wanted, timeout=5):
        """Events up to and including the wanted (type, value, name)."""
        seen = []
        while True:
            event = self.next_event(timeout)
            seen.append(event)
            if event == wanted:
                return seen

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


def forged_address_message(ifindex):
    ifaddr = struct.pack("=BBBBI", socket.AF_INET, 24, 0, 0, ifindex)
    return struct.pack("=IHHII", 16 + len(ifaddr), RTM_NEWADDR, NLM_F_REQUEST, 1, os.getpid()) + ifaddr


def address_info(*args):
    out = subprocess.run([PROBE, "addr", *args], capture_output=True, text=True, check=True).stdout
    return dict((line.split(" ", 1) + [""])[:2] for line in out.splitlines())


class NetworkMonitorTest(unittest.TestCase):
    def test_link_and_address_events(self):
        mon = Monitor()
        self.addCleanup(mon.stop)

        ip("link", "add", "veth0", "type", "veth", "peer", "name", "veth1")
        ip("link", "set", "veth0", "up")
        ip("link", "set", "veth1", "up")
        seen = mon.wait_for((0, 1, "veth0"))
        self.assertIn((0, 0, "veth0"), seen)  # created down, then running once both ends are up

        ip("addr", "add", "192.0.2.1/24", "dev", "veth0")
        mon.wait_for((2, 1, "veth0"))

        # Neither IPv6 addresses nor messages from other local processes are reported.
        ip("-6", "addr", "add", "2001:db8::1/64", "dev", "veth0", "nodad")
        forger = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE)
        forger.sendto(forged_address_message(socket.if_nametoindex("veth1")), (mon.pid, 0))
        forger.close()
        ip("addr", "del", "192.0.2.1/24", "dev", "veth0")
        seen = mon.wait_for((3, 0, "veth0"))
        self.assertEqual([e for e in seen if e[0] in (2, 3)], [(3, 0, "veth0")])

        ip("link", "set", "veth1", "down")
        mon.wait_for((0, 0, "veth0"))  # the peer going down takes the carrier away
        ip("link", "set", "veth1", "up")
        mon.wait_for((0, 1, "veth0"))

        ip("link", "del", "veth0")
        seen = mon.wait_for((1, 0, ""))
        self.assertTrue(all(e[0] != 2 for e in seen))

    def test_interface_addresses(self):
        ip("link", "add", "veth2", "type", "veth", "peer", "name", "veth3")
        self.addCleanup(ip, "link", "del", "veth2")
        ip("addr", "add", "192.0.2.10/24", "dev", "veth2")
        ip("link", "set", "veth2", "up")
        ip("route", "add", "default", "via", "192.0.2.254", "dev", "veth2", "onlink")
        with open("/proc/net/route") as f:
            self.assertIn("FE0200C0", f.read())

        info = address_info("veth2", "192.0.2.10")
        self.assertEqual(info, {"address": "192.0.2.10", "netmask": "255.255.255.0", "gateway": "192.0.2.254",
                                "interface": "veth2"})
        self.assertEqual(address_info("lo", "127.0.0.1")["interface"], "lo")
        self.assertEqual(address_info("nosuch0", "198.51.100.1"),
                         {"address": "127.0.0.1", "netmask": "255.255.255.255", "gateway": "", "interface": ""})


if __name__ == "__main__":
    if os.environ.get("QLX_NETMON_NETNS") != "1":
        env = dict(os.environ, QLX_NETMON_NETNS="1")
        os.execvpe("unshare", ["unshare", "-n", sys.executable] + sys.argv, env)
    ip("link", "set", "lo", "up")
    unittest.main(argv=[sys.argv[0]])
