"""qlxd's crash reports: trace, archive (judged by unzip), redaction, pruning, and how each signal ends the daemon.
The upload client is a recording stand-in on PATH, so nothing leaves the machine."""
import os
import re
import signal
import stat
import subprocess
import time
import unittest

import qlxdaemon
import qlxinstall
from qlxdaemon import Daemon, request

CRASH_TEXT = "['QLXD has crashed.  Check crash reports.']"


class CrashDaemon(Daemon):
    def __init__(self, level, extra_settings=None, env=None):
        settings = {"ShareCrashData": str(level), "HostName": "box", "MQTTPassword": "hunter2",
                    "ApiToken": "tok-123"}
        settings.update(extra_settings or {})
        super().__init__(settings, env)
        self.bin = self.path("bin")
        self.upload_record = self.path("upload-args")
        Daemon.write(os.path.join(self.bin, "curl"), f'#!/bin/sh\nprintf "%s\\n" "$@" > {self.upload_record}\n', 0o755)
        self.env["PATH"] = self.bin + ":" + self.env["PATH"]
        Daemon.write(self.media_path("config", "outputs.json"), "{}\n")
        Daemon.write(self.media_path("playlists", "show.json"), "{}\n")

    def crash_log(self):
        return os.path.join(self.root, "tmp", "qlxd_crash.log")

    def archives(self):
        folder = self.media_path("crashes")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def crash(self, sig):
        self.start("-f")
        self.signal(sig)
        return self.wait(timeout=120)


def archive_members(path):
    out = subprocess.run(["unzip", "-l", path], capture_output=True, text=True, check=True).stdout
    return [line.split()[-1] for line in out.splitlines() if re.match(r"\s*\d+\s+\d{4}-\d\d-\d\d", line)]


class CrashTest(unittest.TestCase):
    def test_usr1_reports_then_shuts_down_in_order(self):
        with CrashDaemon(3) as daemon:
            status, out = daemon.crash(signal.SIGUSR1)
            self.assertEqual(status, 0, out)
            log = daemon.read_log()
            self.assertIn("Crash handler called:  10", log)
            self.assertLess(log.index("Crash handler called"), log.index("Main Loop complete, shutting down."))
            self.assertFalse(os.path.exists(daemon.path("www", "warnings.json")))

            st = os.stat(daemon.crash_log())
            self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)
            self.assertGreater(st.st_size, 0)

            daemon.start("-f")
            version = request("GET", "/qlxd/version").json()["version"]
            daemon.stop()
            [archive] = daemon.archives()
            self.assertRegex(archive, r"^qlx-Pi-" + re.escape(version) +
                             r"-0000-test-uuid-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.zip$")
            path = daemon.media_path("crashes", archive)
            members = archive_members(path)
            self.assertTrue(any(m.endswith("tmp/qlxd_crash.log") for m in members), members)
            for member in ("settings", "config/outputs.json", "logs/qlxd.log", "playlists/show.json"):
                self.assertIn(member, members)

            settings = subprocess.run(["unzip", "-p", path, "settings"], capture_output=True, text=True,
                                      check=True).stdout
            self.assertIn('MQTTPassword = "********"', settings)
            self.assertIn('ApiToken = "********"', settings)
            self.assertIn('HostName = "box"', settings)
            self.assertNotIn("hunter2", settings)
            self.assertNotIn("tok-123", settings)

            self.assertTrue(self.wait_for_file(daemon.upload_record))
            with open(daemon.upload_record) as f:
                args = f.read().splitlines()
            self.assertEqual(args[args.index("-F") + 1], "userfile=@" + path)

            # A second report within a minute of the first is refused.
            os.remove(daemon.upload_record)
            status, out = daemon.crash(signal.SIGQUIT)
            self.assertEqual(status, 0, out)
            self.assertIn("Very recent crash report found, not uploading", daemon.read_log())
            self.assertEqual(daemon.archives(), [archive])
            self.assertFalse(os.path.exists(daemon.upload_record))

    def test_fatal_signal_keeps_ten_archives_and_marks_the_crash(self):
        # The process ends from inside the signal handler: what it still holds is not a leak.
        with CrashDaemon(1, env={"ASAN_OPTIONS": "detect_leaks=0"}) as daemon:
            old = time.time() - 3600
            for i in range(12):
                name = daemon.media_path("crashes", f"qlx-Pi-0.{i:02d}-x.zip")
                Daemon.write(name, "")
                os.utime(name, (old, old))
            status, out = daemon.crash(signal.SIGSEGV)
            self.assertEqual(status, 255, out)
            with open(daemon.path("www", "warnings.json")) as f:
                self.assertEqual(f.read(), CRASH_TEXT)
            archives = daemon.archives()
            self.assertEqual(len(archives), 11)
            self.assertNotIn("qlx-Pi-0.00-x.zip", archives)
            self.assertNotIn("qlx-Pi-0.01-x.zip", archives)
            [new] = [a for a in archives if not a.endswith("-x.zip")]
            members = archive_members(daemon.media_path("crashes", new))
            self.assertEqual(len(members), 1)
            self.assertTrue(members[0].endswith("tmp/qlxd_crash.log"))

    def test_fatal_signal_ends_the_daemon_while_fork_cannot_return(self):
        # A fault inside malloc leaves the heap lock taken, so fork (which takes it) never returns: the report must
        # not depend on it, and the daemon still ends with the crash status and its trace.
        preload = os.path.join(qlxinstall.build_dir(), "tests", "libqlx-stuck-fork.so")
        with CrashDaemon(1, env={"ASAN_OPTIONS": "detect_leaks=0:verify_asan_link_order=0",
                                 "LD_PRELOAD": preload}) as daemon:
            marker = daemon.path("stuck-fork-pid")
            daemon.env["QLX_STUCK_FORK_PID"] = marker
            daemon.start("-f")
            Daemon.write(marker, str(daemon.proc.pid))
            daemon.signal(signal.SIGSEGV)
            try:
                status, out = daemon.wait(timeout=60)
            except subprocess.TimeoutExpired:
                daemon.proc.kill()
                daemon.wait()
                self.fail("the crashed daemon did not end")
            self.assertEqual(status, 255, out)
            with open(daemon.path("www", "warnings.json")) as f:
                self.assertEqual(f.read(), CRASH_TEXT)
            self.assertGreater(os.path.getsize(daemon.crash_log()), 0)
            self.assertIn("Crash handler called:  11", daemon.read_log())
            self.assertEqual(len(daemon.archives()), 1)

    def test_no_archive_when_sharing_is_off(self):
        with CrashDaemon(0) as daemon:
            status, out = daemon.crash(signal.SIGUSR1)
            self.assertEqual(status, 0, out)
            self.assertGreater(os.path.getsize(daemon.crash_log()), 0)
            self.assertFalse(os.path.exists(daemon.media_path("crashes")))
            self.assertFalse(os.path.exists(daemon.upload_record))

    @staticmethod
    def wait_for_file(path, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            if os.path.exists(path) and os.path.getsize(path) > 0:
                return True
            time.sleep(0.05)
        return False


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
