"""Special files put at a video's name by a user who can write its folder."""
import contextlib
import os
import subprocess
import sys

# Opens the FIFO for writing, and closes it again, whenever a reader has it
# open; never waits on it itself.
_WRITE_ENDS = """
import errno, os, sys, time
while True:
    try:
        os.close(os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK))
    except OSError as error:
        if error.errno not in (errno.ENXIO, errno.ENOENT, errno.ENOTDIR):
            raise
    time.sleep(0.005)
"""


@contextlib.contextmanager
def fifo_in_place(path):
    """`path` made a FIFO (whatever stood there goes) for the time of the
    block. A process of its own opens and closes its writing end while a
    reader has it open: a reader that waits on it (a blocking open or read)
    meets an end of file instead of waiting for ever, even one that holds
    the interpreter meanwhile, so a fault shows as a wrong result, never as
    a test that hangs. That process is ended with the block."""
    if os.path.lexists(path):
        os.unlink(path)
    os.mkfifo(path)
    writer = subprocess.Popen([sys.executable, "-c", _WRITE_ENDS, os.fspath(path)])
    try:
        yield path
    finally:
        writer.kill()
        writer.wait()
