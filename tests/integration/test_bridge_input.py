"""Bridge input end to end, inside a network namespace of the test's own: E1.31, Art-Net and DDP packets built
with struct reach qlxd, show in its E1.31 output frames (judged by tshark) and expire; sync and DDP push force a
frame; "/qlxd/e131stats" and its reset; one ArtPollReply per interface, naming the Art-Net universes; the warning without an input file. The
channel tester and an effect started over HTTP show on the same wire."""
import json
import os
import re
import socket
import struct
import time
import unittest

import qlxdaemon
from qlxdaemon import Daemon, request
from qlxwire import Capture, netns_setup
from test_qlxd_playlist import wait_for
from test_qlxd_wire import command

OWN = "10.77.0.1"
BROADCAST = "10.77.0.255"
CHANNELS = 1024
TIMEOUT_MS = 1000


def e131_data(universe, sequence, data, start_code=0):
    header = bytearray(126)
    struct.pack_into(">HH12s", header, 0, 0x0010, 0, b"ASC-E1.17\x00\x00\x00")
    struct.pack_into(">HI16s", header, 16, 0x7000 | (110 + len(data)), 4, bytes(range(16)))
    struct.pack_into(">HI64sBHBBH", header, 38, 0x7000 | (88 + len(data)), 2, b"bridge test", 100, 0, sequence, 0,
                     universe)
    struct.pack_into(">HBBHHH", header, 115, 0x7000 | (11 + len(data)), 2, 0xA1, 0, 1, 1 + len(data))
    header[125] = start_code
    return bytes(header) + bytes(data)


def e131_sync(sequence=1):
    packet = bytearray(49)
    struct.pack_into(">HH12s", packet, 0, 0x0010, 0, b"ASC-E1.17\x00\x00\x00")
    struct.pack_into(">HI16s", packet, 16, 0x7000 | 33, 8, bytes(range(16)))
    struct.pack_into(">HIBH", packet, 38, 0x7000 | 11, 1, sequence, 7001)
    return bytes(packet)


def art_dmx(universe, sequence, data, announced=None):
    length = len(data) if announced is None else announced
    return b"Art-Net\x00" + struct.pack("<HBBBBH", 0x5000, 0, 14, sequence, 0, universe) + \
        struct.pack(">H", length) + bytes(data)


def art_poll():
    return b"Art-Net\x00" + struct.pack("<HBBBB", 0x2000, 0, 14, 0, 0)


def ddp(offset, data, flags=0x40, sequence=0, announced=None, ident=1):
    length = len(data) if announced is None else announced
    return struct.pack(">BBBBIH", flags, sequence, 1, ident, offset, length) + bytes(data)


def send(packet, port, address=OWN):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(OWN))
        s.bind((OWN, 0))
        s.sendto(packet, (address, port))


def output_frames(capture):
    """(time, channels 1-1024) of each output frame: universes 1 and 2, judged as E1.31 by tshark."""
    frames = []
    rows = capture.fields("acn.dmx.universe == 1 || acn.dmx.universe == 2", "frame.time_epoch", "acn.dmx.universe",
                          "udp.payload")
    for when, universe, payload in rows:
        data = bytes.fromhex(payload.replace(":", ""))[126:]
        if universe == "1":
            frames.append([float(when), data])
        elif frames and len(frames[-1][1]) == 512:
            frames[-1][1] += data
    return [(w, d) for w, d in frames if len(d) == CHANNELS]


def bridge_daemon(settings, inputs=None, timeout_ms=TIMEOUT_MS):
    daemon = Daemon(settings=settings, plugins=["libqlx-co-UDPOutput.so"])
    output = {"type": "universes", "enabled": 1, "interface": "eth0", "startChannel": 1, "channelCount": -1,
              "universes": [{"type": 0, "id": 1, "universeCount": 2, "channelCount": 512, "startChannel": 1,
                             "active": 1}]}
    daemon.write(daemon.media_path("config", "co-universes.json"), json.dumps({"channelOutputs": [output]}))
    if inputs is not None:
        daemon.write(daemon.media_path("config", "ci-universes.json"), json.dumps({"channelInputs": [
            {"type": "universes", "enabled": 1, "timeout": timeout_ms, "universes": inputs}]}))
    return daemon


