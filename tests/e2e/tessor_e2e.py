"""Shared set-up of the end-to-end tests: a private HOME in a temporary folder and the
real tessor program spawned in a terminal (pexpect)."""
import atexit
import os
import re
import shutil
import signal
import tempfile
import termios
import time
import unittest

import pexpect

PROMPT = "> "


def _load_factor():
    """How many times slower than a calm machine this one may run a test: its load per
    core it may run on when the test program starts (other builds and tests beside it;
    a run pinned to two cores shares those two), at least 1 and at most 5."""
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count() or 1
    try:
        per_core = os.getloadavg()[0] / max(1, cores)
    except OSError:
        return 1
    return min(5, max(1, per_core))


# The longest wait for an event (a ceiling only: a test never measures it). It grows with
# the machine's load, so that a busy machine stretches the waits instead of failing them.
CEILING = int(60 * _load_factor())
# The longest wait for one expected text of a spawned program.
EXPECT_CEILING = CEILING


def wait_for(what, probe, ceiling=CEILING):
    """Polls probe() until it returns a true value, which it returns; fails the test with
    'what' when that does not happen within the ceiling."""
    end = time.monotonic() + ceiling
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("no %s within %d s" % (what, ceiling))
        time.sleep(0.02)


def read_text(path, missing=None):
    """The file's text (bytes that are no UTF-8 shown replaced). A missing file raises, so
    that a check of what the text lacks cannot pass on a file never written; with 'missing'
    given, that is returned instead."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        if missing is None:
            raise
        return missing


def editor_ready(child):
    """Waits until the line editor holds the terminal (canonical input off): from then on
    typed text reaches the editor and no longer the terminal's own line buffer. A dumb
    terminal is never switched; its lines are read as typed."""
    if child.env is not None and child.env.get("TERM") == "dumb":
        return child

    def editing():
        # What the program writes meanwhile is read into the child's buffer, where later
        # expects still find it: a reply or notification longer than the terminal holds
        # would otherwise wait for the test, with the terminal in line mode.
        if child.expect([pexpect.TIMEOUT, pexpect.EOF], timeout=0) == 1:
            raise AssertionError("the program ended before its line editor took the "
                                 "terminal")
        return not termios.tcgetattr(child.child_fd)[3] & termios.ICANON

    # The caller's last match stays what it was.
    last = (child.before, child.after, child.match, child.match_index)
    wait_for("line editor on the terminal", editing)
    child.before, child.after, child.match, child.match_index = last
    return child


def echo_pattern(line):
    """The editor's echo of a typed line: its last characters, where the editor may wrap
    the line or move the cursor between any two of them."""
    tail = line.rstrip()[-16:]
    gap = r"(?:\x1b\[[0-9;]*[A-Za-z]|[\r\n\b ])*"
    return gap.join(re.escape(ch) for ch in tail)


def close_child(child):
    """Ends a spawned program. pexpect gives a killed child a tenth of a second to go; a
    loaded machine or a sanitizer's shutdown can take longer, which is no test failure."""
    try:
        child.close(force=True)
    except pexpect.ExceptionPexpect:
        try:
            os.kill(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        deadline = time.monotonic() + 60
        while child.isalive() and time.monotonic() < deadline:
            time.sleep(0.05)

class TessorCase(unittest.TestCase):
    TESSOR = None
    PREFIX = "e2e_tessor_"

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix=self.PREFIX)
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.env = dict(os.environ, HOME=self.home, TERM="xterm")
        self.env.pop("VELORIN_MODPATH", None)
        self.env.pop("VELORIN_HOME", None)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def spawn_args(self, args, dimensions=(40, 120)):
        child = pexpect.spawn(self.TESSOR, list(args), env=self.env, cwd=self.root,
                              encoding="utf-8", timeout=EXPECT_CEILING, dimensions=dimensions)
        self.addCleanup(close_child, child)
        return child

    def spawn(self, *args):
        return self.spawn_args(args)

    def run_to_end(self, *args):
        """Runs tessor (through spawn) to its end; (its output, its exit status)."""
        child = self.spawn(*args)
        child.expect(pexpect.EOF)
        child.close()
        return child.before, child.exitstatus

    @staticmethod
    def at_prompt(child, *texts):
        """Waits for the texts in order, then the prompt; returns the child."""
        for text in texts:
            child.expect_exact(text)
        child.expect_exact(PROMPT)
        # The prompt is out before the line editor takes the terminal over.
        return editor_ready(child)


# ---- test servers on free loopback ports ----
#
# ServersCase adds to TessorCase the peers that later tests reuse: the NETCONF test server
# (SSH, TLS and TCP on port 0; the real ports come from its READY line) and the RESTCONF
# test server (HTTP or HTTPS; "ready <port>"), both in strict mode, the NETCONF server with
# its request log, with keys and certificates made once per process, the host key in the private HOME's
# known_hosts, and every server stopped by its pid when the test ends.

import select
import socket
import subprocess
import sys

