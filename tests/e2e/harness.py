"""Runs the built orvinta as a user would and records what it printed, its exit status and
every datagram that arrived.

Each run gets its own temporary directory with its own orvinta0.conf and a receiver on
127.0.0.1 at a port the kernel picked. Runs that need the built-in address or port, or a
network without a route, go into a private network namespace made for that run alone; where
one cannot be made they are skipped, never run outside it.

ORVINTA_BINARY names the binary; ORVINTA_LAUNCHER, when set, is a command line put before
it (an emulator, for a board build). ORVINTA_BRIDGE_SIM names the stand-in bridge and
ORVINTA_SIM_LAUNCHER, when set, the command line put before it; unset, it is ORVINTA_LAUNCHER,
and set but empty, the stand-in runs on this machine (a board whose stand-in cannot run on the
CPU the tool is tested on). ORVINTA_MINIMAL names the benchmark's least program, built for the
tool's CPU and run as the tool is.
"""

import atexit
import base64
import errno
import functools
import glob
import json
import os
import queue
import re
import shlex
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
from dataclasses import dataclass, field

def _binary(variable):
    """The binary an environment variable names, a relative path taken from where the suite
    was started, since every run starts in a temporary directory of its own."""
    path = os.environ.get(variable, "")
    return os.path.abspath(path) if path else ""


BINARY = _binary("ORVINTA_BINARY")
SIM = _binary("ORVINTA_BRIDGE_SIM")
# The benchmark's least program, which takes turns with the tool; run as the tool is.
MINIMAL = _binary("ORVINTA_MINIMAL")
LAUNCHER = shlex.split(os.environ.get("ORVINTA_LAUNCHER", ""))
# Whether the runs are under valgrind, which handles signals and writes of its own.
UNDER_VALGRIND = any(os.path.basename(word) == "valgrind" for word in LAUNCHER)
SIM_LAUNCHER = shlex.split(os.environ.get("ORVINTA_SIM_LAUNCHER",
                                          os.environ.get("ORVINTA_LAUNCHER", "")))
DEFAULT_ADDRESS = "192.168.1.100"
DEFAULT_PORT = 8899
LOOPBACK = "127.0.0.1"
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)

def _c_library(path):
    """The C library that the binary at `path` was built on, told by what only it holds: glibc
    names itself, or the file it is loaded from; musl's texts of errors end with "No error
    information"."""
    if not path:
        return ""
    with open(path, "rb") as binary:
        content = binary.read()
    if b"libc.so.6" in content or b"glibc" in content:
        return "glibc"
    if b"No error information" in content:
        return "musl"
    raise RuntimeError("%s: built on neither glibc nor musl" % path)


C_LIBRARY = _c_library(BINARY)
# How the tool's C library words the errors that the suite makes happen.
_ERRORS = {
    "glibc": {"EMFILE": "Too many open files", "ENETUNREACH": "Network is unreachable",
              "EACCES": "Permission denied", "EROFS": "Read-only file system",
              "EIO": "Input/output error", "ENOLCK": "No locks available",
              "ENFILE": "Too many open files in system"},
    "musl": {"EMFILE": "No file descriptors available", "ENETUNREACH": "Network unreachable",
             "EACCES": "Permission denied", "EROFS": "Read-only file system",
             "EIO": "I/O error", "ENOLCK": "No locks available",
             "ENFILE": "Too many open files in system"},
}


def error_text(name):
    """What the tool prints for the error `name` (such as "EMFILE") on its C library."""
    return _ERRORS[C_LIBRARY][name]


def slowness():
    """How many times slower than natively on an idle machine the runs go, as far as this
    suite can tell when it starts: an emulator or valgrind, about three times; a machine with
    more runnable tasks than the cores it may run on, by their ratio."""
    factor = 3.0 if LAUNCHER else 1.0
    try:
        load = os.getloadavg()[0] / len(os.sched_getaffinity(0))
    except OSError:
        load = 0.0
    return factor * max(1.0, load)


# The longest any one run or wait may take: a run takes well under a second natively, so a
# hang fails the case in seconds there, and the limit follows the machine where runs go slower.
TIMEOUT = 10 * slowness()

