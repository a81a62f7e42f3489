"""The Vantor configuration tool's packets answered by ProcessVantorPacket (through vantor_session, which owns the
UDP socket), sent by a python client inside network and host-name namespaces of the test's own; and "qlxd -H" on a
machine without spidev."""
import os
import socket
import struct
import subprocess
import sys
import unittest

import qlxinstall
from qlxdaemon import Daemon
from qlxwire import netns_setup, run

HOST_NAME = "vantor-test"
OWN = "10.77.0.1"
GATEWAY = "10.77.0.254"
PORT = 32320


def header(family, command):
    return b"\x55" * 5 + bytes([family, command])


def network_block(reply):
    host = reply[7:39].split(b"\0")[0].decode()
    address, gateway, netmask = (socket.inet_ntoa(reply[i:i + 4]) for i in (40, 44, 48))
    return host, reply[39], address, gateway, netmask


class ToolPackets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = qlxinstall.Installation(qlxinstall.build_dir(), ["vantor_session"])
        os.makedirs(os.path.join(cls.inst.media, "config"))
        cls.session = subprocess.Popen([cls.inst.program("vantor_session"), OWN, str(PORT)], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        assert cls.session.stdout.readline().strip() == "ready"
        cls.client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        cls.client.settimeout(5)

    @classmethod
    def tearDownClass(cls):
        cls.session.stdin.close()
        status = cls.session.wait(timeout=30)
        cls.inst.remove()
        assert status == 0, status

    def exchange(self, packet):
        self.client.sendto(packet, (OWN, PORT))
        return self.client.recv(4096)

    def test_query_and_configure_report_the_network(self):
        expected = (HOST_NAME, 0, OWN, GATEWAY, "255.255.255.0")
        reply = self.exchange(header(0xCC, 0))
        self.assertEqual(len(reply), 60)
        self.assertEqual(reply[:7], header(0xCC, 0))
        self.assertEqual(network_block(reply), expected)
        self.assertEqual(reply[52:], bytes(8))  # no board on this machine
        reply = self.exchange(header(0xCD, 3))
        self.assertEqual(len(reply), 53)
        self.assertEqual(reply[:7], header(0xCD, 3))
        self.assertEqual(network_block(reply), expected)
        self.assertEqual(reply[52], 0)

    def test_set_then_get(self):
        packet = header(0xCD, 1) + b"\x00" + bytes((i * 5) & 0xFF for i in range(1016))
        reply = self.exchange(packet)
        self.assertEqual(reply, header(0xCD, 1) + b"\xfe")  # stored, but no board to configure
        self.assertEqual(self.exchange(header(0xCD, 2)), packet[:6] + b"\x02" + packet[7:])
        with open(os.path.join(self.inst.media, "config", "Vantor.KX9V2-alpha"), "rb") as f:
            self.assertEqual(f.read(), packet)

    def test_short_set_data_is_ignored(self):
        self.client.sendto(header(0xCC, 1) + b"\x00" * 100, (OWN, PORT))
        self.assertEqual(len(self.exchange(header(0xCC, 0))), 60)  # the next answer is the query's


class DetectHardware(unittest.TestCase):
    def test_without_spidev_exits_zero(self):
        daemon = Daemon()
        try:
            result = daemon.run("-H")
        finally:
            daemon.remove()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    if os.environ.get("QLX_VANTOR_NETNS") != "1":
        env = dict(os.environ, QLX_VANTOR_NETNS="1")
        os.execvpe("unshare", ["unshare", "-n", "-u", sys.executable] + sys.argv, env)
    with open("/proc/sys/kernel/hostname", "w") as f:
        f.write(HOST_NAME)
    netns_setup()
    run("ip", "route", "replace", "default", "via", GATEWAY, "dev", "eth0")
    unittest.main(argv=[sys.argv[0]])
