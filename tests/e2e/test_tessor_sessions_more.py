"""More sessions of the tessor program against the test servers: the keepalive of a plain
connect (RESTCONF OPTIONS each second in the server's request log, nothing on the screen;
a NETCONF session sends nothing at all), delete-all and remove-all on a list and a leaf-list
read back with sget-config, a named connect next to the default session, and batch runs whose connect fails
exiting non-zero.

Usage: test_tessor_sessions_more.py <path of tessor>
"""
import io
import os
import re
import socket
import subprocess
import sys
import time
import unittest
import urllib.request

import pexpect

from tessor_e2e import CONNECTED, PASSWORD, USER, ServersCase, wait_for

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type"]
KEEPALIVE = ["--auto-keepalive=true", "--auto-reconnect=true", "--keepalive-interval=1"]


class TessorSessionsMore(ServersCase):
    PREFIX = "e2e_tessor_sm_"

    @staticmethod
    def arriving(child, seconds):
        """What reaches the screen within 'seconds'."""
        text = ""
        end = time.time() + seconds
        while time.time() < end:
            try:
                text += child.read_nonblocking(4096, timeout=0.2)
            except pexpect.TIMEOUT:
                pass
        return text

    def quiet_for(self, child, seconds):
        """Nothing reaches the screen for 'seconds' while the prompt waits (after the
        prompt's redraw that follows a connect)."""
        self.arriving(child, 1)
        out = self.arriving(child, seconds)
        self.assertEqual(out.strip(), "", "output while idle: %r" % out)

    def test_restconf_keepalive_is_silent_and_reaches_the_server(self):
        log = os.path.join(self.root, "restconf-requests.log")
        port = self.start_restconf(extra=("--request-log", log))
        child = self.start_tessor(*(MODULES + KEEPALIVE))
        def options():
            try:
                with open(log, encoding="utf-8", errors="replace") as f:
                    return len(re.findall(r"^OPTIONS ", f.read(), re.M))
            except FileNotFoundError:
                return 0

        self.connect(child, port, transport="tcp", extra="protocols=restconf")
        screen = io.StringIO()
        child.logfile_read = screen
        # Three keepalives reach the server (the first two answered well before the
        # third is sent); none of them shows: only prompts were drawn meanwhile.
        wait_for("three keepalives in the request log", lambda: options() >= 3)
        self.run_line(child, "")
        shown = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", screen.getvalue())
        self.assertEqual(shown.replace(CONNECTED, "").strip(), "",
                         "output while idle: %r" % screen.getvalue())
        # The session is still the user's: a retrieval prints its reply, also when it
        # is typed while a keepalive waits for its (slow) answer.
        urllib.request.urlopen("http://127.0.0.1:%d/test-control/fault?mode=slow&arg=3&times=1"
                               % port, timeout=10).read()
        sent = options()
        wait_for("a keepalive after the fault", lambda: options() > sent)
        out = self.run_line(child, "sget-config source=running target=/interfaces",
                            "REST Data Reply")
        self.assertNotIn("busy", out)

    def test_netconf_keepalive_is_silent(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        child = self.start_tessor(*(MODULES + KEEPALIVE))
        self.connect(child, port, transport="tcp")
        self.arriving(child, 1)
        mark = self.requests().count("<rpc ")
        # Keepalives fall due every second while the session idles, yet a NETCONF
        # session carries no keepalive traffic: nothing on the screen, nothing sent.
        self.quiet_for(child, 3)
        self.assertEqual(self.requests().count("<rpc "), mark)
        # Positive control: the request log records what the session does send.
        self.run_line(child, "sget-config source=running target=/interfaces", "interface eth0")
        self.assertEqual(self.requests().count("<rpc "), mark + 1)
        self.assertIn("<get-config", self.requests())

    def test_delete_all_and_remove_all(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        child = self.start_tessor(*(MODULES + [self.modpath(), "--module=velorin-test"]))
        self.connect(child, port, transport="tcp")

        def candidate(target):
            return self.run_line(child, "sget-config source=candidate target=%s" % target,
                                 "RPC Data Reply")

        # Every user entry goes, each named by its key.
        self.assertIn("user admin", candidate("/user"))
        self.run_line(child, "delete-all target=/user", "RPC OK Reply")
        self.assertNotIn("user ", candidate("/user"))
        # Nothing left: delete-all fails and sends nothing, remove-all is content.
        self.run_line(child, "delete-all target=/user", "no instances of '/velorin-test:user'")
        self.run_line(child, "remove-all target=/user", "No instances of '/velorin-test:user'")
        # A refused edit shows the server's error and changes nothing: the sample
        # configuration's uplink refers to eth0.
        self.run_line(child, "delete-all target=/interfaces/interface", "RPC Error Reply")
        self.assertIn("interface eth0", candidate("/interfaces"))
        # A leaf-list, each value named.
        self.assertIn("dns-server", candidate("/settings"))
        self.run_line(child, "remove-all target=/settings/dns-server", "RPC OK Reply")
        out = candidate("/settings")
        self.assertNotIn("dns-server", out)
        self.assertIn("settings", out)
        log = self.requests()
        self.assertIn('operation="remove"', log)
        self.assertIn("<default-operation>none</default-operation>", log)
        self.assertNotIn("delete-all", log)

    def test_named_connect_then_the_default_session(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        child = self.start_tessor(*MODULES)
        child.sendline("connect session-name=lab server=127.0.0.1 user=%s password=%s "
                       "ncport=%d transport=tcp" % (USER, PASSWORD, port))
        child.expect_exact("lab> ")
        out = self.run_line(child, "sget-config source=running target=/interfaces",
                            "interface eth0")
        self.assertNotIn("Error", out)
        # The default session connects as before, next to the named one.
        self.run_line(child, "session set-current=default", "Session 'default' is now active")
        self.connect(child, port, transport="tcp")

    def test_batch_run_whose_connect_fails_exits_non_zero(self):
        # A port nobody listens on: bound here and never listened on, so no other test's
        # server can take it while the runs connect (a freed port could be reused at once).
        closed = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(closed.close)
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        connect = ("server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                   % (USER, PASSWORD, port))
        cases = [
            ["--run-command=connect " + connect],
            ["--" + word for word in connect.split()],
        ]
        for args in cases:
            with self.subTest(args=args[0]):
                run = subprocess.run([self.TESSOR, "--no-config", "--batch-mode"] + args,
                                     env=self.env, cwd=self.root, stdin=subprocess.DEVNULL,
                                     capture_output=True, text=True, timeout=60)
                self.assertNotEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertIn("Connection refused", run.stdout + run.stderr)
        # A batch run that did what it was asked still ends with 0.
        run = subprocess.run([self.TESSOR, "--no-config", "--batch-mode",
                              "--run-command=$$timeout = 5"], env=self.env, cwd=self.root,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
