"""Ctrl+C ends the launcher's process whatever the interpreter and the
output are doing when it comes: the guard that the launcher arms."""
import fcntl
import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

# The main thread writes to standard output, which nobody reads; once it is
# blocked there, Ctrl+C is taken by another thread (the kernel gives a signal
# to any thread that does not block it: a display's refresh, a hashing
# worker), so nothing interrupts the main thread's write. SIGTERM, which the
# launcher turns into the same interruption, likewise.
BLOCKED_WHEN_CTRL_C_COMES = """
import os, signal, sys, threading
from core.processor import guard_interrupts
guard_interrupts()
stop = getattr(signal, sys.argv[1])
if stop == signal.SIGTERM:
    # Set after the guard, as the launcher sets it around an autopilot.
    def as_ctrl_c(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, as_ctrl_c)
main_thread = threading.get_native_id()

def blocked_in_write():
    with open(f"/proc/self/task/{main_thread}/syscall", encoding="ascii") as call:
        fields = call.read().split()
    return fields[0] == "1" and int(fields[1], 16) == 1

def ctrl_c_on_this_thread():
    pause = threading.Event()
    while not blocked_in_write():
        pause.wait(0.01)
    signal.pthread_kill(threading.get_ident(), stop)

threading.Thread(target=ctrl_c_on_this_thread, daemon=True).start()
try:
    while True:
        os.write(1, b"x" * 65536)
except KeyboardInterrupt:
    os.write(2, b"Interrompu.\\n")
    sys.exit(130)
"""


@pytest.mark.parametrize("stop", ["SIGINT", "SIGTERM"])
def test_a_stop_taken_by_another_thread_ends_a_write_to_a_pipe_nobody_reads(stop):
    reading, writing = os.pipe()
    fcntl.fcntl(writing, fcntl.F_SETPIPE_SZ, 4096)
    child = subprocess.Popen([sys.executable, "-c", BLOCKED_WHEN_CTRL_C_COMES, stop], cwd=ROOT,
                             stdin=subprocess.DEVNULL, stdout=writing, stderr=subprocess.PIPE)
    os.close(writing)
    try:
        child.wait(timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{stop} did not end a write to a pipe nobody reads")
    finally:
        child.kill()
        child.wait()
        os.close(reading)
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    assert (child.returncode, err) == (130, "Interrompu.\n")
