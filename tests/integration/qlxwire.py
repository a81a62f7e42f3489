"""The wire inside a network namespace of the test's own: eth0 carries a board's output, its veth peer eth1 is
where tshark listens. Addresses that are not local reach eth1 through a fixed neighbour entry."""
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

import qlxinstall

DDP_HOST = "10.77.0.9"  # not local: reaches eth1 through a fixed neighbour entry
MARKER_TYPE = 0x88B5  # Ethernet type of the capture's own markers (local experimental); no test looks at it
OWN = "10.77.0.1/24"  # eth0


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def in_own_network():
    """Re-runs the calling test file inside `unshare -n`, then lays out the wire; returns once inside."""
    if os.environ.get("QLX_UDP_NETNS") != "1":
        env = dict(os.environ, QLX_UDP_NETNS="1")
        os.execvpe("unshare", ["unshare", "-n", sys.executable] + sys.argv, env)
    netns_setup()


def netns_setup():
    run("ip", "link", "set", "lo", "up")
    run("ip", "link", "add", "eth0", "type", "veth", "peer", "name", "eth1")
    for dev in ("eth0", "eth1"):
        run("ip", "link", "set", dev, "up")
    address_up()


def eth1_mac():
    return json.loads(run("ip", "-j", "link", "show", "eth1"))[0]["address"]


def address_up():
    """eth0's address with the route and neighbour entries that leave with it."""
    run("ip", "addr", "replace", OWN, "dev", "eth0")
    run("ip", "route", "replace", "default", "dev", "eth0")
    run("ip", "neigh", "replace", DDP_HOST, "lladdr", eth1_mac(), "dev", "eth0")


class Capture:
    """tshark on eth1. Its start and stop, and sync(), wait for a marker frame of its own to be in the file, so
    whatever went out before is there too however slowly tshark runs. The file may be read while it grows."""

    def __init__(self):
        self.directory = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.directory.name, "out.pcap")
        self.proc = subprocess.Popen(["tshark", "-i", "eth1", "-w", self.path, "-q"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        for line in self.proc.stderr:
            if "Capturing on" in line:
                break
        self.sync()  # tshark reports before the capture really runs

    def sync(self, timeout=120):
        """Returns once everything sent out of eth0 before the call is in the capture file."""
        destination = bytes.fromhex(eth1_mac().replace(":", ""))
        end = time.time() + timeout
        while time.time() < end:
            token = os.urandom(8)
            # A raw frame: it needs no address on eth0, which some tests take away.
            source = b"\x02\x00\x00\x00\x00\x01"
            frame = destination + source + struct.pack(">H", MARKER_TYPE) + b"qlx-marker" + token
            with socket.socket(socket.AF_PACKET, socket.SOCK_RAW) as s:
                s.bind(("eth0", 0))
                s.send(frame.ljust(60, b"\0"))
            seen_until = time.time() + 3
            while time.time() < seen_until:
                if token.hex() in self._markers():
                    return
                time.sleep(0.1)
        raise AssertionError("the capture never showed its marker")

    def _markers(self):
        return self._read("-Y", "eth.type == 0x%x" % MARKER_TYPE, "-T", "fields", "-e", "data.data")

    def _read(self, *args):
        # A file still being written may end in a packet cut short; what is complete is read.
        done = subprocess.run(["tshark", "-r", self.path, *args], capture_output=True, text=True)
        if done.returncode != 0 and "cut short" not in done.stderr:
            raise AssertionError("tshark failed: " + done.stderr)
        return done.stdout

    def stop(self):
        if self.proc.poll() is None:
            self.sync()
        self.proc.terminate()
        self.proc.wait(timeout=20)

    def fields(self, display_filter, *names):
        out = self._read("--enable-heuristic", "acn", "-o", "acn.dmx_enable:TRUE", "-Y", display_filter, "-T",
                         "fields", "-E", "separator=|", *sum((["-e", n] for n in names), []))
        return [line.split("|") for line in out.splitlines()]

    def udp_payloads(self, port):
        out = self._read("-Y", "udp.dstport == %d" % port, "-T", "fields", "-e", "ip.dst", "-e", "udp.payload")
        return [(a, bytes.fromhex(p.replace(":", ""))) for a, p in (line.split("\t") for line in out.splitlines())]


class UDPSession:
    """udp_session driven over its standard input; log lines share its standard output and are skipped."""

    def __init__(self, config, disable_fake_bridges=1, channels=4096, *options):
        self.directory = tempfile.TemporaryDirectory()
        path = os.path.join(self.directory.name, "co-universes.json")
        with open(path, "w") as f:
            json.dump(config, f)
        args = [os.path.join(qlxinstall.build_dir(), "tests", "udp_session"), path, str(channels),
                str(disable_fake_bridges), *options]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.output = []
        self.ready_threads = int(self.reply("ready")[1])

    def reply(self, word):
        for line in self.proc.stdout:
            self.output.append(line)
            if line.startswith(word + " ") or line.strip() == word:
                return line.split()[1:]
        raise AssertionError("udp_session ended before '%s'" % word)

    def command(self, text, word):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        return [int(v) for v in self.reply(word)[::2]]

    def step(self, text, word):
        """A command whose answer carries no figures."""
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        self.reply(word)

    def frames(self, n):
        """(frames whose SendData returned 1, thread count)"""
        return tuple(self.command("frames %d" % n, "sent"))

    def send(self, n):
        """SendData again without a new frame: as frames()"""
        return tuple(self.command("send %d" % n, "sent"))

    def event(self):
        return self.command("event", "event")[0]

    def close(self):
        self.proc.stdin.close()
        self.output += self.proc.stdout.readlines()
        assert self.proc.wait(timeout=60) == 0
