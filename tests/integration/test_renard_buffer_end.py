"""qlxd with a USBRenard output on a pseudo-terminal whose configured channels reach past the end of the channel
buffer: the set-up cuts the output to the channels the buffer has, warns, and the daemon keeps sending them."""
import json
import re
import unittest
import urllib.parse

import qlxdaemon
from ptyreader import PtyReader
from qlxdaemon import Daemon, request, wait_for

BUFFER = 8388608
LEFT = 10  # channels from the output's first one to the buffer's end
SPEED = 921600
MOST_AT_SPEED = 4584  # what one frame takes at that speed: more than a page past the buffer's end


def command(name, *args):
    return request("GET", "/command/" + urllib.parse.quote(name) + "".join("/" + urllib.parse.quote(a) for a in args))


class RenardAtTheBufferEnd(unittest.TestCase):
    def setUp(self):
        self.line = PtyReader()
        self.daemon = Daemon(plugins=["libqlx-co-USBRenard.so"])
        output = {"type": "USBRenard", "enabled": 1, "startChannel": BUFFER - LEFT + 1,
                  "channelCount": MOST_AT_SPEED, "device": self.line.device, "renardspeed": SPEED}
        self.daemon.write(self.daemon.media_path("config", "co-other.json"), json.dumps({"channelOutputs": [output]}))

    def tearDown(self):
        self.daemon.remove()
        self.line.close()

    def test_sends_only_the_channels_the_buffer_has(self):
        self.daemon.start()
        first = BUFFER - LEFT + 1
        self.assertEqual(command("Test Start", "100", "RGB Single Color", f"{first}-{BUFFER}", "#FF8010").status, 200)
        # Sync and address, the pad byte of the one block, then the ten channels: the colour from the range's start.
        packet = bytes([0x7E, 0x80, 0x7D]) + bytes([0xFF, 0x80, 0x10] * 3 + [0xFF])
        self.assertTrue(wait_for(lambda: packet in self.line.received()))
        command("Test Stop")
        # Every packet on the line holds the ten channels, none more (the last may still be arriving).
        packets = self.line.received().split(b"\x7e\x80")
        self.assertEqual(packets[0], b"")
        self.assertEqual({len(p) for p in packets[1:-1]}, {1 + LEFT})
        self.assertEqual(request("GET", "/qlxd/status").status, 200)
        warning = (f"USBRenard: {MOST_AT_SPEED} channels configured, at most {LEFT} are sent: "
                   f"channels {first}-{BUFFER}")
        self.assertIn(warning, request("GET", "/qlxd/warnings").json())
        self.daemon.stop()


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
