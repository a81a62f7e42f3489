"""Bridge input from a real console: OLA's olad, with its Art-Net plug-in at its default settings, sends each universe
only to the nodes whose poll replies name it. olad runs in a network namespace of its own wired to the daemon's eth0;
what it sends must reach qlxd's Art-Net input universes, shown by "/qlxd/e131stats" and by the daemon's DDP output,
which re-sends the bridged channels to olad's side where the test reads them."""
import ctypes
import json
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import unittest

import qlxdaemon
from qlxdaemon import Daemon, request, wait_for
from qlxwire import run

OWN = "10.77.0.1"
PEER = "10.77.0.2"
DDP_PORT = 4048
CHANNELS_PER_UNIVERSE = 16
# Five universes in Net 0, Sub-Net 0 need two poll replies (four ports to a reply); 0x123 is Net 1, Sub-Net 2.
UNIVERSES = [5, 6, 7, 8, 9, 0x123]
# Plug-ins of olad other than Art-Net, switched off through their configuration files.
OTHER_OLA_PLUGINS = ("dummy", "e131", "espnet", "ftdidmx", "gpio", "karate", "kinet", "milinst", "opendmx",
                     "openpixelcontrol", "osc", "pathport", "renard", "sandnet", "shownet", "spi", "stageprofi",
                     "uartdmx", "usbdmx", "usbserial")
CLONE_NEWNET = 0x40000000


def first_channel(universe):
    return UNIVERSES.index(universe) * CHANNELS_PER_UNIVERSE


def levels(universe):
    """The levels olad sends on the universe: different in every universe the test uses."""
    return [(universe * 16 + i) & 0xFF or 1 for i in range(CHANNELS_PER_UNIVERSE)]


