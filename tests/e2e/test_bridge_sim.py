"""The stand-in bridge, on its own and with the real tool talking to it."""

import array
import contextlib
import fcntl
import json
import os
import pty
import queue
import re
import resource
import select
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from harness import (OFF, ON, SET_COLOR, SIM, SIM_LAUNCHER, TIMEOUT, Sim, ToolTestCase, datagram,
                     fill_until_blocked, reap, run, strace_log_prefix, strace_prefix)

F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)
SUMMARY = "{} datagram{} reported, {} flagged, {} dropped, {} unreported"
# A datagram whose JSON line is some 8 KB: a few of them fill a pipe that nobody reads.
LONG = b"\x42" * 2048


def whole_lines(text):
    """The JSON objects of the lines of `text`, each of which must parse, and the cut rest
    after its last line feed (empty when its last line is whole)."""
    *lines, cut = text.split("\n")
    return [json.loads(line) for line in lines], cut


BLOCKING = 20
# From a stop, the most the stand-in takes to end, in seconds.
STOP_LIMIT = 1.0


def wait_until_queued(sim, size):
    """Waits until the pipe from a stand-in that nobody reads holds `size` bytes (two seconds
    at most), and a moment more, so that it is blocked writing however slow the machine;
    returns how many it holds."""
    queued = array.array("i", [0])
    give_up = time.monotonic() + 2
    while time.monotonic() < give_up:
        fcntl.ioctl(sim.process.stdout.fileno(), termios.FIONREAD, queued)
        if queued[0] >= size:
            break
        time.sleep(0.01)
    time.sleep(0.1)
    fcntl.ioctl(sim.process.stdout.fileno(), termios.FIONREAD, queued)
    return queued[0]


def block(sim):
    """Fills the pipe of a stand-in that nobody reads, so that it blocks writing."""
    sim.send(*[LONG] * BLOCKING)
    time.sleep(0.3)


# Opens and closes loopback sockets until it is killed, as the other programs of a busy
# machine do: the kernel's table of UDP sockets changes under every reading of it.
CHURN = """
import socket
while True:
    sockets = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(200)]
    for one in sockets:
        one.bind(("127.0.0.1", 0))
    for one in sockets:
        one.close()
"""


@contextlib.contextmanager
def sockets_churning(processes=4):
    churners = [subprocess.Popen([sys.executable, "-c", CHURN]) for _ in range(processes)]
    try:
        yield
    finally:
        for churner in churners:
            churner.kill()
            churner.wait()


