"""qlxd's command line, start-up, shutdown and restart, run in throwaway installations."""
import http.server
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import qlxdaemon
from qlxdaemon import Daemon, request


def call_in_daemon(pid, expression):
    """Calls a function inside the running daemon through the debugger, as an outside request would. gdb may fail
    to restore some register state afterwards and then reports failure although the call ran, so callers check the
    effect instead of the status."""
    subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", f"call {expression}"], capture_output=True,
                   timeout=120)


def cmdline(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return f.read().decode().split("\0")[:-1]


def wait_for(predicate, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def find_daemon(program, *flags):
    """The process running the program with all the given arguments, or None."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                args = cmdline(int(entry))
            except OSError:
                continue
            if args[:1] == [program] and all(f in args for f in flags):
                return int(entry)
    return None


class CommandLineTest(unittest.TestCase):
    def test_options_that_end_the_program(self):
        with Daemon() as daemon:
            program = daemon.inst.program("qlxd")
            cases = [
                (["-m", "bridge"], 1, "", "Error parsing mode\n"),
                (["--mode", "nonsense"], 1, "", "Error parsing mode\n"),
                (["--detect-piface"], 1, f"Usage: {program} [OPTION...]\n", ""),
                (["--no-such-option"], 1, f"Usage: {program} [OPTION...]\n", None),
                (["-h"], 0, f"Usage: {program} [OPTION...]\n", ""),
                (["-V"], 0, "=", ""),
                (["--version"], 0, "=", ""),
                (["-H"], 0, None, ""),  # no board answers on this machine
            ]
            for args, status, out_start, err in cases:
                with self.subTest(args=args):
                    run = daemon.run(*args)
                    self.assertEqual(run.returncode, status)
                    if out_start is not None:
                        self.assertTrue(run.stdout.startswith(out_start), run.stdout)
                    if err is not None:
                        self.assertEqual(run.stderr, err)
            usage = daemon.run("-h").stdout
            self.assertIn("qlxd is the Vantor Player daemon.", usage)
            self.assertTrue(usage.endswith("The default logging is read from settings\n"))
            for option in ("-V, --version", "--displayvers", "-f, --foreground", "-d, --daemonize", "-r, --restarted",
                           "-v, --volume", "-m, --mode", "-l, --log-file", "-p, --playlist", "-P, --position",
                           "-H  --detect-hardware", "-C  --configure-hardware", "-h, --help", "--log-level"):
                self.assertIn(option, usage)


class PathRecorder:
    """A local HTTP server that records the paths asked of it."""

    def __init__(self):
        paths = self.paths = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                paths.append(self.path)
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def asked_to_stop(pid):
    """Asks the daemon over HTTP to shut down; True once it answered, or once it is gone. A daemon restarted a moment
    ago may still be closing the previous process's connections, so a dropped request is asked again."""
    try:
        return request("POST", "/qlxd/shutdown").status == 200
    except OSError:
        return not os.path.exists(f"/proc/{pid}")


class LifecycleTest(unittest.TestCase):
    def test_shutdown_request_ends_cleanly(self):
        recorder = PathRecorder()
        self.addCleanup(recorder.close)
        with Daemon({"logFile": "/nowhere/else.log"}) as daemon:
            presets = [{"name": name, "command": "URL", "args": [recorder.url + "/" + name]}
                       for name in ("QLXD_STARTED", "QLXD_STOPPED")]
            Daemon.write(daemon.media_path("config", "commandPresets.json"), json.dumps({"commands": presets}))
            daemon.start("-f")
            self.assertTrue(wait_for(lambda: recorder.paths == ["/QLXD_STARTED"]))
            info_path = daemon.media_path("qlx-info.json")
            with open(info_path) as f:
                text = f.read()
            info = json.loads(text)
            self.assertEqual(info["addresses"], "127.0.0.1")
            self.assertNotIn("address", info)
            self.assertEqual(info["hostname"], "QLX")
            self.assertIn('\n\t"addresses"', text)

            reply = request("POST", "/qlxd/shutdown")
            self.assertEqual(reply.json(), {"Status": "OK", "respCode": 200, "Message": "Shutting down qlxd"})
            status, out = daemon.wait(timeout=10)
            self.assertEqual(status, 0, out)
            log = daemon.read_log()  # the settings file's own log file is ignored
            order = [log.index(t) for t in ("Starting main processing loop", "Shutting down main loop.",
                                             "Stopping channel output thread.", "Main Loop complete, shutting down.")]
            self.assertEqual(order, sorted(order))
            self.assertIn("Main Loop complete, shutting down.", out)  # -f echoes the log
            self.assertFalse(os.path.exists(daemon.path("www", "warnings.json")))
            self.assertTrue(wait_for(lambda: recorder.paths == ["/QLXD_STARTED", "/QLXD_STOPPED"]))

    def test_termination_signals_end_cleanly(self):
        # SIGHUP is what a foreground daemon gets when its terminal or SSH session closes.
        recorder = PathRecorder()
        self.addCleanup(recorder.close)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name), Daemon() as daemon:
                recorder.paths.clear()
                presets = [{"name": "QLXD_STOPPED", "command": "URL", "args": [recorder.url + "/stopped"]}]
                Daemon.write(daemon.media_path("config", "commandPresets.json"), json.dumps({"commands": presets}))
                daemon.start("-f", "-l", daemon.media_path("logs", "other.log"))
                socket_path = os.path.join(daemon.root, "run", "qlxd", "QLXD")
                self.assertTrue(os.path.exists(socket_path))
                daemon.signal(sig)
                status, out = daemon.wait(timeout=10)
                self.assertEqual(status, 0, out)
                with open(daemon.media_path("logs", "other.log")) as f:
                    self.assertIn(f"Caught signal {int(sig)}", f.read())
                self.assertFalse(os.path.exists(socket_path))
                self.assertTrue(wait_for(lambda: recorder.paths == ["/stopped"]), recorder.paths)

    def test_journal_gets_errors_and_warnings_only(self):
        # Under a service manager the console is its journal: every line goes to the log file, once; the journal
        # is told where that file is and gets the warnings and errors, with their priority.
        with Daemon() as daemon:
            daemon.console = tempfile.TemporaryFile(mode="w+")
            st = os.fstat(daemon.console.fileno())
            env = dict(daemon.env, JOURNAL_STREAM=f"{st.st_dev}:{st.st_ino}")
            daemon.proc = subprocess.Popen([daemon.inst.program("qlxd"), "-f"], stdout=daemon.console,
                                           stderr=subprocess.STDOUT, env=env)
            daemon.wait_until_serving()
            daemon.signal(signal.SIGTERM)
            status, out = daemon.wait(timeout=10)
            self.assertEqual(status, 0, out)
            lines = out.splitlines()
            self.assertTrue(lines[0].startswith("Logging to " + daemon.media_path("logs", "qlxd.log")), out)
            # a plug-in folder that does not exist is a warning, a missing universe file an error
            [warning] = [line for line in lines if "Couldn't open the directory" in line] or [out]
            self.assertTrue(warning.startswith("<4>"), warning)
            [error] = [line for line in lines if "ci-universes.json does not exist" in line] or [out]
            self.assertTrue(error.startswith("<3>"), error)
            self.assertNotIn("Caught signal", out)
            log = daemon.read_log()
            self.assertIn("Caught signal", log)
            self.assertIn(warning[3:], log)
            self.assertNotIn("<4>", log)

    def test_http_api_that_cannot_start_is_a_warning(self):
        with Daemon() as daemon, socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as taken:
            taken.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
            taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            taken.bind(("::", 32322))
            taken.listen()
            daemon.start("-f", wait=False)
            warnings = daemon.path("www", "warnings.json")
            expected = "The HTTP API could not start on port 32322. Check logs for details."
            self.assertTrue(wait_for(lambda: os.path.exists(warnings) and expected in open(warnings).read()),
                            daemon.read_log())
            self.assertIn("Could not start the HTTP API server on port 32322", daemon.read_log())

    def test_missing_feature_module_is_a_warning(self):
        with Daemon() as daemon:
            os.unlink(daemon.path("src", "libqlx-media.so"))
            daemon.start("-f")
            request("GET", "/command/Play%20Media/song.mp3")
            self.assertIn("Could not load libqlx-media.so", daemon.read_log())
            self.assertTrue(wait_for(lambda: "Could not load libqlx-media.so. Check logs for details." in
                                     request("GET", "/qlxd/warnings").body), request("GET", "/qlxd/warnings").body)

    def test_restart_marker_is_taken(self):
        with Daemon() as daemon:
            marker = daemon.media_path("tmp", "qlxd_restarted")
            Daemon.write(marker, "")
            daemon.start("-f")
            self.assertFalse(os.path.exists(marker))

    def test_restart_re_executes_in_the_foreground(self):
        with Daemon() as daemon:
            daemon.start("-f", "--log-level", "debug:HTTP")
            pid = daemon.proc.pid
            args = self.restart(daemon, pid)
            self.assertEqual(args[:3], [daemon.inst.program("qlxd"), "-f", "--log-level"])
            self.assertEqual(args[4:], ["-r"])
            self.assertIn("debug:HTTP", args[3])
            self.assertEqual(daemon.proc.pid, pid)  # replaced in place
            self.assertIn("Performing Restart.", daemon.read_log())
            self.assertTrue(os.path.exists(daemon.media_path("qlx-info.json")))

    def test_daemonised_daemon_restarts_as_a_daemon(self):
        with Daemon() as daemon:
            status, out = daemon.start("-d", wait=False).wait(timeout=30)
            self.assertEqual((status, out), (0, ""))  # the first parent leaves at once and says nothing
            daemon.wait_until_serving()
            pid = find_daemon(daemon.inst.program("qlxd"))
            self.assertIsNotNone(pid)
            self.addCleanup(lambda: os.path.exists(f"/proc/{pid}") and os.kill(pid, signal.SIGKILL))
            for fd in (0, 1, 2):
                self.assertEqual(os.readlink(f"/proc/{pid}/fd/{fd}"), "/dev/null")
            args = self.restart(daemon, pid)
            self.assertEqual(args[:3] + args[4:], [daemon.inst.program("qlxd"), "-d", "--log-level", "-r"])
            pid = find_daemon(daemon.inst.program("qlxd"), "-r")  # detached anew
            self.addCleanup(lambda: os.path.exists(f"/proc/{pid}") and os.kill(pid, signal.SIGKILL))
            self.assertTrue(wait_for(lambda: asked_to_stop(pid)))
            self.assertTrue(wait_for(lambda: not os.path.exists(f"/proc/{pid}")))

    def restart(self, daemon, pid):
        """Asks the running daemon to restart and waits until the new process serves; its command line."""
        before = os.stat(daemon.media_path("qlx-info.json")).st_mtime_ns
        call_in_daemon(pid, "ShutdownQLXD(1)")
        program = daemon.inst.program("qlxd")
        self.assertTrue(wait_for(lambda: find_daemon(program, "-r")))
        daemon.wait_until_serving()
        self.assertGreater(os.stat(daemon.media_path("qlx-info.json")).st_mtime_ns, before)
        return cmdline(find_daemon(program, "-r"))


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
