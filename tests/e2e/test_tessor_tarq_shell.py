"""The tarq-shell program against the NETCONF test server on the management server's
local socket: the qorv-connect hello before NETCONF, then enable mode in front of
configuration mode (with-enable-mode on) and the enable password kept across a restart.

The shell connects to a fixed path ("/var/run/haldrun/qorvserver.sock", then
"/tmp/qorvserver.sock"), so this test runs alone (ctest RUN_SERIAL, and a lock file
against a second build's run); it is skipped, saying why, when another program listens
on either path.

Usage: test_tessor_tarq_shell.py <path of tessor>  (tarq-shell from VELORIN_TARQ_SHELL)
"""
import errno
import fcntl
import os
import socket
import sys
import time
import unittest

import pexpect

from tessor_e2e import CEILING, USER, ServersCase, _read_line, editor_ready

FIRST_PATH = "/var/run/haldrun/qorvserver.sock"
SHELL_PATH = "/tmp/qorvserver.sock"
LOCK_PATH = "/tmp/qorvserver.sock.e2e-lock"
PROMPT = "tarq> "
ENABLED = "tarq# "
CONFIG = "tarq(config)# "
PASSWORD = "enable-Secret9"
QORV_NS = "urn:velorin:params:xml:ns:qorv-connect"
QORV_MAGIC = "k2r7m4qp9w3zt8vn6bh1cj5xd0fs7gl3yr9pk2mw8qt4vz6nb1hc5jx7ds0fg3lP9ra2"
# The retrieval `sget /settings` sends.
SETTINGS_GET = ('<filter type="subtree"><settings '
                'xmlns="urn:velorin:params:xml:ns:yang:velorin-test"/></filter>')


