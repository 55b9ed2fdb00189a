"""Load: many invocations in a row and at once against the stand-in bridge. Every datagram
must arrive, none be flagged (none less than 100 ms after another, either), and every run exit
with status 0."""

import tempfile
import threading
import unittest

from harness import BRIGHTNESS, OFF, ON, SET_BRIGHTNESS, TIMEOUT, Sim, ToolTestCase, spawn


def single(index):
    """The index-th single-datagram command (on or off, cycling through the zones), and its
    datagram."""
    zone, off = index % 5, (index // 5) % 2
    return [str(zone), "off" if off else "on"], [OFF[zone] if off else ON[zone], 0, 0x55]


class SoakTest(ToolTestCase):
    def start(self, *args, sim):
        directory = tempfile.mkdtemp(prefix="orvinta-soak-", dir=self.root.name)
        return spawn(args, sim.config(), directory)

    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="orvinta-soak-")
        self.addCleanup(self.root.cleanup)

    def finish(self, process):
        out, err = process.communicate(timeout=TIMEOUT)
        self.assertEqual((process.returncode, out, err), (0, b"", b""))

    def test_a_thousand_in_a_row(self):
        # Ten bridges, a hundred runs in a row for each, the ten rows at once: runs for one
        # bridge keep 100 ms apart, and those for different bridges never wait for each other.
        # Every hundredth is a compound command, which the bridge must see paused correctly.
        rows = [[(["2", "b", "10"], [[ON[2], 0, 0x55], [SET_BRIGHTNESS, BRIGHTNESS[9], 0x55]])
                 if i % 100 == 99
                 else (single(i)[0], [single(i)[1]]) for i in range(row * 100, row * 100 + 100)]
                for row in range(10)]
        failures = []

        def run_row(commands, sim):
            for args, _ in commands:
                process = self.start(*args, sim=sim)
                out, err = process.communicate(timeout=TIMEOUT)
                if (process.returncode, out, err) != (0, b"", b""):
                    failures.append((args, process.returncode, out, err))

        sims = [Sim("--json", "--count", str(sum(len(d) for _, d in commands)))
                for commands in rows]
        threads = [threading.Thread(target=run_row, args=(commands, sim))
                   for commands, sim in zip(rows, sims)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])
        for commands, sim in zip(rows, sims):
            expected = [datagram for _, datagrams in commands for datagram in datagrams]
            records = sim.records()
            self.assertEqual([r for r in records[:-1] if r["flags"]], [])
            self.assertEqual(records[-1], {"summary": {"reported": len(expected), "flagged": 0,
                                                       "dropped": 0, "unreported": 0}})
            self.assertEqual([r["bytes"] for r in records[:-1]], expected)

    def test_fifty_at_once(self):
        sim = Sim("--json", "--count", "50")
        processes = [self.start(*single(i)[0], sim=sim) for i in range(50)]
        for process in processes:
            self.finish(process)
        records = sim.records()
        self.assertEqual([r for r in records[:-1] if r["flags"]], [])
        self.assertEqual(records[-1], {"summary": {"reported": 50, "flagged": 0, "dropped": 0,
                                                   "unreported": 0}})
        self.assertEqual(sorted(r["bytes"] for r in records[:-1]),
                         sorted(single(i)[1] for i in range(50)))


if __name__ == "__main__":
    unittest.main()
