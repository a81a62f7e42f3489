"""qlxcapedetect in a system tree of its own: a fake i2cdetect on PATH, the cape as a vendor image file, and a
throwaway installation whose media directory receives what detection hands over."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

import qlxinstall

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "cape"))
import capecontainer  # noqa: E402

BUILD = qlxinstall.build_dir()

CAPE = {"name": "Pixel Cape", "serial": "S-42", "records": [
    {"type": 0, "path": "tmp/cape-info.json", "data": '{"id": "PX", "name": "Pixel Cape"}'},
    {"type": 0, "path": "tmp/cape-sensors.json", "data": '{"sensors": []}'},
    {"type": 2, "path": "tmp/strings.tgz", "tgz": [{"name": "strings/F16.json", "data": '{"outputs": []}'}]}]}


class CapeDetect(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="capes-", dir=BUILD)
        self.install = qlxinstall.Installation(BUILD, [], ["qlxcapedetect"])
        self.media_tmp = os.path.join(self.install.media, "tmp")
        os.makedirs(self.media_tmp)
        for d in ("/tmp", "/bin", "/opt/qlx-vendor", "/sys/bus/i2c/devices/i2c-1"):
            os.makedirs(self.path(d), exist_ok=True)
        open(self.path("/sys/bus/i2c/devices/i2c-1/new_device"), "w").close()
        with open(self.path("/bin/i2cdetect"), "w") as f:
            f.write("#!/bin/sh\necho '50: --'\n")
        os.chmod(self.path("/bin/i2cdetect"), 0o755)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)
        self.install.remove()

    def path(self, absolute):
        return self.root + absolute

    def vendor_image(self, description):
        with open(self.path("/opt/qlx-vendor/cape-eeprom.bin"), "wb") as f:
            f.write(capecontainer.container(description))

    def detect(self, *args):
        env = dict(os.environ, QLX_ROOT=self.root, PATH=self.path("/bin") + ":" + os.environ["PATH"])
        return subprocess.run([self.install.program("qlxcapedetect"), *(args or ("ignored", "--args"))],
                              env=env, capture_output=True, text=True, timeout=120)

    def mode(self, relative):
        return stat.S_IMODE(os.lstat(os.path.join(self.media_tmp, relative)).st_mode)

    def test_cape_is_handed_over(self):
        self.vendor_image(CAPE)
        result = self.detect()
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("Found cape Pixel Cape, Version , Serial Number: S-42\n", result.stdout)
        self.assertEqual(self.mode("cape-info.json"), 0o664)
        self.assertEqual(self.mode("cape-sensors.json"), 0o664)
        self.assertEqual(self.mode("strings"), 0o775)
        self.assertEqual(self.mode("strings/F16.json"), 0o664)
        with open(os.path.join(self.media_tmp, "cape-info.json")) as f:
            self.assertIn('"serialNumber" : "S-42"', f.read())
        # The run's private folder is gone.
        self.assertEqual(os.listdir(self.path("/tmp")), [])

    def test_no_cape_clears_earlier_hand_over(self):
        self.vendor_image(CAPE)
        self.assertEqual(self.detect().returncode, 0)
        os.unlink(self.path("/opt/qlx-vendor/cape-eeprom.bin"))
        with open(os.path.join(self.media_tmp, "eeprom.bin"), "w") as f:
            f.write("old")
        result = self.detect()
        self.assertEqual(result.returncode, 255)
        self.assertIn("Could not detect any cape", result.stdout)
        self.assertEqual(os.listdir(self.media_tmp), [])

    def test_corrupt_cape_installs_what_was_unpacked(self):
        self.vendor_image(dict(CAPE, end=False))
        result = self.detect()
        self.assertEqual(result.returncode, 255)
        self.assertIn("Corrupt EEPROM: stoi\n", result.stdout)
        self.assertTrue(os.path.exists(os.path.join(self.media_tmp, "cape-info.json")))
        self.assertTrue(os.path.exists(os.path.join(self.media_tmp, "strings", "F16.json")))

    def test_help_and_version_leave_tmp_alone(self):
        self.vendor_image(CAPE)
        marker = os.path.join(self.media_tmp, "marker")
        open(marker, "w").close()
        for args, start in ((["-h"], "Usage: "), (["ignored", "--help"], "Usage: "), (["-V"], "="),
                            (["--version"], "=")):
            with self.subTest(args=args):
                result = self.detect(*args)
                self.assertEqual(result.returncode, 0)
                self.assertTrue(result.stdout.startswith(start), result.stdout)
                self.assertEqual(os.listdir(self.media_tmp), ["marker"])

    def test_links_in_tmp_are_removed_not_followed(self):
        outside = self.path("/outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "keep"), "w") as f:
            f.write("mine")
        os.symlink(outside, os.path.join(self.media_tmp, "strings"))
        os.symlink(os.path.join(outside, "keep"), os.path.join(self.media_tmp, "cape-info.json"))
        self.vendor_image(CAPE)
        self.assertEqual(self.detect().returncode, 0)
        self.assertEqual(sorted(os.listdir(outside)), ["keep"])
        with open(os.path.join(outside, "keep")) as f:
            self.assertEqual(f.read(), "mine")
        self.assertFalse(os.path.islink(os.path.join(self.media_tmp, "strings")))

    def test_tmp_that_is_a_link_is_replaced_not_emptied(self):
        outside = self.path("/outside")
        os.makedirs(os.path.join(outside, "folder"))
        for name in ("keep", "folder/keep"):
            with open(os.path.join(outside, name), "w") as f:
                f.write("mine")
        os.rmdir(self.media_tmp)
        os.symlink(outside, self.media_tmp)
        self.vendor_image(CAPE)
        self.assertEqual(self.detect().returncode, 0)
        self.assertEqual(sorted(os.listdir(outside)), ["folder", "keep"])
        self.assertEqual(os.listdir(os.path.join(outside, "folder")), ["keep"])
        self.assertFalse(os.path.islink(self.media_tmp))
        self.assertTrue(os.path.exists(os.path.join(self.media_tmp, "cape-info.json")))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
