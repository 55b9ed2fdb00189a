"""The man page says what the program says: every message, word for word, and the usage
screen's commands and ranges."""

import os
import re
import unittest

from harness import MESSAGES, command_words, usage

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

PRINT_CALL = re.compile(r"Utils::printLine\((.*?)\);", re.S)
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')


def printed_texts():
    """The fixed texts of every message in src/: the string literals of each Utils::printLine
    call, the variable parts between them left out. The usage line is the usage screen's,
    which has a test of its own."""
    screen = usage("{program}").decode()
    texts = []
    for name in sorted(os.listdir(os.path.join(TOP, "src"))):
        if name.endswith(".cpp"):
            with open(os.path.join(TOP, "src", name)) as source:
                for call in PRINT_CALL.findall(source.read()):
                    parts = [p.strip() for p in LITERAL.findall(call) if p.strip()]
                    if parts and not all(part in screen for part in parts):
                        texts.append(parts)
    return texts


FONT_MACRO = re.compile(r"^\.(?:B|I|BI|BR|IB|IR|RB|RI) (.*)$")
ARGUMENT = re.compile(r'"([^"]*)"|(\S+)')


def roff_text(path):
    """The page's text with its font macros and quotes taken out, escapes made plain."""
    with open(path) as page:
        lines = page.read().split("\n")
    text = []
    for line in lines:
        macro = FONT_MACRO.match(line)
        if macro:
            line = "".join(quoted or word for quoted, word in ARGUMENT.findall(macro.group(1)))
        text.append(line)
    return "\n".join(text).replace("\\-", "-").replace("\\(rs", "\\")


class ManPageTest(unittest.TestCase):
    def test_every_message_is_documented(self):
        text = roff_text(os.path.join(TOP, "src", "orvinta.1"))
        texts = printed_texts()
        self.assertGreaterEqual(len(texts), len(MESSAGES))
        for parts in texts:
            for part in parts:
                with self.subTest(message=parts, part=part):
                    self.assertTrue(part in text, "orvinta(1) does not say: " + part)

    def test_the_tests_know_every_message(self):
        known = " ".join(MESSAGES.values())
        for parts in printed_texts():
            for part in parts:
                with self.subTest(message=parts, part=part):
                    self.assertTrue(part in known, "the harness's MESSAGES lack: " + part)

    def test_commands_and_ranges_match_the_usage_screen(self):
        text = roff_text(os.path.join(TOP, "src", "orvinta.1"))
        screen = usage("orvinta").decode()
        words = command_words()
        self.assertGreaterEqual(len(words), 6)
        for forms in words + [["ALL", "0"]]:
            for form in forms:
                self.assertRegex(text, r"\b%s\b" % re.escape(form.lower()))
        for rng, words in (("1-19", "from 1 to 19"), ("0-255", "from 0 to 255")):
            self.assertIn(rng, screen)
            self.assertIn(words, text)


if __name__ == "__main__":
    unittest.main()