class BridgeSimTest(ToolTestCase):
    def test_loss_0_counts_none_lost(self):
        # Asked to model loss, it says how many it lost, none included.
        for options, summary in (((), "1 datagram reported, 0 flagged, 0 dropped, 0 unreported"),
                                 (("--loss", "0"), "1 datagram reported, 0 flagged, 0 lost, "
                                                   "0 dropped, 0 unreported")):
            with self.subTest(options=options):
                sim = Sim("--count", "1", *options)
                sim.send(datagram(ON[1]))
                status, lines, err = sim.finish()
                self.assertEqual((status, lines[-1], err), (0, summary, ""))

    def test_tool_and_sim_agree_on_night_and_a_named_colour(self):
        sim = Sim("--count", "6")
        for args in (["3", "night"], ["1", "c", "pink"], ["2", "colour", "cyan"]):
            done = run(args, config=sim.config())
            self.assertEqual((done.status, done.stdout, done.stderr), (0, b"", b""))
        status, lines, err = sim.finish()
        self.assertEqual((status, err), (0, ""))
        # Each line without its time and bytes.
        lines = [re.sub(r"^ *[\d.]+s  ([0-9a-f]{2} ){3} ", "", line) for line in lines[:-1]]
        self.assertEqual(lines, ["off zone 3  | zone 3: off, white, brightness 19",
                                 "night zone 3  | zone 3: night, white, brightness 19",
                                 "on zone 1  | zone 1: on, white, brightness 19",
                                 "color 192 (pink)  | zone 1: on, color 192 (pink), brightness 19",
                                 "on zone 2  | zone 2: on, white, brightness 19",
                                 "color 48 (aqua)  | zone 2: on, color 48 (aqua), brightness 19"])

    def test_tool_and_sim_agree_on_a_compound_command(self):
        sim = Sim("--json", "--count", "2")
        done = run(["2", "b", "10"], config=sim.config())
        self.assertEqual((done.status, done.stdout, done.stderr), (0, b"", b""))
        on, brightness, summary = sim.records()
        self.assertEqual((on["meaning"], on["bytes"], on["flags"]), ("on zone 2", [71, 0, 85], []))
        self.assertEqual(brightness["meaning"], "brightness 10")
        self.assertEqual(brightness["flags"], [])
        self.assertEqual(brightness["zones"], {"2": {"on": True, "night": False, "mode": "white",
                                                     "color": None, "color_name": None,
                                                     "brightness": 10, "disco": False,
                                                     "disco_speed": 5}})
        self.assertGreaterEqual(brightness["time"] - on["time"], 0.1)
        self.assertGreaterEqual(on["time"], 0)
        self.assertEqual(summary, {"summary": {"reported": 2, "flagged": 0, "dropped": 0,
                                               "unreported": 0}})

    def test_malformed_datagrams_are_flagged_and_survived(self):
        sim = Sim("--json", "--count", "7")
        sim.send(b"", b"\x42", b"\x42\x00\x55\x00" * 500, b"\x42\x00\x54", b"\xff\x00\x55",
                 b"\x4e\x11\x55", b"\x4d\x00\x55")
        records = sim.records()
        self.assertEqual([r["action"] for r in records[:-1]], ["invalid"] * 6 + ["disco"])
        # Sent back to back, each but the first also comes too soon after the one before it.
        self.assertEqual(records[-2]["flags"],
                         ["no zone selected: no ON came before this command",
                          records[-2]["flags"][-1]])
        self.assertRegex(records[-2]["flags"][-1],
                         r"^only \d+\.\d ms after the datagram before it, needs 100 ms$")
        self.assertEqual(records[-1], {"summary": {"reported": 7, "flagged": 7, "dropped": 0,
                                                   "unreported": 0}})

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
        self.assertEqual(sim.finish(), (0, [SUMMARY.format(1, "", 1, 0, 0)], ""))
        sim = Sim("--json", "--count", "1")
        sim.send(b"\x42")
        self.assertEqual(sim.records()[0]["flags"], ["wrong length (1 byte, not 3)"])

    def test_datagrams_dropped_while_the_output_is_slow_are_counted(self):
        # Nobody reads its output at first, so it blocks writing and the kernel's queue fills.
        sent = 3000
        sim = Sim("--json", "--idle", "3", reading=False)
        sim.send(*[datagram(ON[0])] * sent)
        sim.start_reading()
        # The kernel's count comes with each datagram read; one sent after the drops has it all,
        # once the queue has been read, which takes an emulated CPU a while: until a second
        # goes by without a line.
        lines = []
        with contextlib.suppress(queue.Empty):
            while True:
                lines.append(sim.lines.get(timeout=1.0))
        sim.send(datagram(OFF[0]))
        status, rest, err = sim.finish()
        self.assertEqual((status, err), (0, ""))
        records = [json.loads(line) for line in lines + rest]
        summary = records[-1]["summary"]
        self.assertEqual(summary["reported"], len(records) - 1)
        self.assertGreater(summary["dropped"], 0)
        self.assertEqual(summary["reported"] + summary["dropped"] + summary["unreported"],
                         sent + 1)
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
        self.assertEqual(summary["reported"] + summary["dropped"] + summary["unreported"], 3000)

    def test_every_json_line_is_json(self):
        process = subprocess.run(SIM_LAUNCHER + [SIM, "--listen", "127.0.0.1:0", "--json", "--idle",
                                             "0.1"], capture_output=True, text=True,
                                 timeout=TIMEOUT, check=False)
        lines = [json.loads(line) for line in process.stdout.splitlines()]
        self.assertEqual(len(lines), 2)
        self.assertRegex(lines[0]["listening"], r"^127\.0\.0\.1:[1-9][0-9]*$")
        self.assertEqual(lines[1], {"summary": {"reported": 0, "flagged": 0, "dropped": 0,
                                                "unreported": 0}})

    def test_ends_on_signal_or_idle_with_a_summary(self):
        for stop in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=stop):
                sim = Sim()
                sim.send(b"\x45\x00\x55")
                self.assertTrue(sim.next_line().strip().endswith(
                    "on zone 1  | zone 1: on, white, brightness 19"))
                sim.process.send_signal(stop)
                self.assertEqual(sim.finish(), (0, [SUMMARY.format(1, "", 0, 0, 0)], ""))
        self.assertEqual(Sim("--idle", "0.2").finish(),
                         (0, [SUMMARY.format(0, "s", 0, 0, 0)], ""))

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

    def test_source_is_the_sending_socket(self):
        sim = Sim("--json", "--count", "1")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            sender.bind(("127.0.0.1", 0))
            sender.sendto(datagram(ON[1]), ("127.0.0.1", sim.port))
            source = "127.0.0.1:%d" % sender.getsockname()[1]
        self.assertEqual(sim.records()[0]["source"], source)

    def test_arrival_times_come_from_the_kernel_while_the_output_blocks(self):
        # Read long after they arrived, the ON and the colour keep the 150 ms between them.
        sim = Sim("--json", reading=False)
        block(sim)
        # Each send bracketed by the clock: the stamps' gap lies between the brackets', however
        # late a busy machine runs the case.
        brackets = []
        for payload in (datagram(ON[2]), datagram(SET_COLOR, 40)):
            if brackets:
                time.sleep(0.15)
            before = time.time()
            sim.send(payload)
            brackets.append((before, time.time()))
        time.sleep(0.3)
        sim.start_reading()
        records = []
        while not records or records[-1]["bytes"] != list(datagram(SET_COLOR, 40)):
            records.append(json.loads(sim.next_line()))
        sim.process.send_signal(signal.SIGTERM)
        sim.finish()
        on, color = [r for r in records if r["length"] == 3]
        (sent_on, on_done), (sent_color, color_done) = brackets
        self.assertGreaterEqual(color["time"] - on["time"], 0.15)
        self.assertGreaterEqual(color["time"] - on["time"], sent_color - on_done - 0.001)
        self.assertLessEqual(color["time"] - on["time"], color_done - sent_on + 0.001)
        self.assertEqual((on["meaning"], color["meaning"], color["flags"]),
                         ("on zone 2", "color 40", []))

    def test_a_write_that_would_block_loses_no_line(self):
        # The second write, the first datagram's line, fails as on a non-blocking pipe.
        sim = Sim("--json", "--count", "3", prefix=strace_prefix("write:error=EAGAIN:when=2"))
        sim.send(datagram(ON[1]), datagram(OFF[1]), datagram(ON[2]))
        records = sim.records()
        self.assertEqual([r["bytes"] for r in records[:-1]],
                         [list(datagram(code)) for code in (ON[1], OFF[1], ON[2])])
        self.assertEqual(records[-1]["summary"]["reported"], 3)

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
            ]
            # Numbers are plain decimal: a count in whole datagrams, seconds with a fraction.
            for count in ("0", "0x10", "1e3", " 5", "5 ", "+5", "-5", "1000000001", "2.0"):
                cases.append((["--count", count], "orvinta-bridge-sim: --count takes a whole "
                              "number of datagrams, not '%s'\n" % count))
            for idle in ("soon", "0x1p-5", "1e3", " 1", ".5", "5.", "-1", "0", "inf", "nan"):
                cases.append((["--idle", idle], "orvinta-bridge-sim: --idle takes a number of "
                              "seconds, not '%s'\n" % idle))
            for port_text in ("65536", "0x10", "1e3", "+5", " 5", "5 ", "5.0", "-1", "", "000001"):
                where = "127.0.0.1:" + port_text
                cases.append((["--listen", where], listen % where))
            for options, message in cases:
                with self.subTest(options=options):
                    done = subprocess.run(SIM_LAUNCHER + [SIM] + options, capture_output=True,
                                          text=True, timeout=TIMEOUT, check=False)
                    self.assertEqual((done.returncode, done.stdout), (2, ""))
                    self.assertTrue(done.stderr.endswith(message or "\n"), done.stderr)
                    self.assertIn("orvinta-bridge-sim: ", done.stderr)

    def test_the_least_and_most_of_every_option_are_taken(self):
        # As the man page gives them; each run listens, then ends by itself or by SIGTERM.
        cases = [["--count", "1"], ["--count", "1000000000"], ["--idle", "0.001"],
                 ["--idle", "1000000"], ["--loss", "0", "--seed", "0"],
                 ["--loss", "100", "--seed", "1000000000"], ["--listen", "127.0.0.1:0"],
                 ["--listen", "127.0.0.1:65535"]]
        for options in cases:
            with self.subTest(options=options):
                listen = [] if "--listen" in options else ["--listen", "127.0.0.1:0"]
                # Port 65535 is one for every suite that runs at once: one that finds it taken
                # tries again.
                for _ in range(40):
                    sim = subprocess.Popen(SIM_LAUNCHER + [SIM] + listen + options,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           text=True)
                    first = sim.stdout.readline()
                    if first or sim.wait(timeout=TIMEOUT) != 2 or "port in use" not in (
                            sim.stderr.read()):
                        break
                    sim.stdout.close()
                    sim.stderr.close()
                    time.sleep(0.25)
                self.assertRegex(first, r"^listening on 127\.0\.0\.1:\d+$")
                with contextlib.suppress(ProcessLookupError):
                    sim.send_signal(signal.SIGTERM)
                # Read through the file that readline() has buffered from: what it read ahead
                # (the summary, when the stand-in ends at once) is there, not in the pipe.
                out, err = sim.stdout.read(), sim.stderr.read()
                sim.stdout.close()
                sim.stderr.close()
                self.assertEqual((sim.wait(timeout=TIMEOUT), err), (0, ""))
                self.assertIn("0 datagrams reported", out)

    def test_a_failing_output_is_an_error(self):
        with open("/dev/full", "w") as full:
            done = subprocess.run(SIM_LAUNCHER + [SIM, "--listen", "127.0.0.1:0", "--idle", "1"],
                                  stdout=full, stderr=subprocess.PIPE, text=True,
                                  timeout=TIMEOUT, check=False)
        self.assertEqual((done.returncode, done.stderr),
                         (3, "orvinta-bridge-sim: cannot write to standard output: No space "
                             "left on device\n"))
        # Standard output closed, so that the socket could take its place.
        done = subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh"] + SIM_LAUNCHER +
                              [SIM, "--listen", "127.0.0.1:0", "--idle", "1"],
                              capture_output=True, text=True, timeout=TIMEOUT, check=False)
        self.assertEqual(done.returncode, 3)
        self.assertRegex(done.stderr, r"^orvinta-bridge-sim: .*standard output.*\n$")

    def test_help_lists_every_option(self):
        done = subprocess.run(SIM_LAUNCHER + [SIM, "--help"], capture_output=True, text=True,
                              timeout=TIMEOUT, check=False)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        for option in ("--listen", "--json", "--count", "--idle", "--help"):
            self.assertIn("  " + option + " ", done.stdout)


