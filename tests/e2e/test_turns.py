"""Runs that meet at one bridge: they take turns, never mix their zones, keep 100 ms apart
whichever run sent the datagram before, and pass a holder that has stopped; runs for another
bridge never wait. The repeat line, and the lock file in every state a shared folder can leave
it in."""

import contextlib
import fcntl
import os
import json
import pwd
import pty
import random
import re
import select
import shlex
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from harness import (BINARY, BRIGHTNESS, DEFAULT_ADDRESS, DEFAULT_PORT, DISCO, LAUNCHER,
                     LOOPBACK, MINIMAL, ON, SET_BRIGHTNESS, SET_COLOR, TIMEOUT, UNDER_VALGRIND,
                     VERBOSE, WHITE, Sim, ToolTestCase, datagram, error_text, file_fault,
                     fill_until_blocked, lock_paths, message, run, run_env, run_in_namespace,
                     sent_line, strace_log_prefix, strace_prefix)

# How long a run waits for a holder that sends nothing, in seconds, and the spacing.
SILENCE = 1.0
SPACING = 0.1
# The longest a holder may keep the lock, whatever it writes into it, in seconds.
LONGEST_TURN = 3.0
# A compound command for each zone at once, and the state each asks of its zone.
FOUR_AT_ONCE = [(["1", "b", "5"], {"brightness": 5}), (["2", "b", "15"], {"brightness": 15}),
                (["3", "c", "10"], {"mode": "color", "color": 10}),
                (["4", "c", "200"], {"mode": "color", "color": 200})]


# How long after a datagram whose time could not be written its run may keep the lock: 100 ms,
# and not much more. Behind an emulator or valgrind, on a machine busy with other suites, the
# next run's start varies by more than a run's own time, so there only a lock kept for a
# second or more is caught.
KEPT_LIMIT = 1.0 if LAUNCHER else SPACING * 1.5


class Runs:
    """Runs of the tool, each in a directory of its own whose orvinta0.conf names `sim`."""

    def __init__(self, testcase, sim, extra="", where=None):
        self.root = tempfile.TemporaryDirectory(prefix="orvinta-turns-", dir=where)
        testcase.addCleanup(self.root.cleanup)
        self.config = sim.config() + extra

    def start(self, args, prefix=(), user=None, binary=BINARY):
        directory = tempfile.mkdtemp(dir=self.root.name)
        with open(os.path.join(directory, "orvinta0.conf"), "w") as conf:
            conf.write(self.config)
        if user is not None:
            # A copy the other user can reach, wherever the build is.
            os.chmod(self.root.name, 0o755)
            os.chmod(directory, 0o755)
            binary = os.path.join(self.root.name, "orvinta")
            if not os.path.exists(binary):
                shutil.copy(BINARY, binary)
                os.chmod(binary, 0o755)
            prefix = list(prefix) + ["setpriv", "--reuid=%d" % user, "--regid=%d" % user,
                                     "--clear-groups"]
        return subprocess.Popen(list(prefix) + LAUNCHER + [binary] + list(args), cwd=directory,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=run_env(prefix))


# Under strace, the end of the run's first sleep, its pause after a zone's selection on a
# bridge no run has sent to, held two seconds more. Its first thread only: an emulator's
# helper threads sleep too, and one of theirs would be held in its place.
PAUSE_HELD = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=clock_nanosleep", "-e",
              "inject=clock_nanosleep:delay_exit=2000000:when=1"]


# Under strace, the exit of the run's first send held three seconds: its datagram went, and
# a stop made meanwhile lands after it.
HELD_SEND = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=sendto", "-e",
             "inject=sendto:delay_exit=3000000:when=1"]


def traced(process):
    """The pid of the program that `process`, a strace, runs."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        with open("/proc/%d/task/%d/children" % (process.pid, process.pid)) as children:
            found = children.read().split()
        if found:
            return int(found[0])
        time.sleep(0.01)
    raise AssertionError("strace started nothing")


def finish(process):
    out, err = process.communicate(timeout=TIMEOUT)
    # Without strace's own complaints, which it writes to the stderr it shares with the tool
    # when a busy machine delays its events ("strace: dispatch_event: ...").
    err = "".join(line for line in err.decode().splitlines(True) if not line.startswith("strace: "))
    return process.returncode, out.decode(), err


def final_states(records):
    """Each zone's state after the last datagram that touched it."""
    states = {}
    for record in records:
        states.update(record.get("zones", {}))
    return states


def asked(states, zone, wanted):
    return all(states.get(str(zone), {}).get(key) == value for key, value in wanted.items())


def slept(log):
    """The seconds of sleep that the traced tool's own thread (the one that sends; not an
    emulator's helper threads) asked the kernel for, in clock_nanosleep and in ppoll without
    descriptors, as strace -ttt logs them: an absolute deadline less the moment strace saw the
    call begin, which comes after the tool read its clock, so that it is never more than what
    the tool asked; however late the kernel woke it. None is counted twice when a call is
    written in two lines, as another thread's interrupt makes it."""
    offset = time.time() - time.monotonic()  # the monotonic clock's, from strace's stamps
    calls = []  # pid, call, seconds asked
    with open(log) as trace:
        for line in trace:
            begun = re.match(r"(\d+) +([\d.]+) (sendto|clock_nanosleep|ppoll)\((.*)$", line)
            if not begun:
                continue
            pid, stamp, call, args = begun.groups()
            asked = 0.0
            when = re.search(r"\{tv_sec=(\d+), tv_nsec=(\d+)\}", args)
            if call == "clock_nanosleep" and when:
                asked = int(when[1]) + int(when[2]) / 1e9
                if "TIMER_ABSTIME" in args:
                    asked -= float(stamp) - offset
            elif call == "ppoll" and args.startswith("NULL") and when:
                asked = int(when[1]) + int(when[2]) / 1e9
            calls.append((pid, call, max(0.0, asked)))
    tool = {pid for pid, call, _ in calls if call == "sendto"}
    return sum(asked for pid, call, asked in calls if pid in tool)


@contextlib.contextmanager
def program_on(testcase, script, path, ready):
    """The Python program `script` run on the lock file at `path` while the block runs: from the
    line `ready` that it prints once it is under way, until it is killed at the block's end."""
    program = subprocess.Popen([sys.executable, "-c", script, path], stdout=subprocess.PIPE,
                               text=True)
    try:
        testcase.assertEqual(program.stdout.readline(), ready + "\n")
        yield
    finally:
        program.kill()
        program.wait()
        program.stdout.close()


def traced_calls(log):
    """The calls of the traced tool's own thread (the one that takes the locks) in `log`, as
    strace -f -ttt logs them: (moment, name, the line), a call that another thread's own split
    in two lines joined again."""
    pending, calls = {}, []
    with open(log) as trace:
        for line in trace:
            begun = re.match(r"(\d+) +([\d.]+ )?(<\.\.\. (\w+) resumed>|(\w+)\()(.*)$", line)
            if not begun:
                continue
            pid, stamp, _, resumed, name, rest = begun.groups()
            if resumed:
                if pid in pending:
                    stamp, name, first = pending.pop(pid)
                    calls.append((pid, float(stamp or 0), name, first + rest))
                continue
            if rest.endswith("<unfinished ...>"):
                pending[pid] = (stamp, name, rest[:-len("<unfinished ...>")])
                continue
            calls.append((pid, float(stamp or 0), name, rest))
    tool = {pid for pid, _, name, _ in calls if name == "flock"}
    return [(stamp, name, rest) for pid, stamp, name, rest in calls if pid in tool]


def turn_of(log):
    """What one traced run of one datagram asked of the kernel around its turn: the seconds
    each of its looks at the busy lock asked to sleep, the deadline of the sleep it took after
    it got the lock (on the monotonic clock) and the seconds it asked, or None, the datagram's
    time that it left in the record, and the seconds it asked to sleep after its datagram."""
    offset = time.time() - time.monotonic()  # the monotonic clock's, from strace's stamps
    looks, spacing, recorded, after = [], None, None, []
    held = sent = False
    for stamp, name, rest in traced_calls(log):
        taking = (name == "flock" and "LOCK_EX" in rest) or "F_SETLK, {l_type=F_WRLCK" in rest
        if taking and re.search(r"\) += 0$", rest.rstrip()):
            held = True
        elif name == "clock_nanosleep":
            when = re.search(r"TIMER_ABSTIME, \{tv_sec=(\d+), tv_nsec=(\d+)\}", rest)
            deadline = int(when[1]) + int(when[2]) / 1e9
            if sent:
                after.append(deadline - (stamp - offset))
            elif held:
                spacing = deadline, deadline - (stamp - offset)
            else:
                looks.append(deadline - (stamp - offset))
        elif name == "pwrite64" and re.match(r'\d+, "\d{20}', rest):  # a time, not the holder
            recorded = int(re.match(r'\d+, "(\d{20})', rest)[1]) / 1e9
        elif name == "sendto":
            sent = True
    return looks, spacing, recorded, after


def lock_file_fault(path, call, injection):
    """A prefix under which strace does `injection` ("error=EIO", "delay_exit=1200000:when=3")
    to the tool's `call` (a name, or a class such as %fstat) on the lock file at `path` alone."""
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-P", path, "-e", "trace=" + call, "-e",
            "inject=%s:%s" % (call, injection)]


def static_binary(path):
    """Whether the ELF file at `path` has no program interpreter (PT_INTERP): no dynamic
    loader reads files before it runs."""
    with open(path, "rb") as binary:
        header = binary.read(64)
        wide, order = header[4] == 2, "<" if header[5] == 1 else ">"
        offset, size, count = (struct.unpack_from(order + "Q14xHH", header, 32) if wide else
                               struct.unpack_from(order + "I10xHH", header, 28))
        binary.seek(offset)
        table = binary.read(size * count)
    return all(struct.unpack_from(order + "I", table, n * size)[0] != 3 for n in range(count))


def last_sleeps(log):
    """For each datagram the traced run sent, in order, the seconds its last sleep before it
    (since the datagram before) asked the kernel for, or None where it slept none."""
    offset = time.time() - time.monotonic()  # the monotonic clock's, from strace's stamps
    sleeps, last = [], None
    for stamp, name, rest in traced_calls(log):
        if name == "clock_nanosleep":
            when = re.search(r"TIMER_ABSTIME, \{tv_sec=(\d+), tv_nsec=(\d+)\}", rest)
            last = int(when[1]) + int(when[2]) / 1e9 - (stamp - offset)
        elif name == "sendto":
            sleeps.append(last)
            last = None
    return sleeps


def released_before_output(log):
    """Whether the traced run closed its lock file (the descriptor it took the flock through)
    before it first waited for standard output to take its lines, after its last datagram."""
    calls = traced_calls(log)
    lock = next(re.match(r"(\d+),", rest)[1] for _, name, rest in calls
                if name == "flock" and re.search(r"\) += 0$", rest.rstrip()))
    last = max(n for n, (_, name, _) in enumerate(calls) if name == "sendto")
    closed = next((n for n, (_, name, rest) in enumerate(calls)
                   if n > last and name == "close" and rest.startswith(lock + ")")), len(calls))
    waits = [n for n, (_, name, rest) in enumerate(calls) if n > last and name == "ppoll" and
             rest.startswith("[{fd=1,") and "{tv_sec=0, tv_nsec=0}" not in rest]
    return bool(waits) and all(closed < n for n in waits)


def output_waits_overrun(log):
    """What the traced run asked of the kernel while it waited for standard output before its
    last datagram, beyond its pauses: each poll's timeout more than a spacing, and each alarm
    that bounds a write (setitimer) longer than what the poll before it had left, as the kernel
    said (1 ms where nothing was left, or the poll did not wait), or that does not come again
    every millisecond until it is taken off, so that a signal that comes before the write begins
    is not the last. Empty where it kept to them; None where it never wrote before its last
    datagram."""
    calls = traced_calls(log)
    last = max(n for n, (_, name, _) in enumerate(calls) if name == "sendto")
    overruns, bound, armed = [], None, False
    for _, name, rest in calls[:last]:
        if name == "ppoll" and rest.startswith("[{fd=1,"):
            asked = re.search(r"\], 1, \{tv_sec=(\d+), tv_nsec=(\d+)\}", rest)
            left = re.search(r"left \{tv_sec=(\d+), tv_nsec=(\d+)\}", rest)
            timeout = int(asked[1]) + int(asked[2]) / 1e9
            remaining = int(left[1]) + int(left[2]) / 1e9 if left else 0
            if timeout > SPACING + 1e-9:
                overruns.append(("poll", timeout))
            bound = remaining if timeout > 0 and remaining > 0 else 0.001
        elif name == "setitimer":
            value = re.search(r"it_value=\{tv_sec=(\d+), tv_usec=(\d+)\}", rest)
            again = re.search(r"it_interval=\{tv_sec=(\d+), tv_usec=(\d+)\}", rest)
            alarm = int(value[1]) + int(value[2]) / 1e6
            if alarm > 0:
                armed = True
                if bound is None or alarm > bound + 1e-6:
                    overruns.append(("alarm", alarm, bound))
                interval = int(again[1]) + int(again[2]) / 1e6
                if not 0 < interval <= 0.001 + 1e-9:
                    overruns.append(("interval", interval))
    return overruns if armed else None


def judged_for(log, taking=None):
    """The seconds over which the traced tool judged the holder it passed, by its own clock:
    each look at a busy lock sleeps until 5 ms after the clock's reading, so the last sleep's
    deadline before it takes a later generation's lock (`taking`, or any) less the first's is
    what its clock showed at the last look that did not pass yet, less its first look's. An
    upper bound: the look that passes comes one look later, which a slow CPU makes long."""
    with open(log) as trace:
        lines = trace.readlines()
    # The tool's own thread, which takes the locks: an emulator's helpers sleep too.
    tool = {line.split()[0] for line in lines if " flock(" in line}
    deadlines = []
    for line in lines:
        if line.split()[0] not in tool:
            continue
        taken = re.search(r"F_SETLK, \{l_type=F_WRLCK, l_whence=SEEK_SET, l_start=(\d+)", line)
        if taken and (int(taken[1]) == taking if taking else int(taken[1]) > 0):
            break
        sleep = re.search(r"clock_nanosleep\(CLOCK_MONOTONIC, TIMER_ABSTIME, "
                          r"\{tv_sec=(\d+), tv_nsec=(\d+)\}", line)
        if sleep:
            deadlines.append(int(sleep[1]) + int(sleep[2]) / 1e9)
    assert len(deadlines) > 1, "no looks in " + log
    return deadlines[-1] - deadlines[0]


