"""The stand-in bridge, on its own and with the real tool talking to it."""

import json
import os
import queue
import signal
import socket
import subprocess
import threading
import unittest

from harness import LAUNCHER, TIMEOUT, ToolTestCase, run

SIM = os.environ.get("ORVINTA_BRIDGE_SIM", "")


class Sim:
    """orvinta-bridge-sim on a loopback port the kernel picked. Its output is read as it comes,
    so that it never blocks on a full pipe."""

    def __init__(self, *options):
        self.process = subprocess.Popen(LAUNCHER + [SIM, "--listen", "127.0.0.1:0"] +
                                        list(options), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        first = self.process.stdout.readline()
        assert first.startswith("listening on 127.0.0.1:"), first
        self.port = int(first.rsplit(":", 1)[1])
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def next_line(self):
        return self.lines.get(timeout=TIMEOUT)

    def send(self, *datagrams):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            for datagram in datagrams:
                sock.sendto(datagram, ("127.0.0.1", self.port))

    def finish(self):
        """Waits for it to end; returns its exit status, its remaining output lines and its
        standard error."""
        try:
            self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        lines = list(iter(self.next_line, None))
        err = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode, lines, err

    def records(self):
        status, lines, err = self.finish()
        assert status == 0 and err == "", (status, err)
        return [json.loads(line) for line in lines]


class BridgeSimTest(ToolTestCase):
    def test_tool_and_sim_agree_on_a_compound_command(self):
        sim = Sim("--json", "--count", "2")
        done = run(["2", "b", "10"], config="127.0.0.1\n%d\n\n" % sim.port)
        self.assertEqual((done.status, done.stdout, done.stderr), (0, b"", b""))
        on, brightness, summary = sim.records()
        self.assertEqual((on["meaning"], on["bytes"], on["flags"]), ("on zone 2", [71, 0, 85], []))
        self.assertEqual(brightness["meaning"], "brightness 10")
        self.assertEqual(brightness["flags"], [])
        self.assertEqual(brightness["zones"], {"2": {"on": True, "mode": "white", "color": None,
                                                     "brightness": 10, "disco": False,
                                                     "disco_speed": 5}})
        self.assertGreaterEqual(brightness["time"] - on["time"], 0.1)
        self.assertEqual(summary, {"summary": {"datagrams": 2, "flagged": 0}})

    def test_malformed_datagrams_are_flagged_and_survived(self):
        sim = Sim("--json", "--count", "7")
        sim.send(b"", b"\x42", b"\x42\x00\x55\x00" * 500, b"\x42\x00\x54", b"\xff\x00\x55",
                 b"\x4e\x11\x55", b"\x4d\x00\x55")
        records = sim.records()
        self.assertEqual([r["action"] for r in records[:-1]], ["invalid"] * 6 + ["disco"])
        self.assertEqual(records[-2]["flags"],
                         ["no zone selected: no ON came before this command"])
        self.assertEqual(records[-1], {"summary": {"datagrams": 7, "flagged": 7}})

    def test_ends_on_signal_or_idle_with_a_summary(self):
        sim = Sim()
        sim.send(b"\x45\x00\x55")
        self.assertTrue(sim.next_line().strip().endswith(
            "on zone 1  | zone 1: on, white, brightness 19"))
        sim.process.send_signal(signal.SIGTERM)
        self.assertEqual(sim.finish(), (0, ["1 datagram seen, 0 flagged"], ""))
        self.assertEqual(Sim("--idle", "0.2").finish(), (0, ["0 datagrams seen, 0 flagged"], ""))

    def test_bad_options_and_busy_ports_exit_2(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as busy:
            busy.bind(("127.0.0.1", 0))
            port = busy.getsockname()[1]
            cases = [
                (["--listen", "127.0.0.1:%d" % port],
                 "orvinta-bridge-sim: cannot listen on 127.0.0.1:%d: port in use\n" % port),
                (["--listen", "localhost:1"], "orvinta-bridge-sim: --listen takes an IPv4 "
                 "ADDRESS:PORT, such as 127.0.0.1:8899, not 'localhost:1'\n"),
                (["--listen", "127.0.0.1:65536"], None),
                (["--count", "0"], None),
                (["--idle", "soon"], None),
                (["--count"], None),
                (["--loud"], None),
            ]
            for options, message in cases:
                with self.subTest(options=options):
                    done = subprocess.run(LAUNCHER + [SIM] + options, capture_output=True,
                                          text=True, timeout=TIMEOUT, check=False)
                    self.assertEqual((done.returncode, done.stdout), (2, ""))
                    if message:
                        self.assertEqual(done.stderr, message)
                    self.assertIn("orvinta-bridge-sim: ", done.stderr)


if __name__ == "__main__":
    unittest.main()
