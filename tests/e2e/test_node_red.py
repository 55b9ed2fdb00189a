"""The README's Node-RED flow in the real Node-RED: added through its admin API with the
README's own command beside a flow the user already has, which must stay, with only the two
paths put in, and triggered through its inject node, inside
a private network namespace with the stand-in bridge on its loopback. Hostile payloads must
reach the tool as arguments, never as shell text. Under an emulator or valgrind, whose run of
the tool on a busy machine can take longer than the flow's five seconds, the exec node's timer
is given a minute.

Node-RED comes from `tools/install-deps node-red` (pinned, under build/node-red), or from
ORVINTA_NODE_RED; without it the case is skipped."""

import http.client
import json
import os
import queue
import re
import shlex
import subprocess
import sys
import tempfile
import threading
import time

import harness
from harness import (BRIGHTNESS, LAUNCHER, ON, SET_BRIGHTNESS, TIMEOUT, Sim, ToolTestCase,
                     datagram)
from test_examples import INSTALLED, LIGHTS, examples

HERE = os.path.dirname(os.path.abspath(__file__))
NODE_RED = os.environ.get("ORVINTA_NODE_RED") or os.path.join(
    HERE, "..", "..", "build", "node-red", "node_modules", ".bin", "node-red")
# Starting Node-RED takes a few seconds; under emulation each run of the tool takes longer.
STARTUP = 60
SETTINGS = """module.exports = {
  uiHost: "127.0.0.1", uiPort: 0, flowFile: "flows.json", credentialSecret: false,
  telemetry: { enabled: false, updateNotification: false }, diagnostics: { enabled: false },
  logging: { console: { level: "info", metrics: false, audit: false } },
};
"""
# The payloads, and for each what the stand-in must see: the README's own, then hostile ones
# that a shell would turn into a second command.
PAYLOADS = [
    ("2 b 50%", [datagram(ON[2]), datagram(SET_BRIGHTNESS, BRIGHTNESS[9])], 0),
    ("2 on; touch {file}", [], 1),
    ("2 on && touch {file}", [], 1),
    ("$(touch {file})", [], 1),
    ("`touch {file}`", [], 1),
    ("2 on | touch {file}", [], 1),
]


class NodeRed:
    """Node-RED on a loopback port it picked, with its own user directory."""

    def __init__(self, directory):
        with open(os.path.join(directory, "settings.js"), "w") as settings:
            settings.write(SETTINGS)
        self.process = subprocess.Popen([NODE_RED, "-u", directory, "-s",
                                         os.path.join(directory, "settings.js")],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True)
        self.log = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        # The server and the empty flows it starts with come up in either order.
        server, _ = self.wait_for_all([r"Server now running at http://127\.0\.0\.1:(\d+)/",
                                       r"\[info\] Started flows"], STARTUP)
        self.port = int(re.search(r":(\d+)/", server).group(1))

    def _read(self):
        for line in self.process.stdout:
            print(line, end="", file=sys.stderr)  # shown when the case fails
            self.log.put(line.rstrip("\n"))
        self.log.put(None)

    def wait_for(self, pattern, seconds):
        """The next line of its log that matches `pattern`, within `seconds`."""
        return self.wait_for_all([pattern], seconds)[0]

    def wait_for_all(self, patterns, seconds):
        """The next line of its log that matches each of `patterns`, in whatever order they
        come, within `seconds`."""
        deadline = time.monotonic() + seconds
        found = [None] * len(patterns)
        while None in found:
            line = self.log.get(timeout=max(0.0, deadline - time.monotonic()))
            if line is None:
                raise AssertionError("Node-RED ended before printing " + " and ".join(
                    p for p, f in zip(patterns, found) if f is None))
            for i, pattern in enumerate(patterns):
                if found[i] is None and re.search(pattern, line):
                    found[i] = line
        return found

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=TIMEOUT)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def deploy(self, flow):
        status, body = self.request("POST", "/flows", json.dumps(flow),
                                    {"Content-Type": "application/json",
                                     "Node-RED-Deployment-Type": "full"})
        assert status == 204, (status, body)
        self.wait_for(r"\[info\] Started flows", STARTUP)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def _drain(sim, seconds):
    """The stand-in's JSON lines that arrive within `seconds`."""
    records = []
    deadline = time.monotonic() + seconds
    while True:
        try:
            line = sim.lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            return records
        if line is None:
            return records
        records.append(json.loads(line))


# A flow of the user's own, deployed before the README's is added.
KITCHEN = [{"id": "c0ffee0000000001", "type": "tab", "label": "Kitchen"},
           {"id": "c0ffee0000000002", "type": "inject", "z": "c0ffee0000000001",
            "name": "kettle", "props": [{"p": "payload"}], "payload": "on", "payloadType": "str",
            "repeat": "", "once": False, "x": 100, "y": 100, "wires": [[]]}]


