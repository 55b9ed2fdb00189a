"""The README's examples for cron, systemd, Home Assistant and Node-RED: each is taken from the
README as it stands, checked by its own tool where there is one, and run against the stand-in
bridge with the directory and the binary put in for /home/pi/lights and /usr/bin/orvinta."""

import configparser
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness import (BINARY, BRIGHTNESS, CHART, LAUNCHER, NIGHT, OFF, ON, SET_BRIGHTNESS,
                     SET_COLOR, TIMEOUT, Sim, ToolTestCase, datagram)

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
EXAMPLE = re.compile(r"<!-- example: (\S+) -->\n```[a-z]*\n(.*?)```", re.S)
LIGHTS = "/home/pi/lights"
INSTALLED = "/usr/bin/orvinta"
CONTAINER = "/config/orvinta"


with open(README) as _readme:
    README_TEXT = _readme.read()


def examples():
    return dict(EXAMPLE.findall(README_TEXT))


def datagrams(*pairs):
    return [list(datagram(*pair)) for pair in pairs]


class ExampleTest(ToolTestCase):
    def setUp(self):
        self.examples = examples()
        self.work = tempfile.TemporaryDirectory(prefix="orvinta-examples-")
        self.addCleanup(self.work.cleanup)

    def sent_by(self, shell_command, count, status=0):
        """Runs `shell_command` with the example paths put in, expecting exit `status` (1: the
        usage screen); returns what the stand-in saw."""
        sim = Sim("--json", "--count", str(count)) if count else Sim("--json", "--idle", "0.3")
        with open(os.path.join(self.work.name, "orvinta0.conf"), "w") as conf:
            conf.write(sim.config())
        command = shell_command.replace(LIGHTS, self.work.name).replace(
            INSTALLED, shlex.join(LAUNCHER + [os.path.abspath(BINARY)]))
        done = subprocess.run(["sh", "-c", command], cwd="/", capture_output=True,
                              timeout=TIMEOUT, check=False)
        self.assertEqual((done.returncode, done.stderr), (status, b""), command)
        if status == 0:
            self.assertEqual(done.stdout, b"")
        else:
            self.assertTrue(done.stdout.startswith(b"Orvinta/"), done.stdout)  # usage screen
        records = sim.records()
        self.assertEqual([r for r in records[:-1] if r["flags"]], [])
        return [r["bytes"] for r in records[:-1]]

    def test_crontab_lines(self):
        lines = self.examples["crontab"].strip().split("\n")
        expected = [datagrams([ON[2]]), datagrams([OFF[2]], [NIGHT[2]])]
        self.assertEqual(len(lines), len(expected))
        for line, sent in zip(lines, expected):
            with self.subTest(line=line):
                fields = line.split(None, 5)
                self.assertEqual(len(fields), 6, line)
                for field in fields[:5]:
                    self.assertRegex(field,
                                     r"^(\*|[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*)(/[0-9]+)?$")
                self.assertEqual(self.sent_by(fields[5], len(sent)), sent)

    def test_systemd_units(self):
        service = self.examples["porch-lights.service"]
        timer = self.examples["porch-lights.timer"]
        if shutil.which("systemd-analyze"):
            for name, text in (("porch-lights.service", service), ("porch-lights.timer", timer)):
                with open(os.path.join(self.work.name, name), "w") as unit:
                    unit.write(text.replace(INSTALLED, os.path.abspath(BINARY)))
            done = subprocess.run(["systemd-analyze", "verify", "porch-lights.service",
                                   "porch-lights.timer"], cwd=self.work.name,
                                  capture_output=True, text=True, timeout=TIMEOUT, check=False)
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
        else:
            print("systemd-analyze is not installed: the units are not verified", file=sys.stderr)
        unit = configparser.ConfigParser(strict=True, interpolation=None)
        unit.optionxform = str
        unit.read_string(service)
        self.assertEqual(unit["Service"]["WorkingDirectory"], LIGHTS)
        command = "cd %s && %s" % (LIGHTS, unit["Service"]["ExecStart"])
        self.assertEqual(self.sent_by(command, 1), datagrams([ON[2]]))

    def test_home_assistant_shell_commands(self):
        config = load_yaml(self.examples["configuration.yaml"])
        expected = {"porch_on": datagrams([ON[2]]), "porch_off": datagrams([OFF[2]]),
                    "porch_warm": datagrams([ON[2]], [SET_COLOR, CHART["orange"]]),
                    "porch_night": datagrams([OFF[2]], [NIGHT[2]])}
        commands = config["shell_command"]
        self.assertEqual(sorted(commands), sorted(expected))
        for name, command in commands.items():
            with self.subTest(name=name):
                self.assertNotIn("{{", command)  # a template would run it without a shell
                self.assertEqual(self.sent_by(command, len(expected[name])), expected[name])

    def test_home_assistant_template_value_is_arguments(self):
        # As Home Assistant runs a command with a template: the program is the first word, the
        # rest is rendered and split into words, and no shell sees it. The value goes through
        # as it is: a number, a name, #RRGGBB; one that the tool does not take (a slider's
        # float, a shell command) is refused by the tool, and nothing else runs.
        (command,) = load_yaml(self.examples["configuration-template.yaml"])[
            "shell_command"].values()
        program, args = command.split(" ", 1)
        self.assertIn("{{ color }}", args)
        cases = [(40, datagrams([ON[2]], [SET_COLOR, 40])),
                 ("40", datagrams([ON[2]], [SET_COLOR, 40])),
                 ("red", datagrams([ON[2]], [SET_COLOR, CHART["red"]])),
                 ("#ff8000", datagrams([ON[2]], [SET_COLOR, 155])),
                 (40.0, None), ("40; touch {file}", None), ("$(touch {file})", None),
                 ("`touch {file}`", None), ('40" ; touch "{file}', None)]
        for value, expected in cases:
            with self.subTest(value=value):
                touched = os.path.join(self.work.name, "touched")
                if isinstance(value, str):
                    value = value.replace("{file}", touched)
                words = [program] + shlex.split(render_template(args, color=value))
                if expected is None:
                    self.assertEqual(self.sent_by(shlex.join(words), 0, status=1), [])
                else:
                    self.assertEqual(self.sent_by(shlex.join(words), len(expected)), expected)
                self.assertFalse(os.path.exists(touched))
        # The README's way with a slider: the automation makes its state a whole number.
        data = re.search(r'`data: \{color: "(\{\{ states\([^`]*\}\})"\}`', README_TEXT)
        self.assertIsNotNone(data)
        state = render_template(re.sub(r"states\('[^']*'\)", "state", data.group(1)),
                                state="40.0")
        self.assertEqual(state, "40")

    def test_home_assistant_in_a_container(self):
        # The tool stands in /config/orvinta beside its configuration, and is run from there.
        config = load_yaml(self.examples["configuration-container.yaml"])
        expected = {"porch_on": datagrams([ON[2]]), "porch_off": datagrams([OFF[2]])}
        commands = config["shell_command"]
        self.assertEqual(sorted(commands), sorted(expected))
        wrapper = os.path.join(self.work.name, "orvinta")
        with open(wrapper, "w") as script:
            script.write('#!/bin/sh\nexec %s "$@"\n' % shlex.join(LAUNCHER + [BINARY]))
        os.chmod(wrapper, 0o755)
        for name, command in commands.items():
            with self.subTest(name=name):
                self.assertNotIn("{{", command)
                self.assertIn("./orvinta", command)
                self.assertEqual(self.sent_by(command.replace(CONTAINER, self.work.name),
                                              len(expected[name])), expected[name])

    def test_node_red_flow_is_complete(self):
        # One tab holds an inject node wired to the exec node, whose standard output and exit
        # status each go to a debug node; the real Node-RED runs it in test_node_red.
        flow = json.loads(self.examples["node-red-flow.json"])
        nodes = {node["id"]: node for node in flow}
        (tab,) = [node for node in flow if node["type"] == "tab"]
        self.assertEqual({node.get("z") for node in flow if node is not tab}, {tab["id"]})
        (inject,) = [node for node in flow if node["type"] == "inject"]
        (exec_node,) = [nodes[wire] for wire in inject["wires"][0]]
        self.assertEqual((exec_node["type"], exec_node["addpay"], exec_node["useSpawn"]),
                         ("exec", "payload", "true"))
        stdout, stderr, status = exec_node["wires"]
        self.assertEqual([nodes[wire]["type"] for wire in stdout + status], ["debug", "debug"])
        self.assertEqual(nodes[status[0]]["complete"], "payload.code")
        self.assertEqual(stderr, [])  # the tool writes nothing to standard error
        # In spawn mode the command's words and the payload's are the arguments, no shell.
        words = shlex.split(exec_node["command"]) + inject["payload"].split()
        self.assertEqual(self.sent_by(shlex.join(words), 2),
                         datagrams([ON[2]], [SET_BRIGHTNESS, BRIGHTNESS[9]]))


