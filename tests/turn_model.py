#!/usr/bin/env python3
"""A model of the turns that runs take at one bridge (HACKING.md, "The protocol, step by
step"), explored through every interleaving of its steps: two runs with one stop and one kill,
with one stop and one pass for holding too long, and with one kill and one such pass; and three
runs with one stop. Each run sends a zone's selection and then a command that acts on the
selected zone; the model fails on any state where:

  - a command goes out when the bridge's last datagram is not its own run's selection, unless
    its run was in one of the two windows the design leaves open (below);
  - a run that another passed sends more than the one datagram it had looked for before it
    waits for a turn again;
  - no step can be taken though a run has not finished (a deadlock);
  - from some state no end can be reached, with every stopped run let go on (a livelock).

The two windows: a run stopped between its last look at the record and its send sends when it
goes on, inside the turn of a run that passed it; and a holder that goes on in the moment
between a passer's look at the record and its write of the next generation sends on, beside
the passer, until its next look after that write. A live holder passed for holding too long
in the moment between its last look and its send is in the first window's moment too. Any other
such command fails the model.

The steps are those of src/turn.cpp, one system call each where another run may come between
two: the lock calls, the reads and the writes of the record, the sends. Time is left out: a
holder counts as silent exactly while it is stopped (a live run writes within 100 ms, and
silence is a second), the longest turn may have gone by at any look, and the spacing is another
matter.

    python3 tests/turn_model.py        # explores, prints the figures, exits 1 on a violation
"""

import collections
import unittest
from typing import NamedTuple, Optional, Tuple

SELECTION, COMMAND = "selection", "command"


class Run(NamedTuple):
    pc: str = "try"            # the next step
    target: int = 0            # the generation whose lock it waits for, or holds
    passing: bool = False      # whether it passed that generation's holder
    judged: int = -1           # the record's version when it judged the holder silent
    first: int = -1            # the record's version at its first look in this wait
    sent: int = 0              # how many of its two datagrams went
    retaken: bool = False      # whether it lost its turn, so that its selection goes again
    window: bool = False       # between its last look at the record and its send
    stopped_in_window: bool = False
    # Let go on while a passer was between its judging look at the record and its write of
    # the next generation.
    in_passers_gap: bool = False
    named: bool = False        # whether the record named its generation as it took the turn
    passed: bool = False       # another run wrote a later generation while it held its turn
    sent_passed: int = 0       # its datagrams since then
    stamped: int = -1          # the record's version after its own last times in this turn
    reselected: bool = False   # whether another run's times sent its selection again
    # Passed for holding too long while it was live and between its last look and its send.
    passed_in_window: bool = False


class State(NamedTuple):
    runs: Tuple[Run, ...]
    flock: Optional[int]                  # the holder of generation 0's lock
    bytes: Tuple[Tuple[int, int], ...]    # (generation, holder) for each byte lock
    record: Tuple[int, int]               # (version, generation)
    last: Tuple                           # the bridge's last datagram: (run, kind, in a window)
    stopped: Optional[int]                # the run that is stopped now
    stops: int                            # stops left to make
    kills: int                            # kills left to make
    longs: int                            # passes of a live holder, for holding too long, left
    dead: Tuple[int, ...]


def holder(state, generation):
    if generation == 0:
        return state.flock
    return dict(state.bytes).get(generation)


def with_lock(state, generation, run):
    if generation == 0:
        return state._replace(flock=run)
    return state._replace(bytes=tuple(sorted({**dict(state.bytes), generation: run}.items())))


def without_lock(state, generation, run):
    if generation == 0:
        return state._replace(flock=None) if state.flock == run else state
    return state._replace(bytes=tuple(item for item in state.bytes if item != (generation, run)))


def write(state, generation=None):
    version, current = state.record
    return state._replace(record=(version + 1, current if generation is None else generation))