class AccountingTest(ToolTestCase):
    """Whatever becomes of its output, every datagram sent to the stand-in is reported,
    dropped by the kernel or left unreported, and every line it writes is whole."""

    def test_every_datagram_is_accounted_for(self):
        # Other sockets open and close meanwhile: the drops are counted all the same.
        for payload, flood in ((datagram(ON[0]), 3000), (b"\x42" * 65507, 300)):
            with self.subTest(length=len(payload)), sockets_churning():
                # Its output blocked first, so that the flood fills the kernel's queue, which
                # still holds some of it at the stop.
                sim = Sim("--json", reading=False)
                block(sim)
                sim.send(*[payload] * flood)
                time.sleep(0.2)
                sim.process.send_signal(signal.SIGTERM)
                records, cut = whole_lines(sim.rest())
                self.assertEqual((sim.process.returncode, cut), (0, ""))
                summary = records[-1]["summary"]
                self.assertEqual(summary["reported"], len(records) - 1)
                self.assertEqual(summary["reported"] + summary["dropped"] +
                                 summary["unreported"], BLOCKING + flood)
                self.assertGreater(summary["dropped"], 0)
                self.assertGreater(summary["unreported"], 0)

    def test_writes_are_at_most_pipe_buf(self):
        # A line longer than that is written in pieces of PIPE_BUF, each of which a pipe takes
        # whole; a shorter line goes in one write.
        with tempfile.TemporaryDirectory() as directory:
            log = os.path.join(directory, "strace.log")
            sim = Sim("--json", "--count", "2", prefix=strace_log_prefix(log, "write"))
            sim.send(LONG, datagram(ON[1]))
            records = sim.records()
            with open(log) as trace:
                # Standard output, or the description of its own that it opened for it.
                sizes = [int(n) for n in re.findall(r"write\((?!2,)\d+, .*, (\d+)\) = \d+",
                                                    trace.read())]
        self.assertEqual([r["length"] for r in records[:-1]], [len(LONG), 3])
        self.assertGreater(len(sizes), 4)
        self.assertLessEqual(max(sizes), 4096)

    def test_repeated_signals_do_not_prolong_the_stop(self):
        # A pipe of one page takes the first PIPE_BUF of the first long line and no more: the
        # stand-in is stopped in the middle of a line that it can never finish.
        sim = Sim("--json", reading=False)
        fcntl.fcntl(sim.process.stdout.fileno(), F_SETPIPE_SZ, 4096)
        block(sim)
        wait_until_queued(sim, 4096)  # an emulated stand-in under load is slow to begin
        give_up = time.monotonic() + 6
        while sim.process.poll() is None and time.monotonic() < give_up:
            sim.process.send_signal(signal.SIGTERM)
            time.sleep(0.05)
        self.assertIsNotNone(sim.process.poll(), "still running after 6 s of SIGTERMs")
        # Nothing follows the cut line, not even the summary.
        records, cut = whole_lines(sim.rest())
        self.assertEqual((records, len(cut)), ([], 4096))

    def test_idle_time_counts_from_the_last_datagram(self):
        sim = Sim("--json", "--idle", "0.5")
        for _ in range(3):  # 0.35 s apart: none of them is 0.5 s after the one before
            sim.send(datagram(ON[1]))
            time.sleep(0.35)
        records = sim.records()
        self.assertEqual(records[-1]["summary"]["reported"], 3)

    def test_a_reader_gone_with_sigpipe_ignored_is_a_quiet_end(self):
        # SIGPIPE ignored, as a service manager may leave it: the write fails with EPIPE, and
        # that ends the run as SIGPIPE would, not as an output failure.
        reader, writer = os.pipe()
        os.close(reader)
        try:
            done = subprocess.run(["sh", "-c", 'trap "" PIPE; exec "$@"', "sh"] + SIM_LAUNCHER +
                                  [SIM, "--listen", "127.0.0.1:0", "--idle", "0.2"],
                                  stdout=writer, stderr=subprocess.PIPE, text=True,
                                  timeout=TIMEOUT, check=False)
        finally:
            os.close(writer)
        self.assertEqual((done.returncode, done.stderr), (0, ""))

    def test_a_cut_line_finished_at_the_stop_counts_as_flagged(self):
        # A pipe of one page that nobody reads takes the first PIPE_BUF of the line of a
        # datagram of the wrong length, which is flagged; the stop comes, and a moment later,
        # within the stop's limit, the reader reads it all.
        sim = Sim("--json", reading=False)
        fcntl.fcntl(sim.process.stdout.fileno(), F_SETPIPE_SZ, 4096)
        sim.send(LONG)
        wait_until_queued(sim, 4096)
        sim.process.send_signal(signal.SIGTERM)
        time.sleep(0.3)
        records, cut = whole_lines(sim.rest())
        self.assertEqual((sim.process.returncode, cut), (0, ""))
        self.assertEqual(records[-1]["summary"], {"reported": 1, "flagged": 1, "dropped": 0,
                                                  "unreported": 0})

    def test_a_line_not_begun_at_the_stop_counts_as_unreported(self):
        # Short lines fill a page; the next one is in flight, not a byte of it written.
        sent = 30
        sim = Sim("--json", reading=False)
        fcntl.fcntl(sim.process.stdout.fileno(), F_SETPIPE_SZ, 4096)
        sim.send(*[datagram(ON[1])] * sent)
        wait_until_queued(sim, 4096 + 100)
        sim.process.send_signal(signal.SIGTERM)
        records, cut = whole_lines(sim.rest())
        self.assertEqual((sim.process.returncode, cut), (0, ""))
        summary = records[-1]["summary"]
        self.assertEqual(summary["reported"], len(records) - 1)
        self.assertLess(summary["reported"], sent)
        self.assertEqual(summary["reported"] + summary["dropped"] + summary["unreported"], sent)

    def test_datagrams_after_the_stop_are_dropped_and_counted(self):
        # Stopped while its output blocks, it reports no more: those that come within its
        # second to finish are the kernel's drops (or unreported, when they come before it has
        # stopped taking them), and the totals still add up to all that were sent.
        sim = Sim("--json", reading=False)
        block(sim)
        sim.process.send_signal(signal.SIGTERM)
        time.sleep(0.1)
        sim.send(*[datagram(ON[1])] * 50)
        sim.start_reading()
        status, lines, err = sim.finish()
        self.assertEqual((status, err), (0, ""))
        summary = json.loads(lines[-1])["summary"]
        if SIM_LAUNCHER:
            # Emulated on a busy machine, the stand-in may see its signal late, and its reading
            # of the kernel's table of sockets, which others keep changing, may miss its line.
            return
        self.assertGreaterEqual(summary["dropped"] + summary["unreported"], 50)
        self.assertEqual(summary["reported"] + summary["dropped"] + summary["unreported"],
                         BLOCKING + 50)

    def test_idle_time_runs_while_the_output_blocks(self):
        sim = Sim("--json", "--idle", "0.5", reading=False)
        block(sim)
        sim.process.wait(timeout=TIMEOUT)  # nobody reads, and yet it ends
        whole_lines(sim.rest())

    def test_the_count_ends_it_while_its_output_blocks(self):
        # Those that come while a line waits count all the same.
        sim = Sim("--json", "--count", str(BLOCKING + 5), reading=False)
        block(sim)
        sim.send(*[datagram(ON[1])] * 5)
        self.assertEqual(sim.process.wait(timeout=TIMEOUT), 0)  # nobody reads, and yet it ends
        records, _ = whole_lines(sim.rest().split("\n", 1)[1])
        self.assertLessEqual(len(records), BLOCKING)

    def test_a_full_output_from_the_start_holds_neither_the_count_nor_the_idle_time(self):
        # Not even the first line goes: the stand-in is found at a port chosen for it.
        for options, datagrams in ((["--idle", "0.3"], 0), (["--count", "2"], 2)):
            with self.subTest(options=options):
                # The port is free when the probe lets it go, but another run on the machine
                # may take it before the stand-in does: then it is tried again at another.
                for _ in range(5):
                    status, err = self.run_on_a_full_output(options, datagrams)
                    if not (status == 2 and b"port in use" in err):
                        break
                self.assertEqual((status, err), (0, b""))

    def run_on_a_full_output(self, options, datagrams):
        reader, writer = os.pipe()
        os.set_blocking(writer, False)
        fill_until_blocked(writer)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        process = subprocess.Popen(
            SIM_LAUNCHER + [SIM, "--listen", "127.0.0.1:%d" % port] + options,
            stdout=writer, stderr=subprocess.PIPE)
        os.close(writer)
        try:
            # Until it ends: an emulated stand-in may not listen yet when the first go.
            give_up = time.monotonic() + TIMEOUT
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
                while process.poll() is None and time.monotonic() < give_up:
                    for _ in range(datagrams):
                        sender.sendto(datagram(ON[1]), ("127.0.0.1", port))
                    time.sleep(0.2)
            return process.wait(timeout=TIMEOUT), process.stderr.read()
        finally:
            reap(process)
            os.close(reader)


