"""RESTCONF bring-up failures: each names the request, the status and the server's
message in one line, leaves nothing behind, and the next connect to the same server
works (the RESTCONF test server with its faults injected into the bring-up).

Usage: test_tessor_restconf_bringup.py <path of tessor>
"""
import os
import sys
import unittest

from tessor_e2e import CONNECTED, PASSWORD, PROMPT, USER, ServersCase

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type"]


class RestconfBringUp(ServersCase):
    PREFIX = "e2e_tessor_rcb_"

    def connect_line(self, child, port, password):
        child.sendline("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp "
                       "protocols=restconf" % (USER, password, port))

    def test_each_failure_then_a_working_connect(self):
        # (failure, server options, password, the one line it gives)
        cases = [
            ("wrong password", (), "wrong-one",
             "authentication failed (HTTP 401): GET /.well-known/host-meta"),
            ("library version refused without a challenge",
             ("--fault", "bad-status=401", "--fault-times", "1", "--fault-match",
              "yang-library-version"),
             PASSWORD,
             "RESTCONF session not established: GET /restconf/yang-library-version: HTTP 401"),
            ("module list refused without a challenge",
             ("--fault", "bad-status=401", "--fault-times", "1", "--fault-match",
              "ietf-yang-library:yang-library"),
             PASSWORD,
             "RESTCONF session not established: GET /restconf/data/"
             "ietf-yang-library:yang-library: HTTP 401"),
            ("connection cut in the version's reply",
             ("--fault", "close-mid-body", "--fault-times", "1", "--fault-match",
              "yang-library-version"),
             PASSWORD, "Error: "),
        ]
        for what, options, password, line in cases:
            with self.subTest(what):
                port = self.start_restconf(extra=options)
                child = self.start_tessor(*MODULES)
                self.connect_line(child, port, password)
                child.expect_exact(line)
                child.expect_exact("\r" + PROMPT)
                self.assertNotIn("session established", child.before)
                # Nothing left behind: the same connect again, now without the fault.
                self.connect_line(child, port, PASSWORD)
                child.expect_exact("RESTCONF session established for %s on 127.0.0.1" % USER)
                child.expect_exact(CONNECTED)
                out = self.run_line(child, "sget target=/interfaces", prompt=CONNECTED)
                self.assertNotIn("Error", out)
                child.sendline("quit")


    def test_401_without_challenge(self):
        # A server whose 401 names no scheme: the credentials go with the first request,
        # so the right password logs in and a wrong one gives one line and the prompt.
        log = os.path.join(self.root, "restconf-requests.log")
        port = self.start_restconf(extra=("--no-www-authenticate", "--request-log", log))
        child = self.start_tessor(*MODULES)
        self.connect_line(child, port, "wrong-one")
        child.expect_exact("authentication failed (HTTP 401): GET /.well-known/host-meta")
        child.expect_exact("\r" + PROMPT)
        self.assertNotIn("session established", child.before)
        self.connect_line(child, port, PASSWORD)
        child.expect_exact("RESTCONF session established for %s on 127.0.0.1" % USER)
        child.expect_exact(CONNECTED)
        with open(log, errors="replace") as f:
            requests = [r for r in f.read().split("<!-- request -->") if r.strip()]
        # Positive control: both connects were logged; each first request had credentials.
        firsts = [r for r in requests if "/.well-known/host-meta" in r.splitlines()[1]]
        self.assertEqual(len(firsts), 2, requests[:3])
        for r in firsts:
            self.assertRegex(r, r"(?im)^authorization: Basic \S+$")
        child.sendline("quit")


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