def step(state, index):
    """The states that run `index` can reach by its next step, with a violation or None."""
    run = state.runs[index]
    version, current = state.record

    def moved(new_state, **changes):
        runs = list(new_state.runs)
        runs[index] = run._replace(**changes)
        return new_state._replace(runs=tuple(runs))

    if run.pc == "try":  # flock or fcntl(F_SETLK) without waiting
        if holder(state, run.target) is None:
            return [(moved(with_lock(state, run.target, index), pc="got"), None)]
        return [(moved(state, pc="look"), None)]
    if run.pc == "look":  # the clock, then pread: judge the holder
        if current > run.target:
            return [(moved(state, pc="try", target=current, passing=False, first=-1), None)]
        # A change of the record starts the second of silence again.
        outcomes = [(moved(state, pc="try", first=version), None)]
        if (holder(state, run.target) == state.stopped and run.first == version and
                current == run.target):
            # Silent for a second in a record that names the generation it holds: pass it, in
            # the next generation. A holder that has not written its generation yet shows no
            # silence; only the longest turn passes it.
            outcomes.append((moved(state, pc="try", target=run.target + 1, passing=True,
                                   judged=version, first=-1), None))
        if state.longs > 0 and holder(state, run.target) not in (None, index):
            # The longest turn gone by, which time, left out here, brings at any look: the
            # holder is passed whatever it does, live or not, and whatever the record holds.
            outcomes.append((moved(state._replace(longs=state.longs - 1), pc="try",
                                   target=run.target + 1, passing=True, judged=-1, first=-1),
                             None))
        return outcomes
    if run.pc == "got":  # pread after taking the lock
        # A silent holder's record must be as judged; one that held too long showed life.
        still = current == run.target or (run.passing and current < run.target and
                                          run.judged in (-1, version))
        if not still:
            return [(moved(without_lock(state, run.target, index), pc="try", target=current,
                           passing=False, first=-1), None)]
        generation = run.target
        new = state
        if generation != 0 and state.flock is None:  # its holder has gone: back to 0
            new = with_lock(new, 0, index)
            generation = 0
        return [(moved(new, pc="announce", target=generation, named=current == generation),
                 None)]
    if run.pc == "announce":  # pwrite of its holder number, and of a generation not named yet
        new = write(state, None if run.named else run.target)
        if run.target != 0 or run.passing:
            # The runs that held another generation's turn have been passed: an earlier one, or
            # a later one where the passer went back to 0.
            runs = list(new.runs)
            for other, them in enumerate(runs):
                if (other != index and them.target != run.target and
                        them.pc in ("check", "stamp", "send", "rewrite") and
                        holder(new, them.target) == other):
                    # A live one between its look and its send is in the first window's
                    # moment, which no stop widened.
                    runs[other] = them._replace(
                        passed=True, passed_in_window=them.passed_in_window or
                        (them.window and other != new.stopped))
            new = new._replace(runs=tuple(runs))
        new = _release_bytes(new, index, keep=run.target)
        return [(moved(new, pc="check", stamped=-1, reselected=False), None)]
    if run.pc == "check":  # pread before the datagram: is the turn still its own?
        if current != run.target:
            new = without_lock(state, run.target, index)
            return [(moved(new, pc="try", target=0, passing=False, first=-1, retaken=True,
                           stopped_in_window=False, in_passers_gap=False, passed=False,
                           sent_passed=0, passed_in_window=False), None)]
        if run.stamped >= 0 and version != run.stamped and not run.reselected:
            # Another run's times after its own: a passed run's one datagram went, and the
            # selection goes again before the command.
            return [(moved(state, pc="stamp", window=True, retaken=True, reselected=True), None)]
        return [(moved(state, pc="stamp", window=True), None)]
    if run.pc == "stamp":  # pwrite of its times only: its time and its sign of life
        new = write(state)
        return [(moved(new, pc="send", stamped=new.record[0]), None)]
    if run.pc == "send":  # sendto
        kind = SELECTION if run.sent == 0 or run.retaken else COMMAND
        windowed = run.stopped_in_window or run.in_passers_gap or run.passed_in_window
        violation = None
        if kind == COMMAND and state.last[:2] != (index, SELECTION):
            violation = "run %d's command after %s" % (index, state.last)
            # The two windows that HACKING.md names: this run's, or the datagram before it
            # went from a run in one.
            if windowed or state.last[2]:
                violation = None
        # Passed, it sends the datagram it had looked for at most, and then waits again.
        if run.passed and run.sent_passed > 0:
            violation = "run %d sent again after it was passed" % index
        new = moved(state, sent_passed=run.sent_passed + run.passed)
        run = new.runs[index]
        new = new._replace(last=(index, kind, windowed))
        if kind == SELECTION:  # what came of the window holds for the rest of the turn
            return [(moved(new, pc="rewrite", sent=1, retaken=False, window=False), violation)]
        return [(moved(new, pc="rewrite", sent=2, window=False, stopped_in_window=False,
                       in_passers_gap=False, passed_in_window=False), violation)]
    if run.pc == "rewrite":  # after a slow send: pread, and the times only while still its own
        done = "end" if run.sent == 2 else "check"
        outcomes = [(moved(state, pc=done), None)]
        if current == run.target:
            new = write(state)
            outcomes.append((moved(new, pc=done, stamped=new.record[0]), None))
        return outcomes
    if run.pc == "end":  # close: every lock it holds goes
        new = _release_all(state, index)
        return [(moved(new, pc="done"), None)]
    return []


