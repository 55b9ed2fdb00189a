"""Malformed requests: the usage screen, exit status 1, and nothing sent."""

import os
import tempfile
import unittest

from harness import BINARY, ToolTestCase, all_command_words, command_words, run, usage


# Requests that are no command: the usage screen, status 1, nothing sent.
MALFORMED = [
    ["3"],                  # a zone alone: no command word
    ["all"],
    [""],
    ["blink"],
    ["2", "blink"],
    ["2", "o n"],
    ["colours", "128"],     # near misses of the command words and their short forms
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
    ["brightness", "20"],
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
    ["color", "256"],
    ["c"],
    ["c", ""],              # empty is missing, although it would convert to 0
    ["c", "256"],
    ["c", "-1"],
    ["c", "99999999999"],
    ["c", "grey"],          # the words users say: a colour's name, #RRGGBB, a percentage
    ["c", "reds"],
    ["c", "royal_blue"],
    ["c", "#fff"],
    ["c", "#gggggg"],
    ["c", "#1234567"],
    ["c", "ff0000"],
    ["c", "100000"],
    ["b", "0%"],
    ["b", "101%"],
    ["b", "50.5%"],
    ["b", "%"],
    ["b", "-5%"],
    ["b", "50 %"],
    ["colour", "256"],
    ["2", "c", "whites"],
    ["b", "red"],
    ["night", "3"],
    ["3", "n", "+"],
    ["nights"],
    ["5", "on"],            # zones are 0 to 4
    ["-1", "on"],
    ["99999999999", "on"],
    ["-99999999999", "c", "7"],
    ["2.0", "on"],
    ["all", "all", "on"],
]


class UsageScreenTest(ToolTestCase):
    def test_wrong_number_of_arguments(self):
        for args in ([], ["1", "b", "10", "x"], ["on", "on", "on", "on", "on"]):
            with self.subTest(args=args):
                self.assertRun(run(args), usage(), 1, [])

    def test_malformed_requests(self):
        for args in MALFORMED:
            with self.subTest(args=args):
                self.assertRun(run(args), usage(), 1, [])

    def test_every_command_word_has_malformed_cases(self):
        used = {word.upper() for args in MALFORMED for word in args}
        for forms in all_command_words():
            for form in forms:
                with self.subTest(word=form):
                    self.assertIn(form, used)

    def test_usage_line_names_the_program_as_invoked(self):
        with tempfile.TemporaryDirectory() as directory:
            alias = os.path.join(directory, "porch-lights")
            os.symlink(os.path.abspath(BINARY), alias)
            self.assertRun(run(["porch"], program=alias), usage(alias), 1, [])



class CommandWordsTest(unittest.TestCase):
    """The tests read the command words off the usage screen; a line they cannot read stops
    them, instead of leaving its command out of every check."""

    SCREEN = ("Accepted commands:\n"
              "  ON                 - Turn the bulbs in the given zone on.\n"
              "  FADE/F [1-9]       - Fade the bulbs in the given zone.\n"
              "                       The optional parameter sets the speed.\n"
              "%s"
              "\n"
              "Usage ends here.\n")

    def test_every_command_line_is_read(self):
        self.assertEqual(command_words(self.SCREEN % ""), [["ON"], ["FADE", "F"]])

    def test_a_line_it_cannot_read_is_an_error(self):
        for line in ("  Night/n            - Dim the bulbs.\n", "  NIGHT2             - Dim.\n",
                     " NIGHT              - Dim.\n", "  NIGHT Dim the bulbs.\n"):
            with self.subTest(line=line):
                with self.assertRaises(ValueError):
                    command_words(self.SCREEN % line)


if __name__ == "__main__":
    unittest.main()
