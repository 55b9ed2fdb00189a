"""The man page and the README say what the program says: every message, word for word, and
the usage screen's commands and ranges; and the tests' table of messages is the program's."""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

from harness import (AFTER_OFF, AFTER_ON, BRIGHTNESS, MESSAGES, NIGHT, OFF, ON, PROTOCOL, QUIET,
                     TIMEOUT, VERBOSE, WHITE, Receiver, ToolTestCase, all_command_words,
                     command_words, datagram, message, run, run_in_namespace, spawn,
                     strace_prefix, usage)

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

    def test_every_message_is_made_by_a_case(self):
        # A case of the suite expects each message: message("name") in a test file, or in a
        # helper of the harness that the cases use.
        here = os.path.dirname(os.path.abspath(__file__))
        expected = set()
        for name in os.listdir(here):
            if name.endswith(".py") and name != os.path.basename(__file__):
                with open(os.path.join(here, name)) as test:
                    expected |= set(re.findall(r'message\("([^"]+)"', test.read()))
        for name in MESSAGES:
            with self.subTest(message=name):
                self.assertIn(name, expected)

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
        self.assertEqual(man_page_commands(), all_commands())
        for rng, words in (("1-19", "from 1 to 19"), ("0-255", "from 0 to 255")):
            self.assertIn(rng, screen)
            self.assertIn(words, text)

    def test_readme_usage_table_lists_every_command(self):
        self.assertEqual(readme_commands(), all_commands())

    def test_readme_lists_every_message(self):
        with open(os.path.join(TOP, "README.md")) as readme:
            table = readme.read().split("\n## Messages\n", 1)[1].split("\n## ", 1)[0]
        for name, text in MESSAGES.items():
            for part in filter(None, (p.strip() for p in text.split("{}"))):
                with self.subTest(message=name, part=part):
                    self.assertIn(part, table)


def message_pattern(text):
    """MESSAGES' `text` as a pattern, each {} standing for any variable part."""
    return "".join(".+" if part == "{}" else re.escape(part)
                   for part in re.split(r"(\{\})", text))


def is_a_message(documented):
    return any(re.fullmatch(message_pattern(text), documented) for text in MESSAGES.values())


def man_page_diagnostics():
    """The entries of orvinta(1)'s DIAGNOSTICS, each as its headline reads, with its italic
    parts (ADDRESS, REASON) as they stand."""
    with open(os.path.join(TOP, "src", "orvinta.1")) as page:
        section = page.read().split("\n.SH DIAGNOSTICS\n", 1)[1].split("\n.SH ", 1)[0]
    entries = []
    for entry in section.split(".TP\n")[1:]:
        macro, _, arguments = entry.split("\n", 1)[0].partition(" ")
        assert macro in (".B", ".BI"), entry
        entries.append("".join(quoted or word for quoted, word in ARGUMENT.findall(arguments)))
    return entries


def readme_section(title):
    with open(os.path.join(TOP, "README.md")) as readme:
        return readme.read().split("\n## %s\n" % title, 1)[1].split("\n## ", 1)[0]


def readme_messages():
    """The messages in the first column of the README's Messages table."""
    rows = [line for line in readme_section("Messages").split("\n") if line.startswith("| `")]
    return [text for row in rows for text in re.findall(r"`([^`]+)`", row.split(" | ")[0])]


def sentences(text):
    """The sentences of prose: tables and code blocks left out, marks of markdown taken away."""
    text = re.sub(r"```.*?```", " ", text, flags=re.S)
    text = "\n".join(line for line in text.split("\n") if not line.startswith("|"))
    flat = re.sub(r"[`*]", "", " ".join(text.split()))
    return re.split(r"(?<=[.;!?])\s+", flat)


def documents():
    with open(os.path.join(TOP, "README.md")) as readme:
        return {"README.md": readme.read(),
                "orvinta(1)": roff_text(os.path.join(TOP, "src", "orvinta.1"))}


