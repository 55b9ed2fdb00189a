"""The configuration file: where the datagrams go, the notes, and refused settings."""

import os
import re
import shutil
import tempfile
import unittest

from harness import (DEFAULT_ADDRESS, FAILED, NO_CONFIG_NOTES, ON, SET_COLOR, VERBOSE, WHITE,
                     ToolTestCase, datagram, message, run, run_in_namespace, sent_line,
                     strace_log_prefix)

ON_ALL = datagram(ON[0])
WHITE_ALL = [ON_ALL, datagram(WHITE[0])]


class ConfigFileTest(ToolTestCase):
    def test_settings_from_the_file(self):
        cases = [
            ("127.0.0.1\n{port}\n", ""),
            ("127.0.0.1\n{port}\nquiet\n", ""),
            ("127.0.0.1\n{port}\nverbosely\n", ""),    # the first word is not VERBOSE
            ("127.0.0.1\n  {port}\n\n", ""),            # leading spaces convert
            ("127.0.0.1\n+{port}\n\n", ""),
            ("127.0.0.1\n{port}\nVerbose", "report"),
            # What follows the first word of the port and verbose lines is ignored.
            ("127.0.0.1\r\n{port}\r\nverbose\r\n", "report"),  # saved on Windows
            ("127.0.0.1\n{port} # bridge port\nverbose # while setting up\n", "report"),
            ("127.0.0.1\n\t{port}\t\n verbose \n", "report"),
            ("127.0.0.1 # kitchen\n{port}\nverbose\n", "report"),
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
            ("127.0.0.1\r\n\r\nverbose\r\n", message("bad port", 0)),
            ("127.0.0.1\n0\n\n", message("bad port", 0)),
            ("127.0.0.1\n65536\n\n", message("bad port", 65536)),
            ("127.0.0.1\n70000 # port\n\n", message("bad port", 70000)),
            ("127.0.0.1\n-1\n\n", message("bad port", -1)),    # the number as written
            ("127.0.0.1\n-5\r\n\n", message("bad port", -5)),
            ("127.0.0.1\n+0\n\n", message("bad port", "+0")),
        ]
        for config, note in cases:
            with self.subTest(config=config):
                self.assertRun(run(["on"], config=config), note + FAILED, 1, [])
                self.assertRun(run(["w"], config=config), 2 * (note + FAILED), 1, [])

    def test_white_space_is_the_c_set_exactly(self):
        # Space, \t, \v, \f and \r end the address, the port and the word, whatever follows.
        for blank in (" ", "\t", "\v", "\f", "\r"):
            with self.subTest(blank=blank):
                config = "127.0.0.1{0}x\n{{port}}{0}x\nverbose{0}x\n".format(blank)
                done = run(["on"], config=config)
                self.assertRun(done, sent_line(ON_ALL, done.port), 0, [ON_ALL])
        # Any other byte is part of what it follows: an address that is none, a port that does
        # not convert (the built-in port, where nothing listens, silently), a word that is not
        # verbose.
        for byte in ("\x01", "\x1c", "\x1f", "\x7f", "\x85", "\xa0"):
            with self.subTest(line="address", byte=byte):
                # In a namespace: taken for white space, the byte would let the address through.
                done = run_in_namespace(self, ["on"], config="%s%s\n{port}\nverbose\n" % (
                    DEFAULT_ADDRESS, byte), receiver_port=0)
                shown = "%s\\x%02x" % (DEFAULT_ADDRESS, ord(byte))
                self.assertRun(done, message("bad address", shown) + FAILED, 1, [])
            # A port that does not convert sends to the built-in one: in a namespace too, where
            # the receiver, on the port the file meant, sees nothing.
            with self.subTest(line="port", byte=byte):
                done = run_in_namespace(self, ["on"], config="127.0.0.1\n{port}%s\nverbose\n" %
                                        byte, bridge_address=None, receiver_port=0)
                self.assertRun(done, "", 0, [])
            with self.subTest(line="verbose", byte=byte):
                self.assertRun(run(["on"], config="127.0.0.1\n{port}\nverbose%s\n" % byte), "",
                               0, [ON_ALL])

    def test_the_verbose_report_writes_each_byte_as_documented(self):
        # In lower-case hexadecimal without leading zeros: 0x0, 0xf, 0x10, 0x11, 0xff.
        for value in (0, 15, 16, 17, 255):
            with self.subTest(value=value):
                done = run(["c", str(value)], config=VERBOSE)
                color = "0x%x 0x%x 0x55" % (SET_COLOR, value)
                self.assertRun(done, sent_line(ON_ALL, done.port) +
                               message("sent", color, "127.0.0.1", done.port), 0,
                               [ON_ALL, datagram(SET_COLOR, value)])

    def test_compound_command_reads_the_file_for_each_datagram(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        with tempfile.TemporaryDirectory() as directory:
            log = os.path.join(directory, "strace.log")
            done = run(["w"], config=VERBOSE, prefix=strace_log_prefix(log, "openat,sendto"))
            with open(log) as trace:
                calls = re.findall(r'(openat\(AT_FDCWD, "orvinta0.conf"|sendto\()', trace.read())
        self.assertRun(done, "".join(sent_line(p, done.port) for p in WHITE_ALL), 0, WHITE_ALL)
        opened = 'openat(AT_FDCWD, "orvinta0.conf"'
        self.assertEqual(calls, [opened, "sendto(", opened, "sendto("])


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
        # An address and the word verbose on line 2 is one such file.
        for port_line in ("port", "0x22c3", "verbose", "8899x", "# 8899"):
            with self.subTest(port_line=port_line):
                config = DEFAULT_ADDRESS + "\n" + port_line + "\nverbose\n"
                self.assertRun(run_in_namespace(self, ["on"], config=config), "", 0, [ON_ALL])
        # Verbose stays off, but a fourth line's repeat still counts.
        config = DEFAULT_ADDRESS + "\nport\nverbose\nrepeat 2\n"
        self.assertRun(run_in_namespace(self, ["on"], config=config), "", 0, [ON_ALL] * 2)

    def test_carriage_return_line_ends(self):
        # A file saved on Windows works as written: its port, its verbose switch, and the
        # report names the address without the carriage return.
        config = DEFAULT_ADDRESS + "\r\n9000\r\nverbose\r\n"
        payloads = [datagram(ON[2]), datagram(SET_COLOR, 128)]
        done = run_in_namespace(self, ["2", "c", "128"], config=config, receiver_port=9000)
        self.assertRun(done, "".join(sent_line(p, 9000, DEFAULT_ADDRESS) for p in payloads), 0,
                       payloads)

    def test_port_range_ends_reach_their_port(self):
        for port in (1, 65535):
            with self.subTest(port=port):
                config = "%s\n%d\nverbose\n" % (DEFAULT_ADDRESS, port)
                done = run_in_namespace(self, ["on"], config=config, receiver_port=port)
                self.assertRun(done, sent_line(ON_ALL, port, DEFAULT_ADDRESS), 0, [ON_ALL])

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

    def test_refused_address_shows_every_byte(self):
        # As written, but with what a terminal would act on made visible.
        cases = [("127.0.0.300\r", "127.0.0.300\\r"), ("bridge\x1b[2J", "bridge\\x1b[2J"),
                 ("a\\b\tc", "a\\\\b\\tc"), ("caf\xe9", "caf\\xe9"),
                 # The longest line there is, every byte of it shown: 1,020 characters.
                 ("\x01" * 255, "\\x01" * 255)]
        for line, shown in cases:
            with self.subTest(line=line):
                done = run_in_namespace(self, ["on"], config=line + "\n8899\nverbose\n",
                                        receiver_port=0)
                self.assertRun(done, message("bad address", shown) + FAILED, 1, [])

    def test_what_follows_white_space_on_the_address_line_is_ignored(self):
        for line in (DEFAULT_ADDRESS + " # kitchen", DEFAULT_ADDRESS + "\t010"):
            with self.subTest(line=line):
                done = run_in_namespace(self, ["on"], config=line + "\n8899\nverbose\n")
                self.assertRun(done, sent_line(ON_ALL, 8899, DEFAULT_ADDRESS), 0, [ON_ALL])


if __name__ == "__main__":
    unittest.main()
