"""The completions for bash, zsh and fish, each driven in its real shell: bash through its
completion variables, set as bash sets them (each word as typed, quotes included), zsh in an interactive session on a pseudo-terminal, fish with
`complete -C`. Each offers the usage screen's commands, night, and the colour chart's names."""

import os
import pty
import select
import shutil
import struct
import subprocess
import tempfile
import termios
import fcntl
import time
import unittest

from harness import ALIASES, CHART, TIMEOUT, all_command_words

COMPLETION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "completion")
DRIVER = ('src=$1; cword=$2; shift 2; COMP_WORDS=("$@"); COMP_CWORD=$cword; . "$src"; '
          'complete -p orvinta >/dev/null || exit 3; _orvinta; printf "%s\\n" "${COMPREPLY[@]}"')

ZONES = ["all", "0", "1", "2", "3", "4"]
COMMANDS = [form.lower() for forms in all_command_words() for form in forms]
# The chart's names, the other names of two of its colours, and white, which is the WHITE command.
NAMES = list(CHART) + list(ALIASES) + ["white"]
BRIGHTNESS = [str(n) for n in range(1, 20)]
COLORS = [str(n) for n in range(256)]

# What completing the last word of each line offers ("orvinta 2 b " completes an empty word),
# the same in every shell, but for a value not begun: bash shows its range, zsh says it, fish
# lists the values.
CASES = [
    ("orvinta ", ZONES + COMMANDS),
    ("orvinta o", ["off", "on"]),
    ("orvinta O", ["OFF", "ON"]),                 # the case typed stays
    ("orvinta oF", ["oFF"]),
    ("orvinta b", ["b", "brightness"]),
    ("orvinta a", ["all"]),
    ("orvinta 2 ", COMMANDS),
    ("orvinta all c", ["c", "color", "colour"]),
    ("orvinta ALL W", ["W", "WHITE"]),
    ("orvinta 2 Bri", ["Brightness"]),
    ("orvinta 3 d", ["d", "disco"]),
    ("orvinta d ", ["+", "-"]),
    ("orvinta 1 disco ", ["+", "-"]),
    ("orvinta 1 D +", ["+"]),
    ("orvinta b ", {"bash": ["(brightness value)", "1-19"],
                    "zsh": ["message: brightness value, 1-19"], "fish": BRIGHTNESS}),
    ("orvinta 2 brightness 1", ["1", "10", "11", "12", "13", "14", "15", "16", "17", "18",
                                "19"]),
    ("orvinta 2 b 2", ["2"]),
    ("orvinta 2 b 20", []),
    ("orvinta 4 c ", {"bash": ["(color value)", "0-255"] + NAMES,
                      "zsh": ["message: color value, 0-255"] + NAMES, "fish": COLORS + NAMES}),
    ("orvinta c r", ["red", "royal-blue"]),
    ("orvinta 2 colour m", ["magenta", "mint"]),
    ("orvinta c W", ["WHITE"]),
    ("orvinta 2 color L", ["LAVENDER", "LILAC", "LIME-GREEN"]),
    ("orvinta c yellow", ["yellow", "yellow-orange"]),
    ("orvinta 2 n", ["n", "night"]),
    ("orvinta N", ["N", "NIGHT"]),
    ("orvinta 2 night ", []),
    ("orvinta c 25", ["25", "250", "251", "252", "253", "254", "255"]),
    ("orvinta c x", []),
    ("orvinta on ", []),
    ("orvinta 2 off ", []),
    ("orvinta 2 w ", []),
    ("orvinta 2 b 10 ", []),
    ("orvinta blink ", []),
    ("orvinta 004 ", COMMANDS),
    ("orvinta -0 o", ["off", "on"]),
    ("orvinta 5 ", []),              # zones are 0 to 4: nothing can follow
    ("orvinta 5 o", []),
    ("orvinta -1 ", []),
    ("orvinta 10 c ", []),
    ("orvinta 99999999999999999999 ", []),
    ("orvinta + ", []),              # a sign alone is no zone, and no command
    # Words as the shell passes them to the tool: quotes and backslashes go.
    ("orvinta '2' o", ["off", "on"]),
    ('orvinta "" o', ["off", "on"]),  # the empty zone is 0
    ("orvinta '' ", COMMANDS),
    ('orvinta "ALL" c', ["c", "color", "colour"]),
    # To fish, \3 is the byte 3, which is no zone; to bash and zsh the 3 itself.
    ("orvinta \\3 o", {"bash": ["off", "on"], "zsh": ["off", "on"], "fish": []}),
    ("orvinta a\\ll c", ["c", "color", "colour"]),
    ("orvinta 2 'b' 1", ["1", "10", "11", "12", "13", "14", "15", "16", "17", "18", "19"]),
    ('orvinta "d" ', ["+", "-"]),
    ("orvinta '5' ", []),
]


