"""`cmake --install` into a temporary prefix: the installed qlxd plays the demo show from there, on the wire of a
network namespace of the test's own, and the service unit and system files follow the prefix."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import qlxinstall
from qlxwire import DDP_HOST, Capture, in_own_network

BUILD = qlxinstall.build_dir()
SOURCE = os.path.join(os.path.dirname(__file__), "..", "..")
PROGRAMS = ("qlxd", "qlxoled", "qlxmm", "vsequtils", "qlxcapedetect")
UUID4 = "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="prefix-", dir=BUILD)
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def read(self, *parts):
        with open(self.path(*parts)) as f:
            return f.read()

    def test_installation_is_laid_out_like_the_build_tree(self):
        for p in PROGRAMS:
            self.assertTrue(os.access(self.path("src", p), os.X_OK), p)
            # Relative library paths only: nothing points back into the build.
            dynamic = subprocess.run(["readelf", "-d", self.path("src", p)], capture_output=True, text=True).stdout
            self.assertNotIn(BUILD, dynamic)
        for f in ("libqlx.so", "libqlx-udp.so", "libqlx-co-UDPOutput.so", "www/settings.json"):
            self.assertTrue(os.path.exists(self.path("src", f) if f.endswith(".so") else self.path(f)), f)
        self.assertTrue(os.access(self.path("scripts", "get_uuid"), os.X_OK))
        self.assertFalse(os.listdir(self.path("src")) == [])
        self.assertFalse(any(n.startswith("test_") or n.startswith("bench_") for n in os.listdir(self.path("src"))))

    def test_system_files_follow_the_prefix(self):
        unit = self.read("lib", "systemd", "system", "qlxd.service")
        self.assertIn("\nType=simple\n", unit)
        self.assertIn("\nExecStart=%s/src/qlxd -f\n" % self.prefix, unit)
        self.assertIn("\nRestart=on-failure\n", unit)
        self.assertIn("/home/qlx/media", unit)  # where the media directory is
        if shutil.which("systemd-analyze"):
            verify = subprocess.run(["systemd-analyze", "verify", self.path("lib", "systemd", "system",
                                                                             "qlxd.service")],
                                    capture_output=True, text=True)
            self.assertEqual(verify.returncode, 0, verify.stderr)
            self.assertNotIn("qlxd.service", verify.stderr)
        self.assertIn("/home/qlx/media/logs/*.log {", self.read("etc", "logrotate.d", "qlxd"))
        self.assertIn("net.ipv4.igmp_max_memberships = 512", self.read("etc", "sysctl.d", "60-qlxd.conf"))

    def test_installed_daemon_plays_the_demo_show(self):
        layout = subprocess.run([os.path.join(SOURCE, "scripts", "demo-layout"), self.prefix, self.prefix, DDP_HOST],
                                capture_output=True, text=True, check=True)
        self.assertEqual(layout.stdout.strip(), DDP_HOST)
        root = tempfile.mkdtemp(prefix="root-", dir=self.prefix)  # the fixed system paths, /tmp among them
        os.makedirs(os.path.join(root, "tmp"))
        capture = Capture()
        daemon = subprocess.Popen([self.path("src", "qlxd"), "-f"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.STDOUT, env=dict(os.environ, QLX_ROOT=root))
        try:
            time.sleep(4)
        finally:
            daemon.terminate()
            status = daemon.wait(timeout=30)
            capture.stop()
        self.assertEqual(status, 0)
        rows = capture.fields("acn", "ip.dst", "acn.cid", "acn.dmx.universe")
        self.assertGreater(len(rows), 20)
        self.assertEqual({r[0] for r in rows}, {DDP_HOST})
        self.assertEqual({r[2] for r in rows}, {"1", "2", "3", "4"})
        # The installation's own E1.31 source id, made at the first start and kept in the media directory.
        cid = self.read("media", "config", "e131-cid").strip()
        self.assertRegex(cid, UUID4)
        self.assertEqual({r[1] for r in rows}, {cid})
        if shutil.which("logrotate"):
            # The installed snippet, pointed at this media directory, rotates the daemon's log.
            snippet = self.read("etc", "logrotate.d", "qlxd").replace("/home/qlx/media", self.path("media"))
            config = self.path("logrotate.conf")
            with open(config, "w") as f:
                f.write(snippet)
            rotate = subprocess.run(["logrotate", "-f", "-s", self.path("logrotate.state"), config],
                                    capture_output=True, text=True)
            self.assertEqual(rotate.returncode, 0, rotate.stderr)
            self.assertTrue(os.path.exists(self.path("media", "logs", "qlxd.log.1")))


if __name__ == "__main__":
    in_own_network()
    unittest.main(argv=[sys.argv[0]])
