"""A clock for the autopilot's loop that moves only when the loop sleeps, so
that a test says at which moment each thing happens instead of waiting for it."""
import time

START = 1000.0


class Clock:
    """time.monotonic, time.time_ns and time.sleep of a clock that moves only
    when the loop sleeps. `at(moment, action)` runs `action` in the first sleep
    that reaches `moment` (seconds from the start); `run` stops the loop at `end`.

    The wall clock moves along from `wall_ns`, the epoch unless a test sets it:
    before the times of any file of the test, which then seems to have just
    changed when it is first seen."""

    def __init__(self, monkeypatch):
        self.now = START
        self.wall_ns = 0
        self.actions = []
        self.end = None
        self.watcher = None
        monkeypatch.setattr(time, "monotonic", lambda: self.now)
        monkeypatch.setattr(time, "time_ns", lambda: self.wall_ns + round(self.elapsed * 1e9))
        monkeypatch.setattr(time, "sleep", self.sleep)

    @property
    def elapsed(self):
        return self.now - START

    def at(self, moment, action):
        self.actions.append((moment, action))
        self.actions.sort(key=lambda planned: planned[0])

    def sleep(self, seconds):
        self.now += seconds
        while self.actions and self.actions[0][0] <= self.elapsed:
            self.actions.pop(0)[1]()
        if self.end is not None and self.elapsed >= self.end:
            self.watcher.stop()

    def run(self, watcher, end, poll=1.0):
        """The continuous loop of `watcher`, in this thread, until `end`."""
        self.watcher, self.end = watcher, end
        watcher.start(poll_interval=poll, continuous=True)