def expected(shell):
    return [(line, sorted(offer[shell] if isinstance(offer, dict) else offer))
            for line, offer in CASES]


def bash(line):
    words = line.split(" ")
    done = subprocess.run(["bash", "--norc", "-c", DRIVER, "_", os.path.join(COMPLETION, "orvinta"),
                           str(len(words) - 1)] + words, capture_output=True, text=True,
                          check=True, timeout=TIMEOUT)
    return sorted(filter(None, done.stdout.split("\n")))


def fish(line):
    script = 'source $argv[1]; complete -C "$argv[2]"'
    done = subprocess.run(["fish", "--no-config", "-c", script, os.path.join(COMPLETION,
                                                                          "orvinta.fish"), line],
                          capture_output=True, text=True, check=True, timeout=TIMEOUT)
    assert done.stderr == "", done.stderr
    return sorted(entry.split("\t")[0] for entry in done.stdout.split("\n") if entry)


def zsh(lines, shown=False):
    """Types each line and Tab into one interactive zsh whose compadd and _message also write
    what they offer to a file: what the completion system itself would show. With `shown`,
    each offer that compadd is given something to show for (-d) instead, as the word, a tab
    and what is shown for it."""
    with tempfile.TemporaryDirectory() as directory:
        log = os.path.join(directory, "offered")
        record = ('local at=${@[(i)-d]} i; (( at < $# )) && for i in {1..$#offered}; do '
                  'print -r -- "$offered[i]"$\'\\t\'"${${(P)${@[at+1]}}[i]}" >> %s; done' % log
                  if shown else "print -rl -- $offered >> %s" % log)
        setup = ("PS1='> '; LISTMAX=100000; fpath=(%s $fpath); autoload -Uz compinit; "
                 "compinit -u -D; compadd() { local -a offered; builtin compadd -O offered "
                 "\"$@\"; %s; builtin compadd \"$@\"; }; "
                 "_message() { print -r -- \"message: ${@[-1]}\" >> %s; }\n" %
                 (COMPLETION, record, log))
        controller, terminal = pty.openpty()
        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
        shell = subprocess.Popen(["zsh", "-f", "-i"], stdin=terminal, stdout=terminal,
                                 stderr=terminal, env={"TERM": "dumb", "PATH": os.environ["PATH"],
                                                       "HOME": directory})
        os.close(terminal)

        def type_keys(keys):
            os.write(controller, keys.encode())
            # What the shell echoes is read and thrown away, so that it never blocks.
            while select.select([controller], [], [], 0.05)[0]:
                try:
                    os.read(controller, 65536)
                except OSError:
                    break

        try:
            type_keys(setup)
            # The completion system is ready once the shell has run the line that set it up.
            type_keys("print -r -- ready > %s.ready\n" % log)
            give_up = time.monotonic() + TIMEOUT
            while not os.path.exists(log + ".ready") and time.monotonic() < give_up:
                type_keys("")
            for number, line in enumerate(lines):
                type_keys("print -r -- '=== %d' >> %s\n" % (number, log))
                type_keys(line + "\t")
                type_keys("\x15")  # the line killed, whatever completion left in it
            type_keys("exit\n")
            give_up = time.monotonic() + TIMEOUT
            while shell.poll() is None and time.monotonic() < give_up:
                type_keys("")
            shell.wait(timeout=TIMEOUT)
        finally:
            if shell.poll() is None:
                shell.kill()
                shell.wait()
            os.close(controller)
        with open(log) as offered:
            parts = offered.read().split("=== ")[1:]
    found = {}
    for part in parts:
        number, *entries = part.rstrip("\n").split("\n")
        found[int(number)] = sorted(entries)
    return [found.get(number) for number in range(len(lines))]


