#!/usr/bin/env python3
"""Says how many end-to-end cases the last run skipped, and why: the files that suite.py
wrote into DIRECTORY. With CI=true in the environment a skip fails the run, since CI installs
all that the suite needs: a case skipped there is a check that did not run.

    python3 skipped.py DIRECTORY
"""

import os
import sys


def main():
    directory = sys.argv[1]
    skipped = []
    if os.path.isdir(directory):
        for name in sorted(os.listdir(directory)):
            with open(os.path.join(directory, name)) as log:
                skipped += [line.rstrip("\n") for line in log if line.strip()]
    print("%d end-to-end case%s skipped" % (len(skipped), "" if len(skipped) == 1 else "s") +
          (":" if skipped else ""))
    for line in skipped:
        print("  " + line)
    if skipped and os.environ.get("CI") == "true":
        print("CI=true: every case must run here, and these did not")
        sys.exit(1)


if __name__ == "__main__":
    main()
