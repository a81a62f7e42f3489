"""The project's scripts: each answers --help with its usage and touches nothing, the demo's helpers refuse bad
arguments with a usage line, and the demo's layout holds a chase that moves every frame and an E1.31 output of
ordinary priority."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import qlxinstall
import vseq_decode

BUILD = qlxinstall.build_dir()
SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
# The tools a script's usage may need; everything that builds, installs or runs is a recorder instead.
TOOLS = ("bash", "env", "python3", "awk", "sed", "cat", "dirname", "grep", "nproc", "id", "basename")
RECORDED = ("apt-get", "dpkg", "dpkg-query", "sudo", "cmake", "ninja", "ctest", "ip", "ss", "mkdir", "ln", "cp",
            "rm", "mktemp", "qemu-aarch64", "qemu-arm")


def script_names():
    return sorted(n for n in os.listdir(SCRIPTS)
                  if os.access(os.path.join(SCRIPTS, n), os.X_OK) and not os.path.isdir(os.path.join(SCRIPTS, n)))


class ScriptUsage(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="scripts-", dir=BUILD)
        self.addCleanup(shutil.rmtree, self.dir, True)
        # A copy of the scripts in a tree of their own, so anything a script made would show up beside them.
        self.top = os.path.join(self.dir, "top")
        shutil.copytree(SCRIPTS, os.path.join(self.top, "scripts"))
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        for tool in TOOLS:
            os.symlink(shutil.which(tool), os.path.join(self.bin, tool))
        self.record = os.path.join(self.dir, "called")
        for tool in RECORDED:
            path = os.path.join(self.bin, tool)
            with open(path, "w") as f:
                f.write("#!/bin/sh\necho \"%s $*\" >> %s\n" % (tool, self.record))
            os.chmod(path, 0o755)

    def run_script(self, name, *args):
        return subprocess.run([os.path.join(self.top, "scripts", name), *args], cwd=self.dir, capture_output=True,
                              text=True, timeout=60, env=dict(os.environ, PATH=self.bin))

    def called(self):
        if not os.path.exists(self.record):
            return ""
        with open(self.record) as f:
            return f.read()

    def test_every_script_answers_help_with_its_usage_and_does_nothing(self):
        names = script_names()
        self.assertIn("demo-layout", names)
        for name in names:
            for option in ("--help", "-h"):
                with self.subTest(script=name, option=option):
                    result = self.run_script(name, option)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertIn("usage: scripts/" + name, result.stdout.lower())
                    self.assertEqual(result.stderr, "")
                    self.assertEqual(self.called(), "")
                    self.assertEqual(os.listdir(self.top), ["scripts"])
                    self.assertEqual(sorted(os.listdir(self.dir)), ["bin", "top"])

    def test_demo_helpers_refuse_bad_arguments_with_their_usage(self):
        cases = [("demo-layout", []), ("demo-layout", [self.dir]), ("demo-listener", []),
                 ("demo-listener", ["127.0.0.1", "soon"]), ("demo-listener", ["127.0.0.1", "-1"])]
        for name, args in cases:
            with self.subTest(script=name, args=args):
                result = self.run_script(name, *args)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage: scripts/" + name, result.stderr.lower())
                self.assertNotIn("Traceback", result.stderr)
                self.assertNotIn("unbound variable", result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(self.called(), "")


class DemoLayout(unittest.TestCase):
    def test_chase_moves_every_frame_and_the_output_has_ordinary_priority(self):
        demo = tempfile.mkdtemp(prefix="demo-layout-", dir=BUILD)
        self.addCleanup(shutil.rmtree, demo, True)
        subprocess.run([os.path.join(SCRIPTS, "demo-layout"), BUILD, demo, "192.0.2.1"], check=True,
                       capture_output=True)
        with open(os.path.join(demo, "media", "sequences", "demo.vseq"), "rb") as f:
            data = f.read()
        header = vseq_decode.parse(data)
        frames = vseq_decode.frames(data, header)
        self.assertEqual((header["channels"], header["frames"]), (2048, 200))
        self.assertEqual({len(frame) for frame in frames}, {2048})
        self.assertEqual(len(set(frames)), 200)
        # Every frame lights 24 channels, the chase wrapping round from the last channel to the first.
        self.assertEqual({frame.count(255) for frame in frames}, {24})
        self.assertEqual(frames[85][2040:] + frames[85][:16], bytes([255]) * 24)
        with open(os.path.join(demo, "media", "config", "co-universes.json")) as f:
            universes = json.load(f)["channelOutputs"][0]["universes"]
        self.assertEqual([u["priority"] for u in universes], [100])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