def cpu_list(text):
    """The quoted words of a printf or echo line, an unquoted one quoted."""
    return text if '"' in text else '"%s"' % text


def os_arch():
    return "amd64" if os.uname().machine == "x86_64" else os.uname().machine


def source(*path):
    with open(os.path.join(TOP, *path)) as text:
        return text.read()


def exit_statuses(code):
    """The statuses a program's source exits with: main's returns, std::exit's arguments and
    the constants passed to either."""
    main = code.split("int main(", 1)[1]
    statuses = {int(n) for n in re.findall(r"\breturn (\d+);", main)}
    statuses |= {int(n) for pair in re.findall(r"\? (\d+) : (\d+);", main) for n in pair}
    statuses |= {int(n) for n in re.findall(r"std::exit\((\d+)\)", code)}
    for name, value in re.findall(r"constexpr int (\w+) = (\d+);", code):
        if re.search(r"(status = %s\b|, %s\))" % (name, name), code):
            statuses.add(int(value))
    return statuses


def page_exit_statuses(*path):
    section = source(*path).split("\n.SH EXIT STATUS\n", 1)[1].split("\n.SH ", 1)[0]
    return {int(n) for n in re.findall(r"^\.B (\d+)$", section, re.M)}


class DocsAgainstCodeTest(ToolTestCase):
    """What the pages say, against what the programs do: nothing documented that is not
    printed, and no fact in prose (a pause, a status, a code, a list, a version) that differs
    from its one home."""

    def test_every_documented_message_is_printed(self):
        documented = [("orvinta(1)", text) for text in man_page_diagnostics()]
        documented += [("README.md", text) for text in readme_messages()]
        self.assertGreater(len(documented), 10)
        for where, text in documented:
            with self.subTest(where=where, message=text):
                self.assertTrue(is_a_message(text), where + " names a message that src/ does "
                                "not print: " + text)

    def test_the_pause_is_the_codes(self):
        nanoseconds = re.search(r"ZoneSelectionPauseNs = ([\d']+);",
                                source("src", "commands.cpp")).group(1)
        pause = int(nanoseconds.replace("'", "")) // 1_000_000
        seconds = re.search(r"SelectionPauseSeconds = ([\d.]+);",
                            source("bridge-sim", "bridge.h")).group(1)
        self.assertEqual(round(float(seconds) * 1000), pause)
        pages = dict(documents(), **{"orvinta-bridge-sim(1)": roff_text(
            os.path.join(TOP, "bridge-sim", "orvinta-bridge-sim.1"))})
        for where, text in pages.items():
            # Whole milliseconds are the pause; measurements have a fraction.
            mentions = re.findall(r"(?<![\d.])(\d+) ms\b", text)
            with self.subTest(where=where):
                self.assertTrue(mentions)
                self.assertEqual(set(mentions), {str(pause)})

    def test_the_line_limit_is_the_tools(self):
        # Each page says where a first line starts to run into the next: the tool agrees.
        said = set()
        for where, text in documents().items():
            found = re.search(r"A first line of (\d+) bytes or more runs into the port\s+line"
                              r"\W*\((\d+) works\)", text)
            with self.subTest(where=where):
                self.assertIsNotNone(found, where + " states no line limit")
                self.assertEqual(int(found[2]), int(found[1]) - 1)
                said.add(int(found[1]))
        self.assertEqual(len(said), 1, said)
        limit = said.pop()
        for length, payloads in ((limit - 1, [datagram(ON[0])]), (limit, [])):
            with self.subTest(length=length):
                done = run(["on"], config="127.0.0.1".ljust(length) + "\n{port}\n\n")
                self.assertEqual(done.payloads, payloads)

    def test_a_failed_selection_exits_as_the_caveat_says(self):
        said = re.search(r"A failed zone selection holds back disco, brightness and colour, "
                         r"and a failed\s+OFF the night code, with exit\s+status (\d+)",
                         roff_text(os.path.join(TOP, "src", "orvinta.1")))
        self.assertIsNotNone(said)
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        for args in (["2", "d"], ["2", "b", "10"], ["2", "c", "red"], ["2", "night"]):
            with self.subTest(args=args):
                done = run(args, prefix=strace_prefix("sendto:error=ENETUNREACH:when=1"))
                self.assertEqual((done.status, done.payloads), (int(said[1]), []))

    def test_a_held_back_command_exits_as_the_page_says(self):
        said = re.search(r"Bridge changed from .*? after the zone was selected; command not "
                         r"sent\..*?the exit status is (\d+)\.",
                         roff_text(os.path.join(TOP, "src", "orvinta.1")), re.S)
        self.assertIsNotNone(said)
        # The file names another receiver by the time the command's datagram is read for.
        first, second = Receiver(), Receiver()
        try:
            with tempfile.TemporaryDirectory() as directory:
                tool = spawn(["2", "b", "10"], VERBOSE.format(port=first.port), directory)
                tool.stdout.readline()  # the ON went out: the pause has begun
                with open(os.path.join(directory, "orvinta0.conf"), "w") as conf:
                    conf.write(VERBOSE.format(port=second.port))
                out, _ = tool.communicate(timeout=TIMEOUT)
            self.assertIn(b"command not sent", out)
            self.assertEqual(tool.returncode, int(said[1]))
        finally:
            first.close()
            second.close()

    def test_each_package_is_checked_on_the_cpus_the_readme_names(self):
        # The CPUs of the README's table, per package, against those tools/check-packages runs
        # the package's suite on.
        checked = {}
        for arch, cpus in re.findall(r"^    (\w+)\) (?:printf '%s\\n' |echo )(.*?) ;;$",
                                     source("tools", "check-packages").replace(
                                         "\\\n", " "), re.M):
            checked[arch] = {re.sub(r"^qemu-\S+( -cpu )?", "", cpu.split(":")[0]).lower() or
                             "rv64" for cpu in re.findall(r'"([^"]+)"', cpu_list(cpus))}
        checked[os_arch()] = {"x86_64"}
        install = readme_section("Install")
        rows = [row.split("|")[1:-1] for row in install.splitlines()
                if row.startswith("| ") and ".deb" in row]
        self.assertGreater(len(rows), 5)
        for row in rows:
            named = {re.sub(r" \(.*\)$", "", cpu.strip()).lower()
                     for cpu in row[-1].split(",")}
            named = {"rv64" if "rv64" in cpu else cpu for cpu in named}
            for arch in re.findall(r"orvinta_[\d.]+_(\w+)\.deb|\(or `(\w+)`\)", row[3]):
                arch = "".join(arch)
                with self.subTest(board=row[0].strip(), package=arch):
                    self.assertLessEqual(named, checked.get(arch, set()))

    def test_exit_statuses_are_the_programs(self):
        tool = exit_statuses(source("src", "orvinta.cpp"))
        self.assertEqual(page_exit_statuses("src", "orvinta.1"), tool)
        readme = {int(n) for n in re.findall(r"^- (\d+): ", readme_section("Exit status"),
                                             re.M)}
        self.assertEqual(readme, tool)
        self.assertEqual(page_exit_statuses("bridge-sim", "orvinta-bridge-sim.1"),
                         exit_statuses(source("bridge-sim", "main.cpp")))

    def test_readme_codes_are_the_tables(self):
        usage_section = readme_section("Usage")
        hex_list = lambda codes: " ".join("%02x" % code for code in codes)
        prose = " ".join(usage_section.split())
        for phrase, codes in (("The ON codes of zones 0 to 4 are", ON), ("the OFF codes", OFF),
                              ("the WHITE codes", WHITE), ("the NIGHT codes", NIGHT),
                              ("Brightness 1 to 19 is sent as", BRIGHTNESS)):
            with self.subTest(codes=phrase):
                self.assertIn("%s `%s`" % (phrase, hex_list(codes)), prose)
        # The table shows zone 2: its ON, the pause, then the command, for the commands after
        # their zone's ON; its OFF, the pause, then the command, for those after its OFF; the
        # one datagram of the others.
        after, after_off, alone = set(), set(), set()
        for command, zones in PROTOCOL.items():
            if command != "level":
                code = zones.get(None, zones.get(2))
                (after if command in AFTER_ON else after_off if command in AFTER_OFF
                 else alone).add(code)
        rows = [line for line in usage_section.split("\n") if line.startswith("| `")]
        shown = set()
        for row in rows:
            sent = row.split(" | ")[-1]
            triples = re.findall(r"`([0-9a-fX]{2}) ([0-9a-fX]{2}) 55`", sent)
            with self.subTest(row=row):
                codes = [int(code, 16) for code, _ in triples]
                if "pause" in sent and codes[0] == OFF[2]:
                    self.assertIn(codes[1], after_off)
                elif "pause" in sent:
                    self.assertEqual(codes[0], ON[2])
                    self.assertIn(codes[1], after)
                else:
                    self.assertEqual(len(codes), 1)
                    self.assertIn(codes[0], alone)
                shown.add(codes[-1])
        self.assertEqual(shown, after | after_off | alone)

    def test_man_page_examples_send_what_they_say(self):
        section = source("src", "orvinta.1").split("\n.SH EXAMPLES\n", 1)[1].split(
            "\n.SH ", 1)[0]
        checked = 0
        for entry in section.split(".TP\n")[1:]:
            head, _, body = entry.partition("\n")
            command = re.fullmatch(r'\.B "orvinta ([^"]+)"', head)
            said = re.findall(r"\b([0-9a-f]{2}) ([0-9a-f]{2}) 55\b", body)
            if command and said:
                with self.subTest(example=command.group(1)):
                    self.assertEqual(run(command.group(1).split()).payloads,
                                     [datagram(int(c, 16), int(p, 16)) for c, p in said])
                checked += 1
        self.assertGreater(checked, 2)

    def test_lists_of_commands_are_the_tables(self):
        # The commands that name no zone go after their zone's ON and are held back without
        # it; every list of them names them all. On, off and night send no ON first.
        def family(command):
            return command.split("-")[0]

        held = {family(c) for c in AFTER_ON if None in PROTOCOL[c]}
        alone = {family(c) for c in PROTOCOL if c != "level" and c not in AFTER_ON}
        words = {family(c) for c in PROTOCOL if c != "level"}
        checked = 0
        pages = dict(documents(), **{"orvinta-bridge-sim(1)": roff_text(
            os.path.join(TOP, "bridge-sim", "orvinta-bridge-sim.1"))})
        for where, text in pages.items():
            for sentence in sentences(text):
                named = {word for word in words
                         if re.search(r"\b%s\b" % (word + "|colour" if word == "color" else
                                                    word), sentence, re.I)}
                if len(named & held) >= 2 and re.search(
                        r"held back|holds? back|not sent|second datagram|does not go out|"
                        r"act on the selected zones", sentence):
                    with self.subTest(where=where, sentence=sentence):
                        self.assertEqual(named & held, held)
                    checked += 1
                exception = re.search(r"Every command (?:but|except) ([a-z ,]+?) first",
                                      sentence)
                if exception:
                    with self.subTest(where=where, sentence=sentence):
                        self.assertEqual(set(re.split(r",\s*(?:and\s+)?|\s+and\s+",
                                                      exception.group(1))), alone)
                    checked += 1
        self.assertGreater(checked, 4)

    def test_package_description_names_every_command(self):
        description = re.search(r'set\(orvinta_description\s+"([^"]*)"',
                                source("cmake", "install.cmake")).group(1)
        for command in {c.split("-")[0] for c in PROTOCOL if c != "level"}:
            with self.subTest(command=command):
                self.assertRegex(description, r"\b%s\b" % ("colou?r" if command == "color"
                                                          else command))

    def test_every_version_is_the_projects(self):
        version = re.search(r"project\(orvinta VERSION ([\d.]+) ",
                            source("CMakeLists.txt")).group(1)
        mentions = [("README.md", found) for found in
                    re.findall(r"orvinta[-_](\d+\.\d+)[-_]", source("README.md"))]
        mentions += [(page, re.search(r'^\.TH .* "orvinta ([\d.]+)"', source(*page), re.M)
                      .group(1))
                     for page in (("src", "orvinta.1"), ("bridge-sim", "orvinta-bridge-sim.1"))]
        mentions.append(("usage.txt", re.search(r"^Version ([\d.]+) ", usage("x").decode(),
                                                re.M).group(1)))
        mentions.append(("changelog", re.search(r"^orvinta \(([\d.]+)\)",
                                                source("packaging", "changelog")).group(1)))
        self.assertGreater(len(mentions), 15)
        for where, found in mentions:
            with self.subTest(where=where):
                self.assertEqual(found, version)