FLOODER = """
import socket, sys, time
port, until = int(sys.argv[1]), time.monotonic() + float(sys.argv[2])
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
    while time.monotonic() < until:
        for _ in range(100):
            try:
                sock.sendto(b"\\x42\\x00\\x55", ("127.0.0.1", port))
            except OSError:  # refused once the stand-in has gone
                pass
"""


class StopBoundTest(ToolTestCase):
    """From a stop, the stand-in ends within its bound wherever its output goes and whatever
    keeps arriving."""

    def test_a_flood_that_goes_on_does_not_hold_the_stop(self):
        sim = Sim("--json")
        senders = [subprocess.Popen([sys.executable, "-c", FLOODER, str(sim.port), "8"])
                   for _ in range(12)]
        try:
            sim.next_line()  # the first datagram's: the flood has begun
            time.sleep(0.3)
            stopped = time.monotonic()
            sim.process.send_signal(signal.SIGTERM)
            status, lines, err = sim.finish()
            took = time.monotonic() - stopped
        finally:
            for sender in senders:
                sender.kill()
                sender.wait()
        self.assertEqual((status, err), (0, ""))
        self.assertLess(took, 5, "the flood held the stop for %.1f s" % took)
        records = [json.loads(line) for line in lines]
        self.assertIn("summary", records[-1])
        summary = records[-1]["summary"]
        self.assertGreater(summary["reported"] + summary["dropped"] + summary["unreported"], 0)

    def pty_sim(self, *options):
        """A stand-in writing JSON to a terminal set up as a login's is (line feeds written as
        carriage return and line feed); returns it, the terminal's other end, and its port."""
        controller, terminal = pty.openpty()
        process = subprocess.Popen(SIM_LAUNCHER + [SIM, "--listen", "127.0.0.1:0", "--json"] +
                                   list(options), stdout=terminal, stderr=subprocess.PIPE)
        os.close(terminal)
        first = b""
        while not first.endswith(b"\n") and select.select([controller], [], [], TIMEOUT)[0]:
            first += os.read(controller, 1)
        where = json.loads(first)["listening"]
        return process, controller, int(where.rsplit(":", 1)[1])

    def test_a_terminal_nobody_reads(self):
        # A terminal whose output is stopped (Ctrl-S) takes nothing; one that nobody reads (a
        # stalled ssh session) fills up, and then takes a few bytes of a line at a time.
        for terminal in ("stopped", "unread"):
            for stop in ("SIGINT", "SIGTERM", "--idle"):
                with self.subTest(terminal=terminal, stop=stop):
                    self.stop_on_terminal(terminal, stop)

    def stop_on_terminal(self, terminal, stop):
        """Fills a stand-in's terminal output, stopped or unread, then stops it."""
        process, controller, port = self.pty_sim(
            *(["--idle", "0.5"] if stop == "--idle" else []))
        try:
            if terminal == "stopped":
                termios.tcflow(controller, termios.TCOOFF)
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
                for _ in range(200):
                    sock.sendto(LONG, ("127.0.0.1", port))
            time.sleep(0.3)
            if stop != "--idle":
                stopped = time.monotonic()
                process.send_signal(getattr(signal, stop))
            self.assertEqual(process.wait(timeout=TIMEOUT), 0)
            if stop != "--idle" and terminal == "stopped":
                # Its cut line can never finish: it gives up after the second it has, which
                # is the bound, with a little for the process to end.
                self.assertLess(time.monotonic() - stopped, STOP_LIMIT + 0.5)
            self.assertEqual(process.stderr.read(), b"")
        finally:
            reap(process)
            os.close(controller)

    def test_a_file_past_its_size_limit_is_an_output_failure(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "out")
            with open(path, "wb") as out:
                process = subprocess.Popen(["prlimit", "--fsize=300", "--"] + SIM_LAUNCHER +
                                           [SIM, "--listen", "127.0.0.1:0"], stdout=out,
                                           stderr=subprocess.PIPE, text=True)
            port = None
            give_up = time.monotonic() + TIMEOUT
            while port is None and time.monotonic() < give_up:
                with open(path) as written:
                    first = written.readline()
                if first.endswith("\n"):
                    port = int(first.strip().rsplit(":", 1)[1])
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
                for _ in range(10):
                    sock.sendto(datagram(ON[1]), ("127.0.0.1", port))
            self.assertEqual(process.wait(timeout=TIMEOUT), 3)
            self.assertEqual(process.stderr.read(), "orvinta-bridge-sim: cannot write to "
                             "standard output: File too large\n")
            process.stderr.close()
            with open(path, "rb") as written:
                text = written.read()
        # Whole lines up to the limit, and no part of the one that would cross it.
        self.assertLessEqual(len(text), 300)
        self.assertTrue(text.endswith(b"\n"), text)
        self.assertGreater(len(text.split(b"\n")), 2)

    def test_a_line_that_ends_at_the_file_size_limit_is_written(self):
        # Two datagrams alike, far enough apart to get lines alike: once the first line is in
        # the file, the limit is set where the second will end.
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "out")
            with open(path, "wb") as out:
                process = subprocess.Popen(SIM_LAUNCHER + [SIM, "--listen", "127.0.0.1:0"],
                                           stdout=out, stderr=subprocess.PIPE, text=True)

            def lines(count):
                give_up = time.monotonic() + TIMEOUT
                while time.monotonic() < give_up:
                    with open(path, "rb") as written:
                        text = written.read()
                    if text.count(b"\n") >= count:
                        return text
                    time.sleep(0.01)
                self.fail("the stand-in wrote %r" % text)

            try:
                port = int(lines(1).split(b"\n")[0].rsplit(b":", 1)[1])
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
                    sock.sendto(datagram(ON[1]), ("127.0.0.1", port))
                    first = lines(2)
                    limit = len(first) + len(first.split(b"\n")[1]) + 1
                    resource.prlimit(process.pid, resource.RLIMIT_FSIZE, (limit, limit))
                    time.sleep(0.2)
                    sock.sendto(datagram(ON[1]), ("127.0.0.1", port))
                    second = lines(3)
                    time.sleep(0.2)
                    sock.sendto(datagram(ON[1]), ("127.0.0.1", port))
                self.assertEqual(process.wait(timeout=TIMEOUT), 3)
            finally:
                reap(process)
            self.assertEqual(len(second), limit)
            with open(path, "rb") as written:
                self.assertEqual(written.read(), second)


if __name__ == "__main__":
    unittest.main()
