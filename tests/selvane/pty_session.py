"""A Python program driven through a pseudo-terminal, as a user at a
keyboard drives it."""
import fcntl
import json
import os
import struct
import subprocess
import sys
import termios
import threading
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
# The program of the menus' tests: it runs the steps it is given, one menu each.
MENU_CHILD = Path(__file__).with_name("pty_child.py")


class PtyChild:
    """A Python program (`script`, given the JSON steps and the results
    path) running on a pseudo-terminal of 60 rows and 200 columns."""

    def __init__(self, script, steps, results_path, env_updates=None):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 60, 200, 0, 0))
        env = {k: v for k, v in os.environ.items() if k != "PYTEST_CURRENT_TEST"}
        env.update({"PYTHONPATH": str(ROOT), "TERM": "xterm-256color"})
        env.update(env_updates or {})
        self.results_path = results_path
        self.proc = subprocess.Popen(
            [sys.executable, str(script), json.dumps(steps), str(results_path)],
            stdin=slave, stdout=slave, stderr=slave, env=env, cwd=ROOT,
            start_new_session=True)
        os.close(slave)
        self._output = bytearray()
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._drain, daemon=True)
        self._reader.start()

    def _drain(self):
        # Read everything the child writes, so its output never blocks it.
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            with self._lock:
                self._output += chunk

    @property
    def output(self):
        with self._lock:
            return bytes(self._output)

    def wait_for(self, marker, timeout=15.0):
        deadline = time.monotonic() + timeout
        while marker not in self.output:
            if self.proc.poll() is not None:
                self._reader.join(5)  # what it wrote before ending may still be unread
            if time.monotonic() > deadline or self.proc.poll() is not None and marker not in self.output:
                self.kill()
                pytest.fail(f"{marker!r} never shown; output tail: {self.output[-2000:]!r}")
            time.sleep(0.01)

    def send(self, keys):
        os.write(self.master, keys if isinstance(keys, bytes) else keys.encode("utf-8"))

    def wait_echo_off(self, timeout=15.0):
        """Waits until the child has turned the terminal's echo off (the pty
        master reports the attributes of its terminal side)."""
        deadline = time.monotonic() + timeout
        while termios.tcgetattr(self.master)[3] & termios.ECHO:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.kill()
                pytest.fail(f"echo never turned off; output tail: {self.output[-2000:]!r}")
            time.sleep(0.005)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def results(self, timeout=15.0):
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            pytest.fail(f"child did not end; output tail: {self.output[-2000:]!r}")
        self._reader.join(5)
        os.close(self.master)
        lines = self.results_path.read_text(encoding="utf-8").splitlines()
        return [json.loads(line) for line in lines]


def play(child, plan):
    """Types each step's keys once the step's prompt shows. A key item is
    text or bytes to type, a float pause in seconds, or a callable given the
    child (to wait for a state or time the writes)."""
    for step in plan:
        child.wait_for(step["prompt"].encode())
        for item in step["keys"]:
            if isinstance(item, float):
                time.sleep(item)
            elif callable(item):
                item(child)
            else:
                child.send(item)
