"""qlxd with a DMX-Pro output on a pseudo-terminal made here plays a playlist: the Pro dongle messages read from the
master side, parsed with struct, carry the sequence's frames in order."""
import json
import os
import re
import struct
import unittest
import urllib.parse

import qlxdaemon
import vseq_decode
from ptyreader import PtyReader
from qlxdaemon import Daemon, request, wait_for
from qlxwire import run

CHANNELS = 512
FRAMES = 60
STEP_MS = 50
PRO_HEADER = struct.Struct("<BBH")  # start of message, label, data length


class DongleSide(PtyReader):
    """Reads everything the daemon writes to the pseudo-terminal."""

    def messages(self):
        """The DMX packets of the Pro messages received so far (start code removed); the stream must hold nothing
        else."""
        data = self.received()
        packets = []
        pos = 0
        while pos + PRO_HEADER.size <= len(data):
            start, label, length = PRO_HEADER.unpack_from(data, pos)
            end = pos + PRO_HEADER.size + length
            if end >= len(data):
                break  # not all here yet
            assert (start, label, length) == (0x7E, 0x06, CHANNELS + 1), (pos, start, label, length)
            assert data[end] == 0xE7, (pos, data[end])
            assert data[pos + PRO_HEADER.size] == 0x00, "DMX start code"
            packets.append(data[pos + PRO_HEADER.size + 1:end])
            pos = end + 1
        return packets


class DMXProOnAPseudoTerminal(unittest.TestCase):
    def setUp(self):
        self.dongle = DongleSide()
        self.daemon = Daemon(plugins=["libqlx-co-USBDMX.so"])
        output = {"type": "DMX-Pro", "enabled": 1, "startChannel": 1, "channelCount": CHANNELS,
                  "device": self.dongle.device}
        self.daemon.write(self.daemon.media_path("config", "co-other.json"), json.dumps({"channelOutputs": [output]}))
        path = self.daemon.media_path("sequences", "show.vseq")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        run(os.path.join(self.daemon.build, "tests", "vseq_make"), path, "--compression", "zstd", "--channels",
            str(CHANNELS), "--frames", str(FRAMES), "--step", str(STEP_MS))
        with open(path, "rb") as f:
            data = f.read()
        self.expected = {frame: index for index, frame in enumerate(vseq_decode.frames(data, vseq_decode.parse(data)))}
        show = {"name": "show", "repeat": 0, "leadIn": [], "leadOut": [],
                "mainPlaylist": [{"type": "sequence", "sequenceName": "show.vseq"}]}
        self.daemon.write(self.daemon.media_path("playlists", "show.json"), json.dumps(show))

    def tearDown(self):
        self.daemon.remove()
        self.dongle.close()

    def test_plays_the_sequence_through_the_dongle(self):
        self.daemon.start()
        reply = request("GET", "/command/" + urllib.parse.quote("Start Playlist") + "/show")
        self.assertEqual(reply.status, 200)
        self.assertTrue(wait_for(lambda: request("GET", "/player").json()["playlists"][0]["status"] == 0))
        # The output repeats its last frame when idle, so it arrives however late the dongle's thread runs.
        self.assertTrue(wait_for(lambda: FRAMES - 1 in self.played()))
        played = self.played()
        frames = [p for p in played if p != "blank"]
        self.assertEqual(frames, sorted(frames))
        # The dongle's thread sends the newest frame it holds, so under load it may pass over any frame, the
        # first too; the last one is repeated while idle and always arrives.
        self.assertLess(frames[0], FRAMES // 10)
        self.assertEqual(frames[-1], FRAMES - 1)
        self.assertGreaterEqual(len(frames), FRAMES * 9 // 10)
        # Start-up blanks the outputs once, before the show; under load the dongle's thread may pass over that too,
        # but no blank comes between the show's frames.
        show = played[played.index(frames[0]):played.index(frames[-1]) + 1]
        self.assertNotIn("blank", show)
        self.daemon.stop()

    def played(self):
        """The frames the dongle received, repeats collapsed; "blank" for all-off."""
        played = []
        for packet in self.dongle.messages():
            if packet == bytes(CHANNELS):
                what = "blank"
            else:
                what = self.expected.get(packet)
                self.assertIsNotNone(what, "a frame that the sequence does not hold")
            if not played or played[-1] != what:
                played.append(what)
        return played


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