def lock_path(port):
    """Where the tool keeps the lock of the bridge on `port` here: in the first lock folder."""
    return next(path for path in lock_paths(port) if os.path.isdir(os.path.dirname(path)))


def remove(path):
    """Removes what stands at `path`, a folder too, unless it is gone already."""
    try:
        if os.path.isdir(path) and not os.path.islink(path):
            os.rmdir(path)
        else:
            os.unlink(path)
    except FileNotFoundError:
        pass


def nobody():
    """The uid of an ordinary user to run as, or None when this suite cannot change user."""
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        return None
    try:
        return pwd.getpwnam("nobody").pw_uid
    except KeyError:
        return None


class TakingTurnsTest(ToolTestCase):
    def four_at_once(self, sim):
        runs = Runs(self, sim)
        processes = [runs.start(args) for args, _ in FOUR_AT_ONCE]
        return [finish(process) for process in processes], sim.records()

    def test_four_zones_at_once_each_get_their_command(self):
        sim = Sim("--json", "--count", "8")
        results, records = self.four_at_once(sim)
        self.assertEqual(results, [(0, "", "")] * 4)
        self.assertEqual([r for r in records[:-1] if r["flags"]], [])
        states = final_states(records[:-1])
        for zone, (_, wanted) in enumerate(FOUR_AT_ONCE, 1):
            with self.subTest(zone=zone):
                self.assertTrue(asked(states, zone, wanted), states)
        # Each run's ON is followed by its own command.
        pairs = [tuple(r["bytes"][0] for r in records[i:i + 2]) for i in range(0, 8, 2)]
        self.assertEqual(sorted(on for on, _ in pairs), ON[1:])

    def test_without_the_lock_they_mix(self):
        # A FIFO where the lock file would be: every run goes without the lock, and the four
        # ONs go out together, as they would with no turns at all.
        for attempt in range(3):
            sim = Sim("--json", "--count", "8")
            for path in lock_paths(sim.port):
                if os.path.isdir(os.path.dirname(path)) and not os.path.islink(
                        os.path.dirname(path)):
                    os.mkfifo(path)
                    break
            results, records = self.four_at_once(sim)
            self.assertEqual([status for status, _, _ in results], [0] * 4)
            states = final_states(records[:-1])
            mixed = any(r["flags"] for r in records[:-1]) or not all(
                asked(states, zone, wanted) for zone, (_, wanted) in enumerate(FOUR_AT_ONCE, 1))
            if mixed:
                return
        self.fail("four runs without the lock never mixed: the test cannot tell the lock's work")

    def test_fifty_rounds_of_random_commands_started_together(self):
        chooser = random.Random(29)
        commands = [(["b"], lambda value: {"brightness": value}, (1, 19)),
                    (["c"], lambda value: {"mode": "color", "color": value}, (0, 255))]
        rounds = []
        for _ in range(50):
            runs = []
            for _ in range(3):
                zone = chooser.randint(1, 4)
                word, wants, (least, most) = chooser.choice(commands)
                value = chooser.randint(least, most)
                runs.append(([str(zone)] + word + [str(value)], zone, wants(value)))
            rounds.append(runs)
        # Ten rounds at a time, each round's runs together against a bridge of its own.
        for wave in range(0, 50, 10):
            started = []
            for runs in rounds[wave:wave + 10]:
                sim = Sim("--json", "--count", "6")
                tool = Runs(self, sim)
                started.append((runs, sim, [tool.start(args) for args, _, _ in runs]))
            for runs, sim, processes in started:
                results = [finish(process) for process in processes]
                records = sim.records()[:-1]
                with self.subTest(round=[args for args, _, _ in runs]):
                    self.assertEqual(results, [(0, "", "")] * 3)
                    self.assertEqual([r for r in records if r["flags"]], [])
                    # The datagrams come in pairs, a zone's ON and its run's command, and each
                    # zone ends as the last run for it asked.
                    order = []
                    for on, command in zip(records[::2], records[1::2]):
                        match = [i for i, (args, zone, _) in enumerate(runs)
                                 if i not in order and on["bytes"][0] == ON[zone] and
                                 command["value"] == int(args[-1])]
                        self.assertTrue(match, (on, command))
                        order.append(match[0])
                    states = final_states(records)
                    for i in order:
                        _, zone, wanted = runs[i]
                        last = [j for j in order if runs[j][1] == zone][-1]
                        if i == last:
                            self.assertTrue(asked(states, zone, wanted), (zone, states))

    def test_night_keeps_its_turn_beside_another_run(self):
        # A night run's OFF and night code, and another zone's ON and colour, started together
        # without and with copies: each run's datagrams together, each zone as asked.
        for copies in (1, 3):
            with self.subTest(copies=copies):
                sim = Sim("--json", "--count", str(4 * copies))
                runs = Runs(self, sim, extra="repeat %d\n" % copies)
                processes = [runs.start(["1", "night"]), runs.start(["2", "c", "red"])]
                self.assertEqual([finish(process) for process in processes],
                                 [(0, "", "")] * 2)
                records = sim.records()[:-1]
                self.assertEqual([r for r in records if r["flags"]], [])
                actions = [(r["action"], r["zone"]) for r in records]
                night = [("off", 1)] * copies + [("night", 1)] * copies
                color = [("on", 2)] * copies + [("color", None)] * copies
                self.assertIn(actions, (night + color, color + night))
                times = [r["time"] for r in records]
                self.assertTrue(all(later - earlier >= SPACING for earlier, later in
                                    zip(times, times[1:])), times)
                states = final_states(records)
                self.assertTrue(asked(states, 1, {"night": True}), states)
                self.assertTrue(asked(states, 2, {"mode": "color", "color": 176,
                                                  "color_name": "red"}), states)

    def test_runs_one_after_another_keep_100_ms_apart(self):
        sim = Sim("--json", "--count", "6")
        runs = Runs(self, sim)
        for args in (["1", "on"], ["2", "on"], ["3", "w"], ["4", "off"], ["all", "on"]):
            self.assertEqual(finish(runs.start(args)), (0, "", ""))
        records = sim.records()
        self.assertEqual([r for r in records[:-1] if r["flags"]], [])
        times = [r["time"] for r in records[:-1]]
        self.assertTrue(all(later - earlier >= SPACING for earlier, later in
                            zip(times, times[1:])), times)

    def test_a_run_after_a_quiet_bridge_waits_for_nothing(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        sim = Sim("--json", "--count", "3")
        runs = Runs(self, sim)
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "trace")
            prefix = strace_log_prefix(log, "clock_nanosleep,ppoll,sendto") + ["-ttt"]
            # The first run finds no lock file, the second one whose last datagram is old.
            self.assertEqual(finish(runs.start(["1", "on"], prefix)), (0, "", ""))
            self.assertEqual(slept(log), 0)
            time.sleep(2 * SPACING)
            self.assertEqual(finish(runs.start(["2", "on"], prefix)), (0, "", ""))
            self.assertEqual(slept(log), 0)
            # A datagram recorded as going out now (one in the future counts as now, whatever
            # the time a slow emulator takes to start the run) costs a whole spacing, no more.
            path = next(path for path in lock_paths(sim.port) if os.path.exists(path))
            with open(path, "w") as lock:
                lock.write("%020d %020d\n" % ((time.clock_gettime_ns(time.CLOCK_MONOTONIC) +
                                                10**10,) * 2))
            self.assertEqual(finish(runs.start(["3", "on"], prefix)), (0, "", ""))
            self.assertGreater(slept(log), 0)
            self.assertLessEqual(slept(log), SPACING + 0.002)
        self.assertEqual([r for r in sim.records()[:-1] if r["flags"]], [])

    def test_a_run_with_a_clock_of_its_own_passes_no_live_holder(self):
        # A container with its own monotonic clock, a day ahead: a host run that holds the
        # bridge and sends is alive to it, whatever the times it writes say.
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("needs root and unshare for a time namespace")
        sim = Sim("--json", "--count", "11")
        runs = Runs(self, sim)
        holder = Runs(self, sim, extra="repeat 10\n").start(["2", "on"])
        sim.next_line()  # it holds the lock
        ahead = ["unshare", "--time", "--monotonic", "86400", "--fork"]
        self.assertEqual(finish(runs.start(["3", "on"], ahead)), (0, "", ""))
        self.assertEqual(finish(holder), (0, "", ""))
        records = sim.records()[:-1]
        self.assertEqual([r["bytes"][0] for r in records], [ON[2]] * 9 + [ON[3]])

    def test_runs_for_another_bridge_never_wait(self):
        first, second = Sim("--json", "--count", "2"), Sim("--json", "--count", "1")
        holder = Runs(self, first).start(["2", "w"])
        self.assertEqual(first.next_line() and True, True)  # its ON arrived: it holds the lock
        holder.send_signal(signal.SIGSTOP)
        try:
            other = Runs(self, second).start(["3", "on"])
            self.assertEqual(finish(other), (0, "", ""))
            self.assertEqual(second.records()[0]["bytes"], list(datagram(ON[3])))
        finally:
            holder.send_signal(signal.SIGCONT)
        self.assertEqual(finish(holder), (0, "", ""))
        self.assertEqual([r["bytes"][0] for r in first.records()[:-1]][-1], 0xC7)



