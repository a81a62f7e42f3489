"""The far side of a serial output: a pseudo-terminal whose master side is read, as fast as bytes come, by a thread."""
import os
import threading


class PtyReader:
    def __init__(self):
        self.master, self.slave = os.openpty()
        self.device = os.ttyname(self.slave)[len("/dev/"):]
        self.data = bytearray()
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        while self.running:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            with self.lock:
                self.data += chunk

    def received(self):
        with self.lock:
            return bytes(self.data)

    def close(self):
        self.running = False
        os.close(self.slave)
        os.close(self.master)
