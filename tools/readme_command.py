#!/usr/bin/env python3
"""The README's command for a step of tools/check-fresh-root: the groups of PATTERN (a Python
regular expression over the whole README, lines matched with ^ and $) put together, their line
breaks as blanks. It runs as a user copies it, but for two things: `sudo `, which a fresh root
lacks and root does not need, is left out, and the README's example package name becomes
PACKAGE.

    python3 tools/readme_command.py PATTERN README PACKAGE
"""

import re
import sys


def command(pattern, text, package):
    """The command, or None when the README says nothing that matches."""
    found = re.search(pattern, text, re.M)
    if not found:
        return None
    words = re.sub(r"\s*\n\s*", " ", "".join(found.groups()))
    words = re.sub(r"(^|&& )sudo ", r"\1", words)
    return re.sub(r"orvinta_[0-9.]+_[a-z0-9]+\.deb", package, words)


def main():
    pattern, readme, package = sys.argv[1:]
    with open(readme) as page:
        found = command(pattern, page.read(), package)
    if found is None:
        sys.exit("check-fresh-root: the README says nothing that matches %r" % pattern)
    print(found)


if __name__ == "__main__":
    main()