class PassingTest(ToolTestCase):
    """Runs that pass a holder that has stopped, and the holder that goes on after it was
    passed."""

    def test_a_holder_held_before_writing_its_slow_sends_time_selects_its_zone_again(self):
        # Its send held on its way out, so that it writes the time again after it, and that
        # write (its third: the first names its turn, the second its ON's time) held on its
        # way in for 2 s: meanwhile another run passes it, and the holder's times then land
        # in the passer's record. It was passed all the same, and its colour goes after its
        # zone's ON again. Under valgrind the passer's own start takes most of the hold.
        if not shutil.which("strace") or UNDER_VALGRIND:
            self.skipTest("needs strace, to hold the write, and a passer that starts within it")
        sim = Sim("--json", "--count", "5")
        runs = Runs(self, sim)
        held = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=sendto,pwrite64",
                "-e", "inject=sendto:delay_exit=5000:when=1",
                "-e", "inject=pwrite64:delay_enter=2000000:when=3"]
        holder = runs.start(["1", "c", "10"], held)
        first = json.loads(sim.next_line())
        bridge = "%s:%d" % (LOOPBACK, sim.port)
        self.assertEqual(finish(runs.start(["2", "b", "5"])),
                         (0, message("holder silent", bridge), ""))
        self.assertEqual(finish(holder), (0, "", ""))
        codes = [first["bytes"][0]] + [r["bytes"][0] for r in sim.records()[:-1]]
        self.assertEqual(codes, [ON[1], ON[2], SET_BRIGHTNESS, ON[1], SET_COLOR])

    def test_a_holder_held_between_its_look_and_its_write_sends_once_in_its_passers_turn(self):
        # The holder's write of its ON's time, after the look that found its turn its own,
        # held on its way in: another run passes it meanwhile. When it goes on, that one
        # datagram goes, inside the passer's turn, the window that no look can close; but its
        # write, of its times only, leaves the passer's generation standing, so that it waits
        # for the passer's end and selects its zone again before its colour. The passer, whose
        # record then holds the holder's times, selects its own zone again before its next
        # command.
        if not shutil.which("strace") or UNDER_VALGRIND:
            self.skipTest("needs strace, to hold the write")
        for args, hold in ((["2", "on"], 1.5), (["2", "b", "5"], 2.5)):
            with self.subTest(passer=" ".join(args)):
                self.hold_a_holder_between_its_look_and_its_write(args, hold)

    def hold_a_holder_between_its_look_and_its_write(self, args, hold):
        copies = [ON[2]] * 10 + ([SET_BRIGHTNESS] * 10 if len(args) > 2 else [])
        records, codes, inside = [], [], -1
        for _ in range(3):
            sim = Sim("--json", "--idle", "3")
            bridge = "%s:%d" % (LOOPBACK, sim.port)
            # Its first write names its turn, its second is its ON's time.
            held = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                    "inject=pwrite64:delay_enter=%d:when=2" % (hold * 1e6)]
            holder = Runs(self, sim).start(["1", "c", "10"], held)
            path = lock_path(sim.port)
            deadline = time.monotonic() + TIMEOUT
            while not (os.path.exists(path) and os.path.getsize(path) == len("0" * 62)):
                self.assertLess(time.monotonic(), deadline, "the holder named no turn")
                time.sleep(0.005)
            scratch = tempfile.TemporaryDirectory()
            self.addCleanup(scratch.cleanup)
            log = os.path.join(scratch.name, "trace")
            passer = Runs(self, sim, extra="repeat 10\n").start(
                args, strace_log_prefix(log, "clock_nanosleep,flock,sendto") + ["-ttt"])
            results = [finish(passer), finish(holder)]
            sleeps = last_sleeps(log)
            records = sim.records()[:-1]
            codes = [r["bytes"][0] for r in records]
            inside = codes.index(ON[1]) if ON[1] in codes else -1
            # Where a busy machine started the passer late or early, the held ON came outside
            # the copies it is meant to come among: after the passer's ONs, for its command.
            if (len(args) == 2 and 0 < inside < 10) or 10 < inside < 20:
                break
        else:
            self.fail("the holder's held ON never came among its passer's copies: %s" % codes)
        self.assertEqual(results, [(0, message("holder silent", bridge), ""), (0, "", "")])
        # Among the ONs the passer goes on; among its brightness copies it sends its ON again.
        again = [ON[2]] if len(args) > 2 else []
        self.assertEqual(codes, copies[:inside] + [ON[1]] + again + copies[inside:] +
                         [ON[1], SET_COLOR])
        # Only the held ON itself may come too soon: whatever follows it, the passer's ON again
        # too, waits the spacing after it.
        times = [r["time"] for r in records]
        gaps = [b - a for n, (a, b) in enumerate(zip(times, times[1:])) if n + 1 != inside]
        self.assertTrue(all(gap >= SPACING for gap in gaps), (inside, times))
        # And not much later: the passer's ON again, its datagram after the ones before the
        # held ON, waits one spacing from the look that found the held ON's times, as the
        # sleep it asked the kernel for shows.
        if again:
            self.assertIsNotNone(sleeps[inside], sleeps)
            self.assertLessEqual(sleeps[inside], SPACING + 0.002, sleeps)

    def test_a_holder_that_goes_on_before_its_passer_writes_keeps_the_spacing(self):
        # The holder held in its pause is passed; the passer's write of its generation is
        # held on its way in, and meanwhile the holder goes on, finds its turn still its own,
        # and sends. The passer's write leaves the times that the holder wrote, so its ON
        # waits 100 ms after the holder's last datagram, which then finds its turn gone and
        # selects its zone again.
        if not shutil.which("strace") or UNDER_VALGRIND:
            self.skipTest("needs strace, to hold the pause and the write")
        sim = Sim("--json", "--idle", "3")
        bridge = "%s:%d" % (LOOPBACK, sim.port)
        holder = Runs(self, sim, extra="repeat 10\n").start(["1", "c", "10"], PAUSE_HELD)
        sim.next_line()  # its first ON: it holds its turn, and its pause
        # A waiter writes nothing: its first write is the generation it passes into.
        held = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                "inject=pwrite64:delay_enter=2000000:when=1"]
        passer = Runs(self, sim).start(["2", "b", "5"], held)
        self.assertEqual([finish(passer), finish(holder)],
                         [(0, message("holder silent", bridge), ""), (0, "", "")])
        records = sim.records()[:-1]
        codes = [r["bytes"][0] for r in records]
        self.assertEqual([r for r in records if r["flags"]], [])
        times = [r["time"] for r in records]
        self.assertTrue(all(b - a >= SPACING for a, b in zip(times, times[1:])), times)
        # The holder sent while the passer's write was held: its copies went on after its
        # pause, before the passer's ON.
        passed = codes.index(ON[2])
        self.assertGreater(passed, 0, codes)
        self.assertEqual(codes[passed:passed + 3], [ON[2], SET_BRIGHTNESS, ON[1]])
        holders = codes[:passed] + codes[passed + 2:]
        self.assertEqual((holders.count(SET_COLOR), set(holders)), (10, {ON[1], SET_COLOR}))
        states = final_states(records)
        self.assertTrue(asked(states, 1, {"mode": "color", "color": 10}), states)
        self.assertTrue(asked(states, 2, {"brightness": 5}), states)

    def test_a_waiter_held_in_a_look_passes_no_live_holder(self):
        # The waiter's read of the record, at one of its looks, held 1.2 s on its way out: the
        # clock it judges by was read before that record, so the gap makes the record newer
        # than the time, never older, and the live holder, which writes before each of its
        # twenty datagrams, never looks silent. Its colours all follow its ON, and the waiter's
        # ON comes after them.
        if not shutil.which("strace") or UNDER_VALGRIND:
            self.skipTest("needs strace, to hold the read")
        sim = Sim("--json", "--count", "21")
        holder = Runs(self, sim, extra="repeat 10\n").start(["1", "c", "10"])
        sim.next_line()  # its first ON, which the records after leave out
        held = lock_file_fault(lock_path(sim.port), "pread64", "delay_exit=1200000:when=3")
        waiter = Runs(self, sim).start(["2", "on"], held)
        self.assertEqual([finish(waiter), finish(holder)], [(0, "", "")] * 2)
        records = sim.records()[:-1]
        self.assertEqual([r for r in records if r["flags"]], [])
        self.assertEqual([r["bytes"][0] for r in records],
                         [ON[1]] * 9 + [SET_COLOR] * 10 + [ON[2]])

    def test_a_stopped_holder_is_passed_after_a_second(self):
        sim = Sim("--json", "--count", "12")
        runs = Runs(self, sim)
        # Ten copies of its ON, 100 ms apart: stopped after the first, however slowly, it
        # still holds the lock. Where strace is, the stop is made while the first copy's send
        # is held on its way out, so that it never lands between the last look before a copy
        # and its send.
        held = shutil.which("strace") and not UNDER_VALGRIND
        holder = Runs(self, sim, extra="repeat 10\n").start(["2", "on"], HELD_SEND if held
                                                            else ())
        on = sim.next_line()
        stopped = traced(holder) if held else holder.pid
        os.kill(stopped, signal.SIGSTOP)
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        log = os.path.join(scratch.name, "trace")
        judging = strace_log_prefix(log, "clock_nanosleep,fcntl,flock") if held else ()
        try:
            stopped_at = time.monotonic()
            results = [finish(process) for process in
                       [runs.start(["3", "on"], judging), runs.start(["4", "on"])]]
            waited = time.monotonic() - stopped_at
        finally:
            os.kill(stopped, signal.SIGCONT)
        bridge = "%s:%d" % (LOOPBACK, sim.port)
        # Bounded from both sides: a second, and not much more.
        self.assertIn((0, message("holder silent", bridge), ""), results)
        self.assertTrue(all(result in ((0, message("holder silent", bridge), ""), (0, "", ""))
                            for result in results), results)
        self.assertGreaterEqual(waited, SILENCE - SPACING)
        # And no more, by the first run's own clock: its looks, one each 5 ms, went on for a
        # second, however late a busy machine woke it from each.
        if held:
            self.assertLessEqual(judged_for(log), SILENCE)
        self.assertEqual(finish(holder), (0, "", ""))
        records = sim.records()
        self.assertIn('"bytes":[71,0,85]', on)
        self.assertEqual(sorted(r["bytes"][0] for r in records[:-1]),
                         [ON[2]] * 9 + [ON[3], ON[4]])
        self.assertEqual([r for r in records[:-1] if r["flags"]], [])

    def test_runs_that_pass_a_stopped_holder_take_turns(self):
        # A holder stopped in its pause, after its ON; then runs for other zones, together:
        # they pass it one at a time, each pair whole. Let go on, the holder waits its turn
        # and selects its zone again before its command. The stop must land inside the 100 ms
        # pause, which only strace's hold makes sure of: under valgrind on two busy cores it
        # came after the pause in all three tries.
        if not shutil.which("strace") or UNDER_VALGRIND:
            self.skipTest("needs strace, to hold the pause while the stop comes")
        for count in (2, 4):
            with self.subTest(runs=count):
                self.pass_a_stopped_holder(count)

    def test_names_planted_beside_the_lock_file_change_nothing(self):
        # The passers' turns are locks inside the one lock file: whatever another user leaves
        # at the names beside it, they take turns, and the folder gains no file. Each kind
        # needs a stop inside the holder's 100 ms pause, which only strace's hold makes sure
        # of: under valgrind on two busy cores the stop came after the pause three times of
        # three for two kinds.
        if not shutil.which("strace") or UNDER_VALGRIND:
            self.skipTest("needs strace, to hold the pause while the stop comes")
        user = nobody()

        def someones(path):
            with open(path, "w"):
                pass
            os.chmod(path, 0o600)
            if user is not None:
                os.chown(path, user, user)

        plants = [("a FIFO", os.mkfifo), ("a folder", os.mkdir),
                  ("a symbolic link", lambda path: os.symlink("/nonexistent", path)),
                  ("another user's 0600 file", someones)]
        for name, plant in plants:
            with self.subTest(name):
                self.pass_a_stopped_holder(2, plant)

    def pass_a_stopped_holder(self, count, plant=None):
        """Stops a holder in its pause and starts `count` runs for other zones, which pass it
        and take turns; `plant` makes something at each name beside the lock file that an
        older design used."""
        others = [(["2", "b", "5"], 2, {"brightness": 5}),
                  (["3", "c", "200"], 3, {"mode": "color", "color": 200}),
                  (["4", "b", "15"], 4, {"brightness": 15}),
                  (["2", "c", "lilac"], 2, {"mode": "color", "color": 0xE0})]
        # On a busy machine the stop may come too late: after the pause, or in the moment
        # between the holder's last look at the generation and its send, after which its colour
        # goes when it goes on. Where strace is, it holds the end of the pause two seconds
        # longer, so that the stop lands in it however late it comes; the case is tried again
        # where it still did not.
        for _ in range(3):
            sim = Sim("--json", "--idle", "3")
            runs = Runs(self, sim)
            planted = []
            if plant is not None:
                folder = os.path.dirname(next(path for path in lock_paths(sim.port)
                                              if os.path.isdir(os.path.dirname(path))))
                before = set(os.listdir(folder))
                for number in (1, 2):
                    path = os.path.join(folder, "orvinta-%s-%d.lock.%d" % (LOOPBACK, sim.port,
                                                                          number))
                    plant(path)
                    planted.append(path)
                    self.addCleanup(remove, path)
            held = shutil.which("strace") and not UNDER_VALGRIND
            holder = runs.start(["1", "c", "10"], PAUSE_HELD if held else ())
            sim.next_line()  # its ON: it holds the lock, and pauses
            stopped = traced(holder) if held else holder.pid
            os.kill(stopped, signal.SIGSTOP)
            try:
                results = [finish(process) for process in
                           [runs.start(args) for args, _, _ in others[:count]]]
            finally:
                os.kill(stopped, signal.SIGCONT)
            self.assertEqual(finish(holder), (0, "", ""))
            if plant is not None:
                made = set(os.listdir(folder)) - before - {os.path.basename(p) for p in planted}
                self.assertEqual({name for name in made if "-%d.lock" % sim.port in name},
                                 {"orvinta-%s-%d.lock" % (LOOPBACK, sim.port)})
            records = sim.records()[:-1]
            if (len(records) > 1 and records[0]["action"] != "color" and
                    records[-2]["bytes"][0] == ON[1]):
                break
        else:
            self.fail("the holder never sent its ON again before its colour, after the others: "
                      "it was not stopped in its pause, or it did not select its zone again")
        self.assertEqual([status for status, _, err in results], [0] * count)
        self.assertEqual([r for r in records if r["flags"]], [])
        times = [r["time"] for r in records]
        self.assertTrue(all(later - earlier >= SPACING for earlier, later in
                            zip(times, times[1:])), times)
        # After the holder's ON, the pairs of the others, then the holder's ON again and its
        # colour.
        pairs = [(first["bytes"][0], second["action"])
                 for first, second in zip(records[0::2], records[1::2])]
        self.assertEqual(sorted(pairs[:-1]), sorted(
            (ON[zone], "brightness" if args[1] == "b" else "color")
            for args, zone, _ in others[:count]))
        self.assertEqual(pairs[-1], (ON[1], "color"))
        self.assertEqual(records[-1]["value"], 10)
        states = final_states(records)
        self.assertTrue(asked(states, 1, {"mode": "color", "color": 10}), states)
        for args, zone, wanted in others[:count]:
            if args != ["2", "b", "5"] or count < 4:  # the fourth sets zone 2 again
                self.assertTrue(asked(states, zone, wanted), states)

    def test_a_passer_stopped_too_is_passed_in_its_turn(self):
        # A holder stopped in its pause, then the run that passed it stopped in its own: a
        # third run passes that one too, in the generation after it, and each ends as asked.
        if not shutil.which("strace") or UNDER_VALGRIND:
            self.skipTest("needs strace, to hold each pause while the stop comes")
        sim = Sim("--json", "--idle", "3")
        runs = Runs(self, sim)
        stopped = []
        # The first is held in its pause, its first sleep; the second, which waited and slept
        # before, on its way out of its ON's send: each stop lands after its send, never
        # between its last look and the send.
        try:
            for args, held in ((["1", "c", "10"], PAUSE_HELD), (["2", "c", "20"], HELD_SEND)):
                process = runs.start(args, held)
                sim.next_line()  # its ON: it holds its turn
                stopped.append((process, traced(process)))
                os.kill(stopped[-1][1], signal.SIGSTOP)
            third = runs.start(["3", "c", "30"])
            bridge = "%s:%d" % (LOOPBACK, sim.port)
            self.assertEqual(finish(third), (0, message("holder silent", bridge), ""))
        finally:
            for _, pid in stopped:
                os.kill(pid, signal.SIGCONT)
        self.assertEqual([finish(process) for process, _ in stopped],
                         [(0, "", ""), (0, message("holder silent", bridge), "")])
        records = sim.records()[:-1]
        self.assertEqual([r for r in records if r["flags"]], [])
        times = [r["time"] for r in records]
        self.assertTrue(all(b - a >= SPACING for a, b in zip(times, times[1:])), times)
        states = final_states(records)
        for zone, color in ((1, 10), (2, 20), (3, 30)):
            self.assertTrue(asked(states, zone, {"mode": "color", "color": color}), states)

    def test_passers_that_cannot_write_the_record_go_in_turn(self):
        # Under a file size limit of 0 they cannot write that the turns have gone on to the next
        # generation: each keeps the turn it took while the record stays as it found it. The one
        # that comes second to that generation waits for the other, whose two seconds of
        # datagrams it cannot see, until it ends. The holder, which they cannot tell that it was passed, is killed before
        # it goes on.
        if not shutil.which("strace") or UNDER_VALGRIND or not shutil.which("prlimit"):
            self.skipTest("needs strace, to hold the pause while the stop comes, and prlimit")
        sim = Sim("--json", "--count", "22")
        holder = Runs(self, sim).start(["1", "c", "10"], PAUSE_HELD)
        sim.next_line()
        stopped = traced(holder)
        os.kill(stopped, signal.SIGSTOP)
        limited = ["prlimit", "--fsize=0", "--"]
        try:
            first = Runs(self, sim, extra="repeat 10\n").start(["2", "b", "10"], limited)
            # Half a second later: it passes the holder half a second after the first did, and
            # then waits for it.
            time.sleep(SILENCE / 2)
            second = Runs(self, sim).start(["3", "on"], limited)
            results = [finish(first), finish(second)]
        finally:
            os.kill(stopped, signal.SIGKILL)
            holder.kill()
            holder.communicate(timeout=TIMEOUT)
        bridge = "%s:%d" % (LOOPBACK, sim.port)
        self.assertEqual(results, [(0, message("holder silent", bridge), "")] * 2)
        records = sim.records()[:-1]
        # Whichever took the next generation first, the other went after it.
        first_run = [ON[2]] * 10 + [SET_BRIGHTNESS] * 10
        self.assertIn([r["bytes"][0] for r in records], [first_run + [ON[3]], [ON[3]] + first_run])
        times = [r["time"] for r in records]
        self.assertTrue(all(b - a >= SPACING for a, b in zip(times, times[1:])), times)
        self.assertEqual([r for r in records if r["flags"]], [])

    def test_a_holder_stopped_on_its_way_out_of_a_send_selects_its_zone_again(self):
        # Its ON went, and the call returns three seconds later, as when a stop comes
        # during it: it is passed meanwhile, and when it goes on it finds its turn gone, waits
        # for it again and selects its zone again before its brightness.
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        sim = Sim("--json", "--count", "5")
        runs = Runs(self, sim)
        slow = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=sendto", "-e",
                "inject=sendto:delay_exit=3000000:when=1"]
        holder = runs.start(["1", "b", "5"], slow)
        self.assertIn('"bytes":[69,0,85]', sim.next_line())
        passer = runs.start(["2", "b", "15"])
        bridge = "%s:%d" % (LOOPBACK, sim.port)
        self.assertEqual(finish(passer), (0, message("holder silent", bridge), ""))
        self.assertEqual(finish(holder), (0, "", ""))
        records = sim.records()[:-1]
        self.assertEqual([r for r in records if r["flags"]], [])
        # After the holder's first ON, which the case waited for.
        self.assertEqual([(r["bytes"][0], r["value"]) for r in records],
                         [(ON[2], None), (SET_BRIGHTNESS, 15), (ON[1], None),
                          (SET_BRIGHTNESS, 5)])

    def test_a_killed_holder_frees_the_next_run_at_once(self):
        sim = Sim("--json", "--idle", "3")  # long enough for the next run to start, under valgrind
        # Killed after the first of its ten copies, however slowly, it held the lock. Where
        # strace is, the second copy's send is held on its way in, and the kill is made once the
        # record holds a time written after the first copy arrived: the first copy's own, written
        # again after a slow send, or the second's, which never goes. It never lands between a
        # send slower than the margin the next run allows for and the writing of that send's own
        # time, the window that HACKING names.
        held = shutil.which("strace") and not UNDER_VALGRIND
        entry = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=sendto", "-e",
                 "inject=sendto:delay_enter=3000000:when=2"]
        holder = Runs(self, sim, extra="repeat 10\n").start(["2", "on"], entry if held else ())
        sim.next_line()
        if held:
            arrived = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            path = lock_path(sim.port)
            deadline = time.monotonic() + TIMEOUT
            while True:
                with open(path) as lock:
                    record = lock.read()
                if RECORD.fullmatch(record) and int(record[:20]) > arrived:
                    break
                self.assertLess(time.monotonic(), deadline, "no time written after the copy")
                time.sleep(0.005)
            os.kill(traced(holder), signal.SIGKILL)
        holder.kill()
        holder.communicate(timeout=TIMEOUT)
        # No word of a silent holder: the lock went with the holder, and the next run took
        # it, 100 ms after the holder's last ON.
        self.assertEqual(finish(Runs(self, sim).start(["3", "on"])), (0, "", ""))
        records = sim.records()[:-1]
        self.assertEqual([r["bytes"][0] for r in records], [ON[2]] * (len(records) - 1) + [ON[3]])
        self.assertLess(len(records), 11)
        self.assertEqual([r for r in records if r["flags"]], [])


