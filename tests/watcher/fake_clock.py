"""A clock for the autopilot's loop that moves only when the loop sleeps, so
that a test says at which moment each thing happens instead of waiting for it,
and minutes of settle periods and back-offs pass in a few cycles."""
import time

START = 1000.0


class Clock:
    """time.monotonic, time.time_ns and time.sleep of a clock that moves only
    when the loop sleeps. `patch` replaces a module attribute (a test's
    monkeypatch or its setattr, or setattr in a child process).

    `at(moment, action)`, or `actions[moment] = action`, runs `action` in the
    first sleep that reaches `moment` (seconds from the start); `run` stops
    the loop at `end`.

    The wall clock moves along from `wall_ns`, the epoch unless a test sets it:
    before the times of any file of the test, which then seems to have just
    changed when it is first seen."""

    def __init__(self, patch):
        patch = getattr(patch, "setattr", patch)
        self.now = START
        self.wall_ns = 0
        self.actions = {}
        self._planned = []
        self.end = None
        self.watcher = None
        patch(time, "monotonic", lambda: self.now)
        patch(time, "time_ns", lambda: self.wall_ns + round(self.elapsed * 1e9))
        patch(time, "sleep", self.sleep)

    @property
    def elapsed(self):
        return self.now - START

    def at(self, moment, action):
        self._planned.append((moment, action))
        self._planned.sort(key=lambda planned: planned[0])

    def _due(self):
        due = [(moment, self.actions.pop(moment)) for moment in list(self.actions) if moment <= self.elapsed]
        while self._planned and self._planned[0][0] <= self.elapsed:
            due.append(self._planned.pop(0))
        return sorted(due, key=lambda planned: planned[0])

    def sleep(self, seconds):
        self.now += seconds
        for _, action in self._due():
            action()
        if self.end is not None and self.elapsed >= self.end:
            self.watcher.stop()

    def run(self, watcher, end, poll=1.0):
        """The continuous loop of `watcher`, in this thread, until `end`."""
        self.watcher, self.end = watcher, end
        watcher.start(poll_interval=poll, continuous=True)