INPUTS = [
    {"active": 1, "id": 100, "universeCount": 1, "startChannel": 1, "channelCount": 512, "type": 0},
    {"active": 1, "id": 101, "startChannel": 101, "channelCount": 10, "type": 1, "address": OWN},
    {"active": 1, "id": 5, "startChannel": 601, "channelCount": 20, "type": 2},
    {"active": 1, "id": 6, "startChannel": 701, "channelCount": 20, "type": 3},
]


class BridgeOnTheWire(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.capture = Capture()
        cls.daemon = bridge_daemon({"DisableFakeNetworkBridges": "1"}, INPUTS)
        cls.daemon.start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        cls.daemon.remove()
        cls.capture.stop()

    def frames_between(self, start, end):
        return [d for w, d in output_frames(self.capture) if start <= w <= end]

    def frames_since(self, start):
        """Every frame sent since then, with all that went out before this call in the capture."""
        self.capture.sync()
        return self.frames_between(start, time.time())

    def quiet(self):
        """Waits until no output frame has gone out for 2 seconds: the output thread idles."""
        def quiet_for_2_seconds():
            self.capture.sync()
            frames = output_frames(self.capture)
            return not frames or frames[-1][0] < time.time() - 2
        self.assertTrue(wait_for(quiet_for_2_seconds, 120))

    def stats(self):
        rows = request("GET", "/qlxd/e131stats").json()["universes"]
        return {str(r["id"]): r for r in rows}

    def test_1_received_data_shows_in_the_output_and_expires(self):
        request("DELETE", "/qlxd/e131stats")
        started = time.time()
        for sequence in range(1, 6):
            send(e131_data(100, sequence, [0x21] * 512), 5568, "239.255.0.100")
            send(e131_data(101, sequence, [0x41] * 10), 5568)
            send(art_dmx(5, sequence, [0x35] * 30), 6454, BROADCAST)  # longer than its universe
            send(art_dmx(6, sequence, [0x46] * 20), 6454)
            send(ddp(900, [0x5D] * 10), 4048)
            time.sleep(0.2)
        self.quiet()  # only once the data has expired
        timed = [(w, d) for w, d in output_frames(self.capture) if w >= started]
        expected = bytearray([0x21] * 512 + [0] * 512)
        expected[100:110] = [0x41] * 10
        expected[600:620] = [0x35] * 20
        expected[700:720] = [0x46] * 20
        expected[900:910] = [0x5D] * 10
        self.assertIn(bytes(expected), [d for w, d in timed])
        # Once the data has expired the outputs show blank frames, then nothing.
        self.assertEqual(timed[-1][1], bytes(CHANNELS))

        stats = self.stats()
        self.assertEqual(stats["DDP"]["startChannel"], "901-910")
        self.assertEqual(stats["DDP"]["packetsReceived"], "5")
        self.assertEqual((stats["100"]["startChannel"], stats["100"]["bytesReceived"],
                          stats["100"]["packetsReceived"], stats["100"]["errors"]), (1, "2560", "5", "0"))
        self.assertEqual(stats["5"]["bytesReceived"], "100")
        self.assertEqual(stats["6"]["packetsReceived"], "5")
        self.assertEqual(stats["101"]["startChannel"], 101)
        self.assertEqual(request("GET", "/qlxd/status").json()["bridging"], True)
        reset = request("DELETE", "/qlxd/e131stats").json()
        self.assertEqual((reset["Status"], reset["Message"]), ("OK", "Stats Cleared"))
        self.assertEqual(self.stats()["100"]["packetsReceived"], "0")
        self.assertNotIn("DDP", self.stats())

    def test_2_sync_and_ddp_push_force_a_frame(self):
        for name, packet, port in (("sync", e131_sync(), 5568), ("push", ddp(0, [], flags=0x41), 4048),
                                   ("artsync", b"Art-Net\x00" + struct.pack("<HBBBB", 0x5200, 0, 14, 0, 0), 6454)):
            self.quiet()
            sent = time.time()
            send(packet, port)
            self.assertTrue(wait_for(lambda: self.frames_since(sent) != [], 30), name)
            self.assertEqual(self.frames_between(sent - 2, sent), [], name)
        self.assertEqual(self.stats()["E1.31 Sync"]["packetsReceived"], "1")

    def test_3_one_poll_reply_per_interface(self):
        send(art_poll(), 6454, BROADCAST)
        replies = lambda: self.capture.fields("artnet.header.opcode == 0x2100", "ip.src")
        self.assertTrue(wait_for(replies, 30))
        self.capture.sync()
        rows = self.capture.fields("artnet.header.opcode == 0x2100", "artnet.poll_reply.ip_address",
                                   "artnet.poll_reply.short_name", "artnet.poll_reply.num_ports",
                                   "artnet.poll_reply.swout_1_universe", "artnet.poll_reply.swout_2_universe",
                                   "artnet.poll_reply.port_types_1", "artnet.poll_reply.bind_index")
        # The reply names the Art-Net universes received, 5 and 6, so that a console sends them here.
        self.assertEqual(rows, [[OWN, "QLX", "2", "5", "6", "0x80", "0x01"]])
        polls = self.capture.fields("artnet.header.opcode == 0x2000", "ip.src")
        self.assertEqual(polls, [[OWN]])  # the poll itself, as tshark reads it

    def test_4_tester_and_effect_reach_the_wire(self):
        reply = request("POST", "/qlxd/testing", json.dumps(
            {"enabled": 1, "mode": "RGBFill", "color1": 255, "color2": 128, "color3": 0, "channelSet": "1-3",
             "cycleMS": 1000}))
        self.assertEqual(reply.json()["Message"], "Test Mode Activated")
        self.assertEqual(request("GET", "/qlxd/status").json()["status_name"], "testing")
        started = time.time()
        self.assertTrue(wait_for(lambda: any(f[:4] == bytes([255, 128, 0, 0]) for f in self.frames_since(started)),
                                 30))
        request("POST", "/qlxd/testing", '{"enabled": 0}')
        self.assertNotEqual(request("GET", "/qlxd/status").json()["status_name"], "testing")

        # An effect of 6 channels from channel 11, three frames, written with struct.
        frames = b"".join(bytes([v] * 6) for v in (0x61, 0x62, 0x63))
        effect = b"ESEQ" + bytes(4) + struct.pack("<III", 6, 11, 6) + frames
        path = self.daemon.media_path("effects", "glow.eseq")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(effect)
        started = time.time()
        self.assertEqual(command("Effect Start", "glow", "0", "true").body, "Effect Started")
        self.assertEqual(request("GET", "/qlxd/effects").json()["runningEffects"], [{"id": 0, "name": "glow"}])
        shown = lambda: {f[10] for f in self.frames_since(started) if f[10:16] == bytes([f[10]] * 6)}
        self.assertTrue(wait_for(lambda: {0x61, 0x62, 0x63} <= shown(), 30))
        self.assertEqual(command("Effects Stop").body, "Effects Stopped")
        self.assertEqual(request("GET", "/qlxd/effects").json()["runningEffects"], [])


class WarningWithoutInputFile(unittest.TestCase):
    def test_e131_without_an_input_file_warns(self):
        daemon = bridge_daemon({"DisableFakeNetworkBridges": "0"})
        try:
            daemon.start()
            send(e131_data(1, 1, [9] * 512), 5568)
            send(e131_data(1, 2, [9] * 512), 5568)
            warning = "Received E1.31 data from " + OWN
            self.assertTrue(wait_for(lambda: warning in request("GET", "/qlxd/warnings").json()))
            self.assertEqual(request("GET", "/qlxd/warnings").json().count(warning), 1)
            self.assertEqual(request("GET", "/qlxd/status").json()["bridging"], False)
            self.assertEqual(request("GET", "/qlxd/e131stats").json()["universes"], [])
        finally:
            daemon.stop()
            daemon.remove()


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    netns_setup()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
