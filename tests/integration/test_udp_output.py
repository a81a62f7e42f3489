"""The UDP output on the wire, inside a network namespace of its own: E1.31 and Art-Net judged by tshark, DDP by
struct. eth0 carries the output; its veth peer eth1 is where the capture listens."""
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import qlxinstall

BUILD = qlxinstall.build_dir()
TOOL = os.path.join(BUILD, "tests", "udp_frames")
DDP_HOST = "10.77.0.9"  # not local: reaches eth1 through a fixed neighbour entry
FRAMES = 5
CHANNELS = 4096


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def netns_setup():
    run("ip", "link", "set", "lo", "up")
    run("ip", "link", "add", "eth0", "type", "veth", "peer", "name", "eth1")
    run("ip", "addr", "add", "10.77.0.1/24", "dev", "eth0")
    for dev in ("eth0", "eth1"):
        run("ip", "link", "set", dev, "up")
    run("ip", "route", "add", "default", "dev", "eth0")
    mac = json.loads(run("ip", "-j", "link", "show", "eth1"))[0]["address"]
    run("ip", "neigh", "add", DDP_HOST, "lladdr", mac, "dev", "eth0")


def frame_byte(channel, frame):
    return (channel * 7 + frame) & 0xFF


def expected(start, count, frame):
    return bytes(frame_byte(c, frame) for c in range(start, start + count))


