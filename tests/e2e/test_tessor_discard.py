"""A <commit> that the server refuses in configuration mode is followed by one
<discard-changes> while the prompt waits, so the refused edits leave the candidate and a
later commit carries only the later edits. Another NETCONF client holds the lock on
running to make the server refuse the commit.

Usage: test_tessor_discard.py <path of tessor>
"""
import re
import socket
import sys
import unittest

from tessor_e2e import ANY_PROMPT, ServersCase, editor_ready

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


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main(verbosity=2)
