#!/usr/bin/env python3
"""Runs one end-to-end suite, as `python3 -m unittest -v SUITE` would, and writes each case it
skipped, with the reason, to the file ORVINTA_SKIP_LOG names (one line a case and reason), so
that the report after the run can show them.

    python3 suite.py test_config
    python3 suite.py test_turns --except TakingTurnsTest     # all of it but that class
    python3 suite.py test_turns.PassingTest --except test_x  # that class but that case

As root it runs in a mount namespace of its own whose /run/lock and /dev/shm are empty
folders of mode 1777, so that the lock files the tool makes there, and whatever a case leaves
beside them, are never the machine's.
"""

import os
import shutil
import subprocess
import sys
import unittest

PRIVATE = "ORVINTA_PRIVATE_LOCK_FOLDERS"


def in_private_lock_folders():
    """Runs this suite again in a mount namespace with lock folders of its own; returns its exit
    status, or None where none can be made (not root, no unshare), and the suite runs here."""
    if os.environ.get(PRIVATE) or os.geteuid() != 0 or not shutil.which("unshare"):
        return None
    mounts = " && ".join("mount -t tmpfs -o mode=1777 orvinta-suite %s" % folder
                         for folder in ("/run/lock", "/dev/shm") if os.path.isdir(folder))
    return subprocess.call(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                            mounts + ' && exec "$@"', "sh", sys.executable] + sys.argv,
                           env=dict(os.environ, **{PRIVATE: "1"}))


class RecordingResult(unittest.TextTestResult):
    """Keeps the skips as they happen, and writes them at the end of the run."""

    def stopTestRun(self):
        super().stopTestRun()
        path = os.environ.get("ORVINTA_SKIP_LOG")
        if path:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            # A case skipped in each of its subtests is one case skipped.
            lines = {}
            for case, reason in self.skipped:
                line = "%s: %s" % (getattr(case, "test_case", case).id(), " ".join(reason.split()))
                lines[line] = None
            with open(path, "w") as log:
                log.writelines(line + "\n" for line in lines)


def _cases(suite):
    """The test cases of a loaded suite, one by one."""
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from _cases(item)
        else:
            yield item


def main():
    status = in_private_lock_folders()
    if status is not None:
        sys.exit(status)
    names, left_out = sys.argv[1:], set()
    if "--except" in names:
        at = names.index("--except")
        names, left_out = names[:at], set(names[at + 1:])
    cases = list(_cases(unittest.defaultTestLoader.loadTestsFromNames(names)))
    # A name left out that names nothing here would run its cases in two parts.
    unknown = left_out - {name for case in cases
                          for name in (type(case).__name__, case._testMethodName)}
    if unknown:
        sys.exit("suite.py: --except names nothing in %s: %s" % (names, sorted(unknown)))
    suite = unittest.TestSuite(
        case for case in cases
        if type(case).__name__ not in left_out and case._testMethodName not in left_out)
    runner = unittest.TextTestRunner(verbosity=2, resultclass=RecordingResult)
    sys.exit(0 if runner.run(suite).wasSuccessful() else 1)


if __name__ == "__main__":
    main()
