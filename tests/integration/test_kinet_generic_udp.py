"""KiNet and generic UDP destinations of a running qlxd on the wire, inside a network namespace of the test's own
(eth0 carries the output, tshark listens on its veth peer eth1), configured through "/co-universes.json" and
"/co-other.json" and judged by struct against the sequence's frames."""
import json
import os
import struct
import sys
import time
import unittest
import urllib.parse

import vseq_decode
from qlxdaemon import Daemon, request
from qlxwire import DDP_HOST, Capture, in_own_network, run

CHANNELS = 1536
FRAMES = 320
STEP_MS = 20
BROADCAST = "10.77.0.255"
PLUGINS = ["libqlx-co-UDPOutput.so", "libqlx-co-GenericUDP.so"]

KINET_MAGIC = bytes([0x04, 0x01, 0xdc, 0x4a, 0x01, 0x00])
GENERIC_EXAMPLE = "0x01 0x02 {S2} {data} #FF"
TOKEN_TABLE = "AB ABC 0x1FF 012 {foo} {s2}  {P2} {data} {data}"


def command(name, *args):
    return request("GET", "/command/" + urllib.parse.quote(name) + "".join("/" + urllib.parse.quote(a) for a in args))


def generic(address, port, start, count, tokens):
    return {"type": "GenericUDP", "enabled": 1, "startChannel": start, "channelCount": count, "address": address,
            "port": port, "tokens": tokens, "monitor": 0}


def daemon_with(universes, other):
    daemon = Daemon(settings={"DisableFakeNetworkBridges": "1"}, plugins=PLUGINS)
    if universes is not None:
        output = {"type": "universes", "enabled": 1, "interface": "eth0", "startChannel": 1, "channelCount": -1,
                  "universes": universes}
        daemon.write(daemon.media_path("config", "co-universes.json"), json.dumps({"channelOutputs": [output]}))
    daemon.write(daemon.media_path("config", "co-other.json"), json.dumps({"channelOutputs": other}))
    return daemon


def payloads(capture, port, host=None):
    return [p for a, p in capture.udp_payloads(port) if host is None or a == host]


class Slices:
    """Every frame of the sequence (and the all-off frame) cut to one channel range."""

    def __init__(self, frames):
        self.frames = [bytes(CHANNELS)] + frames

    def of(self, start, count):
        return {f[start:start + count] for f in self.frames}


