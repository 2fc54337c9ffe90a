"""Runs resolve_cinezo_interactive on the pseudo-terminal it is given as its
standard streams, against the loopback service named by the environment.

argv[1]: JSON list of steps ({"prompt", "kwargs"}); argv[2]: file that
receives one JSON line per step: the triple (the record as id, is_tv,
title_fr, year) or the name of the exception.
"""
import fcntl
import json
import os
import sys
import termios

# Make the pty our controlling terminal, so Ctrl+C sends SIGINT to us.
fcntl.ioctl(0, termios.TIOCSCTTY, 0)

from core import cinezo  # noqa: E402

cinezo.base_url = os.environ["CINEZO_API"]
cinezo.WEB_BASE_URL = os.environ["CINEZO_WEB"]

from core.processor import ReleaseProcessor  # noqa: E402


def summary(result):
    media, title, year = result
    record = None if media is None else [media.cinezo_id, media.is_tv, media.title_fr, media.year]
    return [record, title, year]


def main():
    steps = json.loads(sys.argv[1])
    proc = ReleaseProcessor(config_path=os.environ["PROCESSOR_CONFIG"])
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        for step in steps:
            print(step["prompt"], flush=True)
            try:
                record = {"result": summary(proc.resolve_cinezo_interactive(**step["kwargs"]))}
            except BaseException as error:  # the interrupt is part of what we check
                record = {"error": type(error).__name__}
            out.write(json.dumps(record) + "\n")
            out.flush()
    print("@@END@@", flush=True)


main()