# Home Assistant's templates are Jinja2, with its own int filter: Jinja2's, except that a value
# that is no number, without a default, is an error instead of 0.
RENDER = """
import json, sys
import jinja2
from jinja2.filters import do_int

MISSING = object()

def strict_int(value, default=MISSING, base=10):
    result = do_int(value, default=MISSING, base=base)
    if result is MISSING:
        if default is MISSING:
            raise ValueError("no number: %r" % (value,))
        return default
    return result

request = json.load(sys.stdin)
environment = jinja2.Environment()
environment.filters["int"] = strict_int
try:
    json.dump(environment.from_string(request["template"]).render(**request["values"]),
              sys.stdout)
except ValueError:
    json.dump(None, sys.stdout)
"""


def render_template(template, **values):
    """`template` rendered as Home Assistant renders it, or None when it fails."""
    request = json.dumps({"template": template, "values": values})
    for python in (sys.executable, "/usr/bin/python3"):
        done = subprocess.run([python, "-c", RENDER], input=request, capture_output=True,
                              text=True, timeout=TIMEOUT, check=False)
        if done.returncode == 0:
            return json.loads(done.stdout)
    raise unittest.SkipTest("Jinja2 is not installed (python3-jinja2)")


def load_yaml(text):
    """Parses YAML with PyYAML, from this interpreter or from the system's."""
    try:
        import yaml  # pylint: disable=import-outside-toplevel
        return yaml.safe_load(text)
    except ImportError:
        pass
    for python in ("/usr/bin/python3",):
        done = subprocess.run([python, "-c", "import json, sys, yaml; "
                               "json.dump(yaml.safe_load(sys.stdin), sys.stdout)"], input=text,
                              capture_output=True, text=True, check=False)
        if done.returncode == 0:
            return json.loads(done.stdout)
    raise unittest.SkipTest("PyYAML is not installed (python3-yaml)")


if __name__ == "__main__":
    unittest.main()
