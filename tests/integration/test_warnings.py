"""WarningHolder's warnings file and listeners, in a throwaway installation."""
import json
import os
import queue
import subprocess
import sys
import threading
import time
import unittest

import qlxinstall

BUILD = qlxinstall.build_dir()


class Probe:
    def __init__(self, inst):
        self.proc = subprocess.Popen([inst.program("warnings_probe")], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.answers = queue.Queue()
        self.listener = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            if line.startswith("listener "):
                self.listener.put(json.loads(line[len("listener "):]))
            else:
                self.answers.put(line)

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return self.answers.get(timeout=10)

    def notified(self):
        return self.listener.get(timeout=10)

    def close(self):
        self.proc.stdin.close()
        status = self.proc.wait(timeout=10)
        self.proc.stdout.close()
        return status


class WarningsTest(unittest.TestCase):
    def setUp(self):
        self.inst = qlxinstall.Installation(BUILD, ["warnings_probe"])
        self.addCleanup(self.inst.remove)
        self.file = os.path.join(self.inst.www, "warnings.json")
        self.probe = Probe(self.inst)
        self.addCleanup(self.probe.close)

    def read_file(self):
        with open(self.file) as f:
            return f.read()

    def wait_for_file(self):
        for _ in range(500):
            if os.path.exists(self.file):
                return
            time.sleep(0.01)
        self.fail("warnings file not written")

    def test_file_and_listeners_follow_changes(self):
        p = self.probe
        for text in ("c", "a"):
            p.send("add " + text)
        p.send("start")
        self.wait_for_file()
        self.assertEqual(self.read_file(), '[\n\t"a",\n\t"c"\n]')  # first write: warnings added before start
        p.send("listen")

        p.send("add b")
        self.assertEqual(p.notified(), ["a", "b", "c"])
        self.assertEqual(json.loads(self.read_file()), ["a", "b", "c"])
        p.send("add b")
        self.assertEqual(p.notified(), ["a", "b", "c"])

        for text in ("a", "b", "c"):
            p.send("remove " + text)
            p.notified()
        self.assertEqual(json.loads(self.read_file()), [])
        p.send("remove absent")  # still one pass
        self.assertEqual(p.notified(), [])

        p.send("unlisten")
        p.send("stop")
        before = self.read_file()
        p.send("add after stop")
        self.assertEqual(p.send("get"), '["after stop"]')
        time.sleep(0.2)
        self.assertEqual(self.read_file(), before)
        self.assertTrue(p.listener.empty())

    def test_timeouts(self):
        p = self.probe
        p.send("timeout 0 gone")
        self.assertEqual(p.send("get"), "[]")
        p.send("timeout 100 kept")
        p.send("add kept")  # made permanent
        p.send("add soon")
        p.send("timeout 1 soon")  # given an expiry
        self.assertEqual(p.send("get"), '["kept","soon"]')
        time.sleep(2.1)
        self.assertEqual(p.send("get"), '["kept"]')

    def test_exit_with_running_notify_thread(self):
        self.probe.send("start")
        self.probe.send("add x")
        self.assertEqual(self.probe.close(), 0)

    def test_fatal_path_on_the_notify_thread_ends_the_process(self):
        self.probe.send("start")
        self.probe.send("fatal")
        self.probe.proc.stdin.write("add x\n")
        self.probe.proc.stdin.flush()
        self.assertEqual(self.probe.proc.wait(timeout=10), 3)

    def test_crash_text_and_clear(self):
        p = self.probe
        p.send("write crashed: stack trace")
        self.assertEqual(self.read_file(), "crashed: stack trace")
        p.send("clear")
        self.assertFalse(os.path.exists(self.file))

    def test_removing_unknown_listener_warns(self):
        proc = subprocess.run([self.inst.program("warnings_probe")], input="unlisten\n", capture_output=True,
                              text=True, timeout=30)
        self.assertIn("Requested to remove Listener, but it wasn't found", proc.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
