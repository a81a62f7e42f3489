"""qlxd's E1.31 output on the wire, inside a network namespace of the test's own with a board's eth0: what an idle
daemon sends, and a playlist of two sequences, a pause and a command started over HTTP, its frames judged by tshark
against the sequence files, its reports at /player and /qlxd/status, and the playlist commands steering it."""
import http.server
import json
import os
import re
import threading
import time
import unittest
import urllib.parse

import qlxdaemon
import vseq_decode
from qlxdaemon import Daemon, request
from qlxwire import Capture, netns_setup, run

CHANNELS = 1024  # two universes of 512
STEP_MS = 25
URL_PORT = 18080
BLANK = bytes(CHANNELS)


def command(name, *args):
    return request("GET", "/command/" + urllib.parse.quote(name) + "".join("/" + urllib.parse.quote(a) for a in args))


def player():
    return request("GET", "/player").json()["playlists"][0]


def status():
    return request("GET", "/qlxd/status").json()


def wait_for(predicate, timeout=15):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return False


def sequence_entry(name):
    return {"type": "sequence", "sequenceName": name}


def e131_daemon():
    """A daemon with the UDP output sending E1.31 multicast for channels 1-1024 out of eth0."""
    daemon = Daemon(settings={"DisableFakeNetworkBridges": "1"}, plugins=["libqlx-co-UDPOutput.so"])
    output = {"type": "universes", "enabled": 1, "interface": "eth0", "startChannel": 1, "channelCount": -1,
              "universes": [{"type": 0, "id": 1, "universeCount": 2, "channelCount": 512, "startChannel": 1,
                             "active": 1}]}
    daemon.write(daemon.media_path("config", "co-universes.json"), json.dumps({"channelOutputs": [output]}))
    return daemon


def thread_names(pid):
    names = set()
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                names.add(f.read().strip())
        except FileNotFoundError:
            pass
    return names


class Frame:
    def __init__(self, when, data):
        self.when = when
        self.data = data


def received_frames(capture):
    """The channel data of each output frame: universe 1 then universe 2, checked as E1.31 by tshark."""
    frames = []
    rows = capture.fields("acn", "frame.time_epoch", "acn.dmx.universe", "acn.dmx.count", "udp.payload")
    for when, universe, count, payload in rows:
        data = bytes.fromhex(payload.replace(":", ""))[126:]
        assert int(count) == 513 and len(data) == 512, (count, len(data))
        if universe == "1":
            frames.append(Frame(float(when), data))
        elif frames and len(frames[-1].data) == 512:
            frames[-1].data += data
    return [f for f in frames if len(f.data) == CHANNELS]


class IdleDaemonOutput(unittest.TestCase):
    def test_start_up_blanks_once_then_stays_quiet(self):
        capture = Capture()
        daemon = e131_daemon()
        try:
            daemon.start()
            def quiet_after_blanking():
                capture.sync()
                frames = received_frames(capture)
                return frames != [] and frames[-1].when < time.time() - 1
            self.assertTrue(wait_for(quiet_after_blanking, 60))
            quiet_from = time.time()
            time.sleep(1.5)
            daemon.stop()
        finally:
            daemon.remove()
            capture.stop()
        frames = received_frames(capture)
        self.assertGreaterEqual(len(frames), 1)
        self.assertTrue(all(f.data == BLANK for f in frames))
        # Nothing needs output once the blanking frame is out, so the channel-output thread stops sending.
        self.assertEqual([f for f in frames if f.when > quiet_from], [])