# As stdout_path: standard output is a pipe whose reader has already gone away.
CLOSED_PIPE = "|closed"

# The configuration most runs use: the receiver, verbose off.
QUIET = "127.0.0.1\n{port}\n\n"
VERBOSE = "127.0.0.1\n{port}\nverbose\n"


# Where the tool keeps a bridge's lock, in the order it tries them.
LOCK_FOLDERS = ("/run/lock", "/dev/shm", "/var/lock", "/tmp")
_LOCKED = {}  # (address, port): the stand-in that listens there


def lock_paths(port, address=LOOPBACK):
    """The files the tool may keep the lock of the bridge at `address`:`port` in."""
    return [os.path.join(folder, "orvinta-%s-%d.lock" % (address, port))
            for folder in LOCK_FOLDERS]


def _unlink_locks(port, address):
    # The lock files of the later generations of turns, which runs that pass a stopped holder
    # make beside the first, go too.
    generations = [found for path in lock_paths(port, address)
                   for found in glob.glob(glob.escape(path) + ".*")
                   if found[len(path) + 1:].isdigit()]
    for path in lock_paths(port, address) + generations:
        try:
            os.unlink(path)
        except IsADirectoryError:
            os.rmdir(path)
        except FileNotFoundError:
            pass


def claim_locks(port, address=LOOPBACK):
    """Removes what a case that had the port before left of its lock files, which are this
    case's to handle now that it holds the port. Only for a stand-in's loopback port, which the
    kernel picked: the built-in bridge's port in a namespace is every namespace's."""
    _unlink_locks(port, address)


def remove_locks(port, address=LOOPBACK):
    """Removes the bridge's lock files, so that the suite leaves none behind in the machine's
    shared folders. Called once the case's own socket on the port is gone. The port is bound
    while they go, so that no other case can take it meanwhile; a case that has taken it
    already owns the files now, and they stay for it to remove."""
    _LOCKED.pop((address, port), None)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as guard:
        try:
            guard.bind((address, port))
        except OSError as error:
            if error.errno == errno.EADDRINUSE:
                return
        _unlink_locks(port, address)


def _remove_every_lock():
    for (address, port), process in list(_LOCKED.items()):
        if process.poll() is None:
            process.kill()
            process.wait()
        remove_locks(port, address)


atexit.register(_remove_every_lock)


@dataclass
class Run:
    """What one run of the tool printed, returned and sent."""

    stdout: bytes
    stderr: bytes
    status: int
    port: int
    datagrams: list = field(default_factory=list)  # (payload, kernel receive time in ns)

    @property
    def payloads(self):
        return [payload for payload, _ in self.datagrams]

    @property
    def gaps_ms(self):
        times = [stamp for _, stamp in self.datagrams]
        return [(later - earlier) / 1e6 for earlier, later in zip(times, times[1:])]


