#!/usr/bin/env python3
"""The display hand-over block as the status display program sees it: a 1024-byte POSIX shared-memory block,
mapped here with mmap, that the pin layer's request tool writes and waits on."""
import argparse
import mmap
import os
import stat
import struct
import subprocess
import sys
import time
import unittest

BUILD = None
SIZE = 1024
BUS, ACTIVE, RELEASE = 0, 4, 8


class HandOver(unittest.TestCase):
    def setUp(self):
        # Our own block name, so runs never meet each other or a real display program's block.
        self.name = "qlxoled-test-%d-%s" % (os.getpid(), self._testMethodName)
        self.path = "/dev/shm/" + self.name
        self.tool = os.path.join(BUILD, "tests", "oledhandover")

    def tearDown(self):
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass

    def display(self, bus, active, release):
        """Opens the block as the display program does at its start."""
        fd = os.open(self.path, os.O_RDWR | os.O_CREAT, 0o600)
        os.ftruncate(fd, SIZE)
        block = mmap.mmap(fd, SIZE, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
        os.close(fd)
        block[12:SIZE] = bytes((i * 7) & 0xFF for i in range(12, SIZE))
        self.put(block, BUS, bus)
        self.put(block, ACTIVE, active)
        self.put(block, RELEASE, release)
        self.addCleanup(block.close)
        return block

    @staticmethod
    def get(block, offset):
        return struct.unpack_from("=i", block, offset)[0]

    @staticmethod
    def put(block, offset, value):
        struct.pack_into("=i", block, offset, value)

    def request(self, bus, enable):
        return subprocess.Popen([self.tool, self.name, str(bus), str(enable)], stdout=subprocess.PIPE, text=True)

    def finish(self, proc):
        out, _ = proc.communicate(timeout=10)
        self.assertEqual(proc.returncode, 0)
        return out

    def assertReservedUntouched(self, block):
        self.assertEqual(block[12:SIZE], bytes((i * 7) & 0xFF for i in range(12, SIZE)))

    def test_request_creates_a_zeroed_block_and_returns_at_once(self):
        out = self.finish(self.request(0, 0))
        self.assertEqual(out, "Signal to qlxoled to enable/disable I2C:   Bus: 0   Enable: 0\n")
        st = os.stat(self.path)
        self.assertEqual(st.st_size, SIZE)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0)
        with open(self.path, "rb") as f:
            data = f.read()
        self.assertEqual(struct.unpack_from("=iii", data, 0), (0, 0, 1))
        self.assertEqual(data[12:], bytes(SIZE - 12))

    def test_other_bus_is_left_alone(self):
        block = self.display(3, 1, 0)
        for enable in (0, 1):
            self.assertEqual(self.finish(self.request(1, enable)), "")
            self.assertEqual((self.get(block, BUS), self.get(block, ACTIVE), self.get(block, RELEASE)), (3, 1, 0))
        self.assertReservedUntouched(block)

    def test_release_waits_for_the_display_to_let_go(self):
        block = self.display(2, 1, 0)
        proc = self.request(2, 0)
        deadline = time.monotonic() + 5
        while self.get(block, RELEASE) != 1:
            self.assertLess(time.monotonic(), deadline, "no release request")
            time.sleep(0.002)
        seen = time.monotonic()
        self.assertIsNone(proc.poll(), "returned before the display let go")
        self.put(block, ACTIVE, 0)  # the display program switches off and releases the bus
        out = self.finish(proc)
        self.assertLess(time.monotonic() - seen, 1.2, "did not notice the display let go")
        self.assertEqual(out, "Signal to qlxoled to enable/disable I2C:   Bus: 2   Enable: 0\n")
        self.assertEqual((self.get(block, BUS), self.get(block, RELEASE)), (2, 1))
        self.assertReservedUntouched(block)

    def test_release_gives_up_after_a_second_and_a_half(self):
        block = self.display(4, 1, 0)  # a display program that stopped with the display on
        start = time.monotonic()
        self.finish(self.request(4, 0))
        self.assertGreaterEqual(time.monotonic() - start, 1.45)
        self.assertEqual((self.get(block, ACTIVE), self.get(block, RELEASE)), (1, 1))

    def test_enable_hands_the_bus_back_without_waiting(self):
        block = self.display(5, 1, 1)
        # The display stays on: a request that waited for it to let go would end with the release request set, and
        # only the hand-back clears it.
        out = self.finish(self.request(5, 1))
        self.assertEqual(out, "Signal to qlxoled to enable/disable I2C:   Bus: 5   Enable: 1\n")
        self.assertEqual((self.get(block, BUS), self.get(block, ACTIVE), self.get(block, RELEASE)), (5, 1, 0))
        self.assertReservedUntouched(block)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args, rest = parser.parse_known_args()
    BUILD = os.path.abspath(args.build)
    unittest.main(argv=[sys.argv[0]] + rest)
