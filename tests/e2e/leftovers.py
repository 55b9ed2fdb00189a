#!/usr/bin/env python3
"""Whether the test run left the machine's lock folders as it found them: `record FILE` writes
the lock files that stand there before the run, `check FILE` compares what stands there after
it. As root the suites and the unit tests run with lock folders of their own, so nothing of
theirs may be left; elsewhere the check says it cannot judge.

    python3 leftovers.py record FILE
    python3 leftovers.py check FILE
"""

import os
import re
import sys

FOLDERS = ("/run/lock", "/dev/shm", "/var/lock", "/tmp")
LOCK = re.compile(r"^orvinta-.*\.lock(\.\d+)?$")


def listing():
    found = set()
    for folder in FOLDERS:
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        found |= {os.path.join(os.path.realpath(folder), name) for name in names
                  if LOCK.match(name)}
    return found


def main():
    action, path = sys.argv[1:3]
    if action == "record":
        with open(path, "w") as record:
            record.writelines(name + "\n" for name in sorted(listing()))
        return 0
    if os.geteuid() != 0:
        print("lock folders not checked: only root's runs have folders of their own")
        return 0
    with open(path) as record:
        before = {line.rstrip("\n") for line in record if line.strip()}
    left = sorted(listing() - before)
    print("%d lock file%s left in the machine's lock folders" % (len(left), "" if len(left) == 1
                                                                 else "s") + (":" if left else ""))
    for name in left:
        print("  " + name)
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main())
