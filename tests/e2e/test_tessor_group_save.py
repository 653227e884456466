"""save typed on a session group of the tessor program, against two NETCONF test servers:
every connected member commits its own candidate and copies its own running to its
startup, each reported as for one session; a member whose copy the server refuses
(another client holds its startup's lock) is named, and the other member's copy still
goes. Configuration mode in the group: the edit applied on leaving a level reaches every
member's running, each member committing its own candidate. Typed at the prompt and piped.

Usage: test_tessor_group_save.py <path of tessor>
"""
import os
import sys
import unittest

import pexpect

from tessor_e2e import ServersCase, read_text, wait_for
from test_tessor_config import MODULES, PlainClient
import test_tessor_groups  # not its cases: only the module is named here

LOCK_STARTUP = "<lock><target><startup/></target></lock>"
M2_NAMED = "group 'g' session 'm2': save failed at its <copy-config>"
RUNNING = "<get-config><source><running/></source></get-config>"
ALICE = "<name>alice</name><uid>5</uid>"


class GroupSave(ServersCase):
    PREFIX = "e2e_tessor_group_save_"
    # The sessions file and the group's connect as the group tests make them.
    profile_text = staticmethod(test_tessor_groups.TessorGroups.profile_text)
    write_sessions = test_tessor_groups.TessorGroups.write_sessions
    wait_connected = test_tessor_groups.TessorGroups.wait_connected

    def setUp(self):
        super().setUp()
        # Two servers, each with its own request log and plain TCP for another client (the
        # one that holds a startup's lock, the one that reads running back).
        self.servers = []
        self.tcps = []
        root = self.root
        for name in ("one", "two"):
            self.root = os.path.join(root, name)
            os.makedirs(self.root)
            try:
                ports = self.start_netconf(tls=False)
                self.servers.append((ports["ssh"], self.request_log))
                self.tcps.append(ports["tcp"])
                self.tcp = ports["tcp"]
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

    def running_of_each(self):
        """Each server's running configuration as another client reads it."""
        texts = []
        for port in self.tcps:
            other = PlainClient(port)
            try:
                texts.append(other.request(RUNNING))
            finally:
                other.close()
        return texts

    def config_args(self):
        return MODULES + [self.modpath(), "--module=velorin-test"]

    def test_config_mode_commits_every_member_typed(self):
        child = self.start_tessor(*self.config_args())
        child.sendline("group connect=g")
        self.wait_connected(child, "g")
        self.run_line(child, "$$config-edit-mode = level", prompt="g> ")
        self.run_line_any_prompt(child, "config term")
        self.run_line_any_prompt(child, "user alice")
        self.run_line_any_prompt(child, "uid 5")
        # Leaving the level applies the edit: every member edits and commits its own.
        self.run_line_any_prompt(child, "exit", "Applying 1 edit")
        for _, log in self.servers:
            wait_for("the commit in " + log, lambda: "<commit" in read_text(log, missing=""))
        for text in self.running_of_each():
            self.assertIn(ALICE, text)
        self.run_line(child, "exit", prompt="g> ")
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def test_config_mode_commits_every_member_piped(self):
        status, out = self.run_piped(self.config_args(),
                                     ["group connect=g", "$$config-edit-mode = level",
                                      "config term", "user alice", "uid 5", "exit", "exit",
                                      "sget-config /user source=running"])
        for text in self.running_of_each():
            self.assertIn(ALICE, text, out[-3000:])


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
