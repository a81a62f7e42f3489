"""A flood of 1,000,000 datagrams at the bridge input of a sanitizer-built qlxd, malformed ones (short headers,
lengths beyond the datagram, DDP offsets near 2^32, wrong vectors, opcodes and versions) mixed with valid ones:
the daemon keeps answering, counts every E1.31 and DDP datagram the kernel delivered exactly once, a valid packet
afterwards still reaches the output, and it ends cleanly (a sanitizer report fails its exit status)."""
import random
import re
import socket
import struct
import time
import unittest

import qlxdaemon
from qlxdaemon import request
from qlxwire import Capture, netns_setup
from test_bridge_input import OWN, art_dmx, bridge_daemon, ddp, e131_data, e131_sync
from test_qlxd_playlist import wait_for

E131_COUNT = 450000
DDP_COUNT = 450000
ARTNET_COUNT = 100000


def udp_in_errors():
    """Datagrams the kernel dropped in this namespace (full receive buffers among them)."""
    with open("/proc/net/snmp") as f:
        rows = [line.split() for line in f if line.startswith("Udp:")]
    return int(rows[1][rows[0].index("InErrors")])


def e131_packets(rng):
    valid = e131_data(100, 1, bytes(512))
    packets = [valid, e131_data(100, 2, [7] * 20), e131_data(555, 1, [1] * 10), e131_sync(),
               e131_data(100, 3, [1] * 10, start_code=0xDD)]
    for n in (0, 1, 21, 22, 43, 44, 100, 125):
        packets.append(valid[:n])
    wrong = bytearray(valid)
    wrong[21] = 7
    packets.append(bytes(wrong))
    extended = bytearray(e131_sync())
    extended[43] = 2
    packets.append(bytes(extended))
    long_claim = bytearray(valid[:130])
    struct.pack_into(">H", long_claim, 123, 513)
    packets.append(bytes(long_claim))
    packets += [bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 700))) for _ in range(30)]
    return packets


def ddp_packets(rng):
    packets = [ddp(0, [5] * 300), ddp(100, [6] * 10, flags=0x41), ddp(0xFFFFFFFF, [1] * 10),
               ddp(0xFFFFFF00, [1] * 300), ddp(8388600, [2] * 100), ddp(8388608, [1]), ddp(0, [1] * 10, announced=1400),
               ddp(20, [3] * 20, flags=0x50), ddp(0, [], flags=0x51)]
    for n in range(0, 10):
        packets.append(bytes([0x41, 0, 1, 1]) + bytes(n))
    packets.append(bytes([0x50, 0, 1, 1]) + bytes(8))  # time-code header cut short
    packets += [bytes([rng.getrandbits(8) & 0xEF, 0, 1, 1]) + bytes(rng.getrandbits(8) for _ in range(rng.randrange(6, 600)))
                for _ in range(30)]
    return packets


def artnet_packets(rng):
    valid = art_dmx(5, 1, [4] * 20)
    packets = [valid, art_dmx(5, 2, [1] * 10, announced=0x7FFF), art_dmx(77, 1, [1] * 10), valid[:17], valid[:11]]
    for i, v in ((8, 0x51), (11, 13), (0, ord("X"))):
        bad = bytearray(valid)
        bad[i] = v
        packets.append(bytes(bad))
    packets += [b"Art-Net\x00" + bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 600))) for _ in range(30)]
    return packets


def flood(packets, count, port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((OWN, 0))
        target = (OWN, port)
        sendto = s.sendto
        n = len(packets)
        for i in range(count):
            sendto(packets[i % n], target)


def counted(stats, keys):
    rows = {str(r["id"]): r for r in stats["universes"]}
    total = 0
    for key, field in keys:
        if key == "universes":
            total += sum(int(r["packetsReceived"]) for r in stats["universes"] if isinstance(r["id"], int))
        elif key in rows:
            total += int(rows[key][field])
    return total


E131_KEYS = [("universes", None), ("Ignored", "packetsReceived"), ("E1.31 Sync", "packetsReceived"),
             ("E1.31 Errors", "errors")]
DDP_KEYS = [("DDP", "packetsReceived"), ("DDP", "errors")]


def settled(keys):
    """The count once it has stopped growing."""
    last, since = -1, time.time()
    while time.time() - since < 1.5:
        now = counted(request("GET", "/qlxd/e131stats").json(), keys)
        if now != last:
            last, since = now, time.time()
        time.sleep(0.2)
    return last


class Flood(unittest.TestCase):
    def test_a_million_datagrams(self):
        rng = random.Random(17)
        inputs = [{"active": 1, "id": 100, "startChannel": 1, "channelCount": 512, "type": 0},
                  {"active": 1, "id": 5, "startChannel": 601, "channelCount": 20, "type": 2}]
        capture = Capture()
        # Data arriving while the idle output thread waits to stop goes out when it restarts: kept long enough.
        daemon = bridge_daemon({"DisableFakeNetworkBridges": "1"}, inputs, timeout_ms=10000)
        try:
            daemon.start()
            for packets, count, port, keys in ((e131_packets(rng), E131_COUNT, 5568, E131_KEYS),
                                               (ddp_packets(rng), DDP_COUNT, 4048, DDP_KEYS)):
                request("DELETE", "/qlxd/e131stats")
                before = settled(keys)
                drops = udp_in_errors()
                flood(packets, count, port)
                delivered = count - (udp_in_errors() - drops)
                self.assertEqual(settled(keys) - before, delivered, port)
                self.assertEqual(request("GET", "/qlxd/status").status, 200)
            flood(artnet_packets(rng), ARTNET_COUNT, 6454)
            self.assertEqual(request("GET", "/qlxd/version").status, 200)

            time.sleep(2)
            sent = time.time()
            for sequence in range(3):
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                    s.sendto(e131_data(100, sequence, [0x77] * 512), (OWN, 5568))
                time.sleep(0.1)
            # Only universe 1 changes, and the output sends unchanged universes less often: its packets tell.
            def shown():
                rows = capture.fields("acn.dmx.universe == 1", "frame.time_epoch", "udp.payload")
                return [bytes.fromhex(p.replace(":", ""))[126:] for w, p in rows if float(w) >= sent]

            self.assertTrue(wait_for(lambda: bytes([0x77] * 512) in shown()))
        finally:
            daemon.remove()  # stops it: a sanitizer report makes its status fail
            capture.stop()


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    netns_setup()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
