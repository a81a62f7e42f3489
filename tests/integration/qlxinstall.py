"""Throwaway installations for integration tests: a temporary tree laid out like the build tree, with hard links to
the programs a test runs, so the installation and media directories are the test's own."""
import argparse
import os
import shutil
import subprocess
import tempfile


# The libraries of heavy parts that the programs load when something asks for them.
MODULES = ("libqlx-media.so", "libqlx-image.so", "libqlx-framebuffer.so", "libqlx-url.so")


def build_dir():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args, _ = parser.parse_known_args()
    return os.path.abspath(args.build)


def _link(src, dst):
    try:
        os.link(src, dst)
    except OSError:
        shutil.copy2(src, dst)


class Installation:
    """<root>/src holds libqlx.so, libqlx-udp.so (which the network plug-ins link), the modules qlxd loads and the
    linked programs (test tools from <build>/tests, deliverables from <build>/src), <root>/www the settings
    description and media_root.txt pointing at <root>/media, <root>/scripts the installation's scripts."""

    def __init__(self, build, programs, deliverables=()):
        self.build = build
        self.root = tempfile.mkdtemp(prefix="qlxinst-", dir=build)
        self.src = os.path.join(self.root, "src")
        self.www = os.path.join(self.root, "www")
        self.scripts = os.path.join(self.root, "scripts")
        self.media = os.path.join(self.root, "media")
        for d in (self.src, self.www, self.scripts, self.media):
            os.makedirs(d)
        for library in ("libqlx.so", "libqlx-udp.so", *MODULES):
            _link(os.path.join(build, "src", library), os.path.join(self.src, library))
        for p in programs:
            _link(os.path.join(build, "tests", p), os.path.join(self.src, p))
        for p in deliverables:
            _link(os.path.join(build, "src", p), os.path.join(self.src, p))
        settings_json = os.path.join(build, "www", "settings.json")
        if os.path.exists(settings_json):
            shutil.copy(settings_json, os.path.join(self.www, "settings.json"))
        with open(os.path.join(self.www, "media_root.txt"), "w") as f:
            f.write(self.media)

    def program(self, name):
        return os.path.join(self.src, name)

    def run(self, name, *args, **kwargs):
        return subprocess.run([self.program(name), *args], capture_output=True, text=True, timeout=60, **kwargs)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.remove()