def listening(path):
    """True when a program accepts connections on the socket file 'path'."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        # Not blocking: a listener whose backlog is full would hold a blocking connect.
        s.setblocking(False)
        try:
            s.connect(path)
            return True
        except OSError as e:
            # Missing, stale (nobody listens) or no socket at all: nobody to talk to.
            return e.errno not in (errno.ENOENT, errno.ECONNREFUSED, errno.ENOTSOCK)


class TarqShellCase(ServersCase):
    PREFIX = "e2e_tarq_shell_"

    def setUp(self):
        super().setUp()
        self.lock = open(LOCK_PATH, "a")
        self.addCleanup(self.lock.close)
        end = time.monotonic() + CEILING * 5
        while True:
            try:
                fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > end:
                    self.fail("%s stayed locked: another run of this test holds the "
                              "management server's socket" % LOCK_PATH)
                time.sleep(0.1)
        for path in (FIRST_PATH, SHELL_PATH):
            if listening(path):
                self.skipTest("another program listens on the management server's socket "
                              "%s; this test needs it free" % path)
        self.env["USER"] = USER
        self.start_local_server()

    def start_local_server(self):
        """The NETCONF test server on SHELL_PATH only, with its request log."""
        self.request_log = os.path.join(self.root, "netconf-requests.log")
        errors = os.path.join(self.root, "server.err")
        args = [os.environ["VELORIN_TEST_NETCONF_SERVER"], "--user", USER, "--local-socket",
                SHELL_PATH, "--strict", "--request-log", self.request_log]
        with open(errors, "w") as err:
            proc = self._spawn_server(args, stderr=err)
        line = _read_line(proc, self.SERVER_TIMEOUT)
        if line is None:
            proc.wait(timeout=CEILING)
            with open(errors) as f:
                why = f.read().strip()
            if proc.returncode == 3:
                self.skipTest("the management server's socket is not free: " + why)
            self.fail("the NETCONF test server did not get ready: " + why)
        self.assertEqual(line, "READY local=" + SHELL_PATH)
        self.netconf = proc

    def shell(self, *args, enable_mode=True):
        """tarq-shell with enable mode on (or off), at its first prompt (connected at
        start-up)."""
        child = self.spawn_shell(*args, enable_mode=enable_mode)
        child.expect_exact(PROMPT)
        return editor_ready(child)

    def spawn_shell(self, *args, enable_mode=True):
        argv = ["--no-config", self.modpath(), "--with-enable-mode=%s" % str(enable_mode).lower(),
                "--prompt=tarq"]
        child = pexpect.spawn(os.environ["VELORIN_TARQ_SHELL"], argv + list(args),
                              env=self.env, cwd=self.root, encoding="utf-8", timeout=CEILING,
                              dimensions=(40, 200))
        self.addCleanup(child.close, force=True)
        return child

    def line(self, child, text, *expect, prompt=PROMPT):
        """run_line with the shell's prompt."""
        return self.run_line(child, text, *expect, prompt=prompt)

    def answer(self, child, question, text):
        """Waits for a password question and types the answer (not echoed)."""
        child.expect_exact(question)
        child.sendline(text)

    def passwd_file(self):
        return os.path.join(self.home, ".velorin", ".tessor.pswd")

    def quit(self, child):
        editor_ready(child)
        child.sendline("quit")
        child.expect(pexpect.EOF)
        child.close()
        self.assertEqual(child.exitstatus, 0, child.before)

    def test_connects_with_the_qorv_connect_hello(self):
        child = self.shell()
        log = self.wait_requests("the qorv-connect hello and the NETCONF hello",
                                 lambda log: "<qorv-connect" in log and "<hello" in log)
        # The hello comes first, names the user, and the server took it (else no session).
        self.assertLess(log.index("<qorv-connect"), log.index("<hello"))
        self.assertIn('user="%s"' % USER, log)
        self.assertIn('transport="netconf-tcp-qorv"', log)
        # The session works: a request goes out and its reply comes back.
        self.line(child, "sget /settings", "hostname velorin-test")
        self.assertEqual(self.requests().count(SETTINGS_GET), 1)

    def test_server_takes_only_a_right_hello(self):
        """The test server's side: the NETCONF hello follows a right qorv-connect hello
        only, so the shell's session proves its hello right."""
        def hello(magic):
            return ('<?xml version="1.0" encoding="UTF-8"?>\n<qorv-connect xmlns="%s" '
                    'version="1" user="%s" address="localhost" magic="%s" protocol="netconf" '
                    'transport="netconf-tcp-qorv" port="2023" />\n]]>]]>'
                    % (QORV_NS, USER, magic)).encode()
        for magic, answered in ((QORV_MAGIC, True), (QORV_MAGIC[:-1] + "x", False)):
            with self.subTest(answered=answered):
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                    s.settimeout(CEILING)
                    s.connect(SHELL_PATH)
                    s.sendall(hello(magic))
                    got = b""
                    while b"]]>]]>" not in got:
                        chunk = s.recv(65536)
                        if not chunk:
                            break
                        got += chunk
                    self.assertEqual(b"<hello" in got, answered, got[:200])

    def test_enable_mode_guards_configuration_mode(self):
        child = self.shell()
        # Outside enable mode configuration mode is refused.
        out = self.line(child, "config", "must use the 'enable' command to access config mode")
        self.assertNotIn("(config)", out)
        self.line(child, "enable", prompt=ENABLED)
        # In enable mode only exit and config are lines of their own: anything else is 293.
        out = self.line(child, "sget /settings", "Enable Mode Error", prompt=ENABLED)
        self.assertIn("unknown object", out.lower())
        self.line(child, "config", prompt=CONFIG)
        # Configuration mode works from here: one line, one <edit-config>.
        # The leaf's line leaves the level at its parent.
        self.line(child, "settings hostname shell-host", prompt="tarq(settings)(config)# ")
        log = self.wait_requests("the shell's edit", lambda log: "<edit-config" in log)
        self.assertIn("<hostname>shell-host</hostname>", log)
        # exit: up to the top of configuration mode, back to enable mode, then to command
        # mode.
        self.line(child, "exit", prompt=CONFIG)
        self.line(child, "exit", prompt=ENABLED)
        self.line(child, "exit", prompt=PROMPT)
        # Positive control for the line refused in enable mode: here it is sent, once.
        self.line(child, "sget /settings", "hostname shell-host")
        self.assertEqual(self.requests().count(SETTINGS_GET), 1)
        self.quit(child)

    def test_enable_password_asked_after_a_restart(self):
        child = self.shell()
        self.line(child, "enable password=short-7",
                  "Password must be at least 8 characters")
        self.assertFalse(os.path.exists(self.passwd_file()))
        # A differing confirmation keeps nothing.
        child.sendline("enable password=%s" % PASSWORD)
        self.answer(child, "Re-enter password:", PASSWORD + "x")
        child.expect_exact("Password do not match")
        child.expect_exact(PROMPT)
        self.assertFalse(os.path.exists(self.passwd_file()))
        # Confirmed: stored as a SHA-512 crypt hash.
        editor_ready(child)
        child.sendline("enable password=%s" % PASSWORD)
        self.answer(child, "Re-enter password:", PASSWORD)
        child.expect_exact("Enable password entered")
        child.expect_exact(PROMPT)
        with open(self.passwd_file()) as f:
            stored = f.read()
        self.assertRegex(stored, r"^\$6\$[./0-9A-Za-z]{16}\$[./0-9A-Za-z]+$")
        self.assertNotIn(PASSWORD, stored)
        self.quit(child)

        # A new run reads the hash: enable asks for the password.
        child = self.shell()
        child.sendline("enable")
        self.answer(child, "Enter password:", "wrong-password")
        child.expect_exact("Password do not match")
        child.expect_exact(PROMPT)
        editor_ready(child)
        child.sendline("enable")
        self.answer(child, "Enter password:", PASSWORD)
        child.expect_exact(ENABLED)
        self.line(child, "config", prompt=CONFIG)
        self.line(child, "exit", prompt=ENABLED)
        self.line(child, "exit", prompt=PROMPT)
        self.quit(child)

        # Without enable mode config itself asks for the password, unless the command
        # enable-password is disabled.
        child = self.shell(enable_mode=False)
        child.sendline("config term")
        self.answer(child, "Enter password:", PASSWORD)
        child.expect_exact(ENABLED)   # configuration mode's prompt outside enable mode
        self.line(child, "exit", prompt=PROMPT)
        self.quit(child)
        child = self.shell("--disable-command=enable-password", enable_mode=False)
        out = self.line(child, "config term", prompt=ENABLED)
        self.assertNotIn("Enter password", out)
        self.line(child, "exit", prompt=PROMPT)
        self.quit(child)

        # enable no-password asks for the current one, then removes the file.
        child = self.shell()
        child.sendline("enable no-password")
        self.answer(child, "Enter password:", PASSWORD)
        child.expect_exact("Enable password removed")
        child.expect_exact(PROMPT)
        self.assertFalse(os.path.exists(self.passwd_file()))
        # Without a password enable lets the user in at once.
        out = self.line(child, "enable", prompt=ENABLED)
        self.assertNotIn("Enter password", out)
        self.line(child, "exit", prompt=PROMPT)
        self.quit(child)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    # Skip reasons are printed; a run that skipped everything tells ctest so (77).
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.testsRun and len(result.skipped) == result.testsRun else 0)
