"""save typed on a session group of the tessor program, against two NETCONF test servers:
every connected member commits its own candidate and copies its own running to its
startup, each reported as for one session; a member whose copy the server refuses
(another client holds its startup's lock) is named, and the other member's copy still
goes. Typed at the prompt and piped.

Usage: test_tessor_group_save.py <path of tessor>
"""
import os
import sys
import unittest

import pexpect

from tessor_e2e import ServersCase, read_text, wait_for
from test_tessor_config import PlainClient
import test_tessor_groups  # not its cases: only the module is named here

LOCK_STARTUP = "<lock><target><startup/></target></lock>"
M2_NAMED = "group 'g' session 'm2': save failed at its <copy-config>"


class GroupSave(ServersCase):
    PREFIX = "e2e_tessor_group_save_"
    # The sessions file and the group's connect as the group tests make them.
    profile_text = staticmethod(test_tessor_groups.TessorGroups.profile_text)
    write_sessions = test_tessor_groups.TessorGroups.write_sessions
    wait_connected = test_tessor_groups.TessorGroups.wait_connected

    def setUp(self):
        super().setUp()
        # Two servers, each with its own request log; the second serves plain TCP too,
        # for the client that holds its startup's lock.
        self.servers = []
        root = self.root
        for name in ("one", "two"):
            self.root = os.path.join(root, name)
            os.makedirs(self.root)
            try:
                ports = self.start_netconf(tls=False, tcp=name == "two")
                self.servers.append((ports["ssh"], self.request_log))
                self.tcp = ports.get("tcp")
            finally:
                self.root = root
        self.write_sessions(self.servers,
                            "  group g {\n    session m1\n    session m2\n  }\n")

    def copies(self):
        """<copy-config> requests each server got so far."""
        return [read_text(log, missing="").count("<copy-config") for _, log in self.servers]

    def test_typed_save_copies_every_member(self):
        child = self.start_tessor()
        child.sendline("group connect=g")
        self.wait_connected(child, "g")
        self.run_line(child, "$$autonvsave = true", prompt="g> ")
        # Both members commit and copy; none is named.
        out = self.run_line(child, "save", "on Group of 'g' Session of 'm1'",
                            "on Group of 'g' Session of 'm2'", prompt="g> ")
        wait_for("both copies", lambda: self.copies() == [1, 1])
        for _, log in self.servers:
            self.assertEqual(read_text(log).count("<commit"), 1)
        # m2's startup is locked by another client: m2 is named, m1 still copies.
        other = PlainClient(self.tcp)
        self.addCleanup(other.close)
        other.ok(LOCK_STARTUP)
        out = self.run_line(child, "save", "on Group of 'g' Session of 'm2'", prompt="g> ")
        if M2_NAMED not in out:
            child.expect_exact(M2_NAMED)
        wait_for("the second copies", lambda: self.copies() == [2, 2])
        self.assertNotIn("session 'm1': save failed", out + child.before)
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def test_piped_save_copies_every_member(self):
        other = PlainClient(self.tcp)
        self.addCleanup(other.close)
        other.ok(LOCK_STARTUP)
        status, out = self.run_piped([], ["group connect=g", "$$autonvsave = true", "save",
                                          "log-info msg=after-the-save", "sget /interfaces"])
        self.assertIn(M2_NAMED, out)
        self.assertNotIn("session 'm1': save failed", out)
        self.assertEqual(self.copies(), [1, 1], out[-3000:])
        # The line after the save waits for its steps: the next line still runs.
        self.assertIn("after-the-save", out)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