class Receiver:
    """A UDP socket that keeps the kernel's receive time of every datagram."""

    def __init__(self, address=LOOPBACK, port=0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.sock.bind((address, port))
        self.port = self.sock.getsockname()[1]
        self.address = address

    def drain(self):
        """Every datagram that has arrived; loopback delivers within the sender's call."""
        datagrams = []
        self.sock.settimeout(0.02)
        while True:
            try:
                payload, ancillary, _, _ = self.sock.recvmsg(4096, socket.CMSG_SPACE(16))
            except socket.timeout:
                return datagrams
            stamp = None
            for level, kind, data in ancillary:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    seconds, nanoseconds = struct.unpack("@ll", data[: struct.calcsize("@ll")])
                    stamp = seconds * 1_000_000_000 + nanoseconds
            datagrams.append((payload, stamp))

    def close(self):
        self.sock.close()
        remove_locks(self.port, self.address)


def run_env(prefix):
    """The environment for a run behind `prefix`."""
    env = dict(os.environ)
    if any("strace" in word for word in prefix):
        # LeakSanitizer cannot work under ptrace; valgrind checks these runs for leaks.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return env


class Sim:
    """orvinta-bridge-sim on a loopback port the kernel picked. Its output is read as it comes,
    so that it never blocks on a full pipe, unless `reading` is False: then it is read only
    from start_reading() on, or all at once with rest(). `prefix` goes before it (strace)."""

    def __init__(self, *options, reading=True, prefix=()):
        self.process = subprocess.Popen(list(prefix) + SIM_LAUNCHER + [SIM, "--listen",
                                                                    "127.0.0.1:0"] +
                                        list(options), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=run_env(prefix))
        first = self.process.stdout.readline()
        if "--json" in options:
            where = json.loads(first)["listening"]
        else:
            assert first.startswith("listening on "), first
            where = first[len("listening on "):].strip()
        address, port = where.rsplit(":", 1)
        assert address == LOOPBACK, where
        self.port = int(port)
        claim_locks(self.port)
        _LOCKED[(LOOPBACK, self.port)] = self.process
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        if reading:
            self.start_reading()

    def start_reading(self):
        if not self.reader.ident:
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
                sock.sendto(datagram, (LOOPBACK, self.port))

    def rest(self):
        """Everything it writes from here to its end, read at once, as text."""
        text = self.process.stdout.read()
        self.process.wait(timeout=TIMEOUT)
        self.process.stdout.close()
        return text

    def config(self):
        """An orvinta0.conf that points the tool at this stand-in, verbose off."""
        return "127.0.0.1\n%d\n\n" % self.port

    def finish(self):
        """Waits for it to end; returns its exit status, its remaining output lines and its
        standard error."""
        try:
            self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        finally:
            remove_locks(self.port)
        self.start_reading()
        lines = list(iter(self.next_line, None))
        err = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode, lines, err

    def records(self):
        status, lines, err = self.finish()
        assert status == 0 and err == "", (status, err)
        return [json.loads(line) for line in lines]


def reap(process):
    """Kills `process` if it still runs, waits for it, and closes its standard error."""
    if process.poll() is None:
        process.kill()
        process.wait()
    process.stderr.close()


def fill_until_blocked(descriptor, chunk=4096):
    """Writes to `descriptor`, which does not block, until it takes nothing more; returns how
    many bytes it took."""
    taken = 0
    try:
        while True:
            taken += os.write(descriptor, b"x" * chunk)
    except BlockingIOError:
        return taken


def strace_log_prefix(log, calls):
    """A prefix that records the named system calls of the tool into `log`. Only they stop the
    tool (--seccomp-bpf), so that it runs at nearly its own speed between them."""
    return ["strace", "-f", "-qq", "--seccomp-bpf", "-o", log, "-e", "trace=" + calls]


def file_fault(call, when, error="EIO"):
    """A prefix that makes the `when`th `call` on orvinta0.conf fail with `error`: its open or
    its read, and none on any other file. strace names the file's full path on its standard
    error, which goes away; the tool's own standard error stays what it was."""
    strace = ("strace -f -qq -o /dev/null -P orvinta0.conf -e trace=%s -e inject=%s:error=%s:"
              "when=%d" % (call, call, error, when))
    return ["sh", "-c", "exec 3>&2 2>/dev/null; exec %s sh -c 'exec 2>&3 3>&-; exec \"$@\"' sh "
            '"$@"' % strace, "sh"]


def strace_prefix(*injections):
    """A prefix that makes the named system calls fail, e.g. "sendto:error=ENETUNREACH:when=2"."""
    calls = sorted({injection.split(":")[0] for injection in injections})
    prefix = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + ",".join(calls)]
    for injection in injections:
        prefix += ["-e", "inject=" + injection]
    return prefix


def _write_config(path, config, port):
    """Writes orvinta0.conf: `config` is its text, or {"directory": True} for a directory, or
    {"text": ..., "size": N} for that text padded with a hole to N bytes."""
    if config is None:
        return
    if isinstance(config, dict) and config.get("directory"):
        os.mkdir(path)
        return
    text = config["text"] if isinstance(config, dict) else config
    with open(path, "wb") as conf:
        conf.write(text.replace("{port}", str(port)).encode("latin-1"))
        if isinstance(config, dict):
            conf.truncate(config["size"])


