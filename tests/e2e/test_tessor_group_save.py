"""save typed on a session group of the tessor program, against two NETCONF test servers:
every connected member commits its own candidate and copies its own running to its
startup, each reported as for one session; a member whose copy the server refuses
(another client holds its startup's lock) is named, and the other member's copy still
goes. Configuration mode in the group: the edit applied on leaving a level reaches every
member's running, each member committing its own candidate; when a member's server refuses
the edit, no member is committed (the members would part ways, and the refusing one's
candidate may hold what the user did not mean to apply): each is named with what it holds.
Typed at the prompt and piped.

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
CANDIDATE = "<get-config><source><candidate/></source></get-config>"
ALICE = "<name>alice</name><uid>5</uid>"
# Another client's uncommitted change in m1's candidate (the group's current member is m2),
# held under its lock: m1 refuses the group's edit, and a commit of m1 would put bob into its
# running.
LOCK_CANDIDATE = "<lock><target><candidate/></target></lock>"
EDIT_BOB = ('<edit-config><target><candidate/></target><config>'
            '<user xmlns="urn:velorin:params:xml:ns:yang:velorin-test">'
            '<name>bob</name><uid>6</uid></user></config></edit-config>')
M1_REFUSED = ("Warning: group 'g' session 'm1': its edit was refused; its candidate still holds "
              "what the server kept (discard-changes clears it)")
M2_HOLDS = ("Warning: group 'g' session 'm2': the candidate still holds this edit (not "
            "committed: not every member took it); commit or discard-changes")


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

    def alice_at_the_level(self):
        """tessor on the group in configuration mode (level edits), alice's uid typed at
        her level: leaving it applies the edit."""
        child = self.start_tessor(*self.config_args())
        child.sendline("group connect=g")
        self.wait_connected(child, "g")
        self.run_line(child, "$$config-edit-mode = level", prompt="g> ")
        self.run_line_any_prompt(child, "config term")
        self.run_line_any_prompt(child, "user alice")
        self.run_line_any_prompt(child, "uid 5")
        return child

    def test_config_mode_commits_every_member_typed(self):
        child = self.alice_at_the_level()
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

    def hold_m1_candidate(self):
        """Another client locks m1's candidate and leaves bob in it."""
        other = PlainClient(self.tcps[0])
        self.addCleanup(other.close)
        other.ok(LOCK_CANDIDATE)
        other.ok(EDIT_BOB)

    def check_none_committed(self, out):
        """Neither member committed: no running has alice (nor m1's bob), m2's candidate
        holds her; each member named with what it holds."""
        self.assertIn(M1_REFUSED, out)
        self.assertIn(M2_HOLDS, out)
        for text in self.running_of_each():
            self.assertNotIn("alice", text, out[-3000:])
            self.assertNotIn("bob", text, out[-3000:])
        other = PlainClient(self.tcps[1])
        try:
            self.assertIn(ALICE, other.request(CANDIDATE), out[-3000:])
        finally:
            other.close()
        # Both logs hold the group's edit, so the commit's absence is the apply's.
        for _, log in self.servers:
            self.assertIn("<name>alice</name>", read_text(log), out[-3000:])
            self.assertNotIn("<commit", read_text(log), out[-3000:])
        self.assertNotIn("Commit OK", out)

    def test_config_mode_refused_member_commits_none(self):
        self.hold_m1_candidate()
        child = self.alice_at_the_level()
        out = self.run_line_any_prompt(child, "exit", "Applying 1 edit", M1_REFUSED, M2_HOLDS)
        # The prompt after the apply: nothing of it is still out.
        out += self.run_line_any_prompt(child, "exit")
        self.check_none_committed(out)
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def test_config_mode_refused_member_commits_none_piped(self):
        self.hold_m1_candidate()
        status, out = self.run_piped(self.config_args(),
                                     ["group connect=g", "$$config-edit-mode = level",
                                      "config term", "user alice", "uid 5", "exit", "exit",
                                      "log-info msg=after-the-apply"])
        self.check_none_committed(out)
        self.assertIn("after-the-apply", out)


class MixedGroupSave(ServersCase):
    """save in a group of a NETCONF member (np) and a RESTCONF member (rc), and the save
    of a configuration-mode apply there: each member's outcome under its own name, and an
    "about to send" only of what went out."""
    PREFIX = "e2e_tessor_mixed_save_"
    profile_text = staticmethod(test_tessor_groups.TessorGroups.profile_text)
    wait_connected = test_tessor_groups.TessorGroups.wait_connected
    NP_COMMIT = "about to send <commit>:on Group of 'g' Session of 'np'"
    RC_NOTHING = ("group 'g' session 'rc' (RESTCONF): nothing to save: on RESTCONF each edit "
                  "takes effect when it is sent")
    NP_STARTUP = "group 'g' session 'np': Startup not written: autonvsave is false"

    def setUp(self):
        super().setUp()
        self.np_log = None
        ports = self.start_netconf(tls=False)
        self.np_log = self.request_log
        self.rc_log = os.path.join(self.root, "restconf-requests.log")
        rc = self.start_restconf(extra=("--request-log", self.rc_log))
        folder = os.path.join(self.home, ".velorin")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        path = os.path.join(folder, ".tessor_sessions.conf")
        with open(path, "w") as f:
            f.write("saved-sessions {\n" + self.profile_text("np", ports["ssh"]) +
                    self.profile_text("rc", rc, restconf=True) +
                    "  group g {\n    session np\n    session rc\n  }\n}\n")
        os.chmod(path, 0o600)

    def check_named(self, out, np_startup=True):
        self.assertIn(self.NP_COMMIT, out)
        self.assertIn(self.RC_NOTHING, out)
        if np_startup:
            self.assertIn(self.NP_STARTUP, out)
        # In member order; rc, sent nothing, is not said to be.
        self.assertLess(out.index(self.NP_COMMIT), out.index(self.RC_NOTHING))
        self.assertNotIn("about to send <commit>:on Group of 'g' Session of 'rc'", out)
        self.assertNotIn("<save>", out)

    def commits(self):
        return read_text(self.np_log).count("<commit")

    def rc_requests(self):
        return read_text(self.rc_log, missing="").count("\n")

    def test_typed_save_names_each_member(self):
        child = self.start_tessor()
        child.sendline("group connect=g")
        self.wait_connected(child, "g")
        before = self.rc_requests()
        out = self.run_line(child, "save", self.NP_COMMIT, self.RC_NOTHING, self.NP_STARTUP,
                            prompt="g> ")
        self.check_named(out)
        self.assertEqual(self.commits(), 1)
        # Nothing went to rc.
        self.assertEqual(self.rc_requests(), before)
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def test_piped_save_and_apply_name_each_member(self):
        status, out = self.run_piped(MODULES, [
            "group connect=g", "session set-current=np", "save",
            "log-info msg=after-the-save", "config term",
            "interfaces interface eth0", "description mixed", "exit", "return",
            "log-info msg=after-the-apply"])
        self.assertIn("after-the-apply", out)
        saved, applied = out.split("after-the-save", 1)
        self.check_named(saved)
        # The apply's save: np commits its candidate, rc's PATCH needed none.
        self.assertIn("Commit OK", applied)
        self.check_named(applied, np_startup=False)
        self.assertEqual(self.commits(), 2, out[-3000:])


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
