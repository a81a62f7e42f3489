#!/usr/bin/env python3
"""Every channel-output plug-in library exports its entry point under the plain, unmangled name the loader looks up,
as `nm -D` (binutils) sees it."""
import argparse
import glob
import os
import subprocess
import sys
import unittest

BUILD = None


def output_libraries():
    """The output plug-ins beside qlxd and those built for the tests."""
    found = []
    for folder in ("src", os.path.join("tests", "plugins")):
        found += glob.glob(os.path.join(BUILD, folder, "libqlx-co-*.so"))
    return sorted(found)


class Exports(unittest.TestCase):
    def test_every_output_library_exports_create_plugin(self):
        libraries = output_libraries()
        self.assertTrue(libraries, "no output plug-in libraries were built")
        for library in libraries:
            with self.subTest(library=os.path.basename(library)):
                symbols = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True, text=True,
                                         check=True).stdout.split("\n")
                self.assertIn("createPlugin", [line.split()[-1] for line in symbols if line.strip()])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args, rest = parser.parse_known_args()
    BUILD = os.path.abspath(args.build)
    unittest.main(argv=[sys.argv[0]] + rest)
