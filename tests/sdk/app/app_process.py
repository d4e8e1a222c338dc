"""A program run by a process test: its output read line by line on a thread of its own, waits for
a line by its start and for the exit, each bounded only as a guard against a hang."""
import queue
import subprocess
import threading
import time

# Guards against a hang only; every wait ends as soon as its line or exit arrives.
HANG_LIMIT_S = 30


class Process:
    def __init__(self, argv, folder=None, stdin=False):
        self.proc = subprocess.Popen(argv, cwd=folder, stdin=subprocess.PIPE if stdin else None,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     errors="replace")
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())
        self.lines.put(None)

    def wait_line(self, prefix):
        end = time.monotonic() + HANG_LIMIT_S
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                break
            self.seen.append(line)
            if line.startswith(prefix):
                return line
        return None

    def wait_exit(self, limit_s):
        code = self.proc.wait(timeout=limit_s)
        while True:
            line = self.lines.get(timeout=HANG_LIMIT_S)
            if line is None:
                return code
            self.seen.append(line)
