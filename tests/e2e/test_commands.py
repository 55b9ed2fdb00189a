"""Every user command: the datagrams it sends, in order, with the zone-selection pause."""

import colorsys
import os
import re
import shutil
import tempfile
import unittest

from harness import (AFTER_OFF, AFTER_ON, ALIASES, BRIGHTNESS, CHART, DISCO, DISCO_FASTER,
                     DISCO_SLOWER, NIGHT, OFF, ON, PROTOCOL, SET_BRIGHTNESS, SET_COLOR, VERBOSE,
                     WHITE, ToolTestCase, all_command_words, datagram, message, run, sent_line,
                     strace_log_prefix)

# The pause between a zone's selection and its command is 100 ms, and not much more: the
# deadline the tool gives its sleep, against the time it wrote for the selection, before the
# send or, when the send took longer than the margin, after it. Both are what it asked of the
# kernel, which no load stretches.
PAUSE_LIMIT_MS = 150.0
STAMP = re.compile(r'^(\d+) +pwrite64\(\d+, "(\d{20}) ', re.M)
DEADLINE = r'^%s +clock_nanosleep\(CLOCK_MONOTONIC, TIMER_ABSTIME, \{tv_sec=(\d+), tv_nsec=(\d+)\}'


def asked_pause_ms(args):
    """The pause the tool asked of the kernel between a command's two datagrams: its sleep's
    deadline less the last time it recorded for the first datagram."""
    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "trace")
        done = run(args, prefix=strace_log_prefix(log, "pwrite64,clock_nanosleep") + ["-s", "64"])
        assert done.status == 0, done
        with open(log) as trace:
            text = trace.read()
    # The tool's own thread, which writes the record: an emulator's helpers sleep too. The
    # time is the record's last before the sleep: the one written again after a send that
    # took longer than the margin, as one under an emulator does.
    pid = STAMP.search(text).group(1)
    sleep = re.compile(DEADLINE % pid, re.M).search(text)
    stamp = int([m.group(2) for m in STAMP.finditer(text, 0, sleep.start())
                 if m.group(1) == pid][-1])
    seconds, nanoseconds = sleep.groups()
    return (int(seconds) * 1_000_000_000 + int(nanoseconds) - stamp) / 1e6


def hue_value(rgb):
    """The colour value of #RRGGBB: its hue H in degrees, as (176 - round(H * 256 / 360)) mod
    256, computed here in floating point."""
    hue, _, _ = colorsys.rgb_to_hsv(*(int(rgb[i:i + 2], 16) / 255 for i in (1, 3, 5)))
    return (176 - round(hue * 360 * 256 / 360)) % 256


def percent_level(percent):
    """The brightness level of P%: max(1, round(P * 19 / 100)), half up."""
    return max(1, int(percent * 19 / 100 + 0.5))


def cases():
    """(arguments, datagrams) for every command in every zone, and the forms of the arguments
    that reach the binary; the spellings of zones and words are the front end's unit test's."""
    table = []
    for zone in range(5):
        on = datagram(ON[zone])
        word = str(zone)
        table += [
            ([word, "on"], [on]),
            ([word, "off"], [datagram(OFF[zone])]),
            ([word, "night"], [datagram(OFF[zone]), datagram(NIGHT[zone])]),
            ([word, "N"], [datagram(OFF[zone]), datagram(NIGHT[zone])]),
            ([word, "white"], [on, datagram(WHITE[zone])]),
            ([word, "w"], [on, datagram(WHITE[zone])]),
            ([word, "disco"], [on, datagram(DISCO)]),
            ([word, "d", "-"], [on, datagram(DISCO_SLOWER)]),
            ([word, "D", "+"], [on, datagram(DISCO_FASTER)]),
            ([word, "b", "10"], [on, datagram(SET_BRIGHTNESS, BRIGHTNESS[9])]),
            ([word, "color", "200"], [on, datagram(SET_COLOR, 200)]),
        ]
    on_all = datagram(ON[0])
    table += [
        (["on"], [on_all]),
        (["all", "On"], [on_all]),
        (["", "on"], [on_all]),
        (["b", "10", "x"], [on_all, datagram(SET_BRIGHTNESS, BRIGHTNESS[9])]),
        (["brightness", "19"], [on_all, datagram(SET_BRIGHTNESS, BRIGHTNESS[18])]),
        (["c", "0"], [on_all, datagram(SET_COLOR, 0x00)]),
        (["C", "255"], [on_all, datagram(SET_COLOR, 0xFF)]),
    ]
    for value, byte in enumerate(BRIGHTNESS, start=1):
        table.append((["1", "b", str(value)], [datagram(ON[1]), datagram(SET_BRIGHTNESS, byte)]))
    return table + word_cases()


