"""qlxd's E1.31 output at the loop points of a repeating playlist and at the end of a show, inside a network
namespace of the test's own: every output period carries the next frame of the file (no period lost or repeated when
the playlist starts over), the sequence numbers of every universe step by one, and a show that ends leaves the
outputs blank."""
import json
import re
import time
import unittest

import qlxdaemon
from qlxwire import Capture, netns_setup
from test_qlxd_wire import BLANK, CHANNELS, command, e131_daemon, player, received_frames, sequence_entry, wait_for

FRAMES = 60
STEP_MS = 10


def sequence_numbers(capture):
    """Universe -> the sequence numbers of its packets, in the order they went out."""
    numbers = {}
    for universe, number in capture.fields("acn", "acn.dmx.universe", "acn.dmx.seq_number"):
        numbers.setdefault(int(universe), []).append(int(number))
    return numbers


class ShowOnTheWire(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.daemon = e131_daemon()
        frames = cls.daemon.make_sequence("loop.vseq", CHANNELS, FRAMES, STEP_MS, 7)
        cls.frames = {frame: index for index, frame in enumerate(frames)}
        assert len(cls.frames) == FRAMES and BLANK not in cls.frames, "the file's frames must tell apart"
        for name, repeat in (("looping", 1), ("once", 0)):
            show = {"name": name, "repeat": repeat, "leadIn": [], "leadOut": [],
                    "mainPlaylist": [sequence_entry("loop.vseq")]}
            cls.daemon.write(cls.daemon.media_path("playlists", name + ".json"), json.dumps(show))
        cls.daemon.start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.remove()

    def setUp(self):
        self.capture = Capture()
        # The start-up blanking is out and the output thread has come to rest.
        self.assertTrue(wait_for(self.quiet, 30))

    def tearDown(self):
        command("Stop Now")
        self.capture.stop()

    def quiet(self):
        self.capture.sync()
        frames = received_frames(self.capture)
        return frames == [] or frames[-1].when < time.time() - 3

    def shown(self):
        """What each frame on the wire showed: the file's frame number, or "blank"."""
        out = []
        for f in received_frames(self.capture):
            what = "blank" if f.data == BLANK else self.frames.get(f.data)
            self.assertIsNotNone(what, "a frame that the file does not hold")
            out.append(what)
        return out

    def assert_numbers_step_by_one(self):
        numbers = sequence_numbers(self.capture)
        self.assertEqual(sorted(numbers), [1, 2])
        for universe, seen in numbers.items():
            steps = {(b - a) % 256 for a, b in zip(seen, seen[1:])}
            self.assertEqual(steps, {1}, "universe %d: %s" % (universe, seen))

    def test_a_repeating_playlist_loses_no_period_at_its_loop_points(self):
        command("Start Playlist", "looping", "true")
        self.assertTrue(wait_for(lambda: player()["loop"] >= 4, 60))
        time.sleep(STEP_MS * FRAMES / 2000)
        command("Stop Now")
        time.sleep(0.5)
        self.capture.stop()

        shown = self.shown()
        show = [s for s in shown if s != "blank"]
        first = shown.index(0)
        last = len(shown) - 1 - shown[::-1].index(show[-1])
        self.assertEqual(shown[last + 1:][:1], ["blank"])  # stopping blanks the outputs
        played = shown[first:last + 1]
        self.assertNotIn("blank", played)
        # The first frame is in the buffer from the moment the file opens, before the playlist starts it: it may go
        # out more than once at the very start.
        while played[1] == 0:
            played.pop(0)
        self.maxDiff = None
        loop_points = [i for i in range(1, len(played)) if played[i] < played[i - 1]]
        self.assertGreaterEqual(len(loop_points), 3, played)
        for i in loop_points:
            # The last frame of a pass, then in the very next period the first frame of the next one.
            self.assertEqual(played[i - 1:i + 2], [FRAMES - 1, 0, 1], played)
        # Every period carries the next frame: none repeated, none left out. (A machine too loaded to keep the pace
        # may skip frames ahead to catch up with the clock, within a pass.)
        steps = [b - a for a, b in zip(played, played[1:])]
        self.assertNotIn(0, steps, played)
        self.assertLessEqual({s for s in steps if s != 1}, {-(FRAMES - 1)} | set(range(2, 6)), played)
        self.assertGreaterEqual(steps.count(1), len(steps) * 9 // 10, played)
        self.assert_numbers_step_by_one()

    def test_the_end_of_a_show_blanks_the_outputs(self):
        command("Start Playlist", "once")
        self.assertTrue(wait_for(lambda: player()["status"] == 0, 30))
        self.assertTrue(wait_for(self.quiet, 30))
        self.capture.stop()

        shown = self.shown()
        self.assertIn(FRAMES - 1, shown)
        after = shown[len(shown) - 1 - shown[::-1].index(FRAMES - 1) + 1:]
        self.assertGreaterEqual(len(after), 1)
        self.assertLessEqual(set(after), {FRAMES - 1, "blank"})
        self.assertEqual(after[-1], "blank")
        self.assert_numbers_step_by_one()


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    netns_setup()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
