"""The configuration file: where the datagrams go, the notes, and refused settings."""

import unittest

from harness import (DEFAULT_ADDRESS, FAILED, NO_CONFIG_NOTES, ON, SET_COLOR, VERBOSE, WHITE,
                     ToolTestCase, datagram, message, run, run_in_namespace, sent_line)

ON_ALL = datagram(ON[0])
WHITE_ALL = [ON_ALL, datagram(WHITE[0])]


class ConfigFileTest(ToolTestCase):
    def test_settings_from_the_file(self):
        cases = [
            ("127.0.0.1\n{port}\n", ""),
            ("127.0.0.1\n{port}\nquiet\n", ""),
            ("127.0.0.1\n{port}\nverbose \n", ""),     # not exactly VERBOSE
            ("127.0.0.1\n  {port}\n\n", ""),            # leading spaces convert
            ("127.0.0.1\n+{port}\n\n", ""),
            ("127.0.0.1\n{port}\nVerbose", "report"),
            ("127.0.0.1\n{port}\nverbose\n127.0.0.2\n1\n", "report"),  # later lines ignored
        ]
        for config, report in cases:
            with self.subTest(config=config):
                done = run(["on"], config=config)
                expected = sent_line(ON_ALL, done.port) if report else ""
                self.assertRun(done, expected, 0, [ON_ALL])

    def test_refused_settings_send_nothing(self):
        cases = [
            ("127.0.0.1\n\nverbose\n", message("bad port", 0)),
            ("127.0.0.1\n70000\n\n", message("bad port", 70000)),
            ("127.0.0.1\n-1\n\n", message("bad port", 4294967295)),
        ]
        for config, note in cases:
            with self.subTest(config=config):
                self.assertRun(run(["on"], config=config), note + FAILED, 1, [])
                self.assertRun(run(["w"], config=config), 2 * (note + FAILED), 1, [])

    def test_compound_command_reads_the_file_for_each_datagram(self):
        done = run(["w"], config=VERBOSE)
        self.assertRun(done, "".join(sent_line(p, done.port) for p in WHITE_ALL), 0, WHITE_ALL)


class DefaultBridgeTest(ToolTestCase):
    """Runs that reach the built-in address or port, each in a private network namespace."""

    def test_no_config_file_uses_the_defaults(self):
        done = run_in_namespace(self, ["on"])
        self.assertRun(done, NO_CONFIG_NOTES, 0, [ON_ALL])
        done = run_in_namespace(self, ["w"])
        self.assertRun(done, 2 * NO_CONFIG_NOTES, 0, WHITE_ALL)
        self.assertGreaterEqual(done.gaps_ms[0], 100.0)

    def test_empty_config_file(self):
        self.assertRun(run_in_namespace(self, ["on"], config=""), message("no address"), 0,
                       [ON_ALL])

    def test_address_only_uses_the_default_port(self):
        for config in (DEFAULT_ADDRESS + "\n", DEFAULT_ADDRESS):
            with self.subTest(config=config):
                self.assertRun(run_in_namespace(self, ["on"], config=config), message("no port"),
                               0, [ON_ALL])

    def test_unconvertible_port_uses_the_default_port_silently(self):
        for port_line in ("port", "{port} ", "0x22c3"):
            with self.subTest(port_line=port_line):
                config = DEFAULT_ADDRESS + "\n" + port_line + "\nverbose\n"
                self.assertRun(run_in_namespace(self, ["on"], config=config), "", 0, [ON_ALL])

    def test_carriage_return_line_ends(self):
        # The address keeps its carriage return, which the conversion accepts; the port line
        # does not convert, so the default port and no verbose report.
        config = DEFAULT_ADDRESS + "\r\n9000\r\nverbose\r\n"
        self.assertRun(run_in_namespace(self, ["2", "c", "128"], config=config), "", 0,
                       [datagram(ON[2]), datagram(SET_COLOR, 128)])

    def test_refused_addresses_send_nothing(self):
        # In a namespace: a wrongly accepted address must not reach any real network.
        # The C library's legacy forms each name another host than they seem to: 192.168.1.010
        # is 192.168.1.8 to it, 127.1 is 127.0.0.1.
        legacy = ("192.168.1.010", "192.168.001.100", "127.1", "0x7f000001", "2130706433",
                  "0300.0250.1.100")
        for address in ("", "bridge", "127.0.0.1x", "256.0.0.1", "1.2.3.4.5", "1" * 255,
                        " " + DEFAULT_ADDRESS) + legacy:
            for port_line in ("{port}", "0"):  # the address is checked first
                with self.subTest(address=address, port_line=port_line):
                    expected = message("bad address", address) + FAILED
                    config = address + "\n" + port_line + "\nverbose\n"
                    done = run_in_namespace(self, ["w"], config=config, receiver_port=0)
                    self.assertRun(done, 2 * expected, 1, [])

    def test_what_follows_white_space_on_the_address_line_is_ignored(self):
        for line in (DEFAULT_ADDRESS + " # kitchen", DEFAULT_ADDRESS + "\t010"):
            with self.subTest(line=line):
                done = run_in_namespace(self, ["on"], config=line + "\n8899\nverbose\n")
                self.assertRun(done, sent_line(ON_ALL, 8899, line), 0, [ON_ALL])


if __name__ == "__main__":
    unittest.main()