NETCONF_SERVER_ENV = "VELORIN_TEST_NETCONF_SERVER"
RESTCONF_SERVER_ENV = "VELORIN_TEST_RESTCONF_SERVER"
USER = "velorin"
PASSWORD = "velorin-secret"
CONNECTED = "%s@127.0.0.1> " % USER   # the prompt of a connected client
ANY_PROMPT = r"[#>] $"   # any prompt: command, enable or configuration mode


def _run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_credentials(folder, user):
    """SSH host and client keys (PEM) and a CA with server and client certificates."""
    d = folder + "/"
    for name in ("host_key", "client_key"):
        _run(["ssh-keygen", "-q", "-t", "ecdsa", "-b", "256", "-m", "PEM", "-N", "", "-f",
              d + name])
    with open(d + "server.ext", "w") as f:
        f.write("basicConstraints=CA:FALSE\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n"
                "extendedKeyUsage=serverAuth\n")
    with open(d + "client.ext", "w") as f:
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n")
    _run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "ca.key",
          "-out", d + "ca.pem", "-days", "3650", "-subj", "/CN=velorin-e2e-ca"])
    for name, cn, serial in (("server", "localhost", "2"), ("client", user, "3")):
        _run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + name + ".key",
              "-out", d + name + ".csr", "-subj", "/CN=" + cn])
        _run(["openssl", "x509", "-req", "-in", d + name + ".csr", "-CA", d + "ca.pem",
              "-CAkey", d + "ca.key", "-set_serial", serial, "-days", "3650", "-extfile",
              d + name + ".ext", "-out", d + name + ".pem"])


def _read_line(proc, timeout):
    """One line of the server's stdout, or None when it does not come in time."""
    end = time.monotonic() + timeout
    buf = b""
    fd = proc.stdout.fileno()
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.5)
        if ready:
            chunk = os.read(fd, 1)
            if not chunk:
                return None
            if chunk == b"\n":
                return buf.decode("utf-8", "replace")
            buf += chunk
        elif proc.poll() is not None:
            return None
    return None