# The least program's two datagrams: ON and WHITE for every zone.
ALL_ON, ALL_WHITE = 0x42, 0xC2


@unittest.skipUnless(MINIMAL and os.path.exists(MINIMAL), "the least program is not built")
@unittest.skipIf(UNDER_VALGRIND, "the least program is no part of the product")
class LeastProgramTest(ToolTestCase):
    """The benchmark's least program takes the tool's steps: they take turns, and each passes
    the other when it is stopped."""

    def start(self, runs, compound, prefix=()):
        return runs.start(["compound"] if compound else [], prefix, binary=MINIMAL)

    def check_pairs(self, records, pairs):
        """Every datagram that `pairs` names is followed by one of those it names after it,
        with nothing between; all of them 100 ms apart."""
        codes = [r["bytes"][0] for r in records]
        for at, code in enumerate(codes):
            if code in pairs:
                self.assertIn(codes[at + 1] if at + 1 < len(codes) else None, pairs[code], codes)
        times = [r["time"] for r in records]
        self.assertTrue(all(b - a >= SPACING for a, b in zip(times, times[1:])), times)
        self.assertEqual([r for r in records if r["flags"]], [])

    def test_they_take_turns_started_together(self):
        sim = Sim("--json", "--count", "16")
        runs = Runs(self, sim)
        started = [runs.start(["1", "b", "5"]), self.start(runs, True),
                   runs.start(["2", "c", "200"]), self.start(runs, False),
                   runs.start(["3", "b", "15"]), self.start(runs, True),
                   runs.start(["4", "on"]), self.start(runs, True), runs.start(["1", "c", "10"])]
        self.assertEqual([finish(process) for process in started], [(0, "", "")] * 9)
        records = sim.records()[:-1]
        self.assertEqual(len(records), 16)
        self.check_pairs(records, {ON[1]: {SET_BRIGHTNESS, SET_COLOR}, ON[2]: {SET_COLOR},
                                   ON[3]: {SET_BRIGHTNESS}})
        codes = [r["bytes"][0] for r in records]
        # Each of the three compound runs of the least program: its ON with its WHITE after.
        self.assertEqual(codes.count(ALL_WHITE), 3)
        self.assertTrue(all(codes[at - 1] == ALL_ON for at, code in enumerate(codes)
                            if code == ALL_WHITE), codes)

    def test_each_passes_the_other_stopped_in_its_pause(self):
        # Stopped in its pause, held by strace: the other passes it after a second, and when it
        # goes on it selects its zones again before its command.
        if not shutil.which("strace"):
            self.skipTest("needs strace, to hold the pause while the stop comes")
        for stopped_first in ("tool", "least"):
            with self.subTest(stopped=stopped_first):
                sim = Sim("--json", "--idle", "3")
                runs = Runs(self, sim)
                bridge = "%s:%d" % (LOOPBACK, sim.port)
                # Both runs' calls on the lock file, which a failure shows.
                logs = [os.path.join(runs.root.name, name) for name in ("held", "passer")]
                calls = ["-ttt", "-e", "trace=clock_nanosleep,pread64,pwrite64,sendto,flock,fcntl"]
                held = ["strace", "-qq", "-o", logs[0]] + calls + PAUSE_HELD[-2:]
                passing = strace_log_prefix(logs[1], "clock_nanosleep,pread64,pwrite64,sendto,"
                                            "flock,fcntl") + ["-ttt"]
                if stopped_first == "tool":
                    holder = runs.start(["1", "c", "10"], held)
                else:
                    holder = self.start(runs, True, held)
                sim.next_line()
                pid = traced(holder)
                os.kill(pid, signal.SIGSTOP)
                try:
                    if stopped_first == "tool":
                        passer = finish(self.start(runs, True, passing))
                        self.assertEqual(passer, (0, "", ""))
                    else:
                        passer = finish(runs.start(["2", "b", "5"], passing))
                        self.assertEqual(passer, (0, message("holder silent", bridge), ""))
                finally:
                    os.kill(pid, signal.SIGCONT)
                self.assertEqual(finish(holder), (0, "", ""))
                codes = [r["bytes"][0] for r in sim.records()[:-1]]
                wanted = ([ALL_ON, ALL_WHITE, ON[1], SET_COLOR] if stopped_first == "tool" else
                          [ON[2], SET_BRIGHTNESS, ALL_ON, ALL_WHITE])
                if codes != wanted:
                    traces = ""
                    for log in logs:
                        with open(log) as trace:
                            traces += "\n%s:\n%s" % (os.path.basename(log), trace.read())
                    self.assertEqual(codes, wanted, traces)


