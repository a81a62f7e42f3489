"""Runs qlxd in a throwaway installation with a media directory of its own, inside a network namespace of the test's
own (the daemon's HTTP port 32322 is fixed, so parallel test files must not share a loopback)."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import qlxinstall
import vseq_decode

PORT = 32322
NETNS_MARK = "QLX_DAEMON_NETNS"


def in_private_network(private_mounts=False):
    """Re-runs the calling test file inside `unshare -n` (and `-m` with private_mounts) with its loopback up;
    returns once inside."""
    if os.environ.get(NETNS_MARK) != "1":
        env = dict(os.environ, **{NETNS_MARK: "1"})
        flags = ["-n", "-m"] if private_mounts else ["-n"]
        os.execvpe("unshare", ["unshare", *flags, sys.executable] + sys.argv, env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def wait_for(predicate, timeout=60):
    """Polls until the predicate holds; False when it did not within the timeout (generous: a loaded machine may run
    the sanitised daemon many times slower)."""
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return False


class Reply:
    def __init__(self, status, content_type, body):
        self.status = status
        self.content_type = content_type
        self.body = body

    def json(self):
        return json.loads(self.body)


def request(method, path, body=None, timeout=10):
    data = body.encode() if isinstance(body, str) else body
    req = urllib.request.Request(f"http://127.0.0.1:{PORT}{path}", data=data, method=method)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return Reply(r.status, r.headers.get("Content-Type"), r.read().decode())
    except urllib.error.HTTPError as e:
        return Reply(e.code, e.headers.get("Content-Type"), e.read().decode())


class Daemon:
    """One installation; start() runs qlxd in it, stop()/wait() end it. Crash reports stay off unless asked for."""

    def __init__(self, settings=None, env=None, plugins=()):
        """plugins: output plug-in libraries of the build (file names) that the installation carries."""
        self.build = qlxinstall.build_dir()
        self.inst = qlxinstall.Installation(self.build, [], deliverables=["qlxd", *plugins])
        self.media = self.inst.media
        self.wrapped = False
        self.root = tempfile.mkdtemp(prefix="root-", dir=self.inst.root)  # the fixed system paths, /tmp among them
        for d in ("logs", "tmp", "config", "playlists"):
            os.makedirs(os.path.join(self.media, d), exist_ok=True)
        os.makedirs(os.path.join(self.root, "tmp"))
        self.write(os.path.join(self.inst.scripts, "get_uuid"), "#!/bin/sh\necho 0000-test-uuid\n", 0o755)
        all_settings = {"ShareCrashData": "0"}
        all_settings.update(settings or {})
        self.write_settings(all_settings)
        self.env = dict(os.environ, QLX_ROOT=self.root)
        self.env.update(env or {})
        self.proc = None

    @staticmethod
    def write(path, text, mode=None):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        if mode is not None:
            os.chmod(path, mode)

    def write_settings(self, settings):
        self.write(os.path.join(self.media, "settings"), "".join(f'{k} = "{v}"\n' for k, v in settings.items()))

    def path(self, *parts):
        return os.path.join(self.inst.root, *parts)

    def media_path(self, *parts):
        return os.path.join(self.media, *parts)

    def make_effect(self, name):
        """An effect of 8 channels running for 100 seconds, made by the build's vseq_make."""
        path = self.media_path("effects", name + ".eseq")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run([os.path.join(self.build, "tests", "vseq_make"), path, "--version", "2", "--channels", "8",
                        "--frames", "4000", "--step", "25", "--sparse", "0+8"], check=True)

    def make_sequence(self, name, channels, frames, step_ms, seed):
        """A zstd-compressed sequence <name> of vseq_make's pattern from the seed; its frames as vseq_decode reads
        them back."""
        path = self.media_path("sequences", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run([os.path.join(self.build, "tests", "vseq_make"), path, "--compression", "zstd", "--channels",
                        str(channels), "--frames", str(frames), "--step", str(step_ms), "--seed", str(seed)],
                       check=True)
        with open(path, "rb") as f:
            data = f.read()
        return vseq_decode.frames(data, vseq_decode.parse(data))

    def make_show(self, name, channels, frames, step_ms):
        """A sequence <name>.vseq of vseq_make's pattern and a playlist <name> that plays it once; the frames as
        vseq_decode reads them back."""
        path = self.media_path("sequences", name + ".vseq")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run([os.path.join(self.build, "tests", "vseq_make"), path, "--channels", str(channels),
                        "--frames", str(frames), "--step", str(step_ms)], check=True)
        with open(path, "rb") as f:
            data = f.read()
        playlist = {"name": name, "leadIn": [], "leadOut": [],
                    "mainPlaylist": [{"type": "sequence", "sequenceName": name + ".vseq"}]}
        self.write(self.media_path("playlists", name + ".json"), json.dumps(playlist))
        return vseq_decode.frames(data, vseq_decode.parse(data))

    def read_log(self):
        try:
            with open(self.media_path("logs", "qlxd.log")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def run(self, *args, timeout=60):
        """Runs qlxd to its end (for options that end it at once)."""
        return subprocess.run([self.inst.program("qlxd"), *args], capture_output=True, text=True, timeout=timeout,
                              env=self.env)

    def start(self, *args, wait=True, wrapper=()):
        """Starts qlxd with args; under wrapper (a command that runs it as its only child, e.g. strace) when given."""
        args = args or ("-f",)
        # A file, not a pipe: nobody reads the console while the daemon runs, and a full pipe would stall it.
        self.console = tempfile.TemporaryFile(mode="w+")
        self.wrapped = bool(wrapper)
        self.proc = subprocess.Popen([*wrapper, self.inst.program("qlxd"), *args], stdout=self.console,
                                     stderr=subprocess.STDOUT, text=True, env=self.env)
        if wait:
            self.wait_until_serving()
        return self

    def wait_until_serving(self, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            if self.proc is not None and self.proc.poll() is not None:
                raise AssertionError(f"qlxd ended with {self.proc.returncode}: {self.console_text()}")
            try:
                if request("GET", "/qlxd/version", timeout=2).status == 200:
                    return
            except (urllib.error.URLError, ConnectionError, TimeoutError):
                pass
            time.sleep(0.05)
        raise AssertionError("qlxd did not start serving")

    def wait(self, timeout=60):
        """Waits for the daemon to end; its status and everything it printed."""
        status = self.proc.wait(timeout=timeout)
        self.proc = None
        return status, self.console_text()

    def console_text(self):
        self.console.seek(0)
        return self.console.read()

    def signal(self, sig):
        os.kill(self.daemon_pid(), sig)

    def daemon_pid(self):
        """The daemon's own process: the one started, or the wrapper's child."""
        if not self.wrapped:
            return self.proc.pid
        with open(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children") as f:
            return int(f.read().split()[0])

    def stop(self):
        """Ends a daemon still running with SIGTERM; it must end cleanly (sanitizer reports make the status fail)."""
        if self.proc is None:
            return
        self.signal(signal.SIGTERM)
        try:
            status, out = self.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            self.proc = None
            raise AssertionError("qlxd did not stop on SIGTERM")
        if status != 0:
            raise AssertionError(f"qlxd ended with {status}:\n{out}")

    def remove(self):
        try:
            self.stop()
        finally:
            self.inst.remove()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.remove()
