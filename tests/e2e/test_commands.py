"""Every user command: the datagrams it sends, in order, with the zone-selection pause."""

import unittest

from harness import VERBOSE, ToolTestCase, run, sent_line

ON = [0x42, 0x45, 0x47, 0x49, 0x4B]
OFF = [0x41, 0x46, 0x48, 0x4A, 0x4C]
WHITE = [0xC2, 0xC5, 0xC7, 0xC9, 0xCB]
BRIGHTNESS = [0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A, 0x0B, 0x0D, 0x0E,
              0x0F, 0x10, 0x12, 0x13, 0x14, 0x15, 0x17, 0x18, 0x19]


def datagram(command, parameter=0):
    return bytes([command, parameter, 0x55])


def cases():
    """(arguments, datagrams) for every command in every zone, and the argument forms."""
    table = []
    for zone in range(5):
        on = datagram(ON[zone])
        for word in (str(zone),) + (("all", "ALL", "All", "") if zone == 0 else ()):
            table += [
                ([word, "on"], [on]),
                ([word, "off"], [datagram(OFF[zone])]),
                ([word, "white"], [on, datagram(WHITE[zone])]),
                ([word, "w"], [on, datagram(WHITE[zone])]),
                ([word, "disco"], [on, datagram(0x4D)]),
                ([word, "d", "-"], [on, datagram(0x43)]),
                ([word, "D", "+"], [on, datagram(0x44)]),
                ([word, "b", "10"], [on, datagram(0x4E, 0x0E)]),
                ([word, "color", "200"], [on, datagram(0x40, 0xC8)]),
            ]
    table += [
        (["on"], [datagram(0x42)]),
        (["On"], [datagram(0x42)]),
        (["oFF"], [datagram(0x41)]),
        (["White"], [datagram(0x42), datagram(0xC2)]),
        (["d"], [datagram(0x42), datagram(0x4D)]),
        (["disco", "+"], [datagram(0x42), datagram(0x44)]),
        (["b", "10", "x"], [datagram(0x42), datagram(0x4E, 0x0E)]),  # the x is ignored
        (["brightness", "+5"], [datagram(0x42), datagram(0x4E, 0x08)]),
        (["B", "05"], [datagram(0x42), datagram(0x4E, 0x08)]),
        (["c", "0"], [datagram(0x42), datagram(0x40, 0x00)]),
        (["C", "255"], [datagram(0x42), datagram(0x40, 0xFF)]),
        ([" 2", "on"], [datagram(0x47)]),
        (["+3", "off"], [datagram(0x4A)]),
        (["004", "c", "  7"], [datagram(0x4B), datagram(0x40, 0x07)]),
    ]
    for value, byte in enumerate(BRIGHTNESS, start=1):
        table.append((["1", "b", str(value)], [datagram(0x45), datagram(0x4E, byte)]))
    return table


class CommandTest(ToolTestCase):
    def test_every_command_sends_its_datagrams(self):
        for args, payloads in cases():
            with self.subTest(args=args):
                self.assertRun(run(args), "", 0, payloads)

    def test_compound_commands_pause_after_the_zone_selection(self):
        for args in (["w"], ["2", "b", "10"], ["4", "d", "-"]):
            with self.subTest(args=args):
                done = run(args)
                self.assertEqual(len(done.datagrams), 2)
                self.assertGreaterEqual(done.gaps_ms[0], 100.0)

    def test_verbose_reports_every_datagram(self):
        for args, payloads in ((["3", "on"], [datagram(0x49)]),
                               (["2", "c", "200"], [datagram(0x47), datagram(0x40, 0xC8)])):
            with self.subTest(args=args):
                done = run(args, config=VERBOSE)
                report = "".join(sent_line(payload, done.port) for payload in payloads)
                self.assertRun(done, report, 0, payloads)
        done = run(["2", "on"], config=VERBOSE)
        self.assertEqual(done.stdout.decode(), "Sent UDP command 0x47 0x0 0x55 to 127.0.0.1:%d\n"
                         % done.port)


if __name__ == "__main__":
    unittest.main()