class CueServer:
    """Notes the paths the playlist's command entry asks for."""

    def __init__(self):
        self.paths = []
        paths = self.paths

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                paths.append((time.time(), self.path))
                self.send_response(200)
                self.end_headers()
                self.wfile.write(b"ok")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", URL_PORT), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class PlaylistOnTheWire(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cue = CueServer()
        cls.daemon = e131_daemon()
        cls.expected = {}
        # Seeds apart by 128: no frame of one file equals a frame of the other.
        for name, frames, seed in (("a.vseq", 120, 0), ("b.vseq", 80, 128)):
            path = cls.daemon.media_path("sequences", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            run(os.path.join(cls.daemon.build, "tests", "vseq_make"), path, "--compression", "zstd", "--channels",
                str(CHANNELS), "--frames", str(frames), "--step", str(STEP_MS), "--seed", str(seed))
            with open(path, "rb") as f:
                data = f.read()
            for index, frame in enumerate(vseq_decode.frames(data, vseq_decode.parse(data))):
                cls.expected[frame] = (name, index)
        show = {"name": "show", "repeat": 0, "leadIn": [], "leadOut": [],
                "mainPlaylist": [sequence_entry("a.vseq"), {"type": "pause", "duration": 1},
                                 {"type": "command", "command": "URL",
                                  "args": ["http://127.0.0.1:%d/cue" % URL_PORT, "GET", ""]},
                                 sequence_entry("b.vseq")]}
        cls.daemon.write(cls.daemon.media_path("playlists", "show.json"), json.dumps(show))
        only_a = {"name": "only_a", "leadIn": [], "leadOut": [], "mainPlaylist": [sequence_entry("a.vseq")]}
        cls.daemon.write(cls.daemon.media_path("playlists", "only_a.json"), json.dumps(only_a))
        only_b = {"name": "only_b", "leadIn": [], "leadOut": [], "mainPlaylist": [sequence_entry("b.vseq")]}
        cls.daemon.write(cls.daemon.media_path("playlists", "only_b.json"), json.dumps(only_b))
        cls.daemon.start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.remove()
        cls.cue.close()

    def setUp(self):
        self.capture = Capture()

    def tearDown(self):
        command("Stop Now")
        self.capture.stop()

    def played(self, since=0.0, until=None):
        """(sequence, frame) of each received frame in the window, repeats collapsed; "blank" for all-off."""
        out = []
        for f in received_frames(self.capture):
            if f.when < since or (until is not None and f.when > until):
                continue
            what = "blank" if f.data == BLANK else self.expected.get(f.data)
            self.assertIsNotNone(what, "a frame that no sequence holds")
            if not out or out[-1] != what:
                out.append(what)
        return out

    def check_in_order(self, played, name, count):
        """The sequence's frames arrive in order from the first to the last, hardly any skipped."""
        frames = [i for n, i in played if n == name]
        self.assertEqual(frames, sorted(frames))
        self.assertEqual((frames[0], frames[-1]), (0, count - 1))
        self.assertGreaterEqual(len(frames), count * 9 // 10)

    def test_plays_the_playlist_and_reports_it(self):
        started = time.time()
        reply = command("Start Playlist", "show")
        self.assertEqual((reply.status, reply.body), (200, "Playlist Starting"))
        item = player()
        self.assertEqual((item["name"], item["status"], item["position"], item["size"]), ("show", 1, 1, 4))
        time.sleep(0.5)
        entry = player()["currentEntry"]
        # Whole seconds, so at most one more than went by (a loaded machine may take longer than the sleep).
        spent = int(time.time() - started) + 1
        self.assertEqual((entry["type"], entry["sequenceName"]), ("sequence", "a.vseq"))
        self.assertLessEqual(entry["secondsElapsed"], spent)
        self.assertIn(entry["secondsElapsed"] + entry["secondsRemaining"], (2, 3))
        report = status()
        spent = int(time.time() - started) + 1
        self.assertEqual((report["status_name"], report["current_sequence"]), ("playing", "a.vseq"))
        # The playing threads carry their own names, not the name of the thread that started them.
        self.assertLessEqual({"qlx-output", "qlx-readahead", "qlx-vseq-blocks"}, thread_names(self.daemon.proc.pid))
        self.assertEqual(report["current_playlist"],
                         {"playlist": "show", "type": "sequence", "index": "1", "count": "4"})
        seconds = lambda text: int(text[:2]) * 60 + int(text[3:])
        self.assertLessEqual(seconds(report["time_elapsed"]), spent)
        self.assertIn(seconds(report["time_elapsed"]) + seconds(report["time_remaining"]), (2, 3))

        self.assertTrue(wait_for(lambda: player()["position"] == 2))
        self.assertEqual(player()["currentEntry"]["type"], "pause")
        self.assertEqual(status()["current_sequence"], "")
        self.assertTrue(wait_for(lambda: player()["position"] == 4))
        self.assertEqual(status()["current_sequence"], "b.vseq")
        self.assertTrue(wait_for(lambda: player()["status"] == 0))
        self.assertEqual(status()["current_playlist"]["playlist"], "")
        time.sleep(0.3)
        self.capture.stop()

        played = self.played()
        sequences = [p for p in played if p != "blank"]
        self.check_in_order(sequences, "a.vseq", 120)
        self.check_in_order(sequences, "b.vseq", 80)
        self.assertEqual(sequences[0], ("a.vseq", 0))
        self.assertEqual(sequences.index(("b.vseq", 0)), len([p for p in sequences if p[0] == "a.vseq"]))
        self.assertEqual(sequences[-1], ("b.vseq", 79))
        # The command entry ran between the two sequences.
        cues = [when for when, path in self.cue.paths if path == "/cue"]
        self.assertEqual(len(cues), 1)
        frames = received_frames(self.capture)
        last_a = max(f.when for f in frames if self.expected.get(f.data, ("",))[0] == "a.vseq")
        first_b = min(f.when for f in frames if self.expected.get(f.data, ("",))[0] == "b.vseq")
        self.assertLess(last_a, cues[0])
        self.assertLess(cues[0], first_b)

    def test_pause_resume_step_and_stops(self):
        command("Start Playlist", "show")
        time.sleep(1)
        self.assertEqual(command("Pause Playlist").status, 200)
        paused_at = time.time()
        item = player()
        self.assertEqual(item["status"], 5)
        self.assertEqual(status()["status_name"], "paused")
        elapsed = item["currentEntry"]["secondsElapsed"]
        time.sleep(1.2)
        self.assertEqual(player()["currentEntry"]["secondsElapsed"], elapsed)
        resumed_at = time.time()
        command("Resume Playlist")
        self.assertEqual(player()["status"], 1)
        time.sleep(0.5)

        stepped_at = time.time()
        self.assertEqual(command("Next Playlist Item").body, "Next Item Playing")
        self.assertEqual((player()["position"], player()["currentEntry"]["type"]), (2, "pause"))
        self.assertEqual(command("Prev Playlist Item").body, "Prev Item Playing")
        item = player()
        self.assertEqual((item["position"], item["currentEntry"]["sequenceName"]), (1, "a.vseq"))
        time.sleep(0.5)

        self.assertEqual(command("Stop Gracefully").body, "Stopping")
        self.assertEqual(player()["status"], 2)
        self.assertTrue(wait_for(lambda: player()["status"] == 0, 10))
        ended_at = time.time()

        command("Start Playlist", "show")
        time.sleep(0.5)
        self.assertEqual(command("Stop Now").body, "Stopped")
        self.assertEqual(player()["status"], 0)
        stopped_at = time.time()
        time.sleep(0.5)
        self.capture.stop()

        before = self.played(until=resumed_at)
        after = [p for p in self.played(resumed_at, stepped_at) if p != "blank"]
        # Pausing closes the sequence and blanks the outputs, which stay dark until the resume (a frame already on
        # its way when the pause was answered may still arrive just before the blank one).
        self.assertEqual(before[-1], "blank")
        while_paused = self.played(paused_at, resumed_at)
        first_blank = while_paused.index("blank") if "blank" in while_paused else len(while_paused)
        self.assertLessEqual(set(while_paused[first_blank:]), {"blank"})
        last = [p[1] for p in before if p[0] == "a.vseq"][-1]
        self.assertEqual(after[0][0], "a.vseq")
        self.assertLessEqual(abs(after[0][1] - last), 2)  # resumed where it was paused
        # Previous item restarts the sequence; stopping gracefully lets it play to its end and goes no further. What
        # comes before the restart is the run that was playing when the steps were asked for.
        restarted = [p for p in self.played(stepped_at, ended_at) if p != "blank"]
        # The restart is where the frame numbers fall back: to frame 0, or a frame on when the reader was late and
        # skipped one, as it does to catch up (then frame 0 may also have gone out just before the step was answered).
        restart = next((i for i, p in enumerate(restarted)
                        if (i == 0 and p[1] <= 2) or (i > 0 and p[1] < restarted[i - 1][1])), None)
        self.assertIsNotNone(restart, restarted)
        self.assertEqual(restarted[restart][0], "a.vseq")
        self.assertLessEqual(restarted[restart][1], 2)
        earlier = restarted[:restart]
        self.assertEqual(earlier, sorted(earlier))
        self.assertLessEqual({n for n, _ in earlier}, {"a.vseq"})
        self.assertEqual(restarted[-1], ("a.vseq", 119))
        self.assertNotIn("b.vseq", [p[0] for p in restarted])
        self.assertEqual(self.played(stopped_at)[-1:], ["blank"])  # stopping now blanks the outputs

    def test_insert_while_paused_plays_the_insert_then_the_rest(self):
        command("Start Playlist", "only_a")
        time.sleep(1)
        command("Pause Playlist")
        paused_at = time.time()
        time.sleep(0.5)
        inserted_at = time.time()  # nothing but blank frames while paused, so the insert's frames all come after
        self.assertEqual(command("Insert Playlist Immediate", "only_b").body, "Playlist Inserted")
        self.assertEqual(player()["status"], 1)
        self.assertTrue(wait_for(lambda: player()["status"] == 0, 15))
        time.sleep(0.3)
        self.capture.stop()

        before = [p for p in self.played(until=paused_at) if p != "blank"]
        after = [p for p in self.played(inserted_at) if p != "blank"]
        last = before[-1][1]
        inserted = [p for p in after if p[0] == "b.vseq"]
        resumed = [p for p in after if p[0] == "a.vseq"]
        # The insert plays to its end, then the paused sequence goes on from where it stopped to its last frame
        # (a loaded machine may skip a frame here and there, the first ones among them).
        frames = [i for _, i in inserted]
        self.assertEqual(frames, sorted(frames))
        self.assertLessEqual(frames[0], 2)
        self.assertEqual(frames[-1], 79)
        self.assertEqual(after.index(resumed[0]), len(inserted))
        self.assertLessEqual(abs(resumed[0][1] - last), 2)
        self.assertEqual(resumed[-1], ("a.vseq", 119))
        self.assertEqual(sorted(resumed), resumed)


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    netns_setup()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
