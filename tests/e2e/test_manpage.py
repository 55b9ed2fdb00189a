"""The man page and the README say what the program says: every message, word for word, and
the usage screen's commands and ranges; and the tests' table of messages is the program's."""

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
        self.assertTrue(texts)
        for parts in texts:
            for part in parts:
                with self.subTest(message=parts, part=part):
                    self.assertTrue(part in text, "orvinta(1) does not say: " + part)

    def test_the_tests_know_exactly_the_messages(self):
        # Each printLine call matches an entry of MESSAGES, its fixed parts in order with the
        # variable parts between them, and each entry is matched by a call: none missing, none
        # stale.
        def printed_as(parts, message):
            example = message.replace("{}", "VALUE")
            return re.search(".*".join(re.escape(part) for part in parts), example) is not None

        printed = printed_texts()
        for parts in printed:
            with self.subTest(printed=parts):
                self.assertTrue(any(printed_as(parts, text) for text in MESSAGES.values()),
                                "the harness's MESSAGES lack: " + " ... ".join(parts))
        for name, text in MESSAGES.items():
            with self.subTest(message=name):
                self.assertTrue(any(printed_as(parts, text) for parts in printed),
                                "src/ does not print: " + text)

    def test_commands_and_ranges_match_the_usage_screen(self):
        text = roff_text(os.path.join(TOP, "src", "orvinta.1"))
        screen = usage("orvinta").decode()
        self.assertEqual(man_page_commands(), usage_commands())
        for rng, words in (("1-19", "from 1 to 19"), ("0-255", "from 0 to 255")):
            self.assertIn(rng, screen)
            self.assertIn(words, text)

    def test_readme_usage_table_lists_every_command(self):
        self.assertEqual(readme_commands(), usage_commands())

    def test_readme_lists_every_message(self):
        with open(os.path.join(TOP, "README.md")) as readme:
            table = readme.read().split("\n## Messages\n", 1)[1].split("\n## ", 1)[0]
        for name, text in MESSAGES.items():
            for part in filter(None, (p.strip() for p in text.split("{}"))):
                with self.subTest(message=name, part=part):
                    self.assertIn(part, table)


def usage_commands():
    """The usage screen's commands, each the set of its forms in lower case."""
    return {frozenset(form.lower() for form in forms) for forms in command_words()}


def man_page_commands():
    """The entries of orvinta(1)'s COMMAND section: the bold words of the line after each .TP,
    such as {"white", "w"} of '.BR white ", " w'."""
    with open(os.path.join(TOP, "src", "orvinta.1")) as page:
        section = page.read().split("\n.SS COMMAND\n", 1)[1].split("\n.S", 1)[0]
    entries = set()
    for entry in section.split(".TP\n")[1:]:
        macro, _, arguments = entry.split("\n", 1)[0].partition(" ")
        words = [quoted or word for quoted, word in ARGUMENT.findall(arguments)]
        bold = words if macro == ".B" else words[::2] if macro == ".BR" else []
        entries.add(frozenset(word for word in bold if re.fullmatch(r"[a-z]+", word)))
    return entries


def readme_commands():
    """The command column of the README's usage table: {"white", "w"} of '| `white`, `w` |'."""
    with open(os.path.join(TOP, "README.md")) as readme:
        section = readme.read().split("\n## Usage\n", 1)[1].split("\n## ", 1)[0]
    rows = [line for line in section.split("\n") if line.startswith("| `")]
    return {frozenset(re.findall(r"`([a-z]+)`", row.split("|")[1])) for row in rows}


if __name__ == "__main__":
    unittest.main()