def _execute(args, config, prefix, stdout_path, receiver_address, receiver_port, program):
    receiver = Receiver(receiver_address, receiver_port)
    try:
        with tempfile.TemporaryDirectory(prefix="orvinta-e2e-") as directory:
            _write_config(os.path.join(directory, "orvinta0.conf"), config, receiver.port)
            command = list(prefix) + LAUNCHER + [program] + list(args)
            env = run_env(prefix)
            if stdout_path == CLOSED_PIPE:
                reader, out = os.pipe()
                os.close(reader)
            elif stdout_path:
                out = os.open(stdout_path, os.O_WRONLY | os.O_APPEND)
            else:
                out = subprocess.PIPE
            try:
                done = subprocess.run(command, cwd=directory, stdout=out, env=env,
                                      stderr=subprocess.PIPE, timeout=TIMEOUT, check=False)
            finally:
                if stdout_path:
                    os.close(out)
        return Run(done.stdout or b"", done.stderr, done.returncode, receiver.port,
                   receiver.drain())
    finally:
        receiver.close()


def _check_loopback(config):
    """Without a file, or with one naming another address, the tool would send elsewhere: such
    runs belong in run_in_namespace."""
    assert config is not None, "outside a namespace every run has its own orvinta0.conf"
    text = config.get("text", "") if isinstance(config, dict) else config
    address = re.split(r"[\0 \t\n\v\f\r]", text, maxsplit=1)[0]  # as the tool takes it
    assert address == LOOPBACK, "outside a namespace the tool talks only to loopback"


def run(args, config=QUIET, prefix=(), stdout_path=None, program=None):
    """Runs the tool with `args` against a loopback receiver. `config` is the text of
    orvinta0.conf with {port} standing for the receiver's port; it must point at 127.0.0.1.
    `program` is the path to invoke the binary by, when not ORVINTA_BINARY itself."""
    _check_loopback(config)
    return _execute(args, config, prefix, stdout_path, LOOPBACK, 0, program or BINARY)


def spawn(args, config, directory):
    """Starts the tool with `args` in `directory`, whose orvinta0.conf gets the text `config`
    (it must point at 127.0.0.1), and returns the process without waiting for it."""
    _check_loopback(config)
    with open(os.path.join(directory, "orvinta0.conf"), "w") as conf:
        conf.write(config)
    return subprocess.Popen(LAUNCHER + [BINARY] + list(args), cwd=directory,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


@functools.lru_cache(maxsize=None)
def unshare_command():
    """The command that makes a private network namespace, or the reason there is none. It
    makes a mount namespace too, where the lock folder is the case's own: the built-in bridge
    of one namespace is not another's, and runs in two must not wait for each other."""
    if not shutil.which("unshare") or not shutil.which("ip"):
        return None, "unshare or ip is not installed"
    command = ["unshare", "--net", "--mount"] if os.geteuid() == 0 else [
        "unshare", "--user", "--map-root-user", "--net", "--mount"]
    probe = subprocess.run(command + ["ip", "link", "set", "lo", "up"], capture_output=True,
                           check=False)
    if probe.returncode != 0:
        return None, probe.stderr.decode(errors="replace").strip() or "unshare failed"
    return command, None


def run_in_namespace(testcase, args, config=None, bridge_address=DEFAULT_ADDRESS,
                     receiver_port=DEFAULT_PORT, prefix=(), stdout_path=None):
    """Runs the tool inside a private network namespace whose loopback carries
    `bridge_address` (none: the bridge has no route), with the receiver on that address and
    `receiver_port` (0: the kernel picks). Skips `testcase` when no namespace can be made."""
    command, reason = unshare_command()
    if command is None:
        testcase.skipTest("network namespace cases skipped: " + reason)
    request = {"args": list(args), "config": config, "bridge_address": bridge_address,
               "receiver_port": receiver_port, "prefix": list(prefix),
               "stdout_path": stdout_path, "program": os.path.abspath(BINARY)}
    child = subprocess.run(command + [sys.executable, os.path.abspath(__file__), "--namespace"],
                           input=json.dumps(request).encode(), capture_output=True,
                           timeout=2 * TIMEOUT, check=False)
    if child.returncode != 0:
        testcase.fail("namespace run failed: " + child.stderr.decode(errors="replace"))
    result = json.loads(child.stdout)
    return Run(base64.b64decode(result["stdout"]), base64.b64decode(result["stderr"]),
               result["status"], result["port"],
               [(base64.b64decode(payload), stamp) for payload, stamp in result["datagrams"]])


def enter_private_namespace():
    """In a child started by unshare_command(): exits unless this is a new network namespace,
    with only its loopback, and brings that loopback up."""
    with open("/proc/self/net/dev") as devices:
        interfaces = [line.split(":")[0].strip() for line in devices.readlines()[2:]]
    if interfaces != ["lo"]:
        sys.exit("refusing to run: not a private network namespace: " + " ".join(interfaces))
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def _namespace_child():
    """Inside the namespace: check it is new, set up loopback, run, report as JSON."""
    enter_private_namespace()
    if os.path.isdir("/run/lock"):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/run/lock"],
                       check=True)
    request = json.load(sys.stdin)
    receiver_address = LOOPBACK
    if request["bridge_address"]:
        subprocess.run(["ip", "addr", "add", request["bridge_address"] + "/32", "dev", "lo"],
                       check=True)
        receiver_address = request["bridge_address"]
    done = _execute(request["args"], request["config"], request["prefix"], request["stdout_path"],
                    receiver_address, request["receiver_port"], request["program"])
    encode = lambda data: base64.b64encode(data).decode()
    json.dump({"stdout": encode(done.stdout), "stderr": encode(done.stderr),
               "status": done.status, "port": done.port,
               "datagrams": [(encode(payload), stamp) for payload, stamp in done.datagrams]},
              sys.stdout)


