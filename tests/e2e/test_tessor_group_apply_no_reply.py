"""A configuration-mode apply in a group of two NETCONF members (na, nb) whose edit reached
na while nb gave no reply: nb's server stops answering (its request times out, or the break
key cancels it) or its session is lost after the send. Whichever member applied it, no
member is committed and one report names each member with what it holds; another client
reads both servers' candidate and running, and the request logs hold no <commit>. Typed at
a terminal and piped.

Usage: test_tessor_group_apply_no_reply.py <path of tessor>
"""
import os
import re
import signal
import subprocess
import sys
import threading
import unittest

import pexpect

from tessor_e2e import ANY_PROMPT, ServersCase, read_text, wait_for
from test_tessor_config import MODULES, PlainClient
import test_tessor_groups  # not its cases: only the module is named here

CANDIDATE = "<get-config><source><candidate/></source></get-config>"
RUNNING = "<get-config><source><running/></source></get-config>"
TAG = re.compile(r"<tag[^>]*>g2</tag>")
HEADER = "Warning: group 'g': not every member took the edit: no member is committed"
HOLDS = ("Warning: group 'g' session '%s': the candidate still holds this edit (not "
         "committed: not every member took it); commit or discard-changes")
NO_REPLY = ("Warning: group 'g' session '%s': the edit got no reply: its candidate datastore "
            "may hold it; look at it ('sget-config source=candidate'), then commit or "
            "discard-changes")
# What nb's own early end says before the report.
ENDS = {
    "stop": "Warning: session 'nb': <edit-config> got no reply in time",
    "kill": "Warning: session 'nb': <edit-config> got no reply before the session ended",
    "break": "Warning: session 'nb': <edit-config> was canceled before its reply",
}
SENT_TO_NB = "about to send <edit-config>:on Group of 'g' Session of 'nb'"
# A stopped server's request times out soon; a killed one's session ends well before.
TIMEOUT = {"stop": 3, "break": 3, "kill": 60}


def settings(end):
    return ["$$timeout = %d" % TIMEOUT[end], "$$config-edit-mode = manual"]