class LockFileTest(ToolTestCase):
    """Whatever stands where the lock file goes, the command goes out, after at most one
    spacing, and nothing but the tool's own lock file is written."""

    def lock_path(self, port):
        return lock_path(port)

    def run_against(self, prepare, config=VERBOSE, prefix=(), status=0):
        sim = Sim("--json", "--count", "1")
        path = self.lock_path(sim.port)
        prepare(path)
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "trace")
            traced = shutil.which("strace") and not prefix
            strace = (strace_log_prefix(log, "clock_nanosleep,ppoll,sendto") + ["-ttt"]
                      if traced else list(prefix))
            runs = Runs(self, sim, extra="")
            runs.config = config.replace("{port}", str(sim.port))
            result = finish(runs.start(["2", "on"], strace))
            if traced:
                self.assertLessEqual(slept(log), SPACING + 0.002)
        self.assertEqual(result[0], status)
        self.assertEqual(sim.records()[0]["bytes"], list(datagram(ON[2])))
        return result, path, sim.port

    def sent(self, port):
        return sent_line(datagram(ON[2]), port)

    def test_a_lock_file_removed_in_a_turn_lets_the_next_run_in(self):
        # What the README and the man page say removal costs: the holder's pause held 2 s, its
        # lock file removed meanwhile, the next run makes a new file, takes its lock, and sends
        # inside the holder's turn, so the holder's colour lands on that run's zone. A new
        # file stands at the name after.
        if not shutil.which("strace") or UNDER_VALGRIND:
            self.skipTest("needs strace, to hold the pause while the file goes")
        sim = Sim("--json", "--count", "3")
        runs = Runs(self, sim)
        holder = runs.start(["1", "c", "10"], PAUSE_HELD)
        sim.next_line()  # its ON: it holds the lock, and pauses
        path = self.lock_path(sim.port)
        old = os.stat(path).st_ino
        os.unlink(path)
        self.assertEqual(finish(runs.start(["2", "on"])), (0, "", ""))
        self.assertEqual(finish(holder), (0, "", ""))
        self.assertNotEqual(os.stat(path).st_ino, old)
        records = sim.records()[:-1]
        self.assertEqual([r["bytes"][0] for r in records], [ON[2], SET_COLOR])
        self.assertTrue(asked(final_states(records), 2, {"mode": "color", "color": 10}),
                        records)

    def test_things_that_are_no_lock_file(self):
        # Someone's file beside where the lock goes, so that a second name of it can be made.
        folder = os.path.dirname(self.lock_path(0))
        victim = os.path.join(folder, "orvinta-test-someones-file-%d" % os.getpid())
        with open(victim, "w") as mine:
            mine.write("precious\n")
        self.addCleanup(os.unlink, victim)
        def socket_file(path):
            with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as unix:
                unix.bind(path)

        cases = [("a symbolic link", lambda path: os.symlink(victim, path)),
                 ("a FIFO", os.mkfifo), ("a folder", os.mkdir), ("a socket", socket_file),
                 ("a second name of a file", lambda path: os.link(victim, path))]
        for name, prepare in cases:
            reason = "not a lock file"
            with self.subTest(name):
                (status, out, err), path, port = self.run_against(prepare)
                bridge = "%s:%d" % (LOOPBACK, port)
                lines = out.splitlines(keepends=True)
                self.assertEqual(len(lines), 2, out)
                self.assertRegex(lines[0], "^" + re.escape(message("no lock", bridge, "@")
                                                           ).replace("@", ".+") + "$")
                self.assertIn("(%s)" % reason, lines[0])
                self.assertEqual(lines[1], self.sent(port))
                self.assertEqual(err, "")
        with open(victim) as mine:
            self.assertEqual(mine.read(), "precious\n")

    def test_times_that_cannot_be_right_cost_one_spacing_at_most(self):
        for name, text in (("in the future", "99999999999999999999 99999999999999999999\n"),
                           ("garbage", "x" * 42), ("short", "12"), ("empty", "")):
            with self.subTest(name):
                def prepare(path, text=text):
                    with open(path, "w") as lock:
                        lock.write(text)
                (status, out, err), _, port = self.run_against(prepare)
                self.assertEqual((out, err), (self.sent(port), ""))

    def test_a_lock_file_of_another_user(self):
        user = nobody()
        if user is None:
            self.skipTest("needs root and setpriv to run as a second user")
        # Made by the other user's run, it serves this user's; one that this user may only
        # read still serializes, and the command goes out.
        sim = Sim("--json", "--count", "2")
        runs = Runs(self, sim)
        self.assertEqual(finish(runs.start(["1", "on"], user=user)), (0, "", ""))
        path = self.lock_path(sim.port)
        self.assertEqual(os.stat(path).st_uid, user)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o666)
        self.assertEqual(finish(runs.start(["2", "on"])), (0, "", ""))
        records = sim.records()
        self.assertEqual([r["bytes"][0] for r in records[:-1]], ON[1:3])
        # One it may only read still takes the lock, without a word, and takes turns with a
        # run that may write it: neither's command lands on the other's zone.
        for rounds in range(4):
            with self.subTest(round=rounds):
                sim = Sim("--json", "--count", "4")
                runs = Runs(self, sim)
                path = self.lock_path(sim.port)
                with open(path, "w"):
                    pass
                os.chmod(path, 0o644)
                started = [runs.start(["1", "c", "10"]), runs.start(["2", "c", "200"], user=user)]
                self.assertEqual([finish(process) for process in started], [(0, "", "")] * 2)
                records = sim.records()[:-1]
                self.assertEqual([r for r in records if r["flags"]], [])
                pairs = sorted((on["bytes"][0], command["value"])
                               for on, command in zip(records[::2], records[1::2]))
                self.assertEqual(pairs, [(ON[1], 10), (ON[2], 200)])

    def test_every_user_meets_at_one_lock_file(self):
        # Root's run and another user's, started together, on a /run/lock that every user may
        # write to and on one that is root's alone (mode 0755, as on the RPM systems): they
        # meet at one file, in /run/lock or in the next folder every user may write to, and
        # take turns.
        user = nobody()
        if user is None or not shutil.which("unshare"):
            self.skipTest("needs root, setpriv and unshare to run as a second user")
        if stat.S_IMODE(os.stat("/run/lock").st_mode) != 0o1777:
            self.skipTest("/run/lock is not the meeting place here")
        shm = stat.S_IMODE(os.stat("/dev/shm").st_mode) == 0o1777
        private_tmp = 'mount -t tmpfs -o mode=1777 tmpfs /tmp && '
        # ProtectSystem=strict: the second run sees the lock folder read-only, and the file
        # there, which the first may write, it may only read.
        read_only = "mount --bind /run/lock /run/lock && mount -o remount,bind,ro /run/lock && "
        roots = [("1777", "/run/lock", ""), ("1777 with a read-only view", "/run/lock", read_only)]
        shm = shm and os.path.isdir("/var/tmp")
        if shm:
            # A service's private /tmp (PrivateTmp=yes) meets the login shell's runs all the
            # same.
            roots.append(("1777 with a private /tmp", "/run/lock", private_tmp))
        if os.path.realpath("/var/lock") == "/run/lock":
            # /dev/shm, which a service's private /tmp leaves the machine's, before /tmp.
            roots.append(("0755", "/dev/shm" if shm else "/tmp", ""))
            if shm:
                roots.append(("0777", "/dev/shm", ""))  # without the sticky bit: not a meeting place
                roots.append(("0755 with a private /tmp", "/dev/shm", private_tmp))
                roots.append(("0755 with a read-only view", "/dev/shm", read_only))
        for mode, meeting, second in roots:
            with self.subTest(mode=mode):
                lock = "" if mode.startswith("1777") else \
                    "mount -t tmpfs -o mode=%s tmpfs /run/lock && " % mode.split()[0]
                wraps = [["unshare", "--mount", "sh", "-c", mounts + 'exec "$@"', "sh"]
                         if mounts else [] for mounts in (lock, lock + second)]
                sim = Sim("--json", "--count", "4")
                # Beside a private /tmp, the runs' folders and binary are where it leaves them.
                runs = Runs(self, sim, where="/var/tmp" if second == private_tmp else None)
                if second == read_only and mode.startswith("1777"):
                    made = os.path.join(meeting, "orvinta-%s-%d.lock" % (LOOPBACK, sim.port))
                    os.close(os.open(made, os.O_CREAT | os.O_WRONLY, 0o666))
                    os.chmod(made, 0o666)
                started = [runs.start(["1", "b", "5"], wraps[0]),
                           runs.start(["2", "b", "15"], wraps[1], user=user)]
                self.assertEqual([finish(process) for process in started], [(0, "", "")] * 2)
                self.assertTrue(os.path.exists(os.path.join(
                    meeting, "orvinta-%s-%d.lock" % (LOOPBACK, sim.port))), meeting)
                records = sim.records()[:-1]
                self.assertEqual([r for r in records if r["flags"]], [])
                pairs = sorted((on["bytes"][0], command["value"])
                               for on, command in zip(records[::2], records[1::2]))
                self.assertEqual(pairs, [(ON[1], 5), (ON[2], 15)])

    def test_another_users_fifo_is_no_lock_file_and_holds_nothing(self):
        # Opened for reading only, as a run of a user who may not write it opens it, a FIFO
        # would wait for a writer for ever; it is opened without waiting, and refused.
        user = nobody()
        if user is None:
            self.skipTest("needs root and setpriv to run as a second user")
        sim = Sim("--json", "--count", "1")
        runs = Runs(self, sim)
        path = self.lock_path(sim.port)
        os.mkfifo(path)
        os.chmod(path, 0o644)
        bridge = "%s:%d" % (LOOPBACK, sim.port)
        self.assertEqual(finish(runs.start(["2", "on"], user=user)),
                         (0, message("no lock", bridge, "not a lock file"), ""))
        self.assertEqual(sim.records()[0]["bytes"], list(datagram(ON[2])))

    def test_a_root_made_file_another_user_cannot_open_is_said(self):
        user = nobody()
        if user is None:
            self.skipTest("needs root and setpriv to run as a second user")
        sim = Sim("--json", "--count", "1")
        runs = Runs(self, sim)
        path = self.lock_path(sim.port)
        with open(path, "w"):
            pass
        os.chmod(path, 0o600)
        bridge = "%s:%d" % (LOOPBACK, sim.port)
        self.assertEqual(finish(runs.start(["2", "on"], user=user)),
                         (0, message("no lock", bridge, error_text("EACCES")), ""))
        self.assertEqual(sim.records()[0]["bytes"], list(datagram(ON[2])))

    def test_no_lock_to_be_had_sends_all_the_same(self):
        # The lock file's open fails (too many open files, in the run or on the machine, a
        # failing disk), or the check of what it opened: the command still goes, a spacing
        # after the datagram of the run before, whose time it cannot read, and the run says why
        # with the error that failed it.
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        for calls, error in (("openat", "EMFILE"), ("openat", "ENFILE"), ("openat", "EIO"),
                             ("%fstat", "EIO")):
            with self.subTest(call=calls, error=error):
                sim = Sim("--json", "--count", "2")
                path = self.lock_path(sim.port)
                runs = Runs(self, sim)
                self.assertEqual(finish(runs.start(["1", "on"])), (0, "", ""))
                runs.config = VERBOSE.replace("{port}", str(sim.port))
                fault = lock_file_fault(path, calls, "error=" + error)
                status, out, err = finish(runs.start(["2", "on"], fault))
                bridge = "%s:%d" % (LOOPBACK, sim.port)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out, message("no lock", bridge, error_text(error)) +
                                 self.sent(sim.port))
                first, second = sim.records()[:-1]
                self.assertEqual(second["bytes"], list(datagram(ON[2])))
                self.assertGreaterEqual(second["time"] - first["time"], SPACING)

    def test_a_record_that_cannot_be_read_costs_a_spacing(self):
        # Every read of the lock file fails: the run holds the lock, and its datagram waits a
        # spacing after the one before, whose time it cannot read.
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        sim = Sim("--json", "--count", "2")
        runs = Runs(self, sim)
        self.assertEqual(finish(runs.start(["1", "on"])), (0, "", ""))
        # A static binary run natively reads only the lock file with pread, so its sleeps can
        # be traced beside the fault and bound the wait from above: one spacing, not more. A
        # dynamic loader, an emulator or valgrind reads other files with pread too: there the
        # fault keeps to the lock file.
        alone = not LAUNCHER and static_binary(BINARY)
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "trace")
            fault = (strace_log_prefix(log, "pread64,clock_nanosleep,ppoll,sendto") +
                     ["-ttt", "-e", "inject=pread64:error=EIO"] if alone else
                     lock_file_fault(self.lock_path(sim.port), "pread64", "error=EIO"))
            bridge = "%s:%d" % (LOOPBACK, sim.port)
            self.assertEqual(finish(runs.start(["2", "on"], fault)),
                             (0, message("unreadable lock", bridge, error_text("EIO")), ""))
            if alone:
                self.assertLessEqual(slept(log), SPACING + 0.002)
        first, second = sim.records()[:-1]
        self.assertGreaterEqual(second["time"] - first["time"], SPACING)

    def test_a_waiter_that_cannot_read_the_record_passes_no_live_holder(self):
        # It sees no sign of life in a record it cannot read: it waits for the holder's twelve
        # datagrams, more than a second of them, and goes after.
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        sim = Sim("--json", "--count", "13")
        runs = Runs(self, sim)
        holder = Runs(self, sim, extra="repeat 6\n").start(["1", "b", "10"])
        sim.next_line()
        fault = lock_file_fault(self.lock_path(sim.port), "pread64", "error=EIO")
        bridge = "%s:%d" % (LOOPBACK, sim.port)
        self.assertEqual(finish(runs.start(["2", "on"], fault)),
                         (0, message("unreadable lock", bridge, error_text("EIO")), ""))
        self.assertEqual(finish(holder), (0, "", ""))
        records = sim.records()[:-1]
        self.assertEqual([r["bytes"][0] for r in records[10:]], [SET_BRIGHTNESS, ON[2]])
        self.assertEqual([r for r in records if r["flags"]], [])

    def test_a_passer_that_cannot_read_the_record_keeps_its_turn(self):
        # Behind a stopped holder it sees no sign of life and no silence: it passes after the
        # longest turn, and keeps the turn it took, though it never reads that it has it.
        if not shutil.which("strace") or UNDER_VALGRIND:
            self.skipTest("needs strace, to hold the pause while the stop comes")
        sim = Sim("--json", "--count", "2")
        runs = Runs(self, sim)
        holder = runs.start(["1", "c", "10"], PAUSE_HELD)
        sim.next_line()
        stopped = traced(holder)
        os.kill(stopped, signal.SIGSTOP)
        fault = lock_file_fault(lock_path(sim.port), "pread64", "error=EIO")
        bridge = "%s:%d" % (LOOPBACK, sim.port)
        try:
            self.assertEqual(finish(runs.start(["2", "on"], fault)),
                             (0, message("holder too long", bridge) +
                              message("unreadable lock", bridge, error_text("EIO")), ""))
        finally:
            os.kill(stopped, signal.SIGKILL)
            holder.kill()
            holder.communicate(timeout=TIMEOUT)
        self.assertEqual(sim.records()[0]["bytes"], list(datagram(ON[2])))

    def test_a_read_only_lock_folder_is_said_and_never_passed_for_another(self):
        # A run that sees the meeting place read-only (a service with ProtectSystem=strict)
        # says so and sends; it makes no lock of its own elsewhere, which no other run would
        # meet.
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("needs root and unshare for a read-only mount")
        sim = Sim("--json", "--count", "1")
        runs = Runs(self, sim)
        if stat.S_IMODE(os.stat("/run/lock").st_mode) != 0o1777:
            self.skipTest("/run/lock is not the meeting place here")
        wrap = ["unshare", "--mount", "sh", "-c",
                'mount -t tmpfs -o ro,mode=1777 tmpfs /run/lock && exec "$@"', "sh"]
        bridge = "%s:%d" % (LOOPBACK, sim.port)
        self.assertEqual(finish(runs.start(["2", "on"], wrap)),
                         (0, message("no lock", bridge, error_text("EROFS")), ""))
        self.assertEqual([path for path in lock_paths(sim.port) if os.path.exists(path)], [])
        self.assertEqual(sim.records()[0]["bytes"], list(datagram(ON[2])))


RECORD = re.compile(r"\d{20} \d{20} \d{9} \d{9}\n")