HERE = os.path.dirname(os.path.abspath(__file__))


def usage(program=None):
    """The usage screen, byte for byte, for the given program name."""
    program = BINARY if program is None else program
    with open(os.path.join(HERE, "usage.txt")) as screen:
        return screen.read().replace("{program}", program).encode()


# A command's line on the usage screen: two spaces, its words (upper-case letters, the forms
# joined by "/"), perhaps a hint of its parameter, and the hyphen before its description.
COMMAND_LINE = re.compile(r"^  ([A-Z]+(?:/[A-Z]+)*)(?: \S+)? +- ")


def command_words(screen=None):
    """The command words of the usage screen (or of `screen`), each with its short form:
    [["ON"], ["WHITE", "W"], ...], in the order the screen lists them. A line of the list that
    is neither a command's nor the rest of a description is an error, never a command left
    out."""
    screen = usage("orvinta").decode() if screen is None else screen
    listed = screen.split("Accepted commands:\n", 1)[1].split("\n\n", 1)[0]
    words = []
    for line in listed.split("\n"):
        if line.startswith(" " * 23):
            continue  # the description of the command above, continued
        match = COMMAND_LINE.match(line)
        if not match:
            raise ValueError("usage.txt: a command's line that the tests cannot read: %r" % line)
        words.append(match.group(1).split("/"))
    return words


# Command words the tool takes that the usage screen, the product's fixed text, does not list:
# each with its short form, as command_words() gives them.
UNLISTED_WORDS = [["NIGHT", "N"]]
# Forms the tool takes of a listed command beside the screen's own, by the command's first form.
UNLISTED_FORMS = {"COLOR": ["COLOUR"]}


def all_command_words(screen=None):
    """Every command the tool takes with all of its forms, as command_words() gives them: the
    screen's with their unlisted forms, then the unlisted commands."""
    return [forms + UNLISTED_FORMS.get(forms[0], []) for forms in command_words(screen)] + \
        UNLISTED_WORDS