class KiNetAndGenericUDP(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        kinet = {"address": DDP_HOST, "monitor": 0, "active": 1}
        universes = [
            dict(kinet, type=6, id=1, startChannel=1, channelCount=150),
            dict(kinet, type=7, id=1, universeCount=2, startChannel=151, channelCount=512),
            dict(kinet, type=7, id=40, universeCount=0, startChannel=1, channelCount=600),  # 1 port of 512
        ]
        other = [generic(DDP_HOST, 9000, 1201, 300, GENERIC_EXAMPLE),
                 generic(BROADCAST, 9001, 1, 30, TOKEN_TABLE)]
        daemon = daemon_with(universes, other)
        path = daemon.media_path("sequences", "k.vseq")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        run(os.path.join(daemon.build, "tests", "vseq_make"), path, "--compression", "zstd", "--channels",
            str(CHANNELS), "--frames", str(FRAMES), "--step", str(STEP_MS), "--seed", "5")
        with open(path, "rb") as f:
            data = f.read()
        cls.slices = Slices(list(vseq_decode.frames(data, vseq_decode.parse(data))))
        daemon.write(daemon.media_path("playlists", "k.json"),
                     json.dumps({"name": "k", "leadIn": [], "leadOut": [],
                                 "mainPlaylist": [{"type": "sequence", "sequenceName": "k.vseq"}]}))
        cls.capture = Capture()
        try:
            daemon.start()
            cls.reply = command("Start Playlist", "k")
            time.sleep(FRAMES * STEP_MS / 1000 + 2)
            daemon.stop()
            cls.log = daemon.read_log()
        finally:
            daemon.remove()
            cls.capture.stop()
        cls.kinet = payloads(cls.capture, 6038, DDP_HOST)

    def test_playlist_started(self):
        self.assertEqual(self.reply.status, 200)

    def by_port(self, port_byte_offset, port):
        return [p for p in self.kinet if p[:6] == KINET_MAGIC and p[port_byte_offset] == port]

    def test_version_one_packets(self):
        packets = [p for p in self.kinet if p[6:8] == b"\x01\x01"]
        self.assertGreater(len(packets), FRAMES // 2)
        frames = self.slices.of(0, 150)
        for p in packets:
            self.assertEqual(len(p), 171)
            magic, version, kind, sequence, port, flags, timer, universe, start = struct.unpack("<IHHIBBHIB", p[:21])
            self.assertEqual((magic, version, kind, sequence, port, flags, timer, universe, start),
                             (0x4adc0104, 1, 0x0101, 0, 1, 0, 0, 0xFFFFFFFF, 0))
            self.assertIn(p[21:], frames)

    def test_version_two_packets_per_port(self):
        for port, start, count in ((1, 150, 512), (2, 662, 512), (40, 0, 512)):
            with self.subTest(port=port):
                packets = [p for p in self.by_port(16, port) if p[6:8] == b"\x08\x01"]
                self.assertGreater(len(packets), 256)
                frames = self.slices.of(start, count)
                sequences = []
                for p in packets:
                    self.assertEqual(len(p), 24 + count)
                    magic, version, kind, sequence, universe, port_byte, pad, flags, length, start_code = \
                        struct.unpack("<IHHIIBBHHH", p[:24])
                    self.assertEqual((magic, version, kind, universe, port_byte, pad, flags, length, start_code),
                                     (0x4adc0104, 1, 0x0108, 0xFFFFFFFF, port, 0, 0, 512, 0))
                    self.assertIn(p[24:], frames)
                    sequences.append(sequence)
                # A frame prepared while the daemon idles is never sent, so the numbers may jump there; while the
                # sequence plays every frame goes out and they run on by one, through the carry at 256.
                self.assertEqual(sequences[0], 1)
                self.assertEqual(sequences, sorted(set(sequences)))
                steady = sequences[-250:]
                self.assertEqual(steady, list(range(steady[0], steady[0] + 250)))
                self.assertIn(bytes([0, 1, 0, 0]), [p[8:12] for p in packets])

    def test_generic_example_packet(self):
        packets = payloads(self.capture, 9000, DDP_HOST)
        self.assertGreater(len(packets), FRAMES // 2)
        frames = self.slices.of(1200, 300)
        for p in packets:
            self.assertEqual(len(p), 305)
            self.assertEqual(p[:4], bytes([0x01, 0x02, 0x2c, 0x01]))
            self.assertEqual(p[-1], 0xFF)
            self.assertIn(p[4:304], frames)

    def test_generic_token_table_through_the_broadcast_socket(self):
        packets = payloads(self.capture, 9001, BROADCAST)
        self.assertGreater(len(packets), FRAMES // 2)
        frames = self.slices.of(0, 30)
        # AB, then ABC and 012 give nothing; 0x1FF, {foo} as text, {s2} high first, {P2} low first, the data twice.
        head = b"AB" + b"\xff" + b"{foo}" + bytes([0, 30]) + bytes([10, 0])
        for p in packets:
            self.assertEqual(p[:len(head)], head)
            data = p[len(head):]
            self.assertEqual(len(data), 60)
            self.assertEqual(data[:30], data[30:])
            self.assertIn(data[:30], frames)
        pings = run("tshark", "-r", self.capture.path, "-Y", "icmp && ip.dst == %s" % BROADCAST)
        self.assertEqual(pings.strip(), "")


class GenericUDPWithoutUDPOutput(unittest.TestCase):
    def test_error_line_and_no_packet(self):
        capture = Capture()
        daemon = daemon_with(None, [generic(DDP_HOST, 9000, 1, 30, GENERIC_EXAMPLE)])
        try:
            daemon.start()
            time.sleep(1.5)  # the start-up blanking frame would have gone out by now
            daemon.stop()
            log = daemon.read_log()
        finally:
            daemon.remove()
            capture.stop()
        self.assertIn("GenericUDPOutput Requires the UDP outputs to be enabled", log)
        self.assertEqual(payloads(capture, 9000), [])


if __name__ == "__main__":
    in_own_network()
    unittest.main(argv=[sys.argv[0]])
