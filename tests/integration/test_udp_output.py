"""The UDP output on the wire, inside a network namespace of its own: E1.31 and Art-Net judged by tshark, DDP by
struct. eth0 carries the output; its veth peer eth1 is where the capture listens."""
import ctypes
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import qlxinstall
from qlxwire import DDP_HOST, OWN, Capture, address_up, eth1_mac, in_own_network, run
from qlxwire import UDPSession as Session

BUILD = qlxinstall.build_dir()
FRAMES = 5
CHANNELS = 4096


def frame_byte(channel, frame):
    return (channel * 7 + frame) & 0xFF


def expected(start, count, frame):
    return bytes(frame_byte(c, frame) for c in range(start, start + count))


def send(config, disable_fake_bridges=1):
    cap = Capture()
    session = Session(config, disable_fake_bridges)
    sent, _ = session.frames(FRAMES)
    session.close()
    cap.stop()
    return cap, sent


def universes(entries, threaded):
    return {"type": "universes", "enabled": 1, "threaded": threaded, "interface": "eth0", "startChannel": 1,
            "channelCount": -1, "universes": entries}


class UDPOutputOnTheWire(unittest.TestCase):
    def check_all(self, threaded):
        cap, sent = send(universes([
            {"type": 0, "id": 1, "universeCount": 2, "channelCount": 512, "startChannel": 1, "priority": 90},
            {"type": 2, "id": 300, "universeCount": 2, "channelCount": 510, "startChannel": 1025},
            {"type": 4, "address": DDP_HOST, "startChannel": 1001, "channelCount": 3000, "monitor": 0},
        ], threaded))
        self.assertEqual(sent, FRAMES)
        with self.subTest("e1.31"):
            rows = cap.fields("acn", "ip.dst", "acn.cid", "acn.dmx.universe", "acn.dmx.seq_number", "acn.dmx.count",
                              "acn.dmx.priority")
            self.assertEqual(len(rows), 2 * FRAMES)
            # The installation's own source id: a random version-4 UUID, the same on every packet.
            self.assertRegex(rows[0][1], "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
            for n, (dst, cid, universe, seq, count, prio) in enumerate(rows):
                u = n % 2
                self.assertEqual(dst, "239.255.0.%d" % (u + 1))
                self.assertEqual(cid, rows[0][1])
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


def ddp_to(host, start=1, count=100, monitor=0):
    return {"type": 4, "address": host, "startChannel": start, "channelCount": count, "monitor": monitor}


ARTNET_BROADCAST = {"type": 2, "id": 0, "startChannel": 1, "channelCount": 100}


class NetworkChanges(unittest.TestCase):
    def tearDown(self):
        address_up()

    def ddp_frames(self, cap, host):
        return [p[10:] for a, p in cap.udp_payloads(4048) if a == host]

    def artnet_frames(self, cap):
        return [p[18:] for a, p in cap.udp_payloads(6454) if p[9] == 0x50]

    def test_address_removed_and_added_back(self):
        # The Art-Net socket is shared with the bridge input and outlives the others: it must not bring sending
        # back while the address is gone, nor keep the broadcast socket from being rebuilt when it returns.
        cap = Capture()
        session = Session(universes([ddp_to(DDP_HOST), ddp_to(""), ARTNET_BROADCAST], 0))
        self.assertEqual(session.frames(3)[0], 3)
        run("ip", "addr", "del", OWN, "dev", "eth0")
        self.assertEqual(session.event(), 3)
        self.assertEqual(session.frames(3)[0], 0)  # no sockets while the address is gone
        address_up()
        self.assertEqual(session.event(), 2)
        self.assertEqual(session.frames(3)[0], 3)
        session.close()
        cap.stop()
        sent = [expected(0, 100, f) for f in (0, 1, 2, 6, 7, 8)]
        self.assertEqual(self.ddp_frames(cap, DDP_HOST), sent)
        self.assertEqual(self.ddp_frames(cap, "255.255.255.255"), sent)
        self.assertEqual(self.artnet_frames(cap), sent)

    def test_output_started_without_address_gets_sockets_when_it_appears(self):
        run("ip", "addr", "del", OWN, "dev", "eth0")
        cap = Capture()
        session = Session(universes([ddp_to(DDP_HOST)], 0))
        self.assertEqual(session.frames(2)[0], 0)
        address_up()
        self.assertEqual(session.event(), 2)
        self.assertEqual(session.frames(2)[0], 2)
        session.close()
        cap.stop()
        self.assertEqual(self.ddp_frames(cap, DDP_HOST), [expected(0, 100, f) for f in (2, 3)])

    def test_broadcast_socket_built_when_address_appears_after_art_net_frames(self):
        run("ip", "addr", "del", OWN, "dev", "eth0")
        cap = Capture()
        session = Session(universes([ddp_to(""), ARTNET_BROADCAST], 0))
        session.frames(2)  # the Art-Net frames already open the shared Art-Net socket
        address_up()
        self.assertEqual(session.event(), 2)
        self.assertEqual(session.frames(2)[0], 2)
        session.close()
        cap.stop()
        self.assertEqual(self.ddp_frames(cap, "255.255.255.255"), [expected(0, 100, f) for f in (2, 3)])


libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
PTRACE_DETACH, PTRACE_SEIZE, PTRACE_INTERRUPT, WALL = 17, 0x4206, 0x4207, 0x40000000


def threads(proc):
    return set(os.listdir("/proc/%d/task" % proc.pid))


def thread_names(proc, tids):
    names = set()
    for t in tids:
        with open("/proc/%d/task/%s/comm" % (proc.pid, t)) as f:
            names.add(f.read().strip())
    return names


SECOND_HOST = "10.77.0.33"


class StoppedThreads:
    """Holds single threads of another process stopped (ptrace), the rest of it running."""

    def __init__(self, tids):
        self.tids = [int(t) for t in tids]
        for t in self.tids:
            assert libc.ptrace(PTRACE_SEIZE, t, None, None) == 0, os.strerror(ctypes.get_errno())
            assert libc.ptrace(PTRACE_INTERRUPT, t, None, None) == 0, os.strerror(ctypes.get_errno())
            os.waitpid(t, WALL)

    def resume(self):
        for t in self.tids:
            libc.ptrace(PTRACE_DETACH, t, None, None)


class SenderWorkers(unittest.TestCase):
    def test_one_worker_per_queued_key_and_no_more_later(self):
        hosts = ["10.77.0.%d" % h for h in (30, 31, 32)]
        session = Session(universes([ddp_to(h) for h in hosts] +
                                    [{"type": 0, "id": 1, "startChannel": 1, "channelCount": 512}], 1))
        self.assertEqual(session.frames(1), (1, session.ready_threads + 4))
        self.assertEqual(session.frames(5), (5, session.ready_threads + 4))
        session.close()

    def test_a_single_list_is_sent_by_the_output_thread_itself(self):
        cap = Capture()
        session = Session(universes([ddp_to(DDP_HOST), ddp_to("")], 1))
        before = threads(session.proc)
        self.assertEqual(session.frames(2)[0], 2)
        self.assertEqual(threads(session.proc) - before, set())
        session.close()
        cap.stop()
        for host in (DDP_HOST, "255.255.255.255"):
            self.assertEqual(self.ddp_frames(cap, host), [expected(0, 100, f) for f in (0, 1)])

    def test_broadcast_key_is_skipped_when_workers_miss_the_50ms_wait(self):
        # An empty unicast address parses to 255.255.255.255: the channel-output thread sends that key itself,
        # after the workers, and only when they all finished in time.
        cap = Capture()
        session = Session(universes([ddp_to(DDP_HOST), ddp_to(SECOND_HOST), ddp_to("")], 1))
        before = threads(session.proc)
        self.assertEqual(session.frames(1)[0], 1)
        workers = threads(session.proc) - before
        self.assertEqual(len(workers), 2)
        self.assertEqual(thread_names(session.proc, workers), {"qlx-udp-0", "qlx-udp-1"})
        stopped = StoppedThreads(workers)
        try:
            self.assertEqual(session.frames(1)[0], 1)  # returns although its worker cannot run
        finally:
            stopped.resume()
        time.sleep(0.3)  # the late worker sends before the next frame overwrites the channel data
        self.assertEqual(session.frames(1)[0], 1)
        session.close()
        cap.stop()
        self.assertEqual(self.ddp_frames(cap, "255.255.255.255"), [expected(0, 100, f) for f in (0, 2)])
        self.assertEqual(self.ddp_frames(cap, DDP_HOST), [expected(0, 100, f) for f in (0, 1, 2)])

    def test_sending_again_waits_for_the_worker_still_sending_the_list(self):
        cap = Capture()
        session = Session(universes([ddp_to(DDP_HOST), ddp_to(SECOND_HOST)], 1))
        before = threads(session.proc)
        self.assertEqual(session.frames(1)[0], 1)
        workers = threads(session.proc) - before
        stopped = StoppedThreads(workers)
        try:
            self.assertEqual(session.send(1)[0], 1)  # its job stays queued behind the stopped worker
            # The list is still queued: not handed out again, so no second worker either.
            session.send(1)
            self.assertEqual(threads(session.proc) - before, workers)
        finally:
            stopped.resume()
        time.sleep(0.3)
        self.assertEqual(session.frames(1)[0], 1)
        session.close()
        cap.stop()
        self.assertEqual(self.ddp_frames(cap, DDP_HOST), [expected(0, 100, f) for f in (0, 0, 1)])

    ddp_frames = NetworkChanges.ddp_frames


class PingPasses:
    """udp_ping_passes for destinations that all share one host: each pass gives their common
    (valid, failed ping count, warnings) state."""

    def __init__(self, test, entries):
        self.test, self.host, self.count = test, entries[0]["address"], len(entries)
        self.directory = tempfile.TemporaryDirectory()
        path = os.path.join(self.directory.name, "co-universes.json")
        with open(path, "w") as f:
            json.dump(universes(entries, 0), f)
        self.proc = subprocess.Popen([os.path.join(BUILD, "tests", "udp_ping_passes"), path], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)

    def state(self, command=None):
        if command is not None:
            self.proc.stdin.write(command + "\n")
            self.proc.stdin.flush()
        rows = []
        while len(rows) < self.count:
            line = self.proc.stdout.readline()
            self.test.assertTrue(line)
            if line.startswith(self.host + " "):  # log lines share standard output
                rows.append(line.split())
        states = {(r[2], r[4], r[6]) for r in rows}
        self.test.assertEqual(len(states), 1)  # destinations of one host change together
        return states.pop()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


class ControllerMonitoring(unittest.TestCase):
    def host(self, address):
        run("ip", "neigh", "replace", address, "lladdr", eth1_mac(), "dev", "eth0")
        run("ip", "addr", "add", address + "/32", "dev", "eth1")
        self.addCleanup(subprocess.run, ["ip", "addr", "del", address + "/32", "dev", "eth1"], capture_output=True)

    def test_silent_controller_leaves_and_returns(self):
        host = "10.77.0.20"
        passes = PingPasses(self, [{"type": 4, "address": host, "startChannel": 1, "channelCount": 10},
                                   {"type": 1, "address": host, "id": 1, "startChannel": 1, "channelCount": 10}])
        try:
            # Init pings three times: the third failure takes both out, one warning each.
            self.assertEqual(passes.state(), ("0", "3", "2"))
            self.assertEqual(passes.state("all"), ("0", "4", "2"))
            self.assertEqual(passes.state("all"), ("0", "0", "2"))
            self.assertEqual(passes.state("failed"), ("0", "0", "2"))  # nothing failed to ping again
            self.assertEqual(passes.state("all"), ("0", "1", "2"))
            self.host(host)
            self.assertEqual(passes.state("all"), ("1", "0", "0"))
        finally:
            passes.close()

    def test_http_probe_keeps_a_controller_that_ignores_pings(self):
        host = "10.77.0.21"
        self.host(host)
        run("sysctl", "-qw", "net.ipv4.icmp_echo_ignore_all=1")
        self.addCleanup(run, "sysctl", "-qw", "net.ipv4.icmp_echo_ignore_all=0")

        def web_server():
            server = subprocess.Popen([sys.executable, "-m", "http.server", "80", "--bind", host],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(100):
                if subprocess.run(["curl", "-sI", "http://" + host], capture_output=True).returncode == 0:
                    return server
                time.sleep(0.1)
            server.kill()
            self.fail("http.server did not start")

        server = web_server()
        passes = PingPasses(self, [{"type": 4, "address": host, "startChannel": 1, "channelCount": 10}])
        try:
            # Init: two failed pings, then the probe answers and clears the count; the failed-only pass skips it.
            self.assertEqual(passes.state(), ("1", "0", "0"))
            self.assertEqual(passes.state("all"), ("1", "1", "0"))
            self.assertEqual(passes.state("all"), ("1", "0", "0"))
            server.kill()
            server.wait()
            for count in ("1", "2"):
                self.assertEqual(passes.state("all"), ("1", count, "0"))
            self.assertEqual(passes.state("all"), ("0", "3", "1"))  # neither ping nor probe: taken out
            server = web_server()
            for count in ("4", "0", "1"):
                self.assertEqual(passes.state("all"), ("0", count, "1"))
            self.assertEqual(passes.state("all"), ("1", "0", "0"))  # the probe puts it back
        finally:
            server.kill()
            server.wait()
            passes.close()


if __name__ == "__main__":
    in_own_network()
    unittest.main(argv=[sys.argv[0]])