class KeptLock:
    """The bound on a lock kept after a run's last datagram: 100 ms, and not much more. Where
    strace is (not under valgrind), from the sleeps the traced runs asked the kernel for;
    elsewhere from the gap at the bulbs, which the next run's own start widens."""

    def __init__(self, injection=None):
        # A fault for the same strace to inject, "CALL:error=NAME", where strace is.
        self.injection = injection

    def __enter__(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.log = os.path.join(self.scratch.name, "trace")
        self.traced = bool(shutil.which("strace")) and not UNDER_VALGRIND
        self.prefix = []
        if self.traced:
            calls = "clock_nanosleep,ppoll,sendto"
            injected = []
            if self.injection:
                calls += "," + self.injection.split(":")[0]
                injected = ["-e", "inject=" + self.injection]
            self.prefix = strace_log_prefix(self.log, calls) + ["-ttt"] + injected
        return self

    def __exit__(self, *_):
        self.asked = slept(self.log) if self.traced else None
        self.scratch.cleanup()

    def check(self, testcase, gap, alone):
        if self.traced:
            testcase.assertLessEqual(self.asked, SPACING + 0.002)
        else:
            testcase.assertLess(gap, KEPT_LIMIT + alone)


class BoundTest(ToolTestCase):
    """The waits that turns cost, bounded from both sides."""

    def test_a_datagram_that_did_not_go_costs_the_next_run_no_spacing(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        sim = Sim("--json", "--count", "1")
        runs = Runs(self, sim)
        failed = finish(runs.start(["2", "on"], strace_prefix("sendto:error=ENETUNREACH")))
        self.assertEqual(failed, (1, message("failed"), ""))
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "trace")
            prefix = strace_log_prefix(log, "clock_nanosleep,ppoll,sendto") + ["-ttt"]
            self.assertEqual(finish(runs.start(["3", "on"], prefix)), (0, "", ""))
            self.assertLess(slept(log), SPACING / 2)
        self.assertEqual(sim.records()[0]["bytes"], list(datagram(ON[3])))

    def test_twenty_runs_at_once_leave_the_bridge_idle_briefly(self):
        # From the bulbs' side every gap is at least a spacing; from the runs' own: each look
        # at the busy lock sleeps 5 ms, each run once it has the lock sleeps only until a
        # spacing (and the 1 ms margin) after the datagram before it, or a spacing from the
        # moment it got the lock, and none sleeps after its own. How long the gaps are beyond
        # that is the machine's: twenty runs started together under an emulator on a busy
        # machine take most of a second to start.
        sim = Sim("--json", "--count", "20")
        runs = Runs(self, sim)
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        traced = shutil.which("strace") and not UNDER_VALGRIND
        logs = [os.path.join(scratch.name, "trace%d" % n) for n in range(20)]
        started = [runs.start([str(1 + n % 4), "on"], strace_log_prefix(
            log, "clock_nanosleep,flock,fcntl,pwrite64,sendto") + ["-ttt", "-s", "64"]
            if traced else ()) for n, log in enumerate(logs)]
        self.assertEqual([finish(process) for process in started], [(0, "", "")] * 20)
        times = [r["time"] for r in sim.records()[:-1]]
        gaps = [later - earlier for earlier, later in zip(times, times[1:])]
        self.assertTrue(all(SPACING <= gap for gap in gaps), gaps)
        if not traced:
            self.assertTrue(all(gap < 0.5 for gap in gaps), gaps)
            return
        turns = sorted((turn_of(log) for log in logs), key=lambda turn: turn[2])
        self.assertTrue(all(look <= 0.005 for looks, _, _, _ in turns for look in looks),
                        [looks for looks, _, _, _ in turns])
        self.assertEqual([after for _, _, _, after in turns], [[]] * 20)
        for (_, _, before, _), (_, spacing, _, _) in zip(turns, turns[1:]):
            if spacing is not None:
                deadline, asked = spacing
                self.assertTrue(deadline <= before + SPACING + 0.001 + 1e-9 or asked <= SPACING,
                                (deadline, asked, before))

    def test_a_run_releases_the_bridge_before_it_waits_for_its_output(self):
        # Its output a full pipe nobody reads: it waits a second for it, but without the lock.
        sim = Sim("--json", "--count", "2")
        runs = Runs(self, sim)
        directory = tempfile.mkdtemp(dir=runs.root.name)
        with open(os.path.join(directory, "orvinta0.conf"), "w") as conf:
            conf.write(VERBOSE.replace("{port}", str(sim.port)))
        reader, writer = os.pipe()
        try:
            os.set_blocking(writer, False)
            fill_until_blocked(writer)
            log = os.path.join(directory, "trace")
            traced = shutil.which("strace") and not UNDER_VALGRIND
            prefix = strace_log_prefix(log, "flock,close,ppoll,sendto,setitimer,write") if traced else []
            blocked = subprocess.Popen(prefix + LAUNCHER + [BINARY, "2", "on"], cwd=directory,
                                       stdout=writer, stderr=subprocess.PIPE,
                                       env=run_env(prefix))
            first = json.loads(sim.next_line())
            self.assertEqual(finish(runs.start(["3", "on"])), (0, "", ""))
            second = sim.records()[0]
            self.assertEqual(blocked.wait(timeout=TIMEOUT), 0)
            blocked.stderr.close()
        finally:
            os.close(reader)
            os.close(writer)
        self.assertGreaterEqual(second["time"] - first["time"], SPACING)
        # It let go of the lock before it waited, as its calls show where strace is; elsewhere
        # the next run went within the blocked one's second, less its own start.
        if traced:
            self.assertTrue(released_before_output(log))
        elif not UNDER_VALGRIND:  # whose start of the next run is most of a second
            self.assertLess(second["time"] - first["time"], 0.7)

    def test_a_run_killed_as_its_datagram_went_leaves_its_time(self):
        # Held just after its sendto, then killed: the time was written before the send.
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        sim = Sim("--json", "--count", "2")
        runs = Runs(self, sim)
        held = runs.start(["2", "on"], ["strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                        "trace=sendto", "-e", "inject=sendto:delay_exit=2000000"])
        first = json.loads(sim.next_line())
        held.kill()
        held.communicate(timeout=TIMEOUT)
        self.assertEqual(finish(runs.start(["3", "on"])), (0, "", ""))
        second = sim.records()[0]
        self.assertGreaterEqual(second["time"] - first["time"], SPACING)

    def test_a_run_whose_lock_call_fails_keeps_the_spacing_of_the_runs_with_one(self):
        # Its flock fails: it says so and goes without the lock, but it reads the times the
        # holder leaves after each of its waits, and sends only a spacing after the last.
        # Under an emulator a run's look at the record and its send are milliseconds apart,
        # and the two runs' looks often fall in the same moment: the window that HACKING names.
        if not shutil.which("strace") or LAUNCHER:
            self.skipTest("needs strace, and the tool's own speed")
        for error in ("EIO", "ENOLCK"):
            with self.subTest(error):
                sim = Sim("--json", "--count", "11")
                runs = Runs(self, sim)
                holder = Runs(self, sim, extra="repeat 5\n").start(["1", "b", "10"])
                first = json.loads(sim.next_line())
                fault = lock_file_fault(lock_path(sim.port), "flock", "error=" + error)
                bridge = "%s:%d" % (LOOPBACK, sim.port)
                self.assertEqual(finish(runs.start(["2", "on"], fault)),
                                 (0, message("no lock", bridge, error_text(error)), ""))
                self.assertEqual(finish(holder), (0, "", ""))
                times = [first["time"]] + [r["time"] for r in sim.records()[:-1]]
                self.assertEqual(len(times), 11)
                gaps = [later - earlier for earlier, later in zip(times, times[1:])]
                self.assertTrue(all(gap >= SPACING for gap in gaps), gaps)

    def test_a_waiter_spaces_from_the_lock_of_a_holder_killed_after_a_late_send(self):
        # The holder's send begins 0.8 s after its time was written, and it is killed before it
        # can write the time again: the run that waited for it keeps 100 ms from the moment the
        # lock came, which is after the datagram went. Where the waiter was slow to start and
        # found the lock free, the case is tried again.
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        late = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=sendto", "-e",
                "inject=sendto:delay_enter=800000:delay_exit=5000000"]
        for _ in range(3):
            sim = Sim("--json", "--count", "2")
            runs = Runs(self, sim)
            path = lock_path(sim.port)
            holder = runs.start(["2", "on"], late)
            deadline = time.monotonic() + TIMEOUT
            while not (os.path.exists(path) and RECORD.fullmatch(open(path).read())):
                self.assertLess(time.monotonic(), deadline, "the holder wrote no record")
                time.sleep(0.005)
            with tempfile.TemporaryDirectory() as scratch:
                log = os.path.join(scratch, "trace")
                waiter = runs.start(["3", "on"], strace_log_prefix(log, "flock"))
                first = json.loads(sim.next_line())
                # The tool, and then the strace that holds it, which would let it die only once
                # the call's delay is over.
                os.kill(traced(holder), signal.SIGKILL)
                holder.kill()
                holder.communicate(timeout=TIMEOUT)
                self.assertEqual(finish(waiter), (0, "", ""))
                with open(log) as trace:
                    waited = "EAGAIN" in trace.read()
            second = sim.records()[0]
            self.assertEqual(second["bytes"], list(datagram(ON[3])))
            if waited:
                break
        self.assertTrue(waited, "the waiter never found the lock held")
        self.assertGreaterEqual(second["time"] - first["time"], SPACING)

    def test_a_holder_that_keeps_showing_life_is_passed_after_the_longest_turn(self):
        # A program that keeps the lock and writes fresh times into it, as if alive; and one
        # that writes a new holder number after them each time too, as if a new run held it:
        # the kernel's table of locks names the same holder all along.
        # The table lists each CPU's locks newest first: a thousand more taken on the holder's
        # CPU after its own put its line some 50 KB in.
        fresh_times = "os.pwrite(lock.fileno(), b'%020d %020d\\n' % (now, now), 0)"
        fresh_numbers = ("os.pwrite(lock.fileno(), b'%020d %020d' % (now, now), 0); "
                         "os.pwrite(lock.fileno(), b'%09d' % n, 52)")
        crowd = ("more = tempfile.TemporaryDirectory()\n"
                 "crowd = [open(os.path.join(more.name, str(i)), 'w') for i in range(1000)]\n"
                 "for other in crowd: fcntl.flock(other, fcntl.LOCK_EX)\n")
        cases = [("fresh times", fresh_times, ""), ("fresh holder numbers", fresh_numbers, ""),
                 ("fresh holder numbers in a long table of locks", fresh_numbers, crowd)]
        for name, write, then in cases:
            with self.subTest(name):
                self.pass_a_holder_that_writes(write, then)

    def test_a_holder_of_many_generations_that_moves_the_record_is_passed_after_the_longest_turn(self):
        # A program that holds generations 0 to 30 and moves the record on to the next one every
        # 2 s: the same process holds each, so the run's bound goes on from one to the next,
        # and it passes them all at once after the longest turn, into generation 31. What the
        # program writes into the record every 50 ms after that takes no turn from it: its
        # colour follows its ON.
        holds = "fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB, 30, 1)\n"
        moves = ("os.pwrite(lock.fileno(), b'%020d %020d %09d %09d\\n' % (now, now, n // 40 + 1, n),"
                 " 0)")
        self.pass_a_holder_that_writes(moves, holds, taking=31, every=0.05, colour=True)

    def test_a_program_that_rewrites_the_generation_takes_no_turn(self):
        # It takes no lock and writes another generation into the record every 30 ms: the
        # run finds that nobody holds that generation and nothing was sent since its own
        # datagram, so it keeps its turn, and its colour follows its ON.
        sim = Sim("--json", "--count", "3")
        runs = Runs(self, sim)
        self.assertEqual(finish(runs.start(["1", "on"])), (0, "", ""))
        path = next(path for path in lock_paths(sim.port) if os.path.exists(path))
        script = ("import os, random, sys, time\n"
                  "lock = os.open(sys.argv[1], os.O_WRONLY)\n"
                  "print('writing', flush=True)\n"
                  "while True:\n"
                  "    os.pwrite(lock, b'%09d' % random.randint(1, 999999999), 42)\n"
                  "    time.sleep(0.03)\n")
        with program_on(self, script, path, "writing"):
            result = finish(runs.start(["2", "c", "20"]))
        self.assertEqual(result, (0, "", ""))
        records = sim.records()[:-1]
        self.assertEqual([r["bytes"][0] for r in records], [ON[1], ON[2], SET_COLOR])
        self.assertEqual([r for r in records if r["flags"]], [])

    def test_a_program_that_writes_fresh_times_holds_a_datagram_back_for_the_longest_turn(self):
        # It takes no lock and writes the time of a datagram every 30 ms, as if runs without
        # the lock sent: the run waits for each, the one that holds the lock and one whose lock
        # call fails alike, but for the longest turn at most, by its own clock, and then sends.
        traced = shutil.which("strace") and not UNDER_VALGRIND
        cases = [("the lock's holder", ())]
        if traced:
            cases.append(("a run whose lock call fails", ("flock",)))
        for name, failing in cases:
            with self.subTest(name):
                self.wait_for_fresh_times(traced, failing)

    def wait_for_fresh_times(self, traced, failing):
        sim = Sim("--json", "--count", "2")
        runs = Runs(self, sim)
        self.assertEqual(finish(runs.start(["1", "on"])), (0, "", ""))
        path = next(path for path in lock_paths(sim.port) if os.path.exists(path))
        script = ("import os, sys, time\n"
                  "lock = os.open(sys.argv[1], os.O_WRONLY)\n"
                  "print('writing', flush=True)\n"
                  "while True:\n"
                  "    now = time.clock_gettime_ns(time.CLOCK_MONOTONIC)\n"
                  "    os.pwrite(lock, b'%020d' % now, 0)\n"
                  "    time.sleep(0.03)\n")
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        log = os.path.join(scratch.name, "trace")
        prefix = ()
        if traced:
            prefix = strace_log_prefix(log, ",".join(("clock_nanosleep", "ppoll", "sendto") +
                                                     failing)) + ["-ttt"]
            prefix += ["-e", "inject=flock:error=EIO"] if failing else []
        with program_on(self, script, path, "writing"):
            result = finish(runs.start(["2", "on"], prefix))
        bridge = "%s:%d" % (LOOPBACK, sim.port)
        said = message("no lock", bridge, error_text("EIO")) if failing else ""
        self.assertEqual(result, (0, said, ""))
        records = sim.records()[:-1]
        self.assertEqual([r["bytes"][0] for r in records], [ON[1], ON[2]])
        # It waited the whole of the longest turn, which began after the first run's datagram.
        self.assertGreaterEqual(records[1]["time"] - records[0]["time"], LONGEST_TURN)
        if traced:
            # The spacing after the first run's datagram, the longest turn, and the spacing
            # after the last time it waited for.
            self.assertLessEqual(slept(log), LONGEST_TURN + 2 * (SPACING + 0.001) + 0.002)

    def test_a_holder_of_the_last_generation_number_is_passed_after_the_longest_turn(self):
        # A program that holds generation 0's lock and the one of generation 999999999, and has
        # written that generation into the record: the numbers go round, and the run passes it
        # into generation 1 after the longest turn, where it would follow it there and back.
        sim = Sim("--json", "--count", "2")
        runs = Runs(self, sim)
        self.assertEqual(finish(runs.start(["1", "on"])), (0, "", ""))
        path = next(path for path in lock_paths(sim.port) if os.path.exists(path))
        script = ("import fcntl, os, sys, time\n"
                  "lock = open(sys.argv[1], 'r+')\n"
                  "fcntl.flock(lock, fcntl.LOCK_EX)\n"
                  "fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 999999999)\n"
                  "now = time.clock_gettime_ns(time.CLOCK_MONOTONIC)\n"
                  "os.pwrite(lock.fileno(), b'%020d %020d 999999999 000000007\\n' % (now, now), 0)\n"
                  "print('held', flush=True)\n"
                  "time.sleep(60)\n")
        with program_on(self, script, path, "held"):
            result = finish(runs.start(["2", "on"]))
        bridge = "%s:%d" % (LOOPBACK, sim.port)
        self.assertEqual(result, (0, message("holder too long", bridge), ""))
        self.assertEqual([r["bytes"][0] for r in sim.records()[:-1]], [ON[1], ON[2]])

    def pass_a_holder_that_writes(self, write, then="", taking=None, every=0.2, colour=False):
        sim = Sim("--json", "--count", str(2 + colour))
        runs = Runs(self, sim)
        # A run's own time from its start to its exit, which under valgrind on a busy machine is
        # a second or more: the wait is bounded beyond it.
        started = time.monotonic()
        self.assertEqual(finish(runs.start(["1", "on"])), (0, "", ""))
        alone = time.monotonic() - started
        path = next(path for path in lock_paths(sim.port) if os.path.exists(path))
        script = ("import fcntl, os, sys, tempfile, time\n"
                  "os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})\n"
                  "lock = open(sys.argv[1], 'r+')\n"
                  "fcntl.flock(lock, fcntl.LOCK_EX)\n"
                  "%s"
                  "print('held', flush=True)\n"
                  "n = 0\n"
                  "while True:\n"
                  "    now = time.clock_gettime_ns(time.CLOCK_MONOTONIC)\n"
                  "    n += 1\n"
                  "    %s\n"
                  "    time.sleep(%s)\n" % (then, write, every))
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        log = os.path.join(scratch.name, "trace")
        traced = shutil.which("strace") and not UNDER_VALGRIND
        judging = strace_log_prefix(log, "clock_nanosleep,fcntl,flock") if traced else ()
        with program_on(self, script, path, "held"):
            started = time.monotonic()
            status, out, err = finish(runs.start(["2", "c", "20"] if colour else ["2", "on"],
                                                 judging))
            waited = time.monotonic() - started
        bridge = "%s:%d" % (LOOPBACK, sim.port)
        self.assertEqual((status, out, err), (0, message("holder too long", bridge), ""))
        self.assertGreaterEqual(waited, LONGEST_TURN)
        # And no more: by its own clock where strace shows it, else from outside.
        if traced:
            self.assertLessEqual(judged_for(log, taking), LONGEST_TURN)
        else:
            self.assertLess(waited, LONGEST_TURN * 1.5 + alone)
        self.assertEqual([r["bytes"] for r in sim.records()[:-1]],
                         [list(datagram(ON[1])), list(datagram(ON[2]))] +
                         [list(datagram(SET_COLOR, 20))] * colour)

    def test_stamps_that_cannot_be_written_still_keep_the_spacing(self):
        # A run that takes the lock but cannot leave its time: through a read-only view of the
        # file, under a file size limit of 0, as another user facing a file of mode 0644, or
        # with every write of the file failing, it keeps the lock 100 ms after its datagram.
        # Valgrind writes its own report, which a file size limit of 0 would end. The run
        # writes nothing but the lock file with pwrite.
        cases = [] if UNDER_VALGRIND else [
            ("a file size limit of 0", lambda path: ["prlimit", "--fsize=0", "--"], None, None)]
        if shutil.which("strace") and not UNDER_VALGRIND:
            cases.append(("a failing disk", lambda path: [], None, "pwrite64:error=EIO"))
        if os.geteuid() == 0 and shutil.which("unshare"):
            cases.append(("a read-only view", lambda path: [
                "unshare", "--mount", "sh", "-c",
                'mount --bind -o ro "$1" "$1" && shift && exec "$@"', "sh", path], None, None))
        if nobody() is not None:
            def readable_only(path):
                os.chown(path, 0, 0)
                os.chmod(path, 0o644)
                return []
            cases.append(("another user's file of mode 0644", readable_only, nobody(), None))
        for name, wrap, user, injection in cases:
            with self.subTest(name):
                sim = Sim("--json", "--count", "3")
                runs = Runs(self, sim)
                # A run's own time, start to exit: the next run's comes on top of the spacing.
                started = time.monotonic()
                self.assertEqual(finish(runs.start(["1", "on"])), (0, "", ""))
                alone = time.monotonic() - started
                path = next(path for path in lock_paths(sim.port) if os.path.exists(path))
                time.sleep(SPACING * 1.5)
                with KeptLock(injection) as kept:
                    quiet = finish(runs.start(["2", "on"], kept.prefix + wrap(path), user=user))
                self.assertEqual(quiet[0], 0, quiet)
                self.assertEqual(finish(runs.start(["3", "on"])), (0, "", ""))
                records = sim.records()[:-1]
                self.assertEqual([r["bytes"][0] for r in records], ON[1:4])
                gap = records[2]["time"] - records[1]["time"]
                self.assertGreaterEqual(gap, SPACING)
                kept.check(self, gap, alone)
                self.assertEqual([r for r in records if r["flags"]], [])


    def test_a_full_file_system_still_keeps_the_spacing(self):
        # A lock file made where no room is left holds no record: its maker keeps the lock
        # 100 ms after its datagram, so that the next run, which finds no time in it, still
        # waits. Both run in a mount namespace whose /run/lock is a full tmpfs of one page.
        if os.geteuid() != 0 or not shutil.which("unshare") or not os.path.isdir("/run/lock"):
            self.skipTest("needs root and unshare for a full file system of its own")
        sim = Sim("--json", "--count", "3")
        runs = Runs(self, sim)
        # A run's own time, start to exit, on the machine's own lock folder.
        started = time.monotonic()
        self.assertEqual(finish(runs.start(["2", "on"])), (0, "", ""))
        alone = time.monotonic() - started
        time.sleep(SPACING * 1.5)
        with KeptLock() as kept:
            # The first run, which makes the file and keeps the lock, traced where strace is;
            # the second starts once the file is there, however slow the first's start.
            both = ["unshare", "--mount", "sh", "-c",
                    "mount -t tmpfs -o size=4k,mode=1777 tmpfs /run/lock || exit 9; "
                    "head -c 1048576 /dev/zero > /run/lock/full 2>/dev/null; "
                    '%s "$@" & first=$!; '
                    "until [ -e /run/lock/orvinta-*.lock ]; do sleep 0.01; done; "
                    '"$@"; second=$?; wait $first && exit $second'
                    % " ".join(map(shlex.quote, kept.prefix)), "sh"]
            self.assertEqual(finish(runs.start(["1", "on"], both)), (0, "", ""))
        records = sim.records()[:-1]
        self.assertEqual([r["bytes"][0] for r in records], [ON[2]] + [ON[1]] * 2)
        # The spacing, and not much more: the lock is kept 100 ms, not longer.
        gap = records[2]["time"] - records[1]["time"]
        self.assertGreaterEqual(gap, SPACING)
        kept.check(self, gap, alone)
        self.assertEqual([r for r in records if r["flags"]], [])


class SwitchedBridgeTest(ToolTestCase):
    def test_runs_that_wait_send_to_the_bridge_the_file_names_when_their_turn_comes(self):
        # Ten runs wait for bridge A, held by a run of ten copies; the file is switched to
        # bridge B with mv meanwhile: A gets nothing of theirs, B all of it.
        old, new = Sim("--json", "--count", "10"), Sim("--json", "--count", "10")
        with tempfile.TemporaryDirectory() as directory:
            conf = os.path.join(directory, "orvinta0.conf")
            with open(conf, "w") as file:
                file.write(old.config() + "repeat 10\n")
            holder = subprocess.Popen(LAUNCHER + [BINARY, "1", "on"], cwd=directory,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            old.next_line()  # it holds A's lock
            with open(conf, "w") as file:
                file.write(old.config())
            waiting = [subprocess.Popen(LAUNCHER + [BINARY, str(1 + n % 4), "on"],
                                        cwd=directory, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE) for n in range(10)]
            time.sleep(0.3)
            with open(conf + ".new", "w") as file:
                file.write(new.config())
            os.rename(conf + ".new", conf)
            results = [finish(process) for process in [holder] + waiting]
        self.assertEqual(results, [(0, "", "")] * 11)
        # Its first copy was read above.
        self.assertEqual([r["bytes"] for r in old.records()[:-1]], [list(datagram(ON[1]))] * 9)
        records = new.records()[:-1]
        self.assertEqual(sorted(r["bytes"][0] for r in records),
                         sorted(ON[1 + n % 4] for n in range(10)))
        self.assertEqual([r for r in records if r["flags"]], [])


class LockNameTest(ToolTestCase):
    def test_each_bridge_has_a_lock_of_its_own_name(self):
        # The name holds the address and the port whole, as written: one of four digits and
        # one of fifteen characters, in a namespace where the built-in port and a long
        # loopback address are this case's own.
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        for address, port in (("127.0.0.1", 9), ("127.0.0.1", 8899), ("127.100.100.100", 999),
                              ("127.100.100.100", 65535)):
            with self.subTest(address=address, port=port), \
                    tempfile.TemporaryDirectory() as scratch:
                log = os.path.join(scratch, "trace")
                done = run_in_namespace(
                    self, ["2", "on"], config="%s\n%d\n\n" % (address, port),
                    bridge_address=None if address == LOOPBACK else address, receiver_port=port,
                    prefix=strace_log_prefix(log, "openat"))
                self.assertEqual((done.status, done.payloads), (0, [datagram(ON[2])]))
                with open(log) as trace:
                    opened = re.findall(r'openat\(AT_FDCWD, "([^"]*\.lock)"', trace.read())
                self.assertEqual(set(opened), {"/run/lock/orvinta-%s-%d.lock" % (address, port)})


class SlowSendTest(ToolTestCase):
    def test_a_send_slow_to_begin_leaves_its_own_time(self):
        # The time written before a datagram is that of the look before it; a send that goes
        # 50 ms later has its time written again, and the next run keeps 100 ms from it.
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        sim = Sim("--json", "--count", "2")
        runs = Runs(self, sim)
        slow = strace_prefix("sendto:delay_enter=50000")
        self.assertEqual(finish(runs.start(["2", "on"], slow)), (0, "", ""))
        self.assertEqual(finish(runs.start(["3", "on"])), (0, "", ""))
        first, second = sim.records()[:-1]
        self.assertGreaterEqual(second["time"] - first["time"], SPACING)


class ReadAgainTest(ToolTestCase):
    def test_a_file_that_goes_bad_while_a_run_waits_is_said(self):
        # While a run waits for a live holder, its file is removed, emptied, cut short to its
        # address, replaced by a folder, or can no longer be opened: the reading when its turn
        # comes says what a first reading of that file says, once, and never sends to the
        # built-in address or port without a word. They are this bridge's, so the case runs in
        # a namespace of its own, where the file names them from the start.
        if not os.path.isdir("/run/lock"):
            self.skipTest("needs /run/lock, which the namespace gives a folder of its own")
        # Twenty datagrams and the pause, two seconds: long enough for the run's start under
        # valgrind.
        holder = shlex.join(LAUNCHER + [os.path.abspath(BINARY), "2", "b", "10"])
        lock = "/run/lock/orvinta-%s-%d.lock" % (DEFAULT_ADDRESS, DEFAULT_PORT)
        no_file = message("no file") + message("defaults")
        for name, change, fault, said in (
                ("removed", "rm orvinta0.conf", (), no_file),
                ("emptied", ": >orvinta0.conf", (), message("no address")),
                ("cut short", "echo %s >orvinta0.conf" % DEFAULT_ADDRESS, (), message("no port")),
                ("a folder", "rm orvinta0.conf && mkdir orvinta0.conf", (),
                 message("unreadable") + message("defaults")),
                ("not to be opened", "", file_fault("openat", 2, "EACCES"), no_file),
                ("no descriptor left", "", file_fault("openat", 2, "EMFILE"), no_file)):
            with self.subTest(name):
                # The holder in a folder of its own; the run once it has read its file and
                # opened the lock file, as the holder has, and then the change.
                script = (
                    "mkdir holder && printf '%s\\n%d\\n\\nrepeat 10\\n' >holder/orvinta0.conf\n"
                    "(cd holder && exec %s >/dev/null 2>&1) & holder=$!\n"
                    "while [ ! -s %s ]; do sleep 0.005; done\n"
                    "%s \"$@\" & run=$!\n"
                    "while [ $(ls -l /proc/[0-9]*/fd/ 2>/dev/null | grep -c %s) -lt 2 ] &&\n"
                    "      kill -0 $holder; do\n"
                    "  sleep 0.005\n"
                    "done\n"
                    "%s\n"
                    "wait $run; status=$?; wait; exit $status\n" % (
                        DEFAULT_ADDRESS, DEFAULT_PORT, holder, lock, shlex.join(fault),
                        shlex.quote(os.path.basename(lock)), change or ":"))
                done = run_in_namespace(self, ["3", "on"], config="%s\n{port}\n" %
                                        DEFAULT_ADDRESS, prefix=["sh", "-c", script, "sh"])
                self.assertEqual((done.status, done.stdout, done.stderr),
                                 (0, said.encode(), b""))
                codes = [payload[0] for payload, _ in done.datagrams]
                self.assertEqual(codes, [ON[2]] * 10 + [SET_BRIGHTNESS] * 10 + [ON[3]])
                stamps = [stamp for _, stamp in done.datagrams]
                self.assertGreaterEqual(stamps[-1] - stamps[-2], SPACING)

    def test_a_note_that_both_readings_give_is_said_once(self):
        # A file without a port, from the start: the bridge is the address's on the built-in
        # port, so the case runs in a namespace of its own. Another run holds that bridge as
        # this one starts; both of this run's readings, the first and the one after its wait,
        # give the note, which it says once.
        if not os.path.isdir("/run/lock"):
            self.skipTest("needs /run/lock, which the namespace gives a folder of its own")
        holder = shlex.join(LAUNCHER + [os.path.abspath(BINARY), "2", "w"])
        script = ("%s >/dev/null 2>&1 &\n"
                  "while [ ! -s /run/lock/orvinta-%s-8899.lock ]; do sleep 0.005; done\n"
                  "\"$@\"; status=$?; wait; exit $status\n" % (holder, LOOPBACK))
        done = run_in_namespace(self, ["3", "on"], config=LOOPBACK + "\n", bridge_address=None,
                                prefix=["sh", "-c", script, "sh"])
        self.assertEqual((done.status, done.stdout, done.stderr), (0, message("no port").encode(),
                                                                   b""))
        codes = [payload[0] for payload, _ in done.datagrams]
        self.assertEqual(codes, [ON[2], WHITE[2], ON[3]])
        # It waited for the other run's turn, and so read the file again.
        self.assertGreaterEqual(done.datagrams[2][1] - done.datagrams[1][1], SPACING)


def fill_terminal(terminal, controller):
    """Fills the pseudo-terminal `terminal` until it takes nothing more, through a descriptor of
    its own that does not block (the run's stays as it is). What its writer puts in moves on
    into its reader's buffer (`controller`'s) a moment later, making room again: it is full
    once a write takes nothing and that buffer has stayed the same for some looks."""
    writer = os.open(os.ttyname(terminal), os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
    try:
        unread, still = None, 0
        while still < 10:
            taken = fill_until_blocked(writer, 256)
            now = struct.unpack("i", fcntl.ioctl(controller, termios.FIONREAD, b"\0" * 4))[0]
            still = still + 1 if taken == 0 and now == unread else 0
            unread = now
            time.sleep(0.005)
    finally:
        os.close(writer)


class StalledOutputTest(ToolTestCase):
    """Output that takes a little and then stalls holds no datagram, nor the lock."""

    def test_a_terminal_that_takes_a_little_and_stalls(self):
        # A terminal that nobody reads fills; the run's lines wait for it. Then its reader
        # takes a little, so that poll says it takes data again, and stalls: the run's next
        # write, of the lines that waited, is more than it takes, and would block until its
        # reader reads again.
        controller, terminal = pty.openpty()
        try:
            attributes = termios.tcgetattr(terminal)
            attributes[1] &= ~termios.OPOST
            attributes[3] &= ~(termios.ECHO | termios.ICANON)
            termios.tcsetattr(terminal, termios.TCSANOW, attributes)
            fill_terminal(terminal, controller)
            sim = Sim("--json", "--count", "21")
            runs = Runs(self, sim)
            directory = tempfile.mkdtemp(dir=runs.root.name)
            with open(os.path.join(directory, "orvinta0.conf"), "w") as conf:
                conf.write(VERBOSE.replace("{port}", str(sim.port)) + "repeat 10\n")
            log = os.path.join(directory, "trace")
            traced = shutil.which("strace") and not UNDER_VALGRIND
            prefix = strace_log_prefix(log, "flock,close,ppoll,sendto,setitimer,write") if traced else []
            stalled = subprocess.Popen(prefix + LAUNCHER + [BINARY, "2", "w"], cwd=directory,
                                       stdout=terminal, stderr=subprocess.PIPE,
                                       env=run_env(prefix))
            records = [json.loads(sim.next_line()) for _ in range(14)]
            while not select.select([], [terminal], [], 0)[1]:
                os.read(controller, 1)
            # How much the reader made room for is the kernel's choice; where it is more than
            # the run's lines, the terminal is filled again once the run has written into it
            # (its next datagram comes after), through a descriptor of the case's own, so that
            # it stalls to the end wherever it runs.
            records.append(json.loads(sim.next_line()))
            fill_terminal(terminal, controller)
            records += [json.loads(sim.next_line()) for _ in range(5)]
            self.assertEqual(finish(runs.start(["3", "on"])), (0, "", ""))
            records += sim.records()[:-1]
            times = [r["time"] for r in records]
            gaps = [later - earlier for earlier, later in zip(times, times[1:])]
            # The copies keep their time: the run's waits for its output, and the writes it
            # let block, kept within its pauses, as its calls show where strace is. And the
            # next run is not held by the stalled output's second: its lock went with the last
            # datagram. Elsewhere the last gap holds the next run's own start, which valgrind
            # makes most of a second.
            self.assertTrue(all(SPACING <= gap for gap in gaps), gaps)
            self.assertEqual(stalled.wait(timeout=TIMEOUT), 0)
            if traced:
                with open(log) as trace:
                    calls = trace.read()
                self.assertEqual(output_waits_overrun(log), [], calls)
                self.assertTrue(released_before_output(log), calls)
            elif not UNDER_VALGRIND:
                self.assertTrue(all(gap < SPACING * 1.5 for gap in gaps[:-1]), gaps)
                self.assertLess(gaps[-1], 0.7)
            self.assertEqual([r["bytes"][0] for r in records],
                             [ON[2]] * 10 + [WHITE[2]] * 10 + [ON[3]])
            stalled.stderr.close()
        finally:
            os.close(terminal)
            os.close(controller)


    def test_a_write_that_blocks_before_it_takes_anything_is_cut(self):
        # Standard output is a pipe that polls writable, and is filled in the moment between
        # that poll and the write, which strace holds on its way in: the write then blocks
        # before it takes a byte, its bound cuts it, the line waits, and the command's second
        # datagram goes; and so it does when the parent left the bound's signal blocked. An
        # emulator restarts a call that a signal came before, which only a held call meets.
        if not shutil.which("strace") or UNDER_VALGRIND or LAUNCHER:
            self.skipTest("needs strace, to hold the write after the poll, and no emulator")

        # The mask is set between strace and the tool, whose timers strace's own are not. A
        # run held between arming the bound and its write (the arming's return held 50 ms)
        # meets the first signal before the write begins: the next one cuts it.
        early = ["-e", "inject=setitimer:delay_exit=50000:when=1"]
        for name, parent, hold in (("as it comes", [], []),
                                   ("blocked", ["env", "--block-signal=ALRM"], []),
                                   ("come before the write", [], early)):
            with self.subTest(alarm=name):
                self.cut_a_blocked_write(parent, hold)

    def cut_a_blocked_write(self, parent, hold):
        sim = Sim("--json", "--count", "2")
        runs = Runs(self, sim)
        directory = tempfile.mkdtemp(dir=runs.root.name)
        with open(os.path.join(directory, "orvinta0.conf"), "w") as conf:
            conf.write(VERBOSE.replace("{port}", str(sim.port)))
        reader, writer = os.pipe()
        try:
            held = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=write,setitimer",
                    "-e", "inject=write:delay_enter=500000:when=1"] + hold
            tool = subprocess.Popen(held + parent + LAUNCHER + [BINARY, "2", "w"],
                                    cwd=directory, stdout=writer, stderr=subprocess.PIPE,
                                    env=run_env(held))
            first = json.loads(sim.next_line())  # its ON went: its line's write is held
            time.sleep(0.2)  # past the poll before it
            # Through an open file of its own: the tool's stays blocking.
            filler = os.open("/proc/self/fd/%d" % writer, os.O_WRONLY | os.O_NONBLOCK)
            try:
                fill_until_blocked(filler)
            finally:
                os.close(filler)
            second = json.loads(sim.next_line())
            self.assertEqual(tool.wait(timeout=TIMEOUT), 0)
            tool.stderr.close()
        finally:
            os.close(reader)
            os.close(writer)
        self.assertEqual([first["bytes"][0], second["bytes"][0]], [ON[2], WHITE[2]])
        self.assertGreaterEqual(second["time"] - first["time"], SPACING)
        sim.records()

    def test_the_signal_that_bounds_a_write_is_the_runs_own(self):
        # SIGALRM cuts a write short that would hold the run: its parent may have blocked it
        # or ignored it, and once the run has written a line it is caught and not blocked.
        if LAUNCHER:
            self.skipTest("an emulator's own mask is what /proc shows")

        def blocked():
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGALRM})

        def ignored():
            signal.signal(signal.SIGALRM, signal.SIG_IGN)

        bit = 1 << (signal.SIGALRM - 1)
        for name, parent in (("blocked", blocked), ("ignored", ignored)):
            with self.subTest(parent=name):
                sim = Sim("--json", "--count", "2")
                runs = Runs(self, sim)
                directory = tempfile.mkdtemp(dir=runs.root.name)
                with open(os.path.join(directory, "orvinta0.conf"), "w") as conf:
                    conf.write(VERBOSE.replace("{port}", str(sim.port)))
                tool = subprocess.Popen([BINARY, "2", "w"], cwd=directory, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, preexec_fn=parent)
                tool.stdout.readline()  # its first line went out: it is in its pause
                with open("/proc/%d/status" % tool.pid) as status:
                    masks = dict(line.split(":\t", 1) for line in status.read().splitlines()
                                 if line.startswith(("SigBlk", "SigCgt")))
                tool.stdout.close()
                self.assertEqual(tool.wait(timeout=TIMEOUT), 0)
                tool.stderr.close()
                self.assertEqual(int(masks["SigBlk"], 16) & bit, 0, masks)
                self.assertEqual(int(masks["SigCgt"], 16) & bit, bit, masks)
                self.assertEqual(len(sim.records()), 3)


class StandardDescriptorTest(ToolTestCase):
    """A run started with its standard descriptors closed (a daemon's or a hook's) writes its
    messages into no file of its own: the lock file keeps its record, and the next run waits."""

    def test_closed_descriptors_leave_the_lock_file_whole(self):
        # Valgrind needs a standard error of its own.
        combinations = ["<&-", ">&-", "2>&-", "<&- >&-", "<&- 2>&-", ">&- 2>&-", "<&- >&- 2>&-"]
        for closed in [c for c in combinations if not UNDER_VALGRIND or "2>&-" not in c]:
            with self.subTest(closed=closed):
                sim = Sim("--json", "--count", "2")
                runs = Runs(self, sim)
                runs.config = VERBOSE.replace("{port}", str(sim.port))
                wrap = ["sh", "-c", 'exec "$@" %s' % closed, "sh"]
                first = runs.start(["2", "on"], wrap)
                first.communicate(timeout=TIMEOUT)
                self.assertEqual(first.returncode, 0)
                path = next(path for path in lock_paths(sim.port) if os.path.exists(path))
                with open(path) as lock:
                    self.assertRegex(lock.read(), "^" + RECORD.pattern + "$")
                runs.config = sim.config()
                self.assertEqual(finish(runs.start(["3", "on"])), (0, "", ""))
                records = sim.records()[:-1]
                self.assertEqual([r["bytes"][0] for r in records], [ON[2], ON[3]])
                self.assertGreaterEqual(records[1]["time"] - records[0]["time"], SPACING)


class RepeatTest(ToolTestCase):
    def test_each_count_sends_its_copies_100_ms_apart(self):
        ons, level = datagram(ON[2]), datagram(SET_BRIGHTNESS, BRIGHTNESS[9])
        for count in (1, 2, 3, 10):
            with self.subTest(count=count):
                done = run(["2", "b", "10"], config="127.0.0.1\n{port}\n\nrepeat %d\n" % count)
                self.assertRun(done, "", 0, [ons] * count + [level] * count)
                self.assertTrue(all(gap >= 100 for gap in done.gaps_ms), done.gaps_ms)

    def test_disco_and_its_speeds_go_once_after_their_repeated_on(self):
        for word, code in (([], DISCO), (["+"], 0x44), (["-"], 0x43)):
            with self.subTest(word=word):
                done = run(["1", "d"] + word, config="127.0.0.1\n{port}\n\nREPEAT 3 # wifi\n")
                self.assertRun(done, "", 0, [datagram(ON[1])] * 3 + [datagram(code)])

    def test_the_verbose_report_names_each_copy(self):
        done = run(["3", "off"], config="127.0.0.1\n{port}\nverbose\nrepeat 2\n")
        off = bytes([0x4A, 0, 0x55])
        copies = "".join(message("sent copy", "0x4a 0x0 0x55", LOOPBACK, done.port, copy, 2)
                         for copy in (1, 2))
        self.assertRun(done, copies, 0, [off, off])
        # A datagram that goes once whatever the repeat line says is one datagram, not a copy.
        done = run(["1", "d"], config="127.0.0.1\n{port}\nverbose\nrepeat 3\n")
        on = "0x45 0x0 0x55"
        self.assertRun(done, "".join(message("sent copy", on, LOOPBACK, done.port, copy, 3)
                                     for copy in (1, 2, 3)) +
                       message("sent", "0x4d 0x0 0x55", LOOPBACK, done.port), 0,
                       [datagram(ON[1])] * 3 + [datagram(DISCO)])

    def test_counts_out_of_range_are_refused_and_nothing_is_sent(self):
        for line, shown in (("repeat 0", "0"), ("repeat 11", "11"), ("repeat -1", "-1"),
                            ("repeat x", "x"), ("repeat", ""), ("repeat 3x", "3x"),
                            ("repeat\t\x1b", "\\x1b")):
            with self.subTest(line=line):
                done = run(["2", "on"], config="127.0.0.1\n{port}\n\n%s\n" % line)
                self.assertRun(done, message("bad repeat", shown) + message("failed"), 1, [])

    def test_a_fourth_line_of_another_word_is_ignored(self):
        for line in ("repeats 3", "# repeat 3", " x repeat 3", "3"):
            with self.subTest(line=line):
                done = run(["2", "on"], config="127.0.0.1\n{port}\n\n%s\n" % line)
                self.assertRun(done, "", 0, [datagram(ON[2])])

    def test_a_failed_copy_fails_the_run(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        done = run(["2", "on"], config="127.0.0.1\n{port}\n\nrepeat 3\n",
                   prefix=strace_prefix("sendto:error=ENETUNREACH:when=2"))
        self.assertRun(done, message("failed"), 1, [datagram(ON[2])] * 2)

    def test_any_copy_of_the_on_selects_the_zone(self):
        # The first, the second or the last of three copies of the zone's ON failing, the two
        # that went select the zone: the command goes, all its copies, and the run still fails
        # for the copy that did not.
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        on, level = datagram(ON[2]), datagram(SET_BRIGHTNESS, BRIGHTNESS[9])
        for copy in (1, 2, 3):
            with self.subTest(failed=copy):
                done = run(["2", "b", "10"], config="127.0.0.1\n{port}\n\nrepeat 3\n",
                           prefix=strace_prefix("sendto:error=ENETUNREACH:when=%d" % copy))
                self.assertRun(done, message("failed"), 1, [on] * 2 + [level] * 3)

    def test_repeats_win_against_loss(self):
        chooser = random.Random(3)
        rounds = [(zone, chooser.randint(0, 255)) for zone in [1, 2, 3, 4] * 3]

        def reached(repeat):
            sim = Sim("--json", "--loss", "50", "--seed", "11", "--count",
                      str(2 * repeat * len(rounds)))
            runs = Runs(self, sim, extra="repeat %d\n" % repeat)
            good = 0
            for zone, value in rounds:
                self.assertEqual(finish(runs.start([str(zone), "c", str(value)]))[0], 0)
            records = sim.records()
            summary = records[-1]["summary"]
            self.assertEqual(summary["reported"] + summary["lost"], 2 * repeat * len(rounds))
            # Each round's outcome: its zone's state after its last datagram.
            per_round = 2 * repeat
            for index, (zone, value) in enumerate(rounds):
                states = final_states(records[:(index + 1) * per_round])
                good += asked(states, zone, {"mode": "color", "color": value})
            return good

        once, thrice = reached(1), reached(3)
        self.assertGreater(thrice, once + 2, (once, thrice))


if __name__ == "__main__":
    unittest.main()
