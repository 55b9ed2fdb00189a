"""Malformed requests: the usage screen, exit status 1, and nothing sent."""

import os
import tempfile
import unittest

from harness import BINARY, ToolTestCase, run, usage


class UsageScreenTest(ToolTestCase):
    def test_wrong_number_of_arguments(self):
        for args in ([], ["1", "b", "10", "x"], ["on", "on", "on", "on", "on"]):
            with self.subTest(args=args):
                self.assertRun(run(args), usage(), 1, [])

    def test_malformed_requests(self):
        cases = [
            ["3"],                  # a zone alone: no command word
            ["all"],
            [""],
            ["blink"],
            ["2", "blink"],
            ["2", "o n"],
            ["colour", "128"],      # near misses of the command words and their short forms
            ["bright", "10"],
            ["2", "whites"],
            ["o"],
            ["of"],
            ["disco+"],
            ["2", "col", "5"],
            ["on", "all"],          # ALL is then the parameter of ON
            ["on", "1"],
            ["off", "x"],
            ["2", "white", "x"],
            ["w", "-"],
            ["d", "++"],
            ["disco", "fast"],
            ["1", "d", " +"],
            ["b"],
            ["b", ""],
            ["b", "0"],
            ["b", "20"],
            ["b", "-1"],
            ["b", "5x"],
            ["b", "5.0"],
            ["b", "0x10"],
            ["b", "   "],
            ["b", "5 "],
            ["c"],
            ["c", ""],              # empty is missing, although it would convert to 0
            ["c", "256"],
            ["c", "-1"],
            ["c", "99999999999"],
            ["c", "red"],
            ["5", "on"],            # zones are 0 to 4
            ["-1", "on"],
            ["99999999999", "on"],
            ["-99999999999", "c", "7"],
            ["2.0", "on"],
            ["all", "all", "on"],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.assertRun(run(args), usage(), 1, [])

    def test_usage_line_names_the_program_as_invoked(self):
        with tempfile.TemporaryDirectory() as directory:
            alias = os.path.join(directory, "porch-lights")
            os.symlink(os.path.abspath(BINARY), alias)
            self.assertRun(run(["porch"], program=alias), usage(alias), 1, [])


if __name__ == "__main__":
    unittest.main()