class CompletionTest(unittest.TestCase):
    maxDiff = None

    def test_bash(self):
        for line, offer in expected("bash"):
            with self.subTest(line=line):
                self.assertEqual(bash(line), offer)

    def test_zsh(self):
        if not shutil.which("zsh"):
            self.skipTest("zsh is not installed (tools/install-deps)")
        cases = expected("zsh")
        offered = zsh([line for line, _ in cases])
        for (line, offer), got in zip(cases, offered):
            with self.subTest(line=line):
                self.assertEqual(got, offer)

    def test_fish(self):
        if not shutil.which("fish"):
            self.skipTest("fish is not installed (tools/install-deps)")
        for line, offer in expected("fish"):
            with self.subTest(line=line):
                self.assertEqual(fish(line), offer)

    def test_disco_speeds_and_colour_names_are_described(self):
        # Where the shell shows descriptions: zsh beside each offer, fish after a tab; each
        # word with its own description.
        lines = ["orvinta d ", "orvinta 2 disco ", "orvinta 3 c ", "orvinta c R"]
        disco = [("+", "faster"), ("-", "slower")]
        names = list(CHART.items()) + list(ALIASES.items()) + [("white", "WHITE")]
        offers = [disco, disco, names, [("RED", 176), ("ROYAL-BLUE", 16)]]
        if shutil.which("zsh"):
            with self.subTest(shell="zsh"):
                shown = [sorted("%s\t%s  -- %s" % (word, word, what) for word, what in offer)
                         for offer in offers]
                shown[2] = sorted(shown[2] + ["message: color value, 0-255"])
                self.assertEqual(zsh(lines, shown=True), shown)
        if shutil.which("fish"):
            with self.subTest(shell="fish"):
                for line, offer in zip(lines, offers):
                    done = subprocess.run(["fish", "--no-config", "-c",
                                           'source $argv[1]; complete -C "$argv[2]"',
                                           os.path.join(COMPLETION, "orvinta.fish"), line],
                                          capture_output=True, text=True, check=True,
                                          timeout=TIMEOUT)
                    got = sorted(entry for entry in done.stdout.splitlines()
                                 if not entry[:1].isdigit())
                    self.assertEqual(got, sorted("%s\t%s" % pair for pair in offer), line)

    def test_fish_loads_it_from_the_users_folder(self):
        # As the README says for an archive: the file in ~/.config/fish/completions/, and
        # orvinta on PATH.
        if not shutil.which("fish"):
            self.skipTest("fish is not installed (tools/install-deps)")
        with tempfile.TemporaryDirectory() as directory:
            folder = os.path.join(directory, "config", "fish", "completions")
            os.makedirs(folder)
            shutil.copy(os.path.join(COMPLETION, "orvinta.fish"), folder)
            tools = os.path.join(directory, "bin")
            os.mkdir(tools)
            os.symlink("/bin/false", os.path.join(tools, "orvinta"))
            env = dict(os.environ, HOME=directory,
                       XDG_CONFIG_HOME=os.path.join(directory, "config"),
                       PATH=tools + os.pathsep + os.environ["PATH"])
            done = subprocess.run(["fish", "-c", 'complete -C "orvinta 2 "'], cwd=directory,
                                  env=env, capture_output=True, text=True, timeout=TIMEOUT,
                                  check=True)
        self.assertEqual(sorted(done.stdout.split()), sorted(COMMANDS))


if __name__ == "__main__":
    unittest.main()
