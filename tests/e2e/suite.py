#!/usr/bin/env python3
"""Runs one end-to-end suite, as `python3 -m unittest -v SUITE` would, and writes each case it
skipped, with the reason, to the file ORVINTA_SKIP_LOG names (one line a case and reason), so
that the report after the run can show them.

    python3 suite.py test_config
"""

import os
import sys
import unittest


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


def main():
    suite = unittest.defaultTestLoader.loadTestsFromNames(sys.argv[1:])
    runner = unittest.TextTestRunner(verbosity=2, resultclass=RecordingResult)
    sys.exit(0 if runner.run(suite).wasSuccessful() else 1)


if __name__ == "__main__":
    main()
