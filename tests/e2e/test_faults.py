"""Failures on the way out: the messages, the exit status, and what still goes out."""

import os
import pty
import re
import select
import shutil
import subprocess
import tempfile
import termios
import time
import unittest

from harness import (BINARY, BRIGHTNESS, CLOSED_PIPE, DEFAULT_ADDRESS, FAILED, LAUNCHER,
                     UNDER_VALGRIND,
                     NO_CONFIG_NOTES, OFF, ON, QUIET, SET_BRIGHTNESS, SET_COLOR, TIMEOUT, VERBOSE,
                     Receiver, ToolTestCase, datagram, error_text, file_fault, fill_until_blocked,
                     message, run,
                     reap, run_env, run_in_namespace, sent_line, spawn, strace_log_prefix,
                     strace_prefix, usage)
from harness import PROTOCOL
from harness import WHITE as WHITE_CODES
from test_commands import after_on_cases

ON_ALL = datagram(ON[0])
WHITE = datagram(WHITE_CODES[0])
COLOR = datagram(SET_COLOR, 128)
SOCKET_NOTE = message("no socket", error_text("EMFILE"))
SEND_NOTE = message("send failed", error_text("ENETUNREACH"))


class InjectedFaultTest(ToolTestCase):
    """System calls made to fail in a real run."""

    def setUp(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")

    def test_socket_cannot_be_opened(self):
        fault = strace_prefix("socket:error=EMFILE")
        self.assertRun(run(["on"], prefix=fault), FAILED, 1, [])
        self.assertRun(run(["on"], config=VERBOSE, prefix=fault), SOCKET_NOTE + FAILED, 1, [])
        self.assertRun(run(["w"], config=VERBOSE, prefix=fault), 2 * (SOCKET_NOTE + FAILED), 1,
                       [])

    def test_white_goes_out_whatever_became_of_the_selection(self):
        # The WHITE datagram names its own zone, so it still goes after the pause.
        cases = [
            ("1", [WHITE], lambda port: SEND_NOTE + FAILED + sent_line(WHITE, port)),
            ("2", [ON_ALL], lambda port: sent_line(ON_ALL, port) + SEND_NOTE + FAILED),
            ("1+", [], lambda port: 2 * (SEND_NOTE + FAILED)),
        ]
        for when, payloads, report in cases:
            with self.subTest(when=when):
                fault = strace_prefix("sendto:error=ENETUNREACH:when=" + when)
                done = run(["w"], config=VERBOSE, prefix=fault)
                self.assertRun(done, report(done.port), 1, payloads)
                quiet = run(["w"], config=QUIET, prefix=fault)
                self.assertRun(quiet, FAILED * (2 - len(payloads)), 1, payloads)

    def test_no_command_without_its_zone(self):
        # Colour names no zone: without its selection it would act on whatever zone the bridge
        # selected last, so it is held back, and there is no pause before nothing.
        cases = [
            ("1", [], lambda port: SEND_NOTE + FAILED, 0),
            ("2", [ON_ALL], lambda port: sent_line(ON_ALL, port) + SEND_NOTE + FAILED, 1),
            ("1+", [], lambda port: SEND_NOTE + FAILED, 0),
        ]
        for when, payloads, report, pauses in cases:
            with self.subTest(when=when), tempfile.TemporaryDirectory() as directory:
                log = os.path.join(directory, "strace.log")
                fault = strace_log_prefix(log, "sendto,clock_nanosleep,nanosleep") + [
                    "-e", "inject=sendto:error=ENETUNREACH:when=" + when]
                done = run(["c", "128"], config=VERBOSE, prefix=fault)
                self.assertRun(done, report(done.port), 1, payloads)
                with open(log) as trace:
                    calls = re.findall(r"^(\d+) +(sendto|\w*nanosleep)\(", trace.read(), re.M)
                # Only the tool's own thread: an emulator's helper threads sleep too.
                tool = {pid for pid, call in calls if call == "sendto"}
                self.assertEqual(len([c for pid, c in calls if pid in tool and c != "sendto"]),
                                 pauses)
                quiet = run(["c", "128"], config=QUIET, prefix=fault)
                self.assertRun(quiet, FAILED, 1, payloads)

    def test_every_command_after_on_without_its_zone(self):
        # From the tests' table: a command whose code names no zone is held back when its
        # zone's ON did not go out, with no pause before nothing; one that names its zone
        # still goes out, after the pause.
        for command, (args, payloads) in after_on_cases().items():
            names_its_zone = None not in PROTOCOL[command]
            with self.subTest(command=command, args=args), \
                    tempfile.TemporaryDirectory() as directory:
                log = os.path.join(directory, "strace.log")
                fault = strace_log_prefix(log, "sendto,clock_nanosleep,nanosleep") + [
                    "-e", "inject=sendto:error=ENETUNREACH:when=1"]
                done = run(args, prefix=fault)
                self.assertRun(done, FAILED, 1, [payloads[-1]] if names_its_zone else [])
                with open(log) as trace:
                    calls = re.findall(r"^(\d+) +(sendto|\w*nanosleep)\(", trace.read(), re.M)
                tool = {pid for pid, call in calls if call == "sendto"}
                self.assertEqual([c for pid, c in calls if pid in tool],
                                 ["sendto", "clock_nanosleep", "sendto"] if names_its_zone
                                 else ["sendto"])

    def test_night_code_never_goes_without_its_off(self):
        # The bridge takes the night code only right after its zone's OFF: with no OFF out,
        # it is held back, and there is no pause before nothing.
        with tempfile.TemporaryDirectory() as directory:
            log = os.path.join(directory, "strace.log")
            fault = strace_log_prefix(log, "sendto,clock_nanosleep,nanosleep") + [
                "-e", "inject=sendto:error=ENETUNREACH:when=1"]
            done = run(["3", "night"], config=VERBOSE, prefix=fault)
            self.assertRun(done, SEND_NOTE + FAILED, 1, [])
            with open(log) as trace:
                calls = re.findall(r"^(\d+) +(sendto|\w*nanosleep)\(", trace.read(), re.M)
            tool = {pid for pid, call in calls if call == "sendto"}
            self.assertEqual([c for pid, c in calls if pid in tool], ["sendto"])

    def test_pause_outlasts_an_interrupted_sleep(self):
        fault = strace_prefix("clock_nanosleep:error=EINTR:when=1")
        done = run(["3", "c", "128"], prefix=fault)
        self.assertRun(done, "", 0, [datagram(ON[3]), COLOR])
        self.assertGreaterEqual(done.gaps_ms[0], 100.0)

    def test_pause_lasts_when_the_system_refuses_to_sleep(self):
        # A system call filter may refuse clock_nanosleep, and ppoll too: the pause is made up
        # another way, and the command never goes early.
        for injections in (["clock_nanosleep:error=EPERM"], ["clock_nanosleep:error=EINVAL"],
                           ["clock_nanosleep:error=EPERM", "ppoll:error=EPERM"]):
            with self.subTest(refused=injections):
                done = run(["3", "c", "128"], prefix=strace_prefix(*injections))
                self.assertRun(done, "", 0, [datagram(ON[3]), COLOR])
                self.assertGreaterEqual(done.gaps_ms[0], 100.0)

    def test_each_line_is_written_as_it_happens(self):
        # A reader of a compound command sees the first report before the second datagram.
        with tempfile.TemporaryDirectory() as directory:
            log = os.path.join(directory, "strace.log")
            done = run(["w"], config=VERBOSE, prefix=strace_log_prefix(log, "write,sendto"))
            with open(log) as trace:
                calls = [call for call in
                         re.findall(r"\b(sendto|write)\((\d+), \"(\w*)", trace.read())
                         if call[0] == "sendto" or call[1] == "1"]  # not a launcher's own
        self.assertRun(done, "".join(sent_line(p, done.port) for p in (ON_ALL, WHITE)), 0,
                       [ON_ALL, WHITE])
        self.assertEqual([call for call, _, _ in calls][:3], ["sendto", "write", "sendto"])
        self.assertEqual(calls[1][1:], ("1", "Sent"))

    def test_every_socket_is_closed(self):
        with tempfile.TemporaryDirectory() as directory:
            log = os.path.join(directory, "strace.log")
            for args in (["on"], ["w"], ["2", "b", "10"]):
                with self.subTest(args=args):
                    self.assertEqual(run(args, prefix=strace_log_prefix(log, "socket,close"))
                                     .status, 0)
                    with open(log) as trace:
                        calls = trace.read()
                    opened = re.findall(r"socket\(AF_INET, SOCK_DGRAM[^)]*\) = (\d+)", calls)
                    self.assertEqual(len(opened), 1 if args == ["on"] else 2)
                    after = calls
                    for fd in opened:
                        after = after[after.index("SOCK_DGRAM"):]
                        closed = re.search(r"close\(%s\) += 0" % fd, after)
                        self.assertIsNotNone(closed, "socket %s left open" % fd)
                        after = after[closed.end():]


class OneBridgeTest(ToolTestCase):
    """The two datagrams of one command go to one bridge, whatever becomes of the file between
    its two reads."""

    def test_failed_read_holds_back_what_would_go_elsewhere(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        # The file names the receiver; a read that fails falls back to the built-in bridge,
        # where nothing listens.
        zone2 = datagram(ON[2])
        config = DEFAULT_ADDRESS + "\n{port}\nverbose\n"
        file_bridge = lambda port: "%s:%d" % (DEFAULT_ADDRESS, port)
        built_in = "%s:8899" % DEFAULT_ADDRESS
        open_notes, read_notes = NO_CONFIG_NOTES, message("unreadable") + message("defaults")
        cases = [
            ("openat", 1, lambda port: open_notes +
             message("other bridge", built_in, file_bridge(port)) + FAILED, []),
            ("openat", 2, lambda port: sent_line(zone2, port, DEFAULT_ADDRESS) + open_notes +
             message("other bridge", file_bridge(port), built_in) + FAILED, [zone2]),
            ("read", 1, lambda port: read_notes +
             message("other bridge", built_in, file_bridge(port)) + FAILED, []),
            # Each reading of the file ends with a read that finds its end: the second
            # datagram's reading starts with the third read.
            ("read", 3, lambda port: sent_line(zone2, port, DEFAULT_ADDRESS) + read_notes +
             message("other bridge", file_bridge(port), built_in) + FAILED, [zone2]),
        ]
        for call, when, report, payloads in cases:
            with self.subTest(call=call, when=when):
                done = run_in_namespace(self, ["2", "b", "10"], config=config, receiver_port=0,
                                        prefix=file_fault(call, when))
                self.assertRun(done, report(done.port), 1, payloads)
        # White names its zone, so it goes where the file now says.
        done = run_in_namespace(self, ["2", "w"], config=config, receiver_port=0,
                                prefix=file_fault("openat", 2))
        self.assertRun(done, sent_line(zone2, done.port, DEFAULT_ADDRESS) + open_notes, 0,
                       [zone2])

    def test_file_rewritten_during_the_pause(self):
        # Another run, or a script, writes the file anew in place, or moves a new one over it,
        # while this one pauses. The night code, like brightness, means nothing at a bridge that
        # did not take its zone's OFF just before it.
        cases = [(["2", "b", "10"], datagram(ON[2]), "write"),
                 (["2", "night"], datagram(OFF[2]), "write"),
                 (["2", "night"], datagram(OFF[2]), "mv"),
                 (["4", "c", "red"], datagram(ON[4]), "mv")]
        for args, selected, how in cases:
            with self.subTest(args=args, how=how):
                self.check_bridge_changed_in_the_pause(args, selected, how)

    def check_bridge_changed_in_the_pause(self, args, selected, how):
        first, second = Receiver(), Receiver()
        try:
            with tempfile.TemporaryDirectory() as directory:
                tool = spawn(args, VERBOSE.format(port=first.port), directory)
                announced = tool.stdout.readline()
                conf = os.path.join(directory, "orvinta0.conf")
                written = conf + (".new" if how == "mv" else "")
                with open(written, "w") as new:
                    new.write(VERBOSE.format(port=second.port))
                if how == "mv":
                    os.rename(written, conf)
                out, err = tool.communicate(timeout=TIMEOUT)
            self.assertEqual(announced.decode(), sent_line(selected, first.port))
            self.assertEqual(out.decode(), message(
                "other bridge", "127.0.0.1:%d" % first.port, "127.0.0.1:%d" % second.port) +
                FAILED)
            self.assertEqual((tool.returncode, err), (1, b""))
            self.assertEqual(([p for p, _ in first.drain()], second.drain()), ([selected], []))
        finally:
            first.close()
            second.close()


class FileReaderTest(ToolTestCase):
    """The file is read whole, however its reads go, or not at all."""

    def test_reads_that_are_interrupted_or_fail_part_way(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        # The file names a receiver at the built-in address; what is not read from it sends to
        # the built-in port, where nothing listens.
        config = DEFAULT_ADDRESS + "\n{port}\nverbose\n"
        cases = [
            # A signal that cuts the first read short: it is read again.
            ("EINTR", 1, lambda port: sent_line(datagram(ON[2]), port, DEFAULT_ADDRESS), 0,
             [datagram(ON[2])]),
            # The first read has the whole file, the second, which would find its end, fails:
            # nothing of the first is used.
            ("EIO", 2, lambda port: message("unreadable") + message("defaults"), 0, []),
        ]
        for error, when, report, status, payloads in cases:
            with self.subTest(error=error, when=when):
                done = run_in_namespace(self, ["2", "on"], config=config, receiver_port=0,
                                        prefix=file_fault("read", when, error))
                self.assertRun(done, report(done.port), status, payloads)

    def test_a_file_that_comes_in_pieces_is_read_whole(self):
        # A FIFO written a line at a time, with pauses: the reads that get each piece make one
        # file.
        receiver = Receiver()
        try:
            with tempfile.TemporaryDirectory() as directory:
                path = os.path.join(directory, "orvinta0.conf")
                os.mkfifo(path)
                tool = subprocess.Popen(LAUNCHER + [BINARY, "2", "on"], cwd=directory,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                with open(path, "w") as fifo:
                    for piece in ("127.0.0.1\n", "%d\n" % receiver.port, "verbose\n"):
                        fifo.write(piece)
                        fifo.flush()
                        time.sleep(0.2)
                out, err = tool.communicate(timeout=TIMEOUT)
            self.assertEqual((tool.returncode, out.decode(), err),
                             (0, sent_line(datagram(ON[2]), receiver.port), b""))
            self.assertEqual([payload for payload, _ in receiver.drain()], [datagram(ON[2])])
        finally:
            receiver.close()


# How long a run gives its output once its last datagram is out, in seconds.
GRACE = 1.0


def output_waits(log):
    """The seconds over which a run traced with strace -f -ttt asked to wait for standard output
    (ppoll of descriptor 1 with a timeout) after its last datagram: from the first such wait's
    start to the latest end that any of them asked for. Each start is when strace saw the call, after the run read its
    clock, so that a wait that keeps one deadline comes out at most that wait and the time a
    call takes to begin."""
    starts, ends = [], []
    with open(log) as trace:
        for line in trace:
            wait = re.match(r"\d+ +([\d.]+) ppoll\(\[\{fd=1, events=POLLOUT\}\], 1, "
                            r"\{tv_sec=(\d+), tv_nsec=(\d+)\}", line)
            if re.match(r"\d+ +[\d.]+ sendto\(", line):
                starts, ends = [], []  # the waits in the pauses between datagrams
            elif wait and (wait[2], wait[3]) != ("0", "0"):
                starts.append(float(wait[1]))
                ends.append(float(wait[1]) + int(wait[2]) + int(wait[3]) / 1e9)
    return max(ends) - min(starts) if starts else 0.0


class BlockedOutputTest(ToolTestCase):
    """Standard output that takes nothing for now: the datagrams go out on time all the same,
    and the lines follow, in order, once the reader reads."""

    def expect(self, receiver, port):
        """Waits for the two datagrams of `2 b 10` and checks their pause; returns the lines
        that a verbose run writes for them, and the kernel's receive time of each."""
        payloads = [datagram(ON[2]), datagram(SET_BRIGHTNESS, BRIGHTNESS[9])]
        arrived = []
        deadline = time.monotonic() + TIMEOUT
        while len(arrived) < 2 and time.monotonic() < deadline:
            arrived += receiver.drain()
        self.assertEqual([payload for payload, _ in arrived], payloads)
        self.assertGreaterEqual((arrived[1][1] - arrived[0][1]) / 1e6, 100.0)
        return ("".join(sent_line(payload, port) for payload in payloads).encode(),
                [stamp for _, stamp in arrived])

    @staticmethod
    def fill(writer):
        """Fills the pipe that `writer` writes to; returns how many bytes it took."""
        os.set_blocking(writer, False)
        filler = fill_until_blocked(writer)
        os.set_blocking(writer, True)
        return filler

    def test_full_pipe(self):
        self.full_pipe()

    def test_the_usage_screen_reaches_a_full_pipe_whole(self):
        reader, writer = os.pipe()
        try:
            filler = self.fill(writer)
            with tempfile.TemporaryDirectory() as directory:
                with open(os.path.join(directory, "orvinta0.conf"), "w") as conf:
                    conf.write(QUIET.format(port=9))
                tool = subprocess.Popen(LAUNCHER + [BINARY], cwd=directory, stdout=writer,
                                        stderr=subprocess.PIPE)
                os.close(writer)
                writer = None
                time.sleep(0.2)  # it waits for the reader, who comes late
                with os.fdopen(reader, "rb") as pipe:
                    reader = None
                    out = pipe.read()
                self.assertEqual(tool.wait(timeout=TIMEOUT), 1)
                tool.stderr.close()
            self.assertEqual(out, b"x" * filler + usage())
        finally:
            for fd in (reader, writer):
                if fd is not None:
                    os.close(fd)

    def test_a_pause_that_crosses_a_second_keeps_the_lines(self):
        # The deadline of a pause, 100 ms after its ON, is a whole second and a fraction: runs
        # started a tenth of a second apart on the clock the tool uses, so that the pause of one
        # of them crosses a second whatever the start takes.
        tenths = set(range(10))
        while tenths:
            fraction = time.clock_gettime(time.CLOCK_MONOTONIC) % 1
            tenth = min(tenths, key=lambda tenth: (tenth / 10 - fraction) % 1)
            tenths.remove(tenth)
            with self.subTest(tenth=tenth):
                time.sleep((tenth / 10 - fraction) % 1)
                self.full_pipe()

    def full_pipe(self):
        """`2 b 10`, verbose, into a pipe that is full until both datagrams are out: they go
        out on time, and every line follows once the pipe is read."""
        receiver = Receiver()
        reader, writer = os.pipe()
        try:
            filler = self.fill(writer)
            with tempfile.TemporaryDirectory() as directory:
                with open(os.path.join(directory, "orvinta0.conf"), "w") as conf:
                    conf.write(VERBOSE.format(port=receiver.port))
                tool = subprocess.Popen(LAUNCHER + [BINARY, "2", "b", "10"], cwd=directory,
                                        stdout=writer, stderr=subprocess.PIPE)
                os.close(writer)
                writer = None
                lines, _ = self.expect(receiver, receiver.port)
                with os.fdopen(reader, "rb") as pipe:
                    reader = None
                    out = pipe.read()
                self.assertEqual(tool.wait(timeout=TIMEOUT), 0)
                tool.stderr.close()
            self.assertEqual(out, b"x" * filler + lines)
        finally:
            for fd in (reader, writer):
                if fd is not None:
                    os.close(fd)
            receiver.close()

    def test_an_output_that_takes_nothing_never_holds_the_run(self):
        # Once its datagrams are out, a run waits a second at most for a reader that takes
        # nothing, and not at all for an output that can never take anything.
        # Where strace is, the waits for standard output that the run asked the kernel for
        # bound it from above, whatever a busy machine makes of them.
        traced = shutil.which("strace") and not UNDER_VALGRIND
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        log = os.path.join(scratch.name, "trace")
        watch = ["strace", "-f", "-qq", "-ttt", "-o", log, "-e", "trace=write,ppoll,sendto"]

        def read_end():
            reader, writer = os.pipe()
            return reader, writer, watch if traced else []

        def never_read():
            reader, writer = os.pipe()
            self.fill(writer)
            return writer, reader, watch if traced else []

        def takes_nothing():
            reader, writer = os.pipe()
            return writer, reader, watch + ["-e", "inject=write:retval=0"]

        cases = [("the read end of a pipe", read_end), ("a pipe nobody reads", never_read)]
        # Under valgrind, valgrind's own writes would take nothing too, and it would not end.
        if shutil.which("strace") and not UNDER_VALGRIND:
            cases.append(("a write that takes nothing", takes_nothing))
        for name, make in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as directory:
                receiver = Receiver()
                out, other_end, prefix = make()
                with open(os.path.join(directory, "orvinta0.conf"), "w") as conf:
                    conf.write(VERBOSE.format(port=receiver.port))
                tool = subprocess.Popen(prefix + LAUNCHER + [BINARY, "2", "b", "10"],
                                        cwd=directory, stdout=out, stderr=subprocess.PIPE,
                                        env=run_env(prefix))
                os.close(out)
                try:
                    self.expect(receiver, receiver.port)
                    sent = time.monotonic()
                    self.assertEqual(tool.wait(timeout=TIMEOUT), 0)
                    # A second for the reader, and not much more; no reader at all, no wait.
                    waited = time.monotonic() - sent
                    if traced:
                        self.assertLessEqual(output_waits(log), GRACE + 0.1, name)
                    else:
                        self.assertLess(waited, GRACE * 1.5 + (1.0 if UNDER_VALGRIND else 0), name)
                    if make is never_read:
                        self.assertGreater(waited, GRACE * 0.9, name)
                    self.assertEqual(tool.stderr.read(), b"")
                finally:
                    reap(tool)
                    os.close(other_end)
                    receiver.close()

    def test_stopped_terminal(self):
        # A terminal whose output is stopped (Ctrl-S, a stalled ssh session) takes nothing.
        receiver = Receiver()
        controller, terminal = pty.openpty()
        try:
            attributes = termios.tcgetattr(terminal)
            attributes[1] &= ~termios.OPOST  # the lines as written, without carriage returns
            termios.tcsetattr(terminal, termios.TCSANOW, attributes)
            termios.tcflow(terminal, termios.TCOOFF)
            with tempfile.TemporaryDirectory() as directory:
                with open(os.path.join(directory, "orvinta0.conf"), "w") as conf:
                    conf.write(VERBOSE.format(port=receiver.port))
                tool = subprocess.Popen(LAUNCHER + [BINARY, "2", "b", "10"], cwd=directory,
                                        stdout=terminal, stderr=subprocess.PIPE)
                lines, _ = self.expect(receiver, receiver.port)
                self.assertIsNone(tool.poll())  # still waiting for the terminal
                termios.tcflow(terminal, termios.TCOON)
                self.assertEqual(tool.wait(timeout=TIMEOUT), 0)
                tool.stderr.close()
            out = b""
            while len(out) < len(lines) and select.select([controller], [], [], TIMEOUT)[0]:
                out += os.read(controller, 4096)
            self.assertEqual(out, lines)
        finally:
            os.close(controller)
            os.close(terminal)
            receiver.close()


    # A session leader in miniature: the terminal becomes its controlling one, set to stop
    # background jobs that write (stty tostop); the command runs in a process group of its
    # own, in the background. When it stops, the leader says so and when, brings it to the
    # foreground and lets it go on, as `fg` would.
    LEADER = """if True:
        import fcntl, os, signal, sys, termios, time
        terminal = int(sys.argv[1])
        fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)
        attributes = termios.tcgetattr(terminal)
        attributes[1] &= ~termios.OPOST
        attributes[3] |= termios.TOSTOP
        termios.tcsetattr(terminal, termios.TCSANOW, attributes)
        tool = os.fork()
        if tool == 0:
            os.setpgid(0, 0)
            os.dup2(terminal, 1)
            os.execvp(sys.argv[2], sys.argv[2:])
        try:
            os.setpgid(tool, tool)
        except PermissionError:
            pass  # it has run the command already, in its own group
        _, status = os.waitpid(tool, os.WUNTRACED)
        if os.WIFSTOPPED(status):
            print("stopped", time.time_ns(), flush=True)
            os.tcsetpgrp(terminal, tool)
            os.kill(tool, signal.SIGCONT)
            _, status = os.waitpid(tool, 0)
        print("exited", os.waitstatus_to_exitcode(status), flush=True)
    """

    def test_background_run_on_a_terminal_that_stops_writers(self):
        if UNDER_VALGRIND:
            return  # under valgrind, job control does not stop and go on with the tool as alone
        receiver = Receiver()
        controller, terminal = pty.openpty()
        try:
            with tempfile.TemporaryDirectory() as directory:
                with open(os.path.join(directory, "orvinta0.conf"), "w") as conf:
                    conf.write(VERBOSE.format(port=receiver.port))
                leader = subprocess.run(
                    ["python3", "-c", self.LEADER, str(terminal)] + LAUNCHER +
                    [BINARY, "2", "b", "10"], cwd=directory, pass_fds=[terminal],
                    start_new_session=True, capture_output=True, text=True, timeout=TIMEOUT)
            report = leader.stdout.split()
            self.assertEqual((report[-2:], leader.stderr), (["exited", "0"], ""))
            lines, stamps = self.expect(receiver, receiver.port)
            out = b""
            while len(out) < len(lines) and select.select([controller], [], [], TIMEOUT)[0]:
                out += os.read(controller, 4096)
            self.assertEqual(out, lines)
            # Job control may stop the run for its lines, but only once both datagrams are out.
            if report[0] == "stopped":
                self.assertLess(max(stamps), int(report[1]))
        finally:
            os.close(controller)
            os.close(terminal)
            receiver.close()


class NoRouteTest(ToolTestCase):
    """A namespace whose loopback does not carry the bridge's address: no route to it."""

    def test_single_datagram(self):
        self.assertRun(run_in_namespace(self, ["on"], bridge_address=None),
                       NO_CONFIG_NOTES + FAILED, 1, [])
        config = DEFAULT_ADDRESS + "\n8899\nverbose\n"
        self.assertRun(run_in_namespace(self, ["on"], config=config, bridge_address=None),
                       SEND_NOTE + FAILED, 1, [])

    def test_compound_command(self):
        # Brightness is held back without its zone; white, which names it, is tried.
        config = DEFAULT_ADDRESS + "\n8899\nverbose\n"
        self.assertRun(run_in_namespace(self, ["3", "b", "19"], config=config,
                                        bridge_address=None), SEND_NOTE + FAILED, 1, [])
        self.assertRun(run_in_namespace(self, ["3", "w"], config=config, bridge_address=None),
                       2 * (SEND_NOTE + FAILED), 1, [])


class HostileConfigTest(ToolTestCase):
    """Configuration files that are not what they should be."""

    def test_directory(self):
        # It opens, but cannot be read: a read error, not an empty file.
        self.assertRun(run_in_namespace(self, ["on"], config={"directory": True}),
                       message("unreadable") + message("defaults"), 0, [ON_ALL])

    def test_nul_bytes_end_each_line(self):
        config = "127.0.0.1\0:9\n{port}\0 x\nverbose\0 \n"
        done = run(["on"], config=config)
        self.assertRun(done, sent_line(ON_ALL, done.port), 0, [ON_ALL])

    def test_binary_garbage(self):
        address = "\xff\xfe\x01\x80\x1b[2Jgarbage\x7f"
        config = address + "\0\x00\x9b\n\x90\x91\n\xc0\n\x00\x00"
        done = run_in_namespace(self, ["w"], config=config, receiver_port=0)
        # Shown as written, but with no byte that a terminal would act on.
        shown = "\\xff\\xfe\\x01\\x80\\x1b[2Jgarbage\\x7f"
        self.assertRun(done, 2 * (message("bad address", shown) + FAILED), 1, [])

    def test_huge_file_is_read_only_as_far_as_its_lines(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        config = {"text": "127.0.0.1\n{port}\nverbose\n", "size": 1 << 30}
        with tempfile.TemporaryDirectory() as directory:
            log = os.path.join(directory, "strace.log")
            done = run(["w"], config=config, prefix=strace_log_prefix(log, "openat,read,close"))
            with open(log) as trace:
                calls = trace.read()
        self.assertRun(done, "".join(sent_line(p, done.port) for p in (ON_ALL, WHITE)), 0,
                       [ON_ALL, WHITE])
        descriptors = re.findall(r'openat\(AT_FDCWD, "orvinta0.conf", [^)]*\) = (\d+)', calls)
        self.assertEqual(len(descriptors), 2)  # read anew for each datagram
        read = sum(int(n) for fd in set(descriptors)
                   for n in re.findall(r"read\(%s, .*\) = (\d+)" % fd, calls))
        self.assertLessEqual(read, 2 * 64 * 1024)


class FileSizeLimitTest(ToolTestCase):
    """Standard output is a file past the process's file-size limit: the write fails, and yet
    every datagram goes out and the status comes from the sends."""

    def setUp(self):
        if not shutil.which("prlimit"):
            self.skipTest("prlimit is not installed")
        if any("valgrind" in word for word in LAUNCHER):
            self.skipTest("valgrind writes files of its own, which the limit ends it for")

    def assertOutcome(self, done, status, payloads):
        self.assertEqual((done.status, done.payloads, done.stderr), (status, payloads, b""))

    def test_datagrams_go_out_past_the_limit(self):
        zone2, white2 = datagram(ON[2]), datagram(WHITE_CODES[2])
        for written in (0, 100):  # a new file, and an append to one already over the limit
            with tempfile.TemporaryDirectory() as directory:
                out = os.path.join(directory, "out")
                limit = ["prlimit", "--fsize=10", "--"]
                cases = [
                    (["2", "on"], VERBOSE, 0, [zone2]),
                    (["2", "w"], VERBOSE, 0, [zone2, white2]),
                    (["2", "w"], "127.0.0.1\n70000\nverbose\n", 1, []),
                ]
                for args, config, status, payloads in cases:
                    with self.subTest(written=written, args=args, config=config):
                        with open(out, "wb") as log:
                            log.write(b"x" * written)
                        self.assertOutcome(run(args, config=config, prefix=limit,
                                               stdout_path=out), status, payloads)
                # Quiet runs print only the notes of a missing file, before each datagram.
                for args, payloads in ((["on"], [ON_ALL]), (["w"], [ON_ALL, WHITE])):
                    with self.subTest(written=written, args=args, config=None):
                        with open(out, "wb") as log:
                            log.write(b"x" * written)
                        self.assertOutcome(run_in_namespace(self, args, prefix=limit,
                                                            stdout_path=out), 0, payloads)


class FullOutputTest(ToolTestCase):
    def test_datagrams_go_out_when_stdout_is_full(self):
        done = run(["w"], config=VERBOSE, stdout_path="/dev/full")
        self.assertEqual((done.status, done.payloads, done.stderr), (0, [ON_ALL, WHITE], b""))
        done = run(["on"], config="127.0.0.1\n0\n", stdout_path="/dev/full")
        self.assertEqual((done.status, done.payloads, done.stderr), (1, [], b""))


class ClosedOutputTest(ToolTestCase):
    """Standard output is a pipe whose reader has gone (`orvinta 2 w | true`): every write fails,
    and yet every datagram goes out and the status comes from the sends."""

    def assertOutcome(self, done, status, payloads):
        self.assertEqual((done.status, done.payloads, done.stderr), (status, payloads, b""))

    def test_datagrams_go_out_and_the_status_is_the_sends(self):
        zone2, white2 = datagram(ON[2]), datagram(WHITE_CODES[2])
        cases = [
            (["2", "on"], QUIET, 0, [zone2]),
            (["2", "on"], VERBOSE, 0, [zone2]),
            (["2", "w"], QUIET, 0, [zone2, white2]),
            (["2", "w"], VERBOSE, 0, [zone2, white2]),
            (["2", "blink"], VERBOSE, 1, []),                  # the usage screen
            ([], VERBOSE, 1, []),                              # and for a wrong count
            (["2", "c", "1", "x"], VERBOSE, 1, []),
            (["2", "w"], "127.0.0.1\n70000\nverbose\n", 1, []),  # refused, with its messages
        ]
        for args, config, status, payloads in cases:
            with self.subTest(args=args, config=config):
                self.assertOutcome(run(args, config=config, stdout_path=CLOSED_PIPE), status,
                                   payloads)

    def test_notes_before_the_first_send_do_not_stop_it(self):
        # An address-only file prints its note before each datagram.
        done = run_in_namespace(self, ["w"], config=DEFAULT_ADDRESS + "\n",
                                stdout_path=CLOSED_PIPE)
        self.assertOutcome(done, 0, [ON_ALL, WHITE])
        self.assertOutcome(run_in_namespace(self, ["on"], stdout_path=CLOSED_PIPE), 0, [ON_ALL])


if __name__ == "__main__":
    unittest.main()
