"""A lost session in the tessor program with auto-reconnect on: the server is stopped
while the user sits at the prompt, the attempts are announced, the session is back once
a new server serves the same listening socket (the test's own, so the port cannot be
taken in between), and the attempts end with a warning at auto-reconnect-max once the
port is closed; the prompt works throughout.

Usage: test_tessor_reconnect.py <path of tessor>
"""
import sys
import unittest

import pexpect

from tessor_e2e import CONNECTED, PROMPT, ServersCase


class TessorReconnect(ServersCase):
    PREFIX = "e2e_tessor_rc_"

    def test_attempts_reconnect_and_the_maximum(self):
        listener = self.tcp_listener()
        port = self.start_netconf(ssh=False, tls=False, tcp=False, listener=listener)["tcp"]
        # Attempts enough for a server that starts slowly on a loaded machine.
        child = self.start_tessor("--auto-reconnect=true", "--auto-reconnect-interval=1",
                                  "--auto-reconnect-max=300")
        self.connect(child, port, transport="tcp")
        first = self.requests()
        self.assertIn("<hello", first)

        self.netconf.terminate()
        self.netconf.wait()
        child.expect_exact("Starting reconnect attempt 1 of 300 for session 'default'")
        # A new server on the same socket: the session comes up without a key pressed,
        # over a new connection to it (its hello in the new server's log).
        self.start_netconf(ssh=False, tls=False, tcp=False, listener=listener)
        child.expect_exact("session established")
        child.expect_exact(CONNECTED)
        self.wait_requests("the new connection's hello",
                           lambda log: log.count("<hello") > first.count("<hello"))
        self.run_line(child, "get-config source=running", "RPC Data Reply", prompt=CONNECTED)

        # Three attempts now: the server and its port are gone, the third is the last.
        self.run_line(child, "$$auto-reconnect-max = 3", "System variable set",
                      prompt=CONNECTED)
        listener.close()
        self.netconf.terminate()
        self.netconf.wait()
        child.expect_exact("Starting reconnect attempt 3 of 3 for session 'default'")
        child.expect_exact("Warning: max reconnect attempts reached for session 'default'",
                           timeout=60)
        child.sendline("help")
        child.expect_exact(PROMPT)
        child.sendline("quit")
        child.expect(pexpect.EOF)

if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
