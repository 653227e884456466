"""Server RPCs typed at the prompt, as the NETCONF test server sees them: with
use-traceid on, each one carries its own trace id as the client's local commands do; and
nvsave without a session says why nothing is saved and lets a script go on.

Usage: test_tessor_typed_rpcs.py <path of tessor>
"""
import os
import re
import sys
import unittest

import pexpect

from tessor_e2e import CONNECTED, PROMPT, ServersCase

TRACE = re.compile(r'trc:trace-id="([^"]+)"')


def rpcs_named(log, name):
    """The <rpc> start tags of the log whose operation is 'name', in order."""
    return [m.group(1) for m in re.finditer(
        r"(<rpc\b[^>]*>)\s*<(?:\w+:)?%s\b" % re.escape(name), log)]


class TessorTypedRpcs(ServersCase):
    PREFIX = "e2e_tessor_typed_"

    def test_typed_rpcs_carry_trace_ids(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        child = self.start_tessor()
        self.connect(child, port, transport="tcp")
        self.run_line(child, "$$use-traceid = true", prompt=CONNECTED)
        # A local command's request: the form every typed request must have as well.
        self.run_line(child, "sget-config /settings source=running", "Reply",
                      prompt=CONNECTED)
        for _ in range(2):
            self.run_line(child, "get-config source=running", "RPC Data Reply",
                          prompt=CONNECTED)
        self.run_line(child, "lock target=candidate", "RPC OK Reply", prompt=CONNECTED)
        log = self.wait_requests("three get-config and the lock",
                                 lambda log: len(rpcs_named(log, "get-config")) == 3
                                 and rpcs_named(log, "lock"))
        tags = rpcs_named(log, "get-config") + rpcs_named(log, "lock")
        ids = [TRACE.search(tag) for tag in tags]
        self.assertTrue(all(ids), tags)
        ids = [m.group(1) for m in ids]
        self.assertEqual(len(set(ids)), len(ids), "one id per request: %s" % ids)
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def test_nvsave_without_a_session_lets_a_script_go_on(self):
        script = os.path.join(self.root, "save.tsr")
        with open(script, "w") as f:
            f.write("nvsave\nlog-info after-the-save\n")
        child = self.start_tessor()
        out = self.run_line(child, "run " + script, "Not connected, cannot save",
                            "after-the-save")
        self.assertNotIn("Error", out)
        child.sendline("quit")
        child.expect(pexpect.EOF)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
