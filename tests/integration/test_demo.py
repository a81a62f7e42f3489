"""The demo installation, run on a board-like namespace: its E1.31 frames reach this machine's own address and
nothing goes out on the wire, unless a controller's address is given."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import qlxinstall
from qlxwire import DDP_HOST, OWN, Capture, netns_setup

BUILD = qlxinstall.build_dir()
LAYOUT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "demo-layout")
E131_PORT = 5568


class Demo:
    def __init__(self, *destination):
        self.dir = tempfile.mkdtemp(prefix="demo-", dir=BUILD)
        layout = subprocess.run([LAYOUT, BUILD, self.dir, *destination], capture_output=True, text=True, check=True)
        self.destination = layout.stdout.strip()
        self.root = os.path.join(self.dir, "root")  # the fixed system paths, /tmp among them
        os.makedirs(os.path.join(self.root, "tmp"))
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen([os.path.join(self.dir, "src", "qlxd"), "-f"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, env=dict(os.environ, QLX_ROOT=self.root))

    def remove(self):
        if self.proc is not None:
            self.proc.terminate()
            self.proc.wait(timeout=30)
        shutil.rmtree(self.dir, ignore_errors=True)


def receive_e131(sock, count, seconds=60):
    """The first count packets, or those that came within the (generous) deadline: a loaded machine may take long
    to start the daemon."""
    sock.settimeout(0.2)
    end = time.time() + seconds
    packets = []
    while time.time() < end and len(packets) < count:
        try:
            packets.append(sock.recv(1024))
        except socket.timeout:
            pass
    return packets


class DemoTest(unittest.TestCase):
    def test_frames_stay_on_this_machine(self):
        own = OWN.split("/")[0]
        receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        receiver.bind((own, E131_PORT))
        capture = Capture()
        demo = Demo()
        try:
            self.assertEqual(demo.destination, own)
            demo.start()
            packets = receive_e131(receiver, 11)
        finally:
            demo.remove()
            capture.stop()
            receiver.close()
        self.assertGreater(len(packets), 10)
        self.assertEqual(packets[0][4:16], b"ASC-E1.17\0\0\0")
        self.assertEqual(capture.fields("udp.port == %d" % E131_PORT, "ip.dst"), [])

    def test_controller_address_is_sent_to(self):
        capture = Capture()
        demo = Demo(DDP_HOST)
        try:
            demo.start()
            # Frames have gone out once the capture holds some; it is read as it grows.
            end = time.time() + 60
            while time.time() < end and len(capture.fields("acn", "ip.dst")) < 10:
                time.sleep(0.5)
        finally:
            demo.remove()
            capture.stop()
        destinations = {d for (d,) in capture.fields("acn", "ip.dst")}
        self.assertEqual(destinations, {DDP_HOST})


if __name__ == "__main__":
    if os.environ.get("QLX_DEMO_NETNS") != "1":
        env = dict(os.environ, QLX_DEMO_NETNS="1")
        os.execvpe("unshare", ["unshare", "-n", sys.executable] + sys.argv, env)
    netns_setup()
    unittest.main(argv=[sys.argv[0]])