class ServersCase(TessorCase):
    """TessorCase with test servers; the tessor path is argv[1] as for TessorCase."""
    CREDS = None
    SERVER_TIMEOUT = 2 * CEILING

    @classmethod
    def setUpClass(cls):
        if ServersCase.CREDS is None:
            ServersCase.CREDS = tempfile.mkdtemp(prefix="e2e_creds_")
            # Shared by every case of the run: removed when the test program ends.
            atexit.register(shutil.rmtree, ServersCase.CREDS, True)
            make_credentials(ServersCase.CREDS, USER)

    @staticmethod
    def source_dir():
        return os.environ["VELORIN_SOURCE_DIR"]

    def cred(self, name):
        return os.path.join(ServersCase.CREDS, name)

    def modpath(self):
        """The --modpath parameter for the project's modules and the test server's own."""
        src = self.source_dir()
        return "--modpath=%s/yang:%s/tests/servers/netconf/yang" % (src, src)

    def _spawn_server(self, args, pass_fds=(), stderr=subprocess.DEVNULL):
        proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=stderr, pass_fds=pass_fds)

        def stop():
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.addCleanup(stop)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.stdin.close)
        return proc

    def tcp_listener(self):
        """A listening loopback socket of the test's own for start_netconf(listener=...):
        a server stopped and started again on it serves the same port, no other program can
        take the port in between, and a client that connects meanwhile waits in its backlog
        until the new server accepts. Closed when the test ends (or by the test)."""
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(sock.close)
        sock.bind(("127.0.0.1", 0))
        sock.listen(16)
        return sock

    def start_netconf(self, ssh=True, tls=True, tcp=True, extra=(), known_host=True,
                      listener=None):
        """Start the NETCONF test server; returns {"ssh": port, "tls": port, "tcp": port}.
        With a listener (tcp_listener) plain TCP is served on it instead of a new port."""
        binary = os.environ[NETCONF_SERVER_ENV]
        args = [binary, "--host-key", self.cred("host_key"), "--user", USER, "--password",
                PASSWORD, "--authorized-key", self.cred("client_key.pub"), "--auth-methods",
                "password,publickey,keyboard-interactive"]
        if ssh:
            args += ["--ssh", "127.0.0.1:0"]
        if tls:
            args += ["--tls", "127.0.0.1:0", "--tls-cert", self.cred("server.pem"),
                     "--tls-key", self.cred("server.key"), "--tls-ca", self.cred("ca.pem")]
        pass_fds = ()
        if listener is not None:
            pass_fds = (listener.fileno(),)
            args += ["--tcp-fd", str(listener.fileno())]
        elif tcp:
            args += ["--tcp", "127.0.0.1:0"]
        # Ours, so both are required: without them a test would compare nothing.
        self.request_log = os.path.join(self.root, "netconf-requests.log")
        args += ["--strict", "--request-log", self.request_log]
        # A sanitizer-built client on a busy machine may need more than the server's own
        # 10 s for its hello and SSH login (many sessions at once).
        args += ["--login-timeout", str(CEILING)]
        args += list(extra)
        proc = self._spawn_server(args, pass_fds)
        line = _read_line(proc, self.SERVER_TIMEOUT)
        self.assertIsNotNone(line, "the NETCONF test server did not get ready")
        self.assertTrue(line.startswith("READY"), line)
        ports = {}
        for word in line.split()[1:]:
            name, _, port = word.partition("=")
            ports[name] = int(port)
        if ssh and known_host:
            self.add_known_host(ports["ssh"])
        self.netconf = proc
        return ports

    def requests(self):
        """The NETCONF server's request log so far ("" before the first request)."""
        try:
            with open(self.request_log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_requests(self, what, probe):
        """Waits until probe(request log) holds; returns the log."""
        return wait_for(what, lambda: (lambda log: probe(log) and log)(self.requests()))

    def add_known_host(self, port):
        with open(self.cred("host_key.pub")) as f:
            key = " ".join(f.read().split()[:2])
        ssh_dir = os.path.join(self.home, ".ssh")
        os.makedirs(ssh_dir, mode=0o700, exist_ok=True)
        with open(os.path.join(ssh_dir, "known_hosts"), "a") as f:
            f.write("[127.0.0.1]:%d %s\n" % (port, key))

    def start_restconf(self, https=False, extra=()):
        """Start the RESTCONF test server (self.restconf); returns its port."""
        script = os.environ[RESTCONF_SERVER_ENV]
        args = [script, "--port", "0", "--user", USER, "--password",
                PASSWORD, "--stdin-control"]
        if https:
            args += ["--tls-cert", self.cred("server.pem"), "--tls-key", self.cred("server.key")]
        args.append("--strict")
        args += list(extra)
        proc = self._spawn_server(args)
        line = _read_line(proc, self.SERVER_TIMEOUT)
        self.assertIsNotNone(line, "the RESTCONF test server did not get ready")
        self.assertTrue(line.startswith("ready"), line)
        self.restconf = proc
        return int(line.split()[1])

    def start_tessor(self, *args):
        """tessor with no configuration file, at its first prompt."""
        child = self.spawn_args(["--no-config"] + list(args), dimensions=(40, 200))
        # The banner ends with the assignment forms; its "<tab> key" holds "> " too.
        return self.at_prompt(child, "File assignment")

    def run_line(self, child, line, *expect, prompt=PROMPT):
        """Sends line once the line editor reads, waits for the texts in order (without
        texts: for the line's echo) and then the prompt; returns the output up to that
        prompt. A reply printed after the prompt (requests run in the background) is
        waited for only through a text of it in 'expect'."""
        editor_ready(child)
        child.sendline(line)
        out = ""
        if line.strip() and not expect:
            child.expect(echo_pattern(line))
            out += child.before + child.after
        for text in expect:
            child.expect_exact(text)
            out += child.before + text
        child.expect_exact(prompt)
        return out + child.before + prompt

    def run_line_tail(self, child, line, *expect, prompt=PROMPT):
        """As run_line; returns only the output after the last text up to the prompt."""
        editor_ready(child)
        child.sendline(line)
        if line.strip() and not expect:
            child.expect(echo_pattern(line))
        for text in expect:
            child.expect_exact(text)
        child.expect_exact(prompt)
        return child.before

    def run_line_any_prompt(self, child, line, *expect):
        """Sends line (configuration mode moves the prompt), waits for its echo, the texts
        in order and then whichever prompt comes; returns the output with that prompt."""
        editor_ready(child)
        child.sendline(line)
        child.expect(echo_pattern(line))
        out = ""
        for want in expect:
            child.expect_exact(want)
            out += child.before + want
        child.expect(ANY_PROMPT)
        return out + child.before + child.after

    def send_connect(self, child, port, transport="ssh", extra=""):
        """Send connect with the test user's password once the line editor reads; waits for
        nothing after it."""
        line = ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=%s %s"
                % (USER, PASSWORD, port, transport, extra))
        editor_ready(child)
        child.sendline(line.strip())

    def connect(self, child, port, transport="ssh", extra="", expect=CONNECTED):
        """Run connect with the test user's password and wait for 'expect' (default: the
        connected prompt; the session report itself names datastores as "<running>")."""
        self.send_connect(child, port, transport, extra)
        child.expect_exact(expect)
        return child

    def run_piped(self, args, lines, timeout=CEILING * 2):
        """tessor (no configuration file, working folder the test's root) with 'lines' and
        then quit written to a pipe at once; (exit status, output) once it has ended."""
        text = "".join(line + "\n" for line in lines) + "quit\n"
        proc = subprocess.run([self.TESSOR, "--no-config"] + list(args), input=text.encode(),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=self.env,
                              cwd=self.root, timeout=timeout)
        return proc.returncode, proc.stdout.decode("utf-8", "replace")
