"""The stand-in bridge, on its own and with the real tool talking to it."""

import json
import queue
import signal
import socket
import subprocess
import time
import unittest

from harness import LAUNCHER, OFF, ON, SIM, TIMEOUT, Sim, ToolTestCase, datagram, run

SUMMARY = "{} datagram{} seen, {} flagged, {} dropped"


class BridgeSimTest(ToolTestCase):
    def test_tool_and_sim_agree_on_a_compound_command(self):
        sim = Sim("--json", "--count", "2")
        done = run(["2", "b", "10"], config=sim.config())
        self.assertEqual((done.status, done.stdout, done.stderr), (0, b"", b""))
        on, brightness, summary = sim.records()
        self.assertEqual((on["meaning"], on["bytes"], on["flags"]), ("on zone 2", [71, 0, 85], []))
        self.assertEqual(brightness["meaning"], "brightness 10")
        self.assertEqual(brightness["flags"], [])
        self.assertEqual(brightness["zones"], {"2": {"on": True, "mode": "white", "color": None,
                                                     "brightness": 10, "disco": False,
                                                     "disco_speed": 5}})
        self.assertGreaterEqual(brightness["time"] - on["time"], 0.1)
        self.assertGreaterEqual(on["time"], 0)
        self.assertEqual(summary, {"summary": {"datagrams": 2, "flagged": 0, "dropped": 0}})

    def test_malformed_datagrams_are_flagged_and_survived(self):
        sim = Sim("--json", "--count", "7")
        sim.send(b"", b"\x42", b"\x42\x00\x55\x00" * 500, b"\x42\x00\x54", b"\xff\x00\x55",
                 b"\x4e\x11\x55", b"\x4d\x00\x55")
        records = sim.records()
        self.assertEqual([r["action"] for r in records[:-1]], ["invalid"] * 6 + ["disco"])
        self.assertEqual(records[-2]["flags"],
                         ["no zone selected: no ON came before this command"])
        self.assertEqual(records[-1], {"summary": {"datagrams": 7, "flagged": 7, "dropped": 0}})

    def test_datagram_longer_than_the_buffer_keeps_its_length(self):
        long = bytes(range(256)) * 20  # 5120 bytes; the stand-in reads 2048
        sim = Sim("--json", "--count", "1")
        sim.send(long)
        record = sim.records()[0]
        self.assertEqual((record["length"], record["bytes"]), (5120, list(long[:2048])))
        self.assertEqual(record["flags"], ["wrong length (5120 bytes, not 3)"])
        sim = Sim("--count", "1")
        sim.send(long)
        line = sim.next_line()
        self.assertIn(" 00 01 02 03 04 05 06 07 ...  invalid  !! wrong length (5120 bytes, not 3)",
                      line)
        self.assertEqual(sim.finish(), (0, [SUMMARY.format(1, "", 1, 0)], ""))

    def test_datagrams_dropped_while_the_output_is_slow_are_counted(self):
        # Nobody reads its output at first, so it blocks writing and the kernel's queue fills.
        sent = 3000
        sim = Sim("--json", "--idle", "1", reading=False)
        sim.send(*[datagram(ON[0])] * sent)
        sim.start_reading()
        # The kernel's count comes with each datagram read; one sent after the drops has it all.
        time.sleep(0.5)
        sim.send(datagram(OFF[0]))
        records = sim.records()
        summary = records[-1]["summary"]
        self.assertEqual(summary["datagrams"], len(records) - 1)
        self.assertGreater(summary["dropped"], 0)
        self.assertEqual(summary["datagrams"] + summary["dropped"], sent + 1)
        self.assertEqual((records[-2]["bytes"], records[-2]["dropped"]),
                         (list(datagram(OFF[0])), summary["dropped"]))

    def test_the_summary_counts_drops_after_the_last_datagram_read(self):
        sim = Sim("--json", reading=False)
        sim.send(*[datagram(ON[0])] * 3000)
        sim.start_reading()
        lines = []
        try:
            while True:  # until the queue is read out: a second without a line
                lines.append(sim.lines.get(timeout=1.0))
        except queue.Empty:
            pass
        sim.process.send_signal(signal.SIGTERM)
        status, rest, err = sim.finish()
        self.assertEqual((status, err), (0, ""))
        summary = json.loads((lines + rest)[-1])["summary"]
        self.assertGreater(summary["dropped"], 0)
        self.assertEqual(summary["datagrams"] + summary["dropped"], 3000)

    def test_every_json_line_is_json(self):
        process = subprocess.run(LAUNCHER + [SIM, "--listen", "127.0.0.1:0", "--json", "--idle",
                                             "0.1"], capture_output=True, text=True,
                                 timeout=TIMEOUT, check=False)
        lines = [json.loads(line) for line in process.stdout.splitlines()]
        self.assertEqual(len(lines), 2)
        self.assertRegex(lines[0]["listening"], r"^127\.0\.0\.1:[1-9][0-9]*$")
        self.assertEqual(lines[1], {"summary": {"datagrams": 0, "flagged": 0, "dropped": 0}})

    def test_ends_on_signal_or_idle_with_a_summary(self):
        for stop in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=stop):
                sim = Sim()
                sim.send(b"\x45\x00\x55")
                self.assertTrue(sim.next_line().strip().endswith(
                    "on zone 1  | zone 1: on, white, brightness 19"))
                sim.process.send_signal(stop)
                self.assertEqual(sim.finish(), (0, [SUMMARY.format(1, "", 0, 0)], ""))
        self.assertEqual(Sim("--idle", "0.2").finish(), (0, [SUMMARY.format(0, "s", 0, 0)], ""))

    def test_a_signal_ends_it_while_its_output_blocks(self):
        for stop in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=stop):
                sim = Sim("--json", reading=False)
                sim.send(*[datagram(ON[0])] * 3000)
                try:
                    sim.process.wait(timeout=0.5)  # it is blocked writing, not gone
                except subprocess.TimeoutExpired:
                    pass
                self.assertIsNone(sim.process.returncode)
                sim.process.send_signal(stop)
                sim.process.wait(timeout=TIMEOUT)
                status, lines, err = sim.finish()
                self.assertEqual((status, err), (0, ""))
                for line in lines:
                    json.loads(line)

    def test_bad_options_and_busy_ports_exit_2(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as busy:
            busy.bind(("127.0.0.1", 0))
            port = busy.getsockname()[1]
            listen = ("orvinta-bridge-sim: --listen takes an IPv4 ADDRESS:PORT, such as "
                      "127.0.0.1:8899, not '%s'\n")
            cases = [
                (["--listen", "127.0.0.1:%d" % port],
                 "orvinta-bridge-sim: cannot listen on 127.0.0.1:%d: port in use\n" % port),
                (["--listen", "localhost:1"], listen % "localhost:1"),
                (["--count"], "orvinta-bridge-sim: --count needs a value\n"),
                (["--json", "--bogus"], "orvinta-bridge-sim: unknown option '--bogus'\n"),
                (["--bogus", "--json"], "orvinta-bridge-sim: unknown option '--bogus'\n"),
                (["-x"], "orvinta-bridge-sim: unknown option '-x'\n"),
                (["--count", "0"], None),
                (["--idle", "soon"], None),
            ]
            for port_text in ("65536", "0x10", "1e3", "+5", " 5", "5 ", "5.0", "-1", "", "000001"):
                where = "127.0.0.1:" + port_text
                cases.append((["--listen", where], listen % where))
            for options, message in cases:
                with self.subTest(options=options):
                    done = subprocess.run(LAUNCHER + [SIM] + options, capture_output=True,
                                          text=True, timeout=TIMEOUT, check=False)
                    self.assertEqual((done.returncode, done.stdout), (2, ""))
                    self.assertTrue(done.stderr.endswith(message or "\n"), done.stderr)
                    self.assertIn("orvinta-bridge-sim: ", done.stderr)

    def test_help_lists_every_option(self):
        done = subprocess.run(LAUNCHER + [SIM, "--help"], capture_output=True, text=True,
                              timeout=TIMEOUT, check=False)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        for option in ("--listen", "--json", "--count", "--idle", "--help"):
            self.assertIn("  " + option + " ", done.stdout)


if __name__ == "__main__":
    unittest.main()
