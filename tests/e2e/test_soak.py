"""Load: many invocations in a row and at once against the stand-in bridge. Every datagram
must arrive, none be flagged, and every run exit with status 0."""

import os
import subprocess
import tempfile
import unittest

from harness import BINARY, LAUNCHER, TIMEOUT, Sim, ToolTestCase

ON = [0x42, 0x45, 0x47, 0x49, 0x4B]
OFF = [0x41, 0x46, 0x48, 0x4A, 0x4C]


def single(index):
    """The index-th single-datagram command (on or off, cycling through the zones), and its
    datagram."""
    zone, off = index % 5, (index // 5) % 2
    return [str(zone), "off" if off else "on"], [OFF[zone] if off else ON[zone], 0, 0x55]


class SoakTest(ToolTestCase):
    def start(self, *args, port):
        directory = tempfile.mkdtemp(prefix="orvinta-soak-", dir=self.root.name)
        with open(os.path.join(directory, "orvinta0.conf"), "w") as conf:
            conf.write("127.0.0.1\n%d\n\n" % port)
        return subprocess.Popen(LAUNCHER + [BINARY] + list(args), cwd=directory,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="orvinta-soak-")
        self.addCleanup(self.root.cleanup)

    def finish(self, process):
        out, err = process.communicate(timeout=TIMEOUT)
        self.assertEqual((process.returncode, out, err), (0, b"", b""))

    def test_a_thousand_in_a_row(self):
        # Every hundredth is a compound command, which the bridge must see paused correctly.
        commands = [(["2", "b", "10"], [[0x47, 0, 0x55], [0x4E, 0x0E, 0x55]]) if i % 100 == 99
                    else (single(i)[0], [single(i)[1]]) for i in range(1000)]
        expected = [datagram for _, datagrams in commands for datagram in datagrams]
        sim = Sim("--json", "--count", str(len(expected)))
        for args, _ in commands:
            self.finish(self.start(*args, port=sim.port))
        records = sim.records()
        self.assertEqual([r for r in records[:-1] if r["flags"]], [])
        self.assertEqual(records[-1], {"summary": {"datagrams": len(expected), "flagged": 0, "dropped": 0}})
        self.assertEqual([r["bytes"] for r in records[:-1]], expected)

    def test_fifty_at_once(self):
        sim = Sim("--json", "--count", "50")
        processes = [self.start(*single(i)[0], port=sim.port) for i in range(50)]
        for process in processes:
            self.finish(process)
        records = sim.records()
        self.assertEqual([r for r in records[:-1] if r["flags"]], [])
        self.assertEqual(records[-1], {"summary": {"datagrams": 50, "flagged": 0, "dropped": 0}})
        self.assertEqual(sorted(r["bytes"] for r in records[:-1]),
                         sorted(single(i)[1] for i in range(50)))


if __name__ == "__main__":
    unittest.main()
