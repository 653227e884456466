"""Notifications of a RESTCONF session (RFC 8040, section 6) against the RESTCONF test server:
"subscribe" opens the event stream the server's restconf-state names, beside the session,
also when the stream's location names another host and port than the session's (the
server is then told apart from what it says about itself, and the client says so at debug
level); events reach the prompt while a line is half typed, "unsubscribe" closes the
stream, and a stream the server ends or garbles leaves a working session. A typed
"create-subscription" makes the session its event stream, with local commands only.

Usage: test_tessor_restconf_events.py <path of tessor>
"""
import os
import re
import sys
import unittest
import urllib.request

from tessor_e2e import CONNECTED, PASSWORD, USER, ServersCase, editor_ready, wait_for

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type"]
# Another host and port than the session's 127.0.0.1:<port>, as a server that names a
# default it does not listen on.
ELSEWHERE = "https://localhost:1"
# A subscribe beside the running subscription of stream NETCONF: (line, what is said).
SUBSCRIBED_ALREADY = [
    ("subscribe stream=NETCONF", "stream 'NETCONF' is already subscribed on this session"),
    ("subscribe stream=OTHER", "this session is already subscribed to stream 'NETCONF', and a "
                               "RESTCONF session takes one event stream"),
]


class RestconfEvents(ServersCase):
    PREFIX = "e2e_tessor_rcev_"

    def start(self, *extra):
        self.log = os.path.join(self.root, "restconf-requests.log")
        self.port = self.start_restconf(extra=("--request-log", self.log, "--keepalive", "0.2")
                                        + extra)
        child = self.start_tessor(*MODULES)
        # "show" names the client's views, not the server's data.
        self.run_line(child, "$$show-builtin = true")
        self.connect(child, self.port, transport="tcp", extra="protocols=restconf")
        return child

    def control(self, command, **params):
        """One control command of the server (its /test-control/ resource); the answer."""
        query = "&".join("%s=%s" % kv for kv in params.items())
        url = "http://127.0.0.1:%d/test-control/%s%s" % (self.port, command,
                                                        "?" + query if query else "")
        with urllib.request.urlopen(url, timeout=60) as answer:
            text = answer.read().decode()
        self.assertTrue(text.startswith("ok"), text)
        return text

    def logged(self, pattern):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return re.findall(pattern, f.read(), re.M)

    def test_subscribe_beside_the_session(self):
        child = self.start("--stream-origin", ELSEWHERE)
        self.run_line(child, "$$log-level = debug", prompt=CONNECTED)
        out = self.run_line(child, "subscribe stream=NETCONF", prompt=CONNECTED)
        self.control("wait-streams", count=1)
        # Opened at the session's own server, with the path the location gives.
        self.assertEqual(len(self.logged(r"^GET /restconf/streams/NETCONF/(?:xml|json) ")), 1)
        out += self.run_line(child, "$$log-level = info", prompt=CONNECTED)
        self.assertIn("is located at %s" % ELSEWHERE, out)
        out = self.run_line(child, "show subscriptions", "State:", prompt=CONNECTED)
        self.assertIn("Stream NETCONF", out)
        self.assertIn("State: active", out)
        # Shown as what it is: the server's event stream, not an RFC 5277 subscription.
        self.assertIn("Type: RESTCONF Event Stream (RFC 8040)", out)
        self.assertNotIn("RFC 5277", out)
        # An event while a line is half typed: shown, and the line is kept.
        editor_ready(child)
        child.send("sget target=/inter")
        child.expect_exact("/inter")
        self.control("notify", count=1, message="rc-event-17")
        child.expect_exact("Incoming notification")
        child.expect_exact("rc-event-17")
        child.expect_exact("sget target=/inter")
        child.sendline("faces")
        child.expect_exact("REST Data Reply")
        child.expect_exact("interface eth1/0")
        child.expect_exact(CONNECTED)
        # unsubscribe closes the stream: the server sees it go.
        self.run_line(child, "unsubscribe stream=NETCONF", prompt=CONNECTED)
        self.control("wait-streams", max=0)
        out = self.run_line(child, "show subscriptions", "Subscriptions:", prompt=CONNECTED)
        self.assertIn("Subscriptions: none", out)
        self.assertNotIn("Error", out)
        # A second subscription opens a new stream.
        self.run_line(child, "subscribe stream=NETCONF", prompt=CONNECTED)
        self.control("wait-streams", count=1)
        # One more is refused with what the session already has; nothing is opened.
        for line, said in SUBSCRIBED_ALREADY:
            with self.subTest(line=line):
                out = self.run_line(child, line, said, prompt=CONNECTED)
                self.assertIn("Error: subscribe failed: ", out)
        self.assertEqual(len(self.logged(r"^GET /restconf/streams/")), 2)

    def test_second_subscribe_piped(self):
        self.start()
        lines = ["connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp "
                 "protocols=restconf" % (USER, PASSWORD, self.port), "subscribe stream=NETCONF"]
        _, out = self.run_piped(MODULES, lines + [line for line, _ in SUBSCRIBED_ALREADY])
        for _, said in SUBSCRIBED_ALREADY:
            self.assertIn(said, out)
        # The bare status text is no longer the whole refusal.
        self.assertNotIn("subscribe failed (resource in use)", out)
        self.assertEqual(len(self.logged(r"^GET /restconf/streams/")), 1, out[-3000:])

    def test_a_stream_that_ends_or_garbles_leaves_the_session(self):
        child = self.start()
        # Events cut in half: each is dropped with a warning, the stream goes on.
        self.control("fault", mode="malformed-body", match="/streams/NETCONF", times=1)
        self.run_line(child, "subscribe stream=NETCONF", prompt=CONNECTED)
        self.control("wait-streams", count=1)
        self.control("notify", count=1, message="half-event")
        child.expect_exact("XML input refused")
        # The server ends the stream: the subscription goes, the session stays.
        self.control("notify", count=1, message="last-event", end=1)
        child.expect_exact("the server ended event stream 'NETCONF'")
        child.expect_exact("its subscription is removed")
        out = self.run_line(child, "show subscriptions", "Subscriptions:", prompt=CONNECTED)
        self.assertIn("Subscriptions: none", out)
        out = self.run_line(child, "sget target=/interfaces", "REST Data Reply",
                            prompt=CONNECTED)
        self.assertIn("interface eth1/0", out)
        # A new stream, then a connection the server drops: the same.
        self.run_line(child, "subscribe stream=NETCONF", prompt=CONNECTED)
        self.control("wait-streams", count=1)
        self.control("notify", count=1, message="whole-event")
        child.expect_exact("whole-event")
        child.expect_exact(CONNECTED)
        # A stream that drops while a line is half typed: the warning is followed by the
        # prompt and the half line, which goes on as typed.
        editor_ready(child)
        child.send("sget target=/inter")
        child.expect_exact("/inter")
        self.control("drop-streams")
        child.expect_exact("its subscription is removed")
        child.expect_exact(CONNECTED, timeout=10)
        child.expect_exact("sget target=/inter", timeout=10)
        child.sendline("faces")
        child.expect_exact("REST Data Reply")
        child.expect_exact("interface eth1/0")
        child.expect_exact(CONNECTED)
        out = self.run_line(child, "sget target=/interfaces", "REST Data Reply",
                            prompt=CONNECTED)
        self.assertIn("interface eth1/0", out)

    def test_a_stream_the_server_does_not_have(self):
        child = self.start("--stream-origin", ELSEWHERE)
        # Not an event stream: the subscription is refused and nothing is kept.
        self.control("fault", mode="bad-status", arg=200, match="/streams/NETCONF", times=1)
        out = self.run_line(child, "subscribe stream=NETCONF", "not an event stream",
                            "start subscription request failed", prompt=CONNECTED)
        out = self.run_line(child, "show subscriptions", "Subscriptions:", prompt=CONNECTED)
        self.assertIn("Subscriptions: none", out)
        # No such stream: the server's 404 refuses it the same way.
        out = self.run_line(child, "subscribe stream=OTHER", "start subscription request failed",
                            prompt=CONNECTED)
        self.run_line(child, "subscribe stream=NETCONF", prompt=CONNECTED)
        self.control("wait-streams", count=1)
        # Datastore subscriptions stay refused on RESTCONF, with the reason.
        out = self.run_line(child, "subscribe data=/ietf-interfaces:interfaces",
                            "not supported on RESTCONF", prompt=CONNECTED)
        self.assertIn("datastore subscriptions", out)

    def test_typed_create_subscription_is_an_event_stream_session(self):
        child = self.start()
        out = self.run_line(child, "create-subscription", "REST OK Reply for SSE session",
                            "SSE mode is ON", prompt=CONNECTED)
        self.control("wait-streams", count=1)
        out = self.run_line(child, "show subscriptions", "State:", prompt=CONNECTED)
        self.assertIn("Stream NETCONF", out)
        self.assertIn("State: active", out)
        self.control("notify", count=1, message="sse-event-5")
        child.expect_exact("sse-event-5")
        # Local commands only, until the session is closed.
        self.run_line(child, "sget target=/interfaces", "not allowed in this mode",
                      prompt=CONNECTED)
        self.run_line(child, "get", "Not available in SSE mode", prompt=CONNECTED)
        self.run_line(child, "close-session", prompt="> ")
        self.control("wait-streams", max=0)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
