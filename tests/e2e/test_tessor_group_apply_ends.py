"""Edits that end early, checked in the servers' datastores: a configuration-mode apply
in a group of a NETCONF member (np) and a RESTCONF member (rc) that reaches np and not rc
leaves np's candidate holding the edit, uncommitted, and says so (nothing is said to be
discarded); an edit whose reply never comes (timed out, canceled with Ctrl-C, its session
lost) is said to be possibly applied, with the session and the datastore to look at.
Typed at a terminal and piped.

Usage: test_tessor_group_apply_ends.py <path of tessor>
"""
import json
import os
import signal
import sys
import unittest
import urllib.request

import pexpect

from tessor_e2e import CONNECTED, PASSWORD, USER, ServersCase, read_text, wait_for
from test_tessor_config import MODULES, PlainClient
import test_tessor_groups  # not its cases: only the module is named here

DESC = "grp-desc"
SET_DESC = "merge target=/interfaces/interface[name='eth0']/description value=" + DESC
CANDIDATE = "<get-config><source><candidate/></source></get-config>"
RUNNING = "<get-config><source><running/></source></get-config>"
PARTIAL = "Warning: group 'g': not every member took the edit: no member is committed"
NP_HOLDS = ("Warning: group 'g' session 'np': the candidate still holds this edit (not "
            "committed: not every member took it); commit or discard-changes")
RC_NAMED = "group 'g' session 'rc': <edit-config> not sent"
RC_HOLDS_NONE = "Warning: group 'g' session 'rc': the edit was not sent to it; it holds none of it"
# The configuration-mode lines of the partial apply: the deletion cannot go to rc.
NO_DESC = ["config term", "interfaces interface eth0", "no description", "exit", "return"]


class EditEnds(ServersCase):
    PREFIX = "e2e_tessor_apply_ends_"
    profile_text = staticmethod(test_tessor_groups.TessorGroups.profile_text)
    wait_connected = test_tessor_groups.TessorGroups.wait_connected

    def mixed_group(self):
        """Group g of np (NETCONF over SSH, plain TCP for another client) and rc (RESTCONF),
        in that order."""
        ports = self.start_netconf(tls=False)
        self.tcp = ports["tcp"]
        self.rc = self.start_restconf()
        folder = os.path.join(self.home, ".velorin")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        path = os.path.join(folder, ".tessor_sessions.conf")
        with open(path, "w") as f:
            f.write("saved-sessions {\n" + self.profile_text("np", ports["ssh"]) +
                    self.profile_text("rc", self.rc, restconf=True) +
                    "  group g {\n    session np\n    session rc\n  }\n}\n")
        os.chmod(path, 0o600)

    def np_config(self, request):
        other = PlainClient(self.tcp)
        try:
            return other.request(request)
        finally:
            other.close()

    def rc_description(self):
        url = "http://127.0.0.1:%d/test-control/dump" % self.rc
        with urllib.request.urlopen(url, timeout=60) as reply:
            line = reply.read().decode()
        self.assertTrue(line.startswith("ok "), line)
        entries = json.loads(line[3:])["ietf-interfaces:interfaces"]["interface"]
        return {e["name"]: e for e in entries}["eth0"].get("description")

    def check_partial(self, out):
        """np's candidate lost the description, its running kept it, and rc kept it; the
        output says so and discards nothing."""
        self.assertIn(RC_NAMED, out)
        self.assertIn("Error: group 'g': <edit-config> sent to session 'np'; not sent to "
                      "session 'rc'", out)
        self.assertIn(PARTIAL, out)
        self.assertIn(NP_HOLDS, out)
        self.assertIn(RC_HOLDS_NONE, out)
        self.assertNotIn("Discarding", out)
        self.assertNotIn("Commit OK", out)
        self.assertNotIn(DESC, self.np_config(CANDIDATE).split("<name>eth0</name>", 1)[1]
                         .split("</interface>", 1)[0])
        self.assertIn(DESC, self.np_config(RUNNING))
        self.assertEqual(self.rc_description(), DESC)

    def test_a_group_apply_that_reaches_one_member_says_what_it_holds_typed(self):
        self.mixed_group()
        child = self.start_tessor(*MODULES)
        child.sendline("group connect=g")
        self.wait_connected(child, "g")
        self.run_line(child, "session set-current=np", prompt="g> ")
        out = self.run_line(child, SET_DESC, "on Group of 'g' Session of 'rc'", prompt="g> ")
        self.run_line(child, "commit", "on Group of 'g' Session of 'np'", prompt="g> ")
        wait_for("np's running", lambda: DESC in self.np_config(RUNNING))
        self.assertEqual(self.rc_description(), DESC)
        out = ""
        for line in NO_DESC[:-2]:
            out += self.run_line_any_prompt(child, line)
        out += self.run_line_any_prompt(child, "exit", RC_NAMED, PARTIAL, NP_HOLDS)
        out += self.run_line(child, "return", prompt="g> ")
        self.check_partial(out)
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def test_a_group_apply_that_reaches_one_member_says_what_it_holds_piped(self):
        self.mixed_group()
        status, out = self.run_piped(MODULES, ["group connect=g", "session set-current=np",
                                               SET_DESC, "commit"] + NO_DESC +
                                     ["log-info msg=after-the-apply"])
        self.assertIn("after-the-apply", out)
        self.assertNotIn("send_request failed", out)
        self.check_partial(out)