def _release_bytes(state, index, keep):
    return state._replace(bytes=tuple(item for item in state.bytes
                                      if item[1] != index or item[0] == keep))


def _release_all(state, index):
    new = state._replace(bytes=tuple(item for item in state.bytes if item[1] != index))
    return new._replace(flock=None) if new.flock == index else new


def successors(state):
    """Every (state, violation) one step on: a run's next step, a stop, a go-on, a kill."""
    found = []
    for index, run in enumerate(state.runs):
        if index in state.dead or run.pc == "done":
            continue
        if state.stopped == index:  # it goes on
            runs = list(state.runs)
            # A passer between its judging look and its write of the generation.
            gap = any(other.passing and other.pc in ("try", "got", "announce")
                      for other in state.runs)
            runs[index] = run._replace(in_passers_gap=run.in_passers_gap or gap)
            found.append((state._replace(runs=tuple(runs), stopped=None), None))
            continue
        found += step(state, index)
        if state.stopped is None and state.stops > 0:
            runs = list(state.runs)
            runs[index] = run._replace(stopped_in_window=run.window)
            found.append((state._replace(runs=tuple(runs), stopped=index,
                                         stops=state.stops - 1), None))
        if state.kills > 0:
            new = _release_all(state, index)
            found.append((new._replace(kills=state.kills - 1, dead=state.dead + (index,)), None))
    return found


def explore(runs, stops, kills, limit=None, longs=0):
    """Explores every state, breadth first, or the first `limit` of them; returns (states,
    violations, deadlocks, livelocks, complete). Livelocks are looked for only in a complete
    exploration."""
    start = State(runs=tuple(Run() for _ in range(runs)), flock=None, bytes=(), record=(0, 0),
                  last=(None, None, False), stopped=None, stops=stops, kills=kills, longs=longs,
                  dead=())
    seen = {start: []}
    queue = collections.deque([start])
    violations, deadlocks = [], []
    while queue:
        state = queue.popleft()
        following = []
        for after, violation in successors(state):
            if violation:
                violations.append((state, violation))
            following.append(after)
            if after not in seen and (limit is None or len(seen) < limit):
                seen[after] = []
                queue.append(after)
        seen[state] = following
        finished = all(run.pc == "done" or index in state.dead
                       for index, run in enumerate(state.runs))
        if not following and not finished:
            deadlocks.append(state)
    complete = limit is None or len(seen) < limit
    if not complete:
        return len(seen), violations, deadlocks, [], False
    # From every state an end can be reached: the states from which one can, backwards.
    back = collections.defaultdict(list)
    for state, following in seen.items():
        for after in following:
            back[after].append(state)
    ends = [state for state in seen if not seen[state]]
    can_end = set(ends)
    queue = collections.deque(ends)
    while queue:
        for before in back[queue.popleft()]:
            if before not in can_end:
                can_end.add(before)
                queue.append(before)
    livelocks = [state for state in seen if state not in can_end]
    return len(seen), violations, deadlocks, livelocks, True


class TurnModelTest(unittest.TestCase):
    def check(self, runs, stops, kills, longs, limit=None):
        states, violations, deadlocks, livelocks, complete = explore(runs, stops, kills, limit,
                                                                     longs)
        print("%d runs, %d stop, %d kill, %d pass for holding too long: %d states%s, "
              "%d violations, %d deadlocks, %s"
              % (runs, stops, kills, longs, states,
                 "" if complete else " (the first, breadth first)", len(violations),
                 len(deadlocks),
                 "%d livelocks" % len(livelocks) if complete else "livelocks not looked for"),
              flush=True)
        self.assertEqual(violations[:1], [])
        self.assertEqual(deadlocks[:1], [])
        self.assertEqual(livelocks[:1], [])
        return states, complete

    def test_two_runs_every_state(self):
        # All of them, for each mix of mishaps: a protocol whose runs can go on for ever has
        # more. A pass for holding too long comes at any look, so it is one mishap more.
        for stops, kills, longs in ((1, 1, 0), (1, 0, 1), (0, 1, 1)):
            with self.subTest(stops=stops, kills=kills, longs=longs):
                states, complete = self.check(2, stops, kills, longs, limit=1_000_000)
                self.assertTrue(complete)
                self.assertGreater(states, 1000)

    def test_three_runs_with_a_stop(self):
        # Every state within as many as a minute of the suite explores.
        self.assertEqual(self.check(3, 1, 0, 0, limit=400_000), (400_000, False))


if __name__ == "__main__":
    unittest.main(verbosity=2)
