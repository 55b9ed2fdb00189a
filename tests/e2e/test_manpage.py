"""The man page says what the program says: every message, word for word, and the usage
screen's commands and ranges."""

import os
import re
import unittest

from harness import usage

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

# Every message the tool prints, with its variable parts as {}.
MESSAGES = [
    "Unable to open orvinta0.conf for reading!",
    "Using default address (192.168.1.100) and port (8899).",
    "Failed to read address from orvinta0.conf. Using default address (192.168.1.100).",
    "Failed to read port number from orvinta0.conf. Using default port (8899).",
    "Invalid bridge address ({}).",
    "Invalid port number ({}), must be in the range 1-65535.",
    "Sent UDP command {} to {}:{}",
    "Failed to open UDP socket: {}",
    "Failed to send data: {}",
    "Failed to send command to LED bulb",
]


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
        for message in MESSAGES:
            for part in filter(None, (p.strip() for p in message.split("{}"))):
                with self.subTest(message=message, part=part):
                    self.assertIn(part, text)

    def test_commands_and_ranges_match_the_usage_screen(self):
        text = roff_text(os.path.join(TOP, "src", "orvinta.1"))
        screen = usage("orvinta").decode()
        for word in ("ON", "OFF", "WHITE/W", "DISCO/D", "BRIGHTNESS/B", "COLOR/C", "ALL/0"):
            self.assertIn(word, screen)
            for form in word.lower().split("/"):
                self.assertRegex(text, r"\b%s\b" % re.escape(form))
        for rng, words in (("1-19", "from 1 to 19"), ("0-255", "from 0 to 255")):
            self.assertIn(rng, screen)
            self.assertIn(words, text)


if __name__ == "__main__":
    unittest.main()