class SentencesTest(ToolTestCase):
    """Sentences of the README and the man page that a newcomer reads as rules, each held
    against the tool, or against the files they describe."""

    def flat(self):
        return {where: " ".join(re.sub(r"[`*]", "", text).split())
                for where, text in documents().items()}

    def test_the_file_has_an_optional_fourth_line_after_the_third_line_feed(self):
        for where, text in self.flat().items():
            with self.subTest(where=where):
                self.assertNotRegex(text, r"has three lines[:.]")
                self.assertIn("three lines and an optional fourth", text)
                self.assertRegex(text, r"the fourth is the line after the third line feed, "
                                       r"however long the third line is")
        # A third line longer than one read still leaves the fourth its own.
        done = run(["on"], config="127.0.0.1\n{port}\n" + "x" * 300 + "\nrepeat 2\n")
        self.assertRun(done, "", 0, [datagram(ON[0])] * 2)

    def test_repeat_names_every_command_it_copies(self):
        copied = {"on": [ON[2]], "off": [OFF[2]], "night": [OFF[2], NIGHT[2]],
                  "white": [ON[2], WHITE[2]], "brightness": [ON[2], PROTOCOL["brightness"][None]],
                  "colour": [ON[2], PROTOCOL["color"][None]]}
        args = {"on": ["2", "on"], "off": ["2", "off"], "night": ["2", "night"],
                "white": ["2", "w"], "brightness": ["2", "b", "10"], "colour": ["2", "c", "7"]}
        for where, text in self.flat().items():
            with self.subTest(where=where):
                said = re.search(r"repeat N sends each datagram of ([a-z, ]+?), and the ON "
                                 r"before disco, N times", text)
                self.assertIsNotNone(said)
                self.assertEqual(set(re.split(r",\s*(?:and\s+)?|\s+and\s+", said.group(1))),
                                 set(copied))
        for name, codes in copied.items():
            with self.subTest(command=name):
                done = run(args[name], config=QUIET + "repeat 2\n")
                self.assertEqual([payload[0] for payload in done.payloads],
                                 [code for code in codes for _ in range(2)])
        done = run(["2", "d"], config=QUIET + "repeat 2\n")
        self.assertEqual([p[0] for p in done.payloads], [ON[2], ON[2], PROTOCOL["disco"][None]])

    def test_a_run_without_a_lock_says_so_verbose_or_not(self):
        for where, text in self.flat().items():
            with self.subTest(where=where):
                self.assertNotRegex(text, r"without the lock, and says so in verbose mode")
                self.assertRegex(text, r"(?:Printed once in a run, (?:verbose or not|whether "
                                       r"or not verbose is on))")

    def test_the_address_example_is_read_as_another_address(self):
        text = self.flat()["README.md"]
        said = re.search(r"not (\S+), which the C library would read as another address, "
                         r"(\d+\.\d+\.\d+\.\d+),", text)
        self.assertIsNotNone(said)
        written, read = said.groups()
        self.assertNotEqual(written, read)
        self.assertEqual(socket.inet_aton(written), socket.inet_aton(read))
        # In a namespace of its own: were it taken, it would go to another host.
        done = run_in_namespace(self, ["on"], config=written + "\n8899\n\n", receiver_port=0)
        self.assertRun(done, message("bad address", written) + message("failed"), 1, [])

    def test_the_presets_descriptions_read_as_english(self):
        with open(os.path.join(TOP, "CMakePresets.json")) as presets:
            texts = re.findall(r'"(?:displayName|description)": "([^"]*)"', presets.read())
        self.assertTrue(texts)
        for text in texts:
            with self.subTest(text=text):
                self.assertNotRegex(text, r"\b(?:an?|the) (?:an?|the)\b")

    def test_the_man_pages_lay_out_at_every_width_without_a_warning(self):
        # man gives groff a line length two columns short of the terminal's from 80 on.
        if not shutil.which("groff"):
            self.skipTest("groff is not installed (tools/install-deps)")
        for page in (os.path.join(TOP, "src", "orvinta.1"),
                     os.path.join(TOP, "bridge-sim", "orvinta-bridge-sim.1")):
            for width in list(range(60, 80)) + [78, 98, 118]:
                with self.subTest(page=os.path.basename(page), width=width):
                    done = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z",
                                           "-rLL=%dn" % width, page], capture_output=True,
                                          text=True, timeout=TIMEOUT, check=False)
                    self.assertEqual((done.returncode, done.stderr), (0, ""))


