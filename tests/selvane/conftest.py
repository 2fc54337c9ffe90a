import signal

import pytest

from pty_session import MENU_CHILD, PtyChild, play


@pytest.fixture
def run_on_pty(tmp_path):
    """Runs steps in a child on a pty and types each step's keys once its
    prompt shows. A key item is text or bytes to type, a float pause in seconds, or a
    callable given the child (to wait for a state or time the writes)."""
    children = []

    def run(steps, env_updates=None):
        plan = []
        for index, step in enumerate(steps):
            step = dict(step)
            step.setdefault("prompt", f"ETAPE{index}")
            plan.append(step)
        child = PtyChild(MENU_CHILD, [{k: v for k, v in s.items() if k != "keys"} for s in plan],
                         tmp_path / "results.jsonl", env_updates)
        children.append(child)
        play(child, plan)
        records = child.results()
        return records, child.output

    yield run
    for child in children:
        child.kill()


class NeverAnswered(Exception):
    pass


@pytest.fixture
def menu_deadline():
    """A menu or prompt in this process that waits for a key it will never
    get fails after a generous deadline rather than hanging the run."""
    def give_up(signum, frame):
        raise NeverAnswered("the menu is still waiting for a key")

    previous = signal.signal(signal.SIGALRM, give_up)
    signal.alarm(60)
    yield
    signal.alarm(0)
    signal.signal(signal.SIGALRM, previous)