class PeerNamespace:
    """A network namespace held by a process of its own, its eth0 (PEER) the veth peer of the test's eth0 (OWN).
    Programs run in it as nobody: olad refuses to run as root."""

    def __init__(self):
        # The holder reads its standard input to the end, so it ends with the test even when the test is killed.
        self.holder = subprocess.Popen(["unshare", "-n", "cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        try:
            own = os.readlink("/proc/self/ns/net")
            if not wait_for(lambda: os.readlink(f"/proc/{self.holder.pid}/ns/net") != own, 30):
                raise AssertionError("the peer namespace did not appear")
            run("ip", "link", "add", "eth0", "type", "veth", "peer", "name", "eth0", "netns", str(self.holder.pid))
            run("ip", "addr", "add", OWN + "/24", "brd", "+", "dev", "eth0")
            run("ip", "link", "set", "eth0", "up")
            run("ip", "route", "replace", "default", "dev", "eth0")
            for cmd in (["link", "set", "lo", "up"], ["addr", "add", PEER + "/24", "brd", "+", "dev", "eth0"],
                        ["link", "set", "eth0", "up"]):
                run(*self.command("ip", *cmd, as_root=True))
        except BaseException:
            self.remove()
            raise

    def command(self, *cmd, as_root=False):
        """The command line that runs cmd in the namespace, every program named by its full path."""
        user = [] if as_root else [shutil.which("setpriv"), "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        return [shutil.which("nsenter"), "-t", str(self.holder.pid), "-n", *user, shutil.which(cmd[0]), *cmd[1:]]

    def udp_socket(self, port):
        """A UDP socket bound to PEER:port in the namespace (a socket stays in the namespace that made it)."""
        libc = ctypes.CDLL(None, use_errno=True)
        own = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        peer = os.open(f"/proc/{self.holder.pid}/ns/net", os.O_RDONLY)
        try:
            if libc.setns(peer, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns")
            try:
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.bind((PEER, port))
            finally:
                if libc.setns(own, CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), "setns back")
        finally:
            os.close(own)
            os.close(peer)
        return s

    def remove(self):
        self.holder.stdin.close()
        self.holder.wait(timeout=30)


class Olad:
    """olad in the peer namespace with a configuration directory of its own: Art-Net only, on PEER, otherwise at its
    default settings (no broadcast of data, so it sends each universe to the nodes that ask for it)."""

    def __init__(self, peer):
        self.peer = peer
        self.config = tempfile.mkdtemp(prefix="olad-")
        for plugin in OTHER_OLA_PLUGINS:
            self.write(f"ola-{plugin}.conf", "enabled = false\n")
        self.write("ola-artnet.conf", f"enabled = true\nip = {PEER}\n")
        for name in os.listdir(self.config):
            os.chown(os.path.join(self.config, name), 65534, 65534)
        os.chown(self.config, 65534, 65534)
        self.log = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen(peer.command("olad", "--config-dir", self.config, "--no-http",
                                                  "--no-register-with-dns-sd", "--log-level", "4"),
                                     stdout=self.log, stderr=subprocess.STDOUT)
        if not wait_for(lambda: "ArtNet" in self.tool("ola_dev_info"), 60):
            log = self.log_text()
            self.stop()
            raise AssertionError("olad did not start its Art-Net device:\n" + log)
        self.artnet_device = re.search(r"Device (\d+): ArtNet", self.tool("ola_dev_info")).group(1)

    def write(self, name, text):
        with open(os.path.join(self.config, name), "w") as f:
            f.write(text)

    def tool(self, *cmd):
        """An OLA client's output; empty when it failed (olad not ready yet). A client that finds no olad starts one
        from the PATH, with the default configuration: the client's PATH holds none, so only the test's olad runs."""
        done = subprocess.run(self.peer.command(*cmd), capture_output=True, text=True, timeout=60,
                              env={"PATH": "/nonexistent"})
        return done.stdout if done.returncode == 0 else ""

    def log_text(self):
        self.log.seek(0)
        return self.log.read()

    def artnet_log(self):
        """What olad's Art-Net plug-in said last (at debug level: the replies it discards, the data it holds back)."""
        return "\n".join([line for line in self.log_text().splitlines() if "plugins/artnet/" in line][-40:])

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        shutil.rmtree(self.config)


def bridge_daemon():
    inputs = [{"active": 1, "id": u, "universeCount": 1, "startChannel": 1 + first_channel(u),
               "channelCount": CHANNELS_PER_UNIVERSE, "type": 3 if u == 6 else 2} for u in UNIVERSES]
    ddp = {"type": 4, "address": PEER, "startChannel": 1, "channelCount": len(inputs) * CHANNELS_PER_UNIVERSE,
           "monitor": 0}
    daemon = Daemon(settings={"DisableFakeNetworkBridges": "1"}, plugins=["libqlx-co-UDPOutput.so"])
    daemon.write(daemon.media_path("config", "co-universes.json"), json.dumps({"channelOutputs": [
        {"type": "universes", "enabled": 1, "interface": "eth0", "startChannel": 1, "channelCount": -1,
         "universes": [ddp]}]}))
    # Data stays until the test ends: olad sends a universe when it changes, not again.
    daemon.write(daemon.media_path("config", "ci-universes.json"), json.dumps({"channelInputs": [
        {"type": "universes", "enabled": 1, "timeout": 3600000, "universes": inputs}]}))
    return daemon


class OladSendsToTheBridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Cleanups run even when a later step of the set-up fails, last first.
        cls.peer = PeerNamespace()
        cls.addClassCleanup(cls.peer.remove)
        cls.ddp = cls.peer.udp_socket(DDP_PORT)
        cls.addClassCleanup(cls.ddp.close)
        cls.daemon = bridge_daemon()
        cls.addClassCleanup(cls.daemon.remove)
        cls.daemon.start()
        cls.olad = Olad(cls.peer)
        cls.addClassCleanup(cls.olad.stop)

    def patch(self, ports):
        """olad's output ports send the given Art-Net universes (port: universe), all in one Net and Sub-Net, as the
        OLA universes of the same numbers: a port takes its universe's low four bits, the device Net and Sub-Net."""
        first = next(iter(ports.values()))
        net, subnet = first >> 8, (first >> 4) & 0xF
        self.olad.tool("ola_artnet", "--device", self.olad.artnet_device, "--net", str(net), "--subnet", str(subnet))
        for port, universe in ports.items():
            self.olad.tool("ola_patch", "--device", self.olad.artnet_device, "--port", str(port), "--universe",
                           str(universe))
        shown = [f"port {port}, OUT ArtNet Universe {net}:{subnet}:{u & 0xFF}," for port, u in ports.items()]
        self.assertTrue(wait_for(lambda: all(p in self.olad.tool("ola_dev_info") for p in shown), 60),
                        self.olad.tool("ola_dev_info"))

    def channels(self):
        """The channels of the latest DDP frame that arrived since the last call, if any."""
        latest = None
        while select.select([self.ddp], [], [], 0)[0]:
            packet = self.ddp.recv(1500)
            _, _, _, _, offset, length = struct.unpack(">BBBBIH", packet[:10])
            if offset == 0 and length == len(packet) - 10:
                latest = packet[10:]
        return latest

    def send_until_received(self, universes):
        """Sends each universe from olad (OLA universe = its Art-Net universe) until the daemon shows all of them."""
        seen = {}

        def received():
            for u in universes:
                self.olad.tool("ola_set_dmx", "--universe", str(u), "--dmx", ",".join(map(str, levels(u))))
            frame = self.channels()
            if frame is not None:
                seen["frame"] = frame
            frame = seen.get("frame", b"")
            return all(frame[first_channel(u):first_channel(u) + CHANNELS_PER_UNIVERSE] == bytes(levels(u))
                       for u in universes)
        self.assertTrue(wait_for(received, 120), f"qlxd received {seen.get('frame', b'').hex()}\nolad:\n" +
                        self.olad.artnet_log())
        stats = {str(r["id"]): r for r in request("GET", "/qlxd/e131stats").json()["universes"]}
        for u in universes:
            self.assertNotEqual(stats[str(u)]["packetsReceived"], "0", u)
            self.assertEqual(stats[str(u)]["errors"], "0", u)

    def test_universes_of_the_first_and_second_poll_reply(self):
        # 5 and 6 are ports of the daemon's first reply, 9 the first port of its second.
        self.patch({0: 5, 1: 6, 2: 9})
        self.send_until_received([5, 6, 9])
        self.assertIn(OWN, self.olad.tool("ola_artnet", "--device", self.olad.artnet_device, "--universe", "9"))

    def test_universe_of_another_net_and_subnet(self):
        self.patch({3: 0x123})
        self.send_until_received([0x123])


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
