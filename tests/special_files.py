"""Special files put at a video's name by a user who can write its folder."""
import contextlib
import os
import stat
import threading


def _is_fifo(path):
    try:
        return stat.S_ISFIFO(os.lstat(path).st_mode)
    except OSError:
        return False


@contextlib.contextmanager
def fifo_in_place(path):
    """`path` made a FIFO (whatever stood there goes) for the time of the
    block. A writer opens and closes it again each time a reader opens it:
    a reader that waits on it (a blocking open or read) meets an end of file
    instead of waiting for ever, so a fault shows as a wrong result, never
    as a test that hangs. The writer ends with the block."""
    if os.path.lexists(path):
        os.unlink(path)
    os.mkfifo(path)
    stop = threading.Event()

    def write_ends():
        while not stop.is_set():
            if not _is_fifo(path):
                stop.wait(0.02)
                continue
            try:
                os.close(os.open(path, os.O_WRONLY))  # returns once a reader opens it
            except OSError:
                stop.wait(0.02)

    writer = threading.Thread(target=write_ends, daemon=True)
    writer.start()
    try:
        yield path
    finally:
        stop.set()
        while writer.is_alive():
            if _is_fifo(path):
                with contextlib.suppress(OSError):
                    os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))  # lets a waiting writer go
            writer.join(0.05)
