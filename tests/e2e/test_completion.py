"""The bash completion, driven through bash's own completion variables."""

import os
import subprocess
import unittest

from harness import command_words

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "completion",
                      "orvinta")
DRIVER = ('src=$1; cword=$2; shift 2; COMP_WORDS=("$@"); COMP_CWORD=$cword; . "$src"; '
          'complete -p orvinta >/dev/null || exit 3; _orvinta; printf "%s\\n" "${COMPREPLY[@]}"')

ZONES = ["all", "0", "1", "2", "3", "4"]
COMMANDS = [form.lower() for forms in command_words() for form in forms]


def complete(line):
    """What completing the last word of `line` offers ("orvinta 2 b " completes an empty
    word)."""
    words = line.split(" ")
    done = subprocess.run(["bash", "--norc", "-c", DRIVER, "_", SCRIPT, str(len(words) - 1)] +
                          words, capture_output=True, text=True, check=True)
    return sorted(filter(None, done.stdout.split("\n")))


class CompletionTest(unittest.TestCase):
    def test_partial_command_lines(self):
        cases = [
            ("orvinta ", sorted(ZONES + COMMANDS)),
            ("orvinta o", ["off", "on"]),
            ("orvinta O", ["off", "on"]),
            ("orvinta b", ["b", "brightness"]),
            ("orvinta a", ["all"]),
            ("orvinta 2 ", sorted(COMMANDS)),
            ("orvinta all c", ["c", "color"]),
            ("orvinta ALL W", ["w", "white"]),
            ("orvinta 3 d", ["d", "disco"]),
            ("orvinta d ", ["+", "-"]),
            ("orvinta 1 disco ", ["+", "-"]),
            ("orvinta 1 D +", ["+"]),
            ("orvinta b ", ["(brightness value)", "1-19"]),
            ("orvinta 2 brightness 1", ["1", "10", "11", "12", "13", "14", "15", "16", "17",
                                        "18", "19"]),
            ("orvinta 2 b 2", ["2"]),
            ("orvinta 2 b 20", []),
            ("orvinta 4 c ", ["(color value)", "0-255"]),
            ("orvinta c 25", ["25", "250", "251", "252", "253", "254", "255"]),
            ("orvinta c x", []),
            ("orvinta on ", []),
            ("orvinta 2 off ", []),
            ("orvinta 2 w ", []),
            ("orvinta 2 b 10 ", []),
            ("orvinta blink ", []),
            ("orvinta 004 ", sorted(COMMANDS)),
            ("orvinta -0 o", ["off", "on"]),
            ("orvinta 5 ", []),              # zones are 0 to 4: nothing can follow
            ("orvinta 5 o", []),
            ("orvinta -1 ", []),
            ("orvinta 10 c ", []),
            ("orvinta 99999999999999999999 ", []),
            ("orvinta + ", []),              # a sign alone is no zone, and no command
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(complete(line), sorted(expected))


if __name__ == "__main__":
    unittest.main()
