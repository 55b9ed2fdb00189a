"""Skipped cases show: each suite records them, and the report after the run names them all
and, with CI=true, fails."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REFUSAL = "unshare: unshare failed: Operation not permitted"


class SkippedCasesTest(unittest.TestCase):
    def test_cases_without_a_namespace_are_named_and_fail_ci(self):
        with tempfile.TemporaryDirectory() as directory:
            # A machine where no network namespace can be made.
            stubs = os.path.join(directory, "bin")
            os.mkdir(stubs)
            for command in ("unshare", "ip"):
                with open(os.path.join(stubs, command), "w") as stub:
                    stub.write("#!/bin/sh\necho '%s' >&2\nexit 1\n" % REFUSAL)
                os.chmod(os.path.join(stubs, command), 0o755)
            logs = os.path.join(directory, "skipped")
            env = dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"],
                       ORVINTA_SKIP_LOG=os.path.join(logs, "config.txt"))
            env.pop("CI", None)
            inner = subprocess.run([sys.executable, "suite.py", "test_config.DefaultBridgeTest"],
                                   cwd=HERE, env=env, capture_output=True, text=True,
                                   timeout=60, check=False)
            self.assertEqual(inner.returncode, 0, inner.stderr)
            cases = unittest.defaultTestLoader.getTestCaseNames(
                __import__("test_config").DefaultBridgeTest)
            expected = ["  test_config.DefaultBridgeTest.%s: network namespace cases skipped: %s"
                        % (name, REFUSAL) for name in sorted(cases)]

            for ci, status in ((None, 0), ("true", 1)):
                with self.subTest(CI=ci):
                    report_env = dict(os.environ)
                    report_env.pop("CI", None)
                    if ci:
                        report_env["CI"] = ci
                    report = subprocess.run([sys.executable, "skipped.py", logs], cwd=HERE,
                                            env=report_env, capture_output=True, text=True,
                                            timeout=10, check=False)
                    lines = report.stdout.splitlines()
                    self.assertEqual(report.returncode, status, report.stdout)
                    self.assertEqual(lines[0], "%d end-to-end cases skipped:" % len(cases))
                    self.assertEqual(lines[1:1 + len(cases)], expected)


if __name__ == "__main__":
    unittest.main()
