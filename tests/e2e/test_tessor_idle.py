"""What the line editor's idle pass does for the current session while the prompt waits:
a <commit> that the server refuses in configuration mode is followed by one
<discard-changes>, so the refused edits leave the candidate and a later commit carries
only the later edits (another NETCONF client holds the lock on running to make the server
refuse the commit); a current session that was stopped gives way to a connected one; a
dumb terminal is served as any other.
(The schema server's session: test_tessor_schema_events.py.)

Usage: test_tessor_idle.py <path of tessor>
"""
import re
import socket
import subprocess
import sys
import tempfile
import unittest

from tessor_e2e import (ANY_PROMPT, CEILING, PASSWORD, PROMPT, USER, ServersCase, editor_ready,
                        read_text)

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type", "--module=velorin-test"]
EOM = b"]]>]]>"


class OtherClient:
    """A plain-TCP NETCONF 1.0 session of the test's own (end-of-message framing)."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.mid = 0
        self._read()
        self.sock.sendall(b'<hello xmlns="urn:ietf:params:xml:ns:netconf:base:1.0">'
                          b"<capabilities><capability>urn:ietf:params:netconf:base:1.0"
                          b"</capability></capabilities></hello>" + EOM)

    def _read(self):
        data = b""
        while EOM not in data:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("the server closed the other client's session")
            data += chunk
        return data.decode("utf-8", "replace")

    def rpc(self, body):
        self.mid += 1
        self.sock.sendall(('<rpc xmlns="urn:ietf:params:xml:ns:netconf:base:1.0" '
                           'message-id="%d">%s</rpc>' % (self.mid, body)).encode() + EOM)
        return self._read()

    def config(self, source):
        return self.rpc("<get-config><source><%s/></source></get-config>" % source)

    def close(self):
        self.sock.close()


def requests_named(log, name):
    return len(re.findall(r"<%s[ />]" % name, log))


class TessorDiscardAfterFailedCommit(ServersCase):
    PREFIX = "e2e_tessor_discard_"

    def test_refused_commit_is_discarded_once(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        child = self.start_tessor(*(MODULES + [self.modpath()]))
        self.run_line(child, "$$autoconfig = true")
        self.connect(child, port, transport="tcp")
        self.wait_requests("the first <get-config>", lambda log: "<get-config" in log)
        other = OtherClient(port)
        self.addCleanup(other.close)
        self.assertIn("<ok/>", other.rpc("<lock><target><running/></target></lock>"))

        self.run_line_any_prompt(child, "config term")
        editor_ready(child)
        child.sendline("user dave uid 11")
        # The edit reached the candidate (its commit follows only an edit without
        # error); the commit is refused because running is locked.
        child.expect_exact("<discard-changes> will be sent")
        child.expect(ANY_PROMPT)
        log = self.wait_requests("the <discard-changes>",
                                 lambda log: requests_named(log, "discard-changes") > 0)
        self.assertIn("<name>dave</name>", log)
        self.assertLess(log.rindex("<commit"), log.index("<discard-changes"))
        self.assertNotIn("dave", other.config("candidate"))

        # Sent once: a later request arrives after it and no second discard does.
        self.assertIn("<ok/>", other.rpc("<unlock><target><running/></target></unlock>"))
        editor_ready(child)
        child.sendline("user erin uid 12")
        log = self.wait_requests("the second commit",
                                 lambda log: requests_named(log, "commit") == 2)
        self.assertEqual(requests_named(log, "discard-changes"), 1)
        child.expect(ANY_PROMPT)
        running = other.config("running")
        self.assertIn("erin", running)
        self.assertNotIn("dave", running)


    def test_refused_commits_are_discarded_with_piped_lines(self):
        # Lines that are all waiting on the input leave the reader no idle moment: the
        # owed discard goes out before the next line instead.
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        other = OtherClient(port)
        self.addCleanup(other.close)
        self.assertIn("<ok/>", other.rpc("<lock><target><running/></target></lock>"))
        lines = ["$$autoconfig = true",
                 "connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                 % (USER, PASSWORD, port),
                 "config term", "user dave uid 11", "user erin uid 12", "quit"]
        done = subprocess.run([self.TESSOR, "--no-config"] + MODULES + [self.modpath()],
                              input="\n".join(lines + [""]).encode(), env=self.env,
                              cwd=self.root, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=120)
        out = done.stdout.decode("utf-8", "replace")
        log = self.requests()
        self.assertEqual(requests_named(log, "commit"), 2, out)
        self.assertEqual(requests_named(log, "discard-changes"), 2, out)
        candidate = other.config("candidate")
        self.assertNotIn("dave", candidate)
        self.assertNotIn("erin", candidate)


class TessorCurrentSessionGone(ServersCase):
    PREFIX = "e2e_tessor_idlecur_"

    def test_stopped_current_session_gives_way_to_a_connected_one(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        child = self.start_tessor()
        connect = ("connect session-name=%s server=127.0.0.1 user=%s password=%s ncport=%d "
                   "transport=tcp")
        for name in ("s1", "s2"):
            editor_ready(child)
            child.sendline(connect % (name, USER, PASSWORD, port))
            child.expect_exact("%s> " % name)
        # Stopping makes s2 current while it closes; once closed, s1 takes the prompt.
        editor_ready(child)
        child.sendline("stop-session name=s2")
        self.wait_requests("the <close-session>",
                           lambda log: requests_named(log, "close-session") == 1)
        child.expect_exact("s1> ")
        gets = requests_named(self.requests(), "get")
        self.run_line(child, "sget /ietf-netconf-monitoring:netconf-state/statistics",
                      prompt="s1> ")
        self.wait_requests("the <get> on s1",
                           lambda log: requests_named(log, "get") > gets)


class TessorDumbTerminal(ServersCase):
    """A dumb terminal (no line editing) is served while the prompt waits, as any other:
    a notification shows and a lost current session is said with nothing typed, and the
    next typed line goes to the session that took its place."""
    PREFIX = "e2e_tessor_dumb_"
    SWITCH = "session 'a' closed; session 'b' is now current"

    def setUp(self):
        super().setUp()
        self.env["TERM"] = "dumb"

    def server(self, name):
        """A NETCONF server (plain TCP) with its own request log; (port, log, process)."""
        root = self.root
        self.root = tempfile.mkdtemp(dir=root, prefix=name)
        try:
            port = self.start_netconf(ssh=False, tls=False)["tcp"]
            return port, self.request_log, self.netconf
        finally:
            self.root = root

    def test_served_while_the_prompt_waits(self):
        port_b, log_b, _ = self.server("b")
        port_a, _, proc_a = self.server("a")
        child = self.spawn_args(["--no-config"] + MODULES + [self.modpath()])
        child.expect_exact("File assignment")
        child.expect_exact(PROMPT)
        connect = ("connect session-name=%s server=127.0.0.1 user=%s password=%s ncport=%d "
                   "transport=tcp")
        for name, port in (("b", port_b), ("a", port_a)):
            child.sendline(connect % (name, USER, PASSWORD, port))
            child.expect_exact("%s> " % name)
        child.sendline("create-subscription")
        child.expect_exact("RPC OK Reply")
        child.expect_exact("a> ")
        # The second notification comes while nothing is typed; the prompt follows it.
        child.sendline("send-notifications count=2 interval-ms=1000")
        child.expect(r"sequence\s+2")
        child.expect_exact("a> ")
        # a's device goes away: said with nothing typed.
        proc_a.kill()
        proc_a.wait(timeout=CEILING)
        child.expect_exact(self.SWITCH)
        child.expect_exact("b> ")
        gets = requests_named(read_text(log_b, ""), "get")
        child.sendline("sget /interfaces")
        child.expect_exact("RPC Data Reply")
        child.expect_exact("b> ")
        self.assertEqual(requests_named(read_text(log_b), "get"), gets + 1)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main(verbosity=2)