class Capture:
    def __init__(self):
        self.directory = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.directory.name, "out.pcap")
        self.proc = subprocess.Popen(["tshark", "-i", "eth1", "-w", self.path, "-q"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        for line in self.proc.stderr:
            if "Capturing on" in line:
                break
        time.sleep(1)  # tshark reports before the capture really runs

    def stop(self):
        time.sleep(0.5)
        self.proc.terminate()
        self.proc.wait(timeout=20)

    def fields(self, display_filter, *names):
        out = run("tshark", "-r", self.path, "--enable-heuristic", "acn", "-o", "acn.dmx_enable:TRUE", "-Y",
                  display_filter, "-T", "fields", "-E", "separator=|", *sum((["-e", n] for n in names), []))
        return [line.split("|") for line in out.splitlines()]

    def udp_payloads(self, port):
        out = run("tshark", "-r", self.path, "-Y", "udp.dstport == %d" % port, "-T", "fields", "-e", "ip.dst",
                  "-e", "udp.payload")
        return [(a, bytes.fromhex(p.replace(":", ""))) for a, p in (line.split("\t") for line in out.splitlines())]


def send(config, disable_fake_bridges=1):
    cap = Capture()
    path = os.path.join(cap.directory.name, "co-universes.json")
    with open(path, "w") as f:
        json.dump(config, f)
    out = subprocess.run([TOOL, path, str(FRAMES), str(CHANNELS), str(disable_fake_bridges)], capture_output=True,
                         text=True, timeout=120)
    cap.stop()
    assert out.returncode == 0, out.stderr
    return cap, out.stdout


def universes(entries, threaded):
    return {"type": "universes", "enabled": 1, "threaded": threaded, "interface": "eth0", "startChannel": 1,
            "channelCount": -1, "universes": entries}


class UDPOutputOnTheWire(unittest.TestCase):
    def check_all(self, threaded):
        cap, out = send(universes([
            {"type": 0, "id": 1, "universeCount": 2, "channelCount": 512, "startChannel": 1, "priority": 90},
            {"type": 2, "id": 300, "universeCount": 2, "channelCount": 510, "startChannel": 1025},
            {"type": 4, "address": DDP_HOST, "startChannel": 1001, "channelCount": 3000, "monitor": 0},
        ], threaded))
        self.assertEqual(out.strip(), "sent %d" % FRAMES)
        with self.subTest("e1.31"):
            rows = cap.fields("acn", "ip.dst", "acn.cid", "acn.dmx.universe", "acn.dmx.seq_number", "acn.dmx.count",
                              "acn.dmx.priority")
            self.assertEqual(len(rows), 2 * FRAMES)
            for n, (dst, cid, universe, seq, count, prio) in enumerate(rows):
                u = n % 2
                self.assertEqual(dst, "239.255.0.%d" % (u + 1))
                self.assertEqual(cid, "56414e54-4f52-2051-4c58-000000000000")  # "VANTOR QLX"
                self.assertEqual((int(universe), int(seq), int(count), int(prio)), (u + 1, n // 2 + 1, 513, 90))
            payloads = [p for a, p in cap.udp_payloads(5568)]
            for n, p in enumerate(payloads):
                self.assertEqual(p[126:], expected(512 * (n % 2), 512, n // 2))
        with self.subTest("artnet"):
            rows = cap.fields("artnet", "artnet.header.opcode", "artnet.output.universe", "artnet.output.sequence",
                              "artnet.output.length", "ip.dst")
            dmx = [r for r in rows if int(r[0], 0) == 0x5000]
            syncs = [i for i, r in enumerate(rows) if int(r[0], 0) == 0x5200]
            self.assertEqual(len(dmx), 2 * FRAMES)
            self.assertEqual(syncs, [3 * f + 2 for f in range(FRAMES)])  # one ArtSync after each frame's ArtDmx
            for n, (_, universe, seq, length, dst) in enumerate(dmx):
                self.assertEqual((int(universe), int(seq), int(length), dst),
                                 (300 + n % 2, n // 2 + 1, 510, "255.255.255.255"))
            payloads = [p for a, p in cap.udp_payloads(6454) if p[9] == 0x50]
            for n, p in enumerate(payloads):
                self.assertEqual(p[18:], expected(1024 + 510 * (n % 2), 510, n // 2))
        with self.subTest("ddp"):
            packets = cap.udp_payloads(4048)
            self.assertEqual(len(packets), 3 * FRAMES)
            for n, (dst, p) in enumerate(packets):
                k, frame = n % 3, n // 3
                flags, seq, dtype, dest, offset, length = struct.unpack(">BBBBIH", p[:10])
                self.assertEqual(dst, DDP_HOST)
                self.assertEqual((flags, seq, dtype, dest), (0x41 if k == 2 else 0x40, (n % 15) + 1, 0, 1))
                self.assertEqual((offset, length), (1000 + 1440 * k, [1440, 1440, 120][k]))
                self.assertEqual(p[10:], expected(1000 + 1440 * k, length, frame))

    def test_unthreaded(self):
        self.check_all(0)

    def test_threaded(self):
        self.check_all(1)

    def test_own_address_is_skipped_unless_bridges_allowed(self):
        entry = {"type": 4, "address": "10.77.0.1", "startChannel": 1, "channelCount": 100, "monitor": 0}
        cap, _ = send(universes([entry], 0), disable_fake_bridges=0)
        self.assertEqual(cap.udp_payloads(4048), [])


class ControllerMonitoring(unittest.TestCase):
    def test_silent_controller_leaves_and_returns(self):
        host = "10.77.0.20"
        run("ip", "neigh", "replace", host, "lladdr", json.loads(run("ip", "-j", "link", "show", "eth1"))[0]["address"],
            "dev", "eth0")
        entries = [{"type": 4, "address": host, "startChannel": 1, "channelCount": 10},
                   {"type": 1, "address": host, "id": 1, "startChannel": 1, "channelCount": 10}]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "co-universes.json")
            with open(path, "w") as f:
                json.dump(universes(entries, 0), f)
            proc = subprocess.Popen([os.path.join(BUILD, "tests", "udp_ping_passes"), path], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, text=True)

            def state(command=None):
                if command is not None:
                    proc.stdin.write(command + "\n")
                    proc.stdin.flush()
                rows = []
                while len(rows) < len(entries):
                    line = proc.stdout.readline()
                    self.assertTrue(line)
                    if line.startswith(host + " "):  # log lines share standard output
                        rows.append(line.split())
                return {(r[2], r[4], r[6]) for r in rows}  # both destinations always agree

            try:
                # Init pings three times: the third failure takes both out, one warning each.
                self.assertEqual(state(), {("0", "3", "2")})
                self.assertEqual(state("all"), {("0", "4", "2")})
                self.assertEqual(state("all"), {("0", "0", "2")})
                self.assertEqual(state("failed"), {("0", "0", "2")})  # nothing failed to ping again
                self.assertEqual(state("all"), {("0", "1", "2")})
                run("ip", "addr", "add", host + "/32", "dev", "eth1")
                self.assertEqual(state("all"), {("1", "0", "0")})
            finally:
                proc.stdin.close()
                proc.wait(timeout=30)
                subprocess.run(["ip", "addr", "del", host + "/32", "dev", "eth1"], capture_output=True)


if __name__ == "__main__":
    if os.environ.get("QLX_UDP_NETNS") != "1":
        env = dict(os.environ, QLX_UDP_NETNS="1")
        os.execvpe("unshare", ["unshare", "-n", sys.executable] + sys.argv, env)
    netns_setup()
    unittest.main(argv=[sys.argv[0]])