class GroupApplyNoReply(ServersCase):
    PREFIX = "e2e_tessor_group_no_reply_"
    profile_text = staticmethod(test_tessor_groups.TessorGroups.profile_text)
    wait_connected = test_tessor_groups.TessorGroups.wait_connected

    def two_members(self):
        """Servers na and nb, each with its own request log and plain TCP for another
        client; group g of both, in that order."""
        self.servers = {}
        root = self.root
        self.round = getattr(self, "round", 0) + 1
        for name in ("na", "nb"):
            self.root = os.path.join(root, "%s%d" % (name, self.round))
            os.makedirs(self.root)
            try:
                ports = self.start_netconf(tls=False)
            finally:
                self.root = root
            proc = self.netconf
            self.servers[name] = (ports, proc, self.request_log)
            # A stopped server takes its end only once it runs again.
            self.addCleanup(lambda p=proc: p.poll() is None and os.kill(p.pid, signal.SIGCONT))
        folder = os.path.join(self.home, ".velorin")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        path = os.path.join(folder, ".tessor_sessions.conf")
        with open(path, "w") as f:
            f.write("saved-sessions {\n" +
                    "".join(self.profile_text(n, self.servers[n][0]["ssh"]) for n in ("na", "nb"))
                    + "  group g {\n    session na\n    session nb\n  }\n}\n")
        os.chmod(path, 0o600)

    def args(self):
        return MODULES + [self.modpath(), "--module=velorin-test"]

    def unread_by_nb(self):
        """Bytes waiting unread in nb's SSH connections (its server is stopped)."""
        port = "%04X" % self.servers["nb"][0]["ssh"]
        total = 0
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1].endswith(":" + port) and fields[3] == "01":
                    total += int(fields[4].split(":")[1], 16)
        return total

    def kill_nb_once_sent(self):
        """nb's server ends once the request has reached its connection."""
        wait_for("the request at nb", lambda: self.unread_by_nb() > 0)
        self.signal_nb(signal.SIGKILL)

    def signal_nb(self, sig):
        os.kill(self.servers["nb"][1].pid, sig)

    def datastore(self, name, request):
        other = PlainClient(self.servers[name][0]["tcp"])
        try:
            return other.request(request)
        finally:
            other.close()

    def check_report(self, out, *ends):
        """'ends': nb's own early end said, any one of them."""
        self.assertTrue(any(ENDS[end] in out for end in ends), out[-3000:])
        self.assertIn(HEADER, out)
        self.assertIn(HOLDS % "na", out)
        self.assertIn(NO_REPLY % "nb", out)
        self.assertLess(out.index(HOLDS % "na"), out.index(NO_REPLY % "nb"))
        self.assertNotIn("Commit OK", out)
        self.assertNotIn("Discarding", out)

    def check_servers(self, end):
        """na's candidate holds the edit, its running does not; so do nb's once it runs
        again (it read the request late); no server got a <commit>."""
        self.assertTrue(TAG.search(self.datastore("na", CANDIDATE)))
        self.assertFalse(TAG.search(self.datastore("na", RUNNING)))
        if end != "kill":
            self.signal_nb(signal.SIGCONT)
            wait_for("nb's candidate", lambda: TAG.search(self.datastore("nb", CANDIDATE)))
            self.assertFalse(TAG.search(self.datastore("nb", RUNNING)))
        for name in ("na", "nb"):
            log = read_text(self.servers[name][2])
            self.assertNotIn("<commit", log)
        self.assertTrue(TAG.search(read_text(self.servers["na"][2])))

    # (the member that applies, how nb's reply fails to come)
    CASES = [("nb", "stop"), ("na", "stop"), ("nb", "kill"), ("nb", "break")]

    def test_typed(self):
        for current, end in self.CASES:
            with self.subTest(current=current, end=end):
                self.two_members()
                child = self.start_tessor("--break-key-mode=command", *self.args())
                child.sendline("group connect=g")
                self.wait_connected(child, "g")
                self.run_line(child, "session set-current=" + current, prompt="g> ")
                for line in settings(end):
                    self.run_line(child, line, prompt="g> ")
                self.run_line_any_prompt(child, "config term")
                self.run_line_any_prompt(child, "tag g2")
                # nb reads nothing from now on.
                self.signal_nb(signal.SIGSTOP)
                child.sendline("apply")
                child.expect_exact(SENT_TO_NB)
                out = child.before + SENT_TO_NB
                if end == "kill":
                    self.kill_nb_once_sent()
                elif end == "break":
                    child.sendintr()
                child.expect_exact(NO_REPLY % "nb")
                out += child.before + NO_REPLY % "nb"
                # The prompt is back and the next line runs.
                out += self.run_line_any_prompt(child, "return")
                self.check_report(out, end)
                self.check_servers(end)
                child.sendline("quit")
                child.expect(pexpect.EOF)

    def run_piped_around(self, first, between, rest):
        """tessor reading a pipe: 'first' lines, then between() once they have run, then
        'rest' and quit; (exit status, output)."""
        proc = subprocess.Popen([self.TESSOR, "--no-config"] + self.args(),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=self.env, cwd=self.root)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        chunks = []
        reader = threading.Thread(target=lambda: chunks.extend(iter(
            lambda: proc.stdout.read1(65536), b"")), daemon=True)
        reader.start()
        output = lambda: b"".join(chunks).decode("utf-8", "replace")
        proc.stdin.write("".join(line + "\n" for line in first + ["log-info msg=first-done"])
                         .encode())
        proc.stdin.flush()
        wait_for("the first lines", lambda: "first-done" in output())
        between(output)
        proc.stdin.write("".join(line + "\n" for line in rest + ["quit"]).encode())
        proc.stdin.close()
        status = proc.wait(timeout=300)
        reader.join(timeout=60)
        return status, output()

    def test_piped(self):
        # na applies: the lines before the apply concern it alone, so nb stops before them.
        for end in ("stop", "kill"):
            with self.subTest(end=end):
                self.two_members()

                def between(output):
                    self.signal_nb(signal.SIGSTOP)
                    if end == "kill":
                        threading.Thread(target=self.kill_nb_once_sent, daemon=True).start()
                status, out = self.run_piped_around(
                    ["group connect=g", "session set-current=na"] + settings("stop"), between,
                    ["config term", "tag g2", "apply", "return", "log-info msg=after-the-apply"])
                self.assertIn("after-the-apply", out)
                self.assertNotEqual(status, 0, out[-3000:])
                # A lost member that is not current may be noticed only once its request
                # timed out.
                self.check_report(out, end, "stop")
                self.check_servers(end)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