class FreshRootTest(unittest.TestCase):
    """tools/check-fresh-root runs the README's own commands: each of its steps finds its
    command in the README as it stands, and it takes the package it is given."""

    def test_every_step_finds_its_command_in_the_readme(self):
        sys.path.insert(0, os.path.join(TOP, "tools"))
        try:
            import readme_command  # pylint: disable=import-outside-toplevel
        finally:
            sys.path.pop(0)
        with open(os.path.join(TOP, "tools", "check-fresh-root")) as script:
            steps = re.findall(r"^step \S+ '([^']+)'$", script.read(), re.M)
        with open(os.path.join(TOP, "README.md")) as readme:
            text = readme.read()
        self.assertGreater(len(steps), 10)
        commands = {}
        for pattern in steps:
            with self.subTest(pattern=pattern):
                commands[pattern] = readme_command.command(pattern, text, "orvinta_9_x.deb")
                self.assertIsNotNone(commands[pattern])
                self.assertNotIn("sudo ", commands[pattern])
        # The README's two top commands, as they stand at its top.
        top = re.findall(r"^(tools/install-deps && [^#\n]*?)\s+#", text, re.M)[:2]
        self.assertEqual([commands[p] for p in steps if p.startswith("^```sh")], top)
        self.assertIn("dpkg -i orvinta_9_x.deb", commands.values())

    def test_it_takes_the_package_it_is_given(self):
        # Asked as another user, it stops at its first check, after it took its argument.
        prefix = []
        if os.geteuid() == 0:
            if not shutil.which("setpriv"):
                self.skipTest("needs setpriv to ask as another user")
            prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        with tempfile.TemporaryDirectory() as scratch:
            done = subprocess.run(prefix + [os.path.join(os.path.abspath(TOP), "tools",
                                                         "check-fresh-root"),
                                            os.path.join(scratch, "orvinta_1.03_amd64.deb")],
                                  cwd="/", capture_output=True, text=True, timeout=TIMEOUT,
                                  check=False)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("run it as root", done.stderr)


def usage_commands():
    """The usage screen's commands, each the set of its forms in lower case."""
    return {frozenset(form.lower() for form in forms) for forms in command_words()}


def all_commands():
    """Every command the tool takes, listed or not, with all its forms, as usage_commands()
    gives them."""
    return {frozenset(form.lower() for form in forms) for forms in all_command_words()}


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