class EditNoReply(ServersCase):
    PREFIX = "e2e_tessor_edit_no_reply_"

    def test_a_netconf_edit_that_times_out_may_be_in_the_candidate(self):
        ports = self.start_netconf(tls=False)
        child = self.start_tessor(*MODULES)
        self.connect(child, ports["ssh"])
        self.run_line(child, "$$timeout = 2", prompt=CONNECTED)
        # The server is stopped: it reads the request only after the client gave it up.
        os.kill(self.netconf.pid, signal.SIGSTOP)
        self.addCleanup(lambda: os.kill(self.netconf.pid, signal.SIGCONT))
        out = self.run_line(child, SET_DESC, "request to server timed out",
                            "Warning: session 'default': <edit-config> got no reply in time: "
                            "the server may have applied it; look at its candidate datastore "
                            "('sget-config source=candidate'), then commit or discard-changes",
                            prompt=CONNECTED)
        os.kill(self.netconf.pid, signal.SIGCONT)
        other = PlainClient(ports["tcp"])
        self.addCleanup(other.close)
        wait_for("the edit in the candidate", lambda: DESC in other.request(CANDIDATE))
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def test_a_lost_session_during_an_apply_says_the_edit_may_be_there(self):
        ports = self.start_netconf(tls=False)
        child = self.start_tessor(*MODULES)
        self.connect(child, ports["ssh"])
        self.run_line_any_prompt(child, "config term")
        self.run_line_any_prompt(child, "interfaces interface eth0")
        self.run_line_any_prompt(child, "description " + DESC)
        os.kill(self.netconf.pid, signal.SIGSTOP)
        child.sendline("exit")
        child.expect_exact("Applying 1 edit")
        os.kill(self.netconf.pid, signal.SIGKILL)
        child.expect_exact("Warning: session 'default': <edit-config> got no reply before the "
                           "session ended: the server may have applied it; once connected "
                           "again, look at its candidate datastore ('sget-config "
                           "source=candidate'), then commit or discard-changes")
        child.expect_exact("Forced exit from configure mode for session 'default'")
        child.expect(r"[#>] $")
        self.assertNotIn("Discarding", child.before)
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def test_ctrl_c_during_a_restconf_merge_says_the_patch_may_be_applied(self):
        log = os.path.join(self.root, "restconf-requests.log")
        port = self.start_restconf(extra=("--request-log", log))
        # The break key cancels the running command (its default ends the program).
        child = self.start_tessor("--break-key-mode=command", *MODULES)
        self.connect(child, port, transport="tcp", extra="protocols=restconf")
        # The server holds the next data request three seconds before it handles it.
        url = ("http://127.0.0.1:%d/test-control/fault?mode=slow&arg=3&times=2&match=/data"
               % port)
        with urllib.request.urlopen(url, timeout=60) as reply:
            self.assertTrue(reply.read().decode().startswith("ok"))
        self.run_line(child, SET_DESC.replace(DESC, "first"), "REST OK Reply PATCH",
                      prompt=CONNECTED)
        child.sendline(SET_DESC)
        # The break key once the server has the request.
        wait_for("the PATCH in the request log",
                 lambda: read_text(log).count("PATCH /restconf/data ") == 2)
        child.sendintr()
        child.expect_exact("Warning: session 'default': PATCH /restconf/data was canceled "
                           "before its reply: the server may have applied it; look at its "
                           "running datastore ('sget-config source=running')")
        child.expect_exact(CONNECTED)

        def description():
            url = "http://127.0.0.1:%d/test-control/dump" % port
            with urllib.request.urlopen(url, timeout=60) as reply:
                line = reply.read().decode()
            entries = json.loads(line[3:])["ietf-interfaces:interfaces"]["interface"]
            return {e["name"]: e for e in entries}["eth0"].get("description")
        wait_for("the PATCH applied", lambda: description() == DESC)
        child.sendline("quit")
        child.expect(pexpect.EOF)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
