"""Load: many invocations in a row and at once against the stand-in bridge. Every datagram
must arrive, none be flagged, and every run exit with status 0."""

import tempfile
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
        # Every hundredth is a compound command, which the bridge must see paused correctly.
        commands = [(["2", "b", "10"], [[ON[2], 0, 0x55], [SET_BRIGHTNESS, BRIGHTNESS[9], 0x55]])
                    if i % 100 == 99
                    else (single(i)[0], [single(i)[1]]) for i in range(1000)]
        expected = [datagram for _, datagrams in commands for datagram in datagrams]
        sim = Sim("--json", "--count", str(len(expected)))
        for args, _ in commands:
            self.finish(self.start(*args, sim=sim))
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
