"""Datastore locks taken over RESTCONF against the test server's ietf-netconf lock: a
lock has no session on the server to end with, so tessor gives back the locks its
RESTCONF session took when that session ends (quit typed or piped, stop-session, the
end of the piped input), says so, and names the lock and the server when the release
fails. Each way of ending is checked by another client, which can lock the datastore
afterwards, and in the server's request log.

Usage: test_tessor_restconf_locks.py <path of tessor>
"""
import base64
import os
import subprocess
import sys
import unittest
import urllib.error
import urllib.request

import pexpect

from tessor_e2e import CEILING, CONNECTED, PASSWORD, USER, ServersCase, read_text

UNLOCK = "POST /restconf/operations/ietf-netconf:unlock"
RELEASED = "the lock on the candidate datastore at http://127.0.0.1:%d/restconf was released"


class TessorRestconfLocks(ServersCase):
    PREFIX = "e2e_tessor_rclocks_"

    def setUp(self):
        super().setUp()
        self.log = os.path.join(self.root, "restconf-requests.log")
        self.port = self.start_restconf(extra=("--request-log", self.log, "--locks"))

    def connect_line(self, name=""):
        session = "session-name=%s " % name if name else ""
        return ("connect %sserver=127.0.0.1 user=%s password=%s ncport=%d transport=tcp "
                "protocols=restconf" % (session, USER, PASSWORD, self.port))

    def other_client(self, operation, datastore="candidate"):
        """Another client's lock or unlock: the HTTP status it gets."""
        req = urllib.request.Request(
            "http://127.0.0.1:%d/restconf/operations/ietf-netconf:%s" % (self.port, operation),
            data=('{"ietf-netconf:input":{"target":{"%s":[null]}}}' % datastore).encode(),
            headers={"Content-Type": "application/yang-data+json",
                     "Authorization": "Basic " + base64.b64encode(
                         ("%s:%s" % (USER, PASSWORD)).encode()).decode()},
            method="POST")
        try:
            with urllib.request.urlopen(req, timeout=CEILING) as reply:
                return reply.status
        except urllib.error.HTTPError as e:
            return e.code

    def assert_unlocked(self):
        """Another client can take the lock now (and gives it back)."""
        self.assertEqual(self.other_client("lock"), 204)
        self.assertEqual(self.other_client("unlock"), 204)

    def unlocks_sent(self):
        return read_text(self.log, "").count(UNLOCK)

    def typed_lock(self, name=""):
        child = self.start_tessor()
        prompt = "%s> " % name if name else CONNECTED
        self.run_line(child, self.connect_line(name), "Session", prompt=prompt)
        self.run_line(child, "lock target=candidate", "REST OK Reply lock", prompt=prompt)
        # Held: the other client is refused, as the server's NETCONF clients would be.
        self.assertEqual(self.other_client("lock"), 409)
        return child

    def test_quit_releases_the_lock(self):
        child = self.typed_lock()
        child.sendline("quit")
        child.expect_exact(RELEASED % self.port)
        child.expect_exact(pexpect.EOF)
        self.assertEqual(self.unlocks_sent(), 1)
        self.assert_unlocked()

    def test_stop_session_releases_the_lock(self):
        child = self.typed_lock("rc")
        self.run_line(child, "stop-session name=rc", RELEASED % self.port, prompt="> ")
        self.assertEqual(self.unlocks_sent(), 1)
        self.assert_unlocked()
        # The program's end has nothing left to give back.
        sent = self.unlocks_sent()
        child.sendline("quit")
        child.expect_exact(pexpect.EOF)
        self.assertEqual(self.unlocks_sent(), sent)

    def test_a_lock_given_back_by_hand_is_not_released_again(self):
        child = self.typed_lock()
        self.run_line(child, "unlock target=candidate", "REST OK Reply unlock")
        child.sendline("quit")
        child.expect_exact(pexpect.EOF)
        self.assertNotIn("was released", child.before)
        self.assertEqual(self.unlocks_sent(), 1)
        self.assert_unlocked()

    def test_piped_lines_end_with_quit_or_at_the_end_of_input(self):
        for ending in (["quit"], []):
            with self.subTest(ending=ending):
                before = self.unlocks_sent()
                text = "".join(l + "\n" for l in
                               [self.connect_line(), "lock target=candidate"] + ending)
                status, out = self.run_piped_text(text)
                self.assertIn("REST OK Reply lock", out)
                self.assertIn(RELEASED % self.port, out)
                self.assertEqual(self.unlocks_sent(), before + 1)
                self.assert_unlocked()

    def test_a_failed_release_names_the_lock_and_the_server(self):
        child = self.typed_lock()
        # The server is gone when the session ends: the user hears which lock stays
        # held, and where, and the program still ends.
        self.restconf.stdin.close()
        self.restconf.wait(timeout=CEILING)
        child.sendline("quit")
        child.expect_exact("Error: session ")
        child.expect_exact("the lock on the candidate datastore at http://127.0.0.1:%d/restconf "
                           "stays held: " % self.port)
        child.expect_exact(pexpect.EOF)
        self.assertNotIn("was released", child.before)

    def run_piped_text(self, text):
        """tessor with 'text' written to a pipe at once: (exit status, output)."""
        proc = subprocess.run([self.TESSOR, "--no-config"], input=text.encode(),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=self.env,
                              cwd=self.root, timeout=CEILING * 2)
        return proc.returncode, proc.stdout.decode("utf-8", "replace")


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
