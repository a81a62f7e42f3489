"""The build takes the board libraries Debian lacks from an installed copy named by their prefix variables before the
fetched one: a throw-away configure of the project against a fake install prefix (the libraries' real headers and
static libraries of the expected names, made here from the test recorders' code) compiles the outputs against those
headers and links the libraries into their plug-ins. Without network and without a cached copy the configure still
succeeds, says why, and the plug-ins are built from the refusing stand-in, which says the library is missing."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import qlxinstall

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RECORDERS = os.path.join(SOURCE, "tests", "support", "recorders")
# Plug-in, library file, header as installed under the prefix, recorder folder and source, output source, npm
# package and the folder of its headers.
LIBRARIES = [
    ("RPIWS281x", "libws2811.a", "include/ws2811/ws2811.h", "rpi_ws281x", "ws2811_recorder.cpp", "RPIWS281xOutput",
     "rpi-ws281x-native", "src/rpi_ws281x"),
    ("matrix-RGBMatrix", "librgbmatrix.a", "include/led-matrix.h", "rgbmatrix", "rgbmatrix_recorder.cpp",
     "RGBMatrixOutput", "rpi-led-matrix", "vendor/include"),
]


def make_fake_prefix(prefix):
    """The real headers (from the cache the test build's configure filled) over the recorders' code."""
    os.makedirs(os.path.join(prefix, "lib"))
    for _, library, header, folder, source, _, package, headers in LIBRARIES:
        fetched = subprocess.run([os.path.join(SOURCE, "scripts", "board-libraries"), package], capture_output=True,
                                 text=True, check=True).stdout.strip()
        include = os.path.dirname(os.path.join(prefix, header))
        os.makedirs(include, exist_ok=True)
        for h in os.listdir(os.path.join(fetched, headers)):
            if h.endswith(".h"):
                shutil.copy(os.path.join(fetched, headers, h), include)
        obj = os.path.join(prefix, library + ".o")
        subprocess.run(["g++", "-std=c++20", "-fPIC", "-c", "-I" + os.path.join(RECORDERS, folder), "-I" + include,
                        os.path.join(RECORDERS, folder, source), "-o", obj], check=True)
        subprocess.run(["ar", "rcs", os.path.join(prefix, "lib", library), obj], check=True)


def configure(build, *args, env=None, wrapper=()):
    result = subprocess.run([*wrapper, "cmake", "-S", SOURCE, "-B", build, "-G", "Ninja", "-DQLX_TESTS=OFF", "-DQLX_BENCH=OFF",
                             *args], capture_output=True, text=True, env=env)
    if result.returncode != 0:
        raise AssertionError(result.stdout + result.stderr)
    return result.stdout


def commands(build, plugin):
    """The commands that build the plug-in's own objects and link it (libqlx's are left out)."""
    lines = subprocess.run(["ninja", "-C", build, "-t", "commands", f"src/libqlx-co-{plugin}.so"], capture_output=True,
                           text=True, check=True).stdout.splitlines()
    return [c for c in lines if f"qlx-co-{plugin}" in c or f"qlx-output-{plugin}" in c]


class BoardLibraryDetection(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        qlxinstall.build_dir()  # the build is there: the configure below needs what it needed
        cls.work = tempfile.mkdtemp(prefix="qlx-board-libs-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_found_in_the_prefix_and_linked(self):
        prefix = os.path.join(self.work, "prefix")
        make_fake_prefix(prefix)
        build = os.path.join(self.work, "with")
        out = configure(build, "-DQLX_RPI_WS281X_PREFIX=" + prefix, "-DQLX_RGB_LED_MATRIX_PREFIX=" + prefix)
        for plugin, library, header, _, _, output, _, _ in LIBRARIES:
            self.assertIn(os.path.join(prefix, "lib", library), out)
            lines = commands(build, plugin)
            self.assertIn(os.path.join(prefix, "lib", library), lines[-1])
            self.assertNotIn("MissingLibraryPlugin", "\n".join(lines))
            # The output compiles against the prefix's header.
            compile_line = next(c for c in lines if output + ".cpp" in c)
            self.assertIn(os.path.dirname(os.path.join(prefix, header)), compile_line)
            obj = re.search(r"-o (\S+" + output + r"\.cpp\.o)", compile_line).group(1)
            built = subprocess.run(["ninja", "-C", build, obj], capture_output=True, text=True)
            self.assertEqual(built.returncode, 0, built.stdout)

    def test_without_network_or_cache_the_plugin_refuses(self):
        build = os.path.join(self.work, "without")
        # No network (a namespace of its own), an empty cache and an empty npm cache.
        empty = os.path.join(self.work, "empty")
        os.makedirs(empty, exist_ok=True)
        env = dict(os.environ, XDG_CACHE_HOME=empty, npm_config_cache=empty)
        out = configure(build, env=env, wrapper=["unshare", "-n"])
        for _, _, _, _, _, _, package, _ in LIBRARIES:
            self.assertIn(f"Board library package {package} unavailable, so its output refuses to start: "
                          f"board-libraries: npm could not fetch {package}@", out)
        for plugin, library, _, _, _, output, _, _ in LIBRARIES:
            lines = "\n".join(commands(build, plugin))
            self.assertIn("MissingLibraryPlugin.cpp", lines)
            self.assertNotIn(output + ".cpp", lines)
            self.assertNotIn(library, lines)
        # What the refusing plug-in says is checked where it runs (the daemon test and the plug-in unit test).


if __name__ == "__main__":
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
