"""A lost session in the tessor program with auto-reconnect on: the server is killed
while the user sits at the prompt, the attempts are announced, the session is back once
the server listens on its port again, and the attempts end with a warning at
auto-reconnect-max; the prompt works throughout.

Usage: test_tessor_reconnect.py <path of tessor>
"""
import sys
import unittest

import pexpect

from tessor_e2e import PROMPT, USER, ServersCase


class TessorReconnect(ServersCase):
    PREFIX = "e2e_tessor_rc_"

    def test_attempts_reconnect_and_the_maximum(self):
        port = self.start_netconf(ssh=False, tls=False, tcp=True)["tcp"]
        # Attempts enough for a server that starts slowly on a loaded machine.
        child = self.start_tessor("--auto-reconnect=true", "--auto-reconnect-interval=1",
                                  "--auto-reconnect-max=300")
        self.connect(child, port, transport="tcp")

        self.netconf.terminate()
        self.netconf.wait()
        child.expect_exact("Starting reconnect attempt 1 of 300 for session 'default'")
        # Back on the same port: the session comes up without a key pressed.
        self.start_netconf(ssh=False, tls=False, tcp=False,
                           extra=("--tcp", "127.0.0.1:%d" % port))
        child.expect_exact("session established")
        child.expect_exact("%s@127.0.0.1> " % USER)

        # Three attempts now: the server stays away, the third is the last.
        self.run_line(child, "$$auto-reconnect-max = 3", "System variable set",
                      prompt="%s@127.0.0.1> " % USER)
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
