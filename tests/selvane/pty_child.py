"""Runs menu steps on the pseudo-terminal it is given as its standard streams.

argv[1]: JSON list of steps; argv[2]: file that receives one JSON line per step.
Each line holds the repr of the result (or the exception name) and whether the
terminal attributes after the step equal those before it.
"""
import fcntl
import json
import sys
import termios
import time

# Make the pty our controlling terminal, so Ctrl+C sends SIGINT to us.
fcntl.ioctl(0, termios.TIOCSCTTY, 0)

import core.selvane as selvane  # noqa: E402


def build_choices(raw):
    choices = []
    for item in raw:
        if isinstance(item, dict) and item.get("_entry"):
            kwargs = {k: v for k, v in item.items() if k != "_entry"}
            choices.append(selvane.MenuChoice(**kwargs))
        else:
            choices.append(item)
    return choices


def run(step):
    call = step["call"]
    if call == "select":
        return selvane.cyber_select(step["prompt"], build_choices(step["choices"]),
                                    **step.get("kwargs", {}))
    if call == "confirm":
        return selvane.cyber_confirm(step["prompt"], **step.get("kwargs", {}))
    if call == "text":
        return selvane.cyber_text(step["prompt"], **step.get("kwargs", {}))
    if call == "typed":
        return selvane._typed_line(step["prompt"], **step.get("kwargs", {}))
    if call == "press":
        return selvane.cyber_press_any_key(step["prompt"], **step.get("kwargs", {}))
    if call == "keys":
        # The reader on its own, outside any menu: collect a number of keys.
        print(step["prompt"], flush=True)
        keys = []
        while len(keys) < step["count"]:
            key = selvane.KeyReader.get_key()
            if key is None:
                time.sleep(0.02)
            else:
                keys.append(key)
        return keys
    raise ValueError(call)


def main():
    steps = json.loads(sys.argv[1])
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        for step in steps:
            before = termios.tcgetattr(0)
            try:
                record = {"result": repr(run(step))}
            except BaseException as error:  # the interrupt is part of what we check
                record = {"error": type(error).__name__}
            record["restored"] = termios.tcgetattr(0) == before
            out.write(json.dumps(record) + "\n")
            out.flush()
    print("@@END@@", flush=True)


main()