def _protocol():
    """The tests' table of the bridge's codes (tests/protocol.txt): {command: {zone: code}},
    with zone None for the zone-less commands, and {"level": {level: byte}}; the commands
    that go after the zone's ON, and those that go after its OFF; and the colour chart,
    {name: value}."""
    table, after_on, after_off, chart = {}, set(), set(), {}
    with open(os.path.join(HERE, "..", "protocol.txt")) as rows:
        for row in rows:
            if row.strip() and not row.startswith("#"):
                command, zone, code, *after = row.split()
                if command == "chart":
                    chart[zone] = int(code, 16)
                    continue
                table.setdefault(command, {})[None if zone == "-" else int(zone)] = int(code, 16)
                if after == ["on"]:
                    after_on.add(command)
                elif after == ["off"]:
                    after_off.add(command)
    return table, after_on, after_off, chart


PROTOCOL, AFTER_ON, AFTER_OFF, CHART = _protocol()
# The names the tool takes beside the chart's: the ones most people give two of its colours.
ALIASES = {"cyan": CHART["aqua"], "magenta": CHART["fuchsia"]}
ON = [PROTOCOL["on"][zone] for zone in range(5)]
OFF = [PROTOCOL["off"][zone] for zone in range(5)]
WHITE = [PROTOCOL["white"][zone] for zone in range(5)]
NIGHT = [PROTOCOL["night"][zone] for zone in range(5)]
BRIGHTNESS = [PROTOCOL["level"][level] for level in range(1, 20)]
DISCO, DISCO_SLOWER, DISCO_FASTER, SET_BRIGHTNESS, SET_COLOR = (
    PROTOCOL[name][None] for name in ("disco", "disco-slower", "disco-faster", "brightness",
                                      "color"))


def datagram(command, parameter=0):
    """The three bytes of one datagram."""
    return bytes([command, parameter, 0x55])


# Every message the tool prints, the tests' one copy, with its variable parts as {}.
MESSAGES = {
    "no file": "Unable to open orvinta0.conf for reading!",
    "unreadable": "Unable to read orvinta0.conf!",
    "defaults": "Using default address (192.168.1.100) and port (8899).",
    "no address": "Failed to read address from orvinta0.conf. Using default address "
                  "(192.168.1.100).",
    "no port": "Failed to read port number from orvinta0.conf. Using default port (8899).",
    "bad address": "Invalid bridge address ({}).",
    "bad port": "Invalid port number ({}), must be in the range 1-65535.",
    "sent": "Sent UDP command {} to {}:{}",
    "no socket": "Failed to open UDP socket: {}",
    "send failed": "Failed to send data: {}",
    "failed": "Failed to send command to LED bulb",
    "other bridge": "Bridge changed from {} to {} after the zone was selected; command not sent.",
    "bad repeat": "Invalid repeat count ({}), must be in the range 1-10.",
    "sent copy": "Sent UDP command {} to {}:{} (copy {} of {})",
    "no lock": "No lock for bridge {} ({}); other runs may send between its datagrams.",
    "unreadable lock": "Cannot read the lock of bridge {} ({}); its first datagram waits 100 ms.",
    "holder too long": "Another run has held bridge {} for longer than any turn takes; sending "
                       "without waiting for it.",
    "grey": "Color {} is a grey, which has no hue; use WHITE for white light.",
    "holder silent": "Another run holds bridge {} but has sent nothing for a second; sending "
                     "without waiting for it.",
}


def message(name, *parts):
    """One message as printed, line feed included."""
    return MESSAGES[name].format(*parts) + "\n"


def sent_line(payload, port, address=LOOPBACK):
    """The verbose report of one datagram."""
    return message("sent", " ".join("0x%x" % byte for byte in payload), address, port)


FAILED = message("failed")
NO_CONFIG_NOTES = message("no file") + message("defaults")


class ToolTestCase(unittest.TestCase):
    """Checks shared by the end-to-end suites."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        if not BINARY or not os.access(BINARY, os.X_OK):
            raise RuntimeError("ORVINTA_BINARY must name the built orvinta")

    def assertRun(self, done, stdout, status, payloads):
        self.assertEqual(done.stdout.decode("latin-1"),
                         stdout if isinstance(stdout, str) else stdout.decode("latin-1"))
        self.assertEqual(done.stderr, b"")
        self.assertEqual(done.status, status)
        self.assertEqual(done.payloads, payloads)


if __name__ == "__main__" and sys.argv[1:] == ["--namespace"]:
    _namespace_child()
