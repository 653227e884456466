"""RESTCONF over HTTP/2 against the RESTCONF test server's HTTP/2 front (--http2: over TLS
it takes only clients that choose "h2" by ALPN, so every answer proves HTTP/2): the
session's keepalives (OPTIONS) reach the server and show nothing, a retrieval still works
between them, a notification sent on the event stream reaches the prompt, and the event
stream outlives the session's retrievals and edits on a server that resets an event
stream as soon as another request comes on its connection.

Usage: test_tessor_restconf_h2_events.py <path of tessor>
"""
import os
import re
import subprocess
import sys
import unittest

from tessor_e2e import (CONNECTED, PASSWORD, RESTCONF_SERVER_ENV, USER, ServersCase,
                        _read_line, wait_for)

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type"]
KEEPALIVE = ["--auto-keepalive=true", "--auto-reconnect=true", "--keepalive-interval=1"]


class RestconfHttp2Events(ServersCase):
    PREFIX = "e2e_tessor_h2ev_"

    def start_server(self, *extra):
        self.log = os.path.join(self.root, "restconf-requests.log")
        args = [os.environ[RESTCONF_SERVER_ENV], "--port", "0", "--user", USER, "--password",
                PASSWORD, "--stdin-control", "--tls-cert", self.cred("server.pem"),
                "--tls-key", self.cred("server.key"), "--http2", "--request-log", self.log]
        args += list(extra)
        self.server = self._spawn_server(args)
        line = _read_line(self.server, self.SERVER_TIMEOUT)
        self.assertIsNotNone(line, "the RESTCONF test server did not get ready")
        self.assertTrue(line.startswith("ready"), line)
        return int(line.split()[1])

    def control(self, line):
        """One command on the server's control input; its answer line."""
        self.server.stdin.write((line + "\n").encode())
        self.server.stdin.flush()
        answer = _read_line(self.server, self.SERVER_TIMEOUT)
        self.assertIsNotNone(answer, line)
        self.assertTrue(answer.startswith("ok"), answer)
        return answer

    def logged(self, pattern):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return len(re.findall(pattern, f.read(), re.M))
        except FileNotFoundError:
            return 0

    def connect_h2(self, child, port):
        self.connect(child, port, transport="tls",
                     extra="protocols=restconf ssl-trust-store=%s" % self.cred("ca.pem"))

    def test_plain_https_client_is_refused(self):
        # The front takes HTTP/2 only: a client offering no "h2" gets no answer at all,
        # so the answers the other tests get came over HTTP/2.
        port = self.start_server()
        done = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port,
                               "-alpn", "http/1.1", "-CAfile", self.cred("ca.pem")],
                              input=b"", capture_output=True, timeout=60)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn(b"alert", done.stdout + done.stderr)
        done = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port,
                               "-alpn", "h2", "-CAfile", self.cred("ca.pem")],
                              input=b"", capture_output=True, timeout=60)
        self.assertIn(b"ALPN protocol: h2", done.stdout)

    def test_keepalive_over_http2(self):
        port = self.start_server()
        child = self.start_tessor(*(MODULES + KEEPALIVE))
        self.connect_h2(child, port)
        # Positive control: the bring-up's requests reached the server.
        self.assertGreater(self.logged(r"^GET /restconf/yang-library-version "), 0)
        wait_for("three keepalives in the request log",
                 lambda: self.logged(r"^OPTIONS /restconf ") >= 3)
        out = self.run_line(child, "sget target=/interfaces", "REST Data Reply",
                            prompt=CONNECTED)
        self.assertIn("interface eth1/0", out)
        self.assertNotIn("Error", out)

    def test_notification_over_an_http2_event_stream(self):
        port = self.start_server()
        child = self.start_tessor(*MODULES)
        self.connect_h2(child, port)
        # subscribe keeps the stream beside the session (a typed create-subscription would
        # make the session its event stream).
        self.run_line(child, "subscribe stream=NETCONF", prompt=CONNECTED)
        self.control("wait-streams count=1")
        self.control("notify count=1 message=h2-event-42")
        child.expect_exact("Incoming notification")
        child.expect_exact("h2-event-42")
        child.expect_exact(CONNECTED)
        # The session goes on over the same connection.
        out = self.run_line(child, "sget target=/interfaces", "REST Data Reply",
                            prompt=CONNECTED)
        self.assertIn("interface eth1/0", out)

    def test_event_stream_outlives_retrievals_and_edits(self):
        port = self.start_server("--http2-lone-streams", "--keepalive", "0.2")
        child = self.start_tessor(*MODULES)
        self.connect_h2(child, port)
        self.run_line(child, "subscribe stream=NETCONF", prompt=CONNECTED)
        self.control("wait-streams count=1")
        eth = "/interfaces/interface[name='eth1/0']/description"
        for line, reply in (("sget target=/interfaces", "REST Data Reply"),
                            ("merge target=%s value=h2-merged" % eth, "REST OK Reply PATCH"),
                            ("sget target=/interfaces", "h2-merged"),
                            ("remove target=%s" % eth, "REST OK Reply DELETE")):
            out = self.run_line(child, line, reply, prompt=CONNECTED)
            self.assertNotIn("Warning", out)
        self.control("wait-streams count=1 timeout=0")
        self.control("notify count=3 interval=0.2 message=h2-after-edits")
        for _ in range(3):
            child.expect_exact("Incoming notification")
            child.expect_exact("h2-after-edits")
        out = self.run_line(child, "show subscriptions", "State:", prompt=CONNECTED)
        self.assertIn("NETCONF", out)
        self.assertNotIn("dropped", child.before)
        # The server's own end is still told, and the session goes on.
        self.control("notify count=1 end=1")
        child.expect_exact("the server ended event stream 'NETCONF'")
        child.expect_exact("its subscription is removed")
        out = self.run_line(child, "sget target=/interfaces", "REST Data Reply",
                            prompt=CONNECTED)
        self.assertIn("interface eth1/0", out)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
