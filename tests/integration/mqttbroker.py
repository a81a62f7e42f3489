"""A real mosquitto broker on a free loopback port for one test, with mosquitto_sub and mosquitto_pub beside it.
Optionally with a password and with TLS from a CA that openssl makes here."""
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_ca(directory, name):
    """A CA and a server certificate for 127.0.0.1 signed by it; returns (ca, cert, key) paths."""
    ca_key, ca = os.path.join(directory, name + "-ca.key"), os.path.join(directory, name + "-ca.crt")
    key, csr, cert = (os.path.join(directory, name + s) for s in ("-server.key", "-server.csr", "-server.crt"))
    ext = os.path.join(directory, name + "-ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")

    def ssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
        "-subj", f"/CN={name} test CA")
    ssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    ssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "2",
        "-extfile", ext)
    return ca, cert, key


class Broker:
    def __init__(self, user=None, password=None, tls=False):
        self.dir = tempfile.mkdtemp(prefix="mqtt-")
        self.port = free_port()
        lines = [f"listener {self.port} 127.0.0.1", "persistence false",
                 f"user {pwd.getpwuid(os.getuid()).pw_name}"]
        if user:
            passwords = os.path.join(self.dir, "passwords")
            open(passwords, "w").close()
            os.chmod(passwords, 0o600)
            subprocess.run(["mosquitto_passwd", "-b", passwords, user, password], check=True, capture_output=True)
            lines += ["allow_anonymous false", f"password_file {passwords}"]
        else:
            lines.append("allow_anonymous true")
        self.ca = None
        if tls:
            self.ca, cert, key = make_ca(self.dir, "broker")
            lines += [f"cafile {self.ca}", f"certfile {cert}", f"keyfile {key}"]
        self.user, self.password = user, password
        self.config = os.path.join(self.dir, "mosquitto.conf")
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.proc = None
        self.start()

    def start(self):
        self.proc = subprocess.Popen(["mosquitto", "-c", self.config], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        end = time.time() + 10
        while time.time() < end:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("mosquitto did not start")

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(timeout=10)
            self.proc = None

    def _client_args(self):
        args = ["-h", "127.0.0.1", "-p", str(self.port)]
        if self.user:
            args += ["-u", self.user, "-P", self.password]
        if self.ca:
            args += ["--cafile", self.ca]
        return args

    def publish(self, topic, message, retain=False, client_id=None):
        args = ["mosquitto_pub", *self._client_args(), "-t", topic, "-m", message]
        args += ["-r"] if retain else []
        args += ["-i", client_id] if client_id else []
        subprocess.run(args, check=True, timeout=10)

    def retained(self, pattern, wait=1.0):
        """Every retained message under the filter as 'topic q=Q r=R payload' lines, sorted."""
        out = subprocess.run(["mosquitto_sub", *self._client_args(), "-v", "-q", "1", "-F", "%t q=%q r=%r %p",
                              "--retained-only", "-W", str(max(1, int(wait))), "-t", pattern],
                             capture_output=True, text=True, timeout=30).stdout
        return sorted(line for line in out.splitlines() if line)

    def subscribe(self, pattern, count=None):
        """A running mosquitto_sub printing 'topic q=Q r=R payload' lines; the caller ends it."""
        args = ["mosquitto_sub", *self._client_args(), "-v", "-q", "1", "-F", "%t q=%q r=%r %p", "-t", pattern]
        if count:
            args += ["-C", str(count)]
        return subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def settings(self, prefix=""):
        s = {"MQTTHost": "127.0.0.1", "MQTTPort": str(self.port), "MQTTPrefix": prefix}
        if self.user:
            s.update(MQTTUsername=self.user, MQTTPassword=self.password)
        if self.ca:
            s["MQTTCaFile"] = self.ca
        return s

    def remove(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.remove()
