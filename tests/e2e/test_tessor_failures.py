"""Servers that fail the tessor program: a peer that answers a request with silence,
half a reply, garbage, broken framing or a closed connection, or that sends no proper
hello; Ctrl-C while a slow reply trickles in; a server killed under a connected session.
Each time the program says what happened, the prompt comes back, and the next command
works (one client goes through all of them).

Usage: test_tessor_failures.py <path of tessor>
"""
import io
import sys
import unittest

import pexpect

from tessor_e2e import CEILING, CONNECTED, PROMPT, ServersCase, editor_ready

TIMED_OUT = "Error: request to server timed out"


class TessorFailures(ServersCase):
    PREFIX = "e2e_tessor_fail_"

    def client(self, *extra):
        # No autoload: the faults hit the user's request, not the module retrieval.
        return self.start_tessor("--module=ietf-interfaces", "--module=iana-if-type", self.modpath(),
                                 "--module=velorin-test", "--autoload=false", *extra)

    def connect_line(self, child, port):
        self.send_connect(child, port, "tcp")

    def plain_prompt(self, child):
        """The prompt of a client without a session (drawn after a carriage return)."""
        child.expect_exact("\r" + PROMPT)
        self.assertNotIn("@127.0.0.1", child.before)

    def works(self, child, port):
        """The next commands work: a connect, a retrieval and a close."""
        self.connect(child, port, transport="tcp")
        child.sendline("sget-config source=running target=/settings/hostname")
        child.expect_exact("hostname velorin-test")
        child.expect_exact(CONNECTED)
        child.sendline("close-session")
        child.expect_exact("RPC OK Reply")
        self.plain_prompt(child)

    def test_faulty_replies_and_hellos(self):
        good = self.start_netconf(ssh=False, tls=False)["tcp"]
        # (fault, what the client says, whether the session outlives the fault, a ceiling
        # on the wait for it: the request time-out is 3 s, and so is the hello wait)
        cases = [
            ("silent", TIMED_OUT, True, 10),
            ("truncated", "invalid XML from the server", False, 5),
            ("garbage", "broken message framing from the server", False, 5),
            ("broken-framing", "broken message framing from the server", False, 5),
            ("close-mid-reply", "the server closed the session", False, 5),
            ("hello-silent", "no hello from the server within 3 seconds", False, 10),
            ("hello-garbage", "invalid XML from the server", False, 5),
        ]
        child = self.client("--timeout=3")
        for mode, message, lives, seconds in cases:
            with self.subTest(fault=mode):
                port = self.start_netconf(ssh=False, tls=False,
                                          extra=("--raw-fault", mode))["tcp"]
                self.connect_line(child, port)
                if not mode.startswith("hello-"):
                    child.expect_exact(CONNECTED)
                    editor_ready(child)
                    child.sendline("sget-config source=running target=/settings")
                child.expect_exact(message, timeout=seconds + 30)
                self.assertNotIn("hostname", child.before)
                if lives:
                    # Still connected; a close-session (which the peer answers) ends it.
                    child.expect_exact(CONNECTED)
                    child.sendline("close-session")
                    child.expect_exact("RPC OK Reply")
                self.plain_prompt(child)
                self.works(child, good)
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def test_ctrl_c_in_a_slow_reply(self):
        # About 40 pieces 250 ms apart: the reply would take some ten seconds.
        port = self.start_netconf(ssh=False, tls=False,
                                  extra=("--raw-fault", "slow", "--raw-delay-ms", "250"))["tcp"]
        child = self.client("--break-key-mode=command")
        self.connect(child, port, transport="tcp")
        self.run_line(child, "sget-config source=running target=/settings")
        # The break key once the server has the request: its reply has begun.
        self.wait_requests("<get-config> in the request log", lambda log: "<get-config" in log)
        screen = io.StringIO()
        child.logfile_read = screen
        child.sendintr()
        child.expect_exact(CONNECTED)
        # The rest of the cancelled reply is dropped; the next request gets its own. The
        # peer answers in order, so its OK follows the whole slow reply: none of that
        # reply's data ("raw-peer") may show before it.
        child.sendline("close-session")
        child.expect_exact("RPC OK Reply", timeout=60)
        self.plain_prompt(child)
        self.assertNotIn("raw-peer", screen.getvalue())

    def test_ctrl_c_ends_a_connect_the_server_never_answers(self):
        """A peer that takes the connection but never starts SSH: the connect would wait
        out its long time-out. The break key ends it at once (no time-out is reported), and
        the next connect works."""
        good = self.start_netconf(ssh=False, tls=False)["tcp"]
        mute = self.tcp_listener()
        child = self.client("--break-key-mode=command", "--timeout=900")
        self.send_connect(child, mute.getsockname()[1], "ssh")
        mute.settimeout(CEILING)
        conn, _ = mute.accept()
        self.addCleanup(conn.close)
        child.sendintr()
        self.plain_prompt(child)
        self.assertNotIn("no connection within", child.before)
        self.works(child, good)

    def test_server_killed_under_a_session(self):
        ports = self.start_netconf(ssh=False, tls=False)
        child = self.client()
        self.connect(child, ports["tcp"], transport="tcp")
        self.netconf.kill()
        self.netconf.wait()
        child.expect_exact("the server closed the session")
        self.plain_prompt(child)
        # connect to the dead port: refused at once, the prompt back.
        self.connect_line(child, ports["tcp"])
        child.expect_exact("Connection refused")
        self.plain_prompt(child)
        self.works(child, self.start_netconf(ssh=False, tls=False)["tcp"])


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
