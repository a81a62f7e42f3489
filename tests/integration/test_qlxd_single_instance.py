"""One daemon per installation: a second qlxd started beside a running one names the first and ends, leaving its
command socket, its HTTP API and its files as they were."""
import os
import re
import unittest

import qlxdaemon
from qlxdaemon import Daemon, request


class SecondDaemon(unittest.TestCase):
    def test_second_daemon_leaves_the_first_alone(self):
        daemon = Daemon()
        self.addCleanup(daemon.remove)
        daemon.start()
        socket_path = os.path.join(daemon.root, "run", "qlxd", "QLXD")
        socket_before = os.stat(socket_path).st_ino
        marker = daemon.media_path("tmp", "qlxd_restarted")
        daemon.write(marker, "")

        second = daemon.run("-f")
        self.assertNotEqual(second.returncode, 0, second.stdout)
        self.assertIn("qlxd is already running as process %d" % daemon.proc.pid, second.stderr)
        self.assertEqual(os.stat(socket_path).st_ino, socket_before)
        self.assertTrue(os.path.exists(marker), "the second daemon took the first one's restart marker")
        self.assertEqual(request("GET", "/qlxd/version").status, 200)

        # Once the first has ended, a daemon starts again in the same installation.
        daemon.stop()
        daemon.start()
        self.assertEqual(request("GET", "/qlxd/status").status, 200)


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
