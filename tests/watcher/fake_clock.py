"""A clock for the autopilot loop that moves only when the loop sleeps:
time.monotonic and time.sleep replaced, so that minutes of settle periods
and back-offs pass in a few cycles. The wall clock stays the real one, as
the times of the files written meanwhile are."""
import time

START = 1000.0


class Clock:
    """`patch` replaces a module attribute (monkeypatch.setattr in a test,
    setattr in a child process). `actions` maps a moment, in seconds from the
    start, to what happens in the first sleep that reaches it; the loop stops
    at `end`."""

    def __init__(self, patch):
        self.now = START
        self.actions = {}
        self.end = None
        self.watcher = None
        patch(time, "monotonic", lambda: self.now)
        patch(time, "sleep", self.sleep)

    @property
    def elapsed(self):
        return self.now - START

    def sleep(self, seconds):
        self.now += seconds
        for moment in sorted(m for m in self.actions if m <= self.elapsed):
            self.actions.pop(moment)()
        if self.elapsed >= self.end:
            self.watcher.stop()

    def run(self, watcher, end, poll=1.0):
        """The continuous loop of `watcher` until the clock reaches `end`."""
        self.watcher, self.end = watcher, end
        watcher.start(poll_interval=poll, continuous=True)
