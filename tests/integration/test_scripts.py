"""RunScript in a throwaway installation whose script runner records what it receives."""
import json
import os
import shutil
import sys
import unittest

import qlxinstall

BUILD = qlxinstall.build_dir()


class ScriptTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = qlxinstall.Installation(BUILD, ["script_probe"])
        cls.runner = os.path.join(cls.inst.scripts, "eventScript")
        os.link(os.path.join(BUILD, "tests", "argv_recorder"), cls.runner)
        cls.folder = os.path.join(cls.inst.media, "scripts")
        os.makedirs(cls.folder)
        cls.record = os.path.join(cls.inst.scripts, "record.json")

    @classmethod
    def tearDownClass(cls):
        cls.inst.remove()

    def run_script(self, script, args, *env, environ=None):
        if os.path.exists(self.record):
            os.unlink(self.record)
        proc = self.inst.run("script_probe", script, args, *env, env=environ)
        words = proc.stdout.split()
        pid, status, fd = int(words[1]), int(words[3]), int(words[5])
        records = []
        if os.path.exists(self.record):
            with open(self.record) as f:
                records = [json.loads(line) for line in f]
        return pid, status, fd, records, proc.stderr

    def test_arguments_follow_quoting_rules(self):
        path = os.path.join(self.folder, "show.sh")
        cases = [
            ("show.sh", 'one "two three"', [path, path, "one", "two three"]),
            ("show.sh", "'single'", [path, path, "single"]),
            ("show.sh", 'a "b c', [path, path, "a"]),
            ("show.sh", "a  b", [path, path, "a", "", "b"]),
            ("show.sh", "", [path, path]),
            ("show.sh  -v", "x", [path, path, "-v", "x"]),
        ]
        for script, args, expected in cases:
            with self.subTest(script=script, args=args):
                pid, status, _, records, _ = self.run_script(script, args)
                self.assertGreater(pid, 0)
                self.assertEqual(status, 0)
                self.assertEqual(len(records), 1)
                self.assertEqual(records[0]["argv"], expected)
                self.assertEqual(records[0]["env"]["QLX_SCRIPT"], script)
                self.assertEqual(records[0]["env"]["QLX_SCRIPTARGS"], args)

    def test_child_runs_in_scripts_folder_without_inherited_descriptors(self):
        _, _, fd, records, _ = self.run_script("show.sh", "x")
        self.assertEqual(records[0]["cwd"], self.folder)
        self.assertNotIn(fd, records[0]["fds"])
        self.assertTrue({0, 1, 2} <= set(records[0]["fds"]))

    def test_names_outside_scripts_folder_are_refused(self):
        for script in ("../evil.sh", "/etc/evil.sh", "sub/../../evil.sh", "..", "sub/..", "..\\evil.sh", "a\\b.sh"):
            with self.subTest(script=script):
                pid, _, _, records, err = self.run_script(script, "x")
                self.assertEqual(pid, -1)
                self.assertEqual(records, [])
                self.assertIn("Refusing to run script", err)

    def test_dots_inside_a_name_are_not_a_parent_folder(self):
        pid, status, _, records, _ = self.run_script("show..v2.sh", "")
        self.assertGreater(pid, 0)
        self.assertEqual(status, 0)
        path = os.path.join(self.folder, "show..v2.sh")
        self.assertEqual(records[0]["argv"], [path, path])

    def test_environment(self):
        environ = dict(os.environ, QLX_SCRIPT="inherited")
        environ.pop("LD_PRELOAD", None)
        pid, _, _, records, err = self.run_script(
            "show.sh", "x", "GOOD_NAME=1", "_under=2", "QLX_SCRIPTARGS=override", "LD_PRELOAD=/tmp/x.so",
            "PATH=/evil", "BASH_ENV=/tmp/x", "PYTHONPATH=/tmp", "PERL5LIB=/tmp", "NODE_OPTIONS=--x", "IFS=x",
            "GCONV_PATH=/tmp", "ENV=/tmp/x", "BAD-NAME=3", "1ABC=4", "=5", environ=environ)
        env = records[0]["env"]
        self.assertEqual(env["QLX_SCRIPT"], "inherited")
        self.assertEqual(env["QLX_SCRIPTARGS"], "x")
        self.assertEqual(env["GOOD_NAME"], "1")
        self.assertEqual(env["_under"], "2")
        self.assertEqual(env["PATH"], os.environ["PATH"])
        for name in ("LD_PRELOAD", "BASH_ENV", "PYTHONPATH", "PERL5LIB", "NODE_OPTIONS", "IFS", "GCONV_PATH", "ENV",
                     "BAD-NAME", "1ABC", ""):
            self.assertNotIn(name, env)
        self.assertIn("Refusing environment variable 'LD_PRELOAD'", err)
        self.assertIn("Refusing environment variable 'BAD-NAME'", err)

    def test_child_failures_exit_with_status_1(self):
        shutil.move(self.folder, self.folder + ".away")
        try:
            pid, status, _, records, err = self.run_script("show.sh", "x")
        finally:
            shutil.move(self.folder + ".away", self.folder)
        self.assertGreater(pid, 0)
        self.assertEqual((status, records), (1, []))
        self.assertIn("Unable to change directory to %s: No such file or directory" % self.folder, err)

        os.rename(self.runner, self.runner + ".away")
        try:
            _, status, _, _, err = self.run_script("show.sh", "x")
        finally:
            os.rename(self.runner + ".away", self.runner)
        self.assertEqual(status, 1)
        self.assertIn("execvp() failed trying to run '%s %s/show.sh': No such file or directory"
                      % (self.runner, self.folder), err)


class SpacedMediaFolderTest(unittest.TestCase):
    def test_scripts_folder_path_with_spaces(self):
        with qlxinstall.Installation(BUILD, ["script_probe"]) as inst:
            os.link(os.path.join(BUILD, "tests", "argv_recorder"), os.path.join(inst.scripts, "eventScript"))
            media = os.path.join(inst.root, "show  media")
            folder = os.path.join(media, "scripts")
            os.makedirs(folder)
            with open(os.path.join(inst.www, "media_root.txt"), "w") as f:
                f.write(media)
            proc = inst.run("script_probe", "show.sh -v", "x")
            self.assertIn("status 0", proc.stdout, proc.stderr)
            with open(os.path.join(inst.scripts, "record.json")) as f:
                record = json.loads(f.readline())
            path = os.path.join(folder, "show.sh")
            self.assertEqual(record["argv"], [path, path, "-v", "x"])
            self.assertEqual(record["cwd"], folder)


class ShippedRunnerTest(unittest.TestCase):
    def test_runs_script_by_extension_with_arguments(self):
        with qlxinstall.Installation(BUILD, ["script_probe"]) as inst:
            shutil.copy(os.path.join(BUILD, "scripts", "eventScript"), inst.scripts)
            folder = os.path.join(inst.media, "scripts")
            os.makedirs(folder)
            out = os.path.join(inst.root, "out.txt")
            with open(os.path.join(folder, "hello.sh"), "w") as f:
                f.write('printf "%%s|" "$PWD" "$@" "$QLX_SCRIPT" > %s\n' % out)
            proc = inst.run("script_probe", "hello.sh", 'a "b c"')
            self.assertIn("status 0", proc.stdout)
            with open(out) as f:
                self.assertEqual(f.read(), "%s|a|b c|hello.sh|" % folder)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