def word_cases():
    """(arguments, datagrams) for the forms in the words users say: every name of the chart in
    two spellings, colours as #RRGGBB, brightness in percent."""
    on = datagram(ON[3])
    table = []
    for name, value in list(CHART.items()) + list(ALIASES.items()):
        table += [(["3", "c", name], [on, datagram(SET_COLOR, value)]),
                  (["3", "color", name.upper().replace("-", "")], [on, datagram(SET_COLOR, value)])]
    for rgb in ("#ff0000", "#00ffff", "#ff00ff", "#ffff00", "#00ff00", "#0000ff", "#FF8000",
                "#3a7bd5", "#010000", "#fe01ff", "#80ff80", "#123456"):
        table.append((["3", "c", rgb], [on, datagram(SET_COLOR, hue_value(rgb))]))
    for percent in (1, 5, 6, 50, 99, 100):
        table.append((["3", "b", "%d%%" % percent],
                      [on, datagram(SET_BRIGHTNESS, BRIGHTNESS[percent_level(percent) - 1])]))
    # A percentage's number takes what any value takes: blanks before it, a sign, zeros.
    for written in (" 50%", "+50%", "050%"):
        table.append((["3", "b", written], [on, datagram(SET_BRIGHTNESS, BRIGHTNESS[9])]))
    # White is the word users try first for a colour: the zone's WHITE.
    table += [(["3", "c", "white"], [on, datagram(WHITE[3])]),
              (["colour", "WHITE"], [datagram(ON[0]), datagram(WHITE[0])]),
              (["3", "colour", "200"], [on, datagram(SET_COLOR, 200)])]
    return table


class CoverageTest(ToolTestCase):
    def test_the_cases_cover_every_word_and_code(self):
        # Every form of every command on the usage screen, every code of the tests' table, and
        # its place: after the zone's ON, or alone.
        table = cases()
        used = {word.upper() for args, _ in table for word in args}
        for forms in all_command_words():
            for form in forms:
                self.assertIn(form, used)
        codes = {command: set(zones.values()) for command, zones in PROTOCOL.items()
                 if command != "level"}
        sent = {payloads[-1][0] for _, payloads in table}
        self.assertEqual(sent, set().union(*codes.values()))
        after_on = set().union(*(codes[command] for command in AFTER_ON | AFTER_OFF))
        for args, payloads in table:
            with self.subTest(args=args):
                self.assertEqual(len(payloads), 2 if payloads[-1][0] in after_on else 1)


def after_on_cases():
    """For each command that the tests' table sends after its zone's ON, one case of cases()
    in zone 2 (or its zone-less code), with the command's name: the rows that the pause and
    the hold-back are checked for, read from the table, so that a new row is checked too."""
    chosen = {}
    for command in sorted(AFTER_ON):
        codes = PROTOCOL[command]
        code = codes.get(None, codes.get(2))
        for args, payloads in cases():
            if args[:1] == ["2"] and len(payloads) == 2 and payloads[-1][0] == code:
                chosen[command] = (args, payloads)
                break
        else:
            raise AssertionError("no case in zone 2 sends " + command)
    return chosen


class FormulaTest(unittest.TestCase):
    """The tests' own formulas, against the values the issue of each form fixed."""

    def test_hue_and_percent(self):
        self.assertEqual([hue_value(rgb) for rgb in ("#ff0000", "#00ffff", "#ff00ff")],
                         [176, 48, 219])
        self.assertEqual([percent_level(p) for p in (1, 50, 100)], [1, 10, 19])


class CommandTest(ToolTestCase):
    def test_every_command_sends_its_datagrams(self):
        # A command after its zone's ON comes at least 100 ms after it, in every case.
        for args, payloads in cases():
            with self.subTest(args=args):
                done = run(args)
                self.assertRun(done, "", 0, payloads)
                if len(payloads) == 2:
                    self.assertGreaterEqual(done.gaps_ms[0], 100.0)

    def test_the_pause_asked_of_the_kernel_is_100_ms(self):
        # Not much more than 100 ms, for every command that pauses: read from the tool's own
        # calls, so that a busy machine never stretches it and a longer pause always shows.
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        chosen = [args for args, _ in after_on_cases().values()] + [["2", "night"]]
        for args in chosen:
            with self.subTest(args=args):
                pause = asked_pause_ms(args)
                self.assertGreaterEqual(pause, 100.0)
                self.assertLess(pause, PAUSE_LIMIT_MS)

    def test_every_command_after_on_waits_for_the_bridge(self):
        for command, (args, payloads) in after_on_cases().items():
            with self.subTest(command=command, args=args):
                done = run(args)
                self.assertEqual(done.payloads, [datagram(ON[2]), payloads[-1]])
                self.assertGreaterEqual(done.gaps_ms[0], 100.0)

    def test_every_command_after_off_waits_for_the_bridge(self):
        for command in sorted(AFTER_OFF):
            for zone in range(5):
                with self.subTest(command=command, zone=zone):
                    done = run([str(zone), command])
                    self.assertRun(done, "", 0, [datagram(OFF[zone]),
                                                 datagram(PROTOCOL[command][zone])])
                    self.assertGreaterEqual(done.gaps_ms[0], 100.0)

    def test_a_grey_is_refused_naming_white(self):
        for grey in ("#808080", "#000000", "#FFFFFF"):
            with self.subTest(grey=grey):
                self.assertRun(run(["2", "c", grey]), message("grey", grey.upper()), 1, [])

    def test_verbose_reports_every_datagram(self):
        for args, payloads in ((["3", "on"], [datagram(ON[3])]),
                               (["2", "c", "200"], [datagram(ON[2]), datagram(SET_COLOR, 0xC8)])):
            with self.subTest(args=args):
                done = run(args, config=VERBOSE)
                report = "".join(sent_line(payload, done.port) for payload in payloads)
                self.assertRun(done, report, 0, payloads)
        done = run(["2", "on"], config=VERBOSE)
        self.assertEqual(done.stdout.decode(), "Sent UDP command 0x47 0x0 0x55 to 127.0.0.1:%d\n"
                         % done.port)


if __name__ == "__main__":
    unittest.main()