def add_as_the_readme_says(node_red, root, flow_text, command):
    """Deploys KITCHEN, then runs the README's command on the README's flow saved as
    lights.json; returns whether every flow there was before is still there."""
    node_red.deploy(KITCHEN)
    with open(os.path.join(root, "lights.json"), "w") as saved:
        saved.write(flow_text)
    command = command.replace("http://localhost:1880", "http://127.0.0.1:%d" % node_red.port)
    done = subprocess.run(["sh", "-c", command], cwd=root, capture_output=True, text=True,
                          timeout=TIMEOUT, check=False)
    assert done.returncode == 0 and done.stderr == "", (done.returncode, done.stderr)
    assert set(json.loads(done.stdout)) == {"id"}, done.stdout  # the new flow's
    node_red.wait_for(r"\[info\] Adding flow: Lights ", STARTUP)
    status, body = node_red.request("GET", "/flows", headers={"Node-RED-API-Version": "v1"})
    assert status == 200, (status, body)
    deployed = {node["id"]: node for node in json.loads(body)}
    return all(deployed.get(node["id"]) == node for node in KITCHEN)


def _in_namespace(request):
    """Inside the private namespace: the stand-in, Node-RED, one deployment per payload."""
    harness.enter_private_namespace()
    sim = Sim("--json")
    results = []
    with tempfile.TemporaryDirectory(prefix="orvinta-node-red-") as root:
        lights = os.path.join(root, "lights")
        os.mkdir(lights)
        with open(os.path.join(lights, "orvinta0.conf"), "w") as conf:
            conf.write(sim.config())
        user = os.path.join(root, "node-red")
        os.mkdir(user)
        node_red = NodeRed(user)
        try:
            text = request["flow"].replace(LIGHTS, lights).replace(INSTALLED, request["tool"])
            if request["timer"]:
                text, timers = re.subn(r'"timer": "\d+"', '"timer": "%d"' % request["timer"],
                                       text)
                assert timers == 1, "the flow has %d exec timers, not one" % timers
            kept = None
            for index, payload in enumerate(request["payloads"]):
                target = os.path.join(root, "touched-%d" % index)
                flow = json.loads(text)
                (inject,) = [node for node in flow if node["type"] == "inject"]
                if index:  # the others through the test's own full deployment
                    inject["payload"] = payload.replace("{file}", target)
                    node_red.deploy(flow)
                else:  # the README's own flow, added as the README says beside a user's own
                    kept = add_as_the_readme_says(node_red, root, text, request["deploy"])
                # A flow added with POST /flow starts a moment after the call returns: until
                # then its inject node is not found.
                give_up = time.monotonic() + STARTUP
                while True:
                    status, body = node_red.request("POST", "/inject/" + inject["id"])
                    if status != 404 or time.monotonic() > give_up:
                        break
                    time.sleep(0.1)
                assert status == 200, (status, body)
                line = node_red.wait_for(r"\[debug:orvinta exit status\] \d+$", STARTUP)
                results.append({"payload": inject["payload"], "code": int(line.split()[-1]),
                                "kept": kept,
                                "records": _drain(sim, 0.5),
                                "touched": os.path.exists(target)})
        finally:
            node_red.stop()
            sim.process.terminate()
            sim.finish()
    json.dump(results, sys.stdout)


class NodeRedFlowTest(ToolTestCase):
    def test_readme_flow_in_node_red(self):
        if not os.access(NODE_RED, os.X_OK):
            self.skipTest("Node-RED is not installed (tools/install-deps node-red)")
        command, reason = harness.unshare_command()
        if command is None:
            self.skipTest("network namespace cases skipped: " + reason)
        request = {"flow": examples()["node-red-flow.json"],
                   "deploy": examples()["node-red-deploy.sh"],
                   "tool": shlex.join(LAUNCHER + [harness.BINARY]),
                   "timer": STARTUP if LAUNCHER else None,
                   "payloads": [payload for payload, _, _ in PAYLOADS]}
        child = subprocess.run(command + [sys.executable, os.path.abspath(__file__),
                                          "--namespace"],
                               input=json.dumps(request), capture_output=True, text=True,
                               timeout=4 * STARTUP, check=False, cwd=HERE)
        self.assertEqual(child.returncode, 0, child.stderr)
        results = json.loads(child.stdout)
        self.assertEqual(len(results), len(PAYLOADS))
        for (payload, sent, code), result in zip(PAYLOADS, results):
            with self.subTest(payload=payload):
                self.assertEqual([bytes(r["bytes"]) for r in result["records"]], sent)
                self.assertEqual([r for r in result["records"] if r["flags"]], [])
                self.assertEqual(result["code"], code)
                self.assertFalse(result["touched"], result["payload"])
        self.assertTrue(results[0]["kept"], "the README's deployment lost a flow")
        times = [r["time"] for r in results[0]["records"]]
        self.assertGreaterEqual(times[1] - times[0], 0.1)


if __name__ == "__main__" and sys.argv[1:] == ["--namespace"]:
    _in_namespace(json.load(sys.stdin))
