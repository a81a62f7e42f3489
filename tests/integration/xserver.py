"""An Xvfb server of the test's own and python's reading of its windows: xwininfo gives a window's size, and an xwd
dump is decoded with struct."""
import ctypes
import os
import re
import signal
import struct
import subprocess

PR_SET_PDEATHSIG = 1


def _end_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def hide_host_servers():
    """In a mount namespace of the test's own (qlxdaemon.in_private_network(private_mounts=True)): an empty socket
    folder, so that only servers the test starts afterwards can be reached. Abstract sockets already belong to the
    network namespace."""
    os.makedirs("/tmp/.X11-unix", exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix"], check=True)


def read_xwd(data):
    """(width, height, pixels as (r, g, b) row after row) inside the border of a 32-bit TrueColor xwd dump."""
    h = struct.unpack(">25I", data[:100])
    header_size, byte_order, bpp, bytes_per_line = h[0], h[7], h[11], h[12]
    masks, ncolors, border = h[14:17], h[19], h[24]
    width, height = h[4] - 2 * border, h[5] - 2 * border
    assert bpp == 32, bpp
    offset = header_size + ncolors * 12 + border * bytes_per_line + border * 4
    fmt = "<I" if byte_order == 0 else ">I"
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    pixels = []
    for y in range(height):
        row = data[offset + y * bytes_per_line:offset + y * bytes_per_line + width * 4]
        for (p,) in struct.iter_unpack(fmt, row):
            pixels.append(tuple((p & m) >> s for m, s in zip(masks, shifts)))
    return width, height, pixels


class XServer:
    """Xvfb on the first free display number, 1024 × 768 at 24 bits, no TCP. It does not reset when its last
    client leaves (a reset refuses connections for a moment), and it ends with the test even when the test fails
    before stop()."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp", "-noreset"],
                                     pass_fds=(write_end,), stderr=subprocess.DEVNULL, preexec_fn=_end_with_parent)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            self.display = ":" + f.readline().strip()

    def run(self, *args):
        return subprocess.run(list(args), capture_output=True, check=True, env=dict(os.environ, DISPLAY=self.display))

    def window_size(self, name):
        info = self.run("xwininfo", "-name", name).stdout.decode()
        return int(re.search(r"Width: (\d+)", info).group(1)), int(re.search(r"Height: (\d+)", info).group(1))

    def dump(self, name):
        """read_xwd of the named window."""
        return read_xwd(self.run("xwd", "-name", name, "-silent").stdout)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=20)
