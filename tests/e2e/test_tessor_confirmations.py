"""Commands that succeed say so, in the tessor program: subscribe and unsubscribe on a
NETCONF (RFC 5277 and RFC 8639) and a RESTCONF session confirm alike; in configuration mode
an apply says that its commit went through (or, without a candidate, that its edit did),
`do discard-changes` shows the server's OK, and leaving the mode counts the discarded edits
as the user made them (two new interfaces are two edits), with the right plural.

Usage: test_tessor_confirmations.py <path of tessor>
"""
import sys
import unittest

from tessor_e2e import ServersCase, close_child

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type"]
STARTED = "Subscription to stream '%s' started OK"
STOPPED = "Subscription stopped OK"


class Confirmations(ServersCase):
    PREFIX = "e2e_tessor_confirm_"

    def netconf_client(self, *extra):
        port = self.start_netconf(ssh=False, tls=False, extra=extra)["tcp"]
        child = self.start_tessor(*MODULES)
        self.connect(child, port, transport="tcp")
        return child

    def test_subscriptions_confirm_on_every_protocol(self):
        # (label, how to start the session, stream, what a start says)
        cases = [
            ("NETCONF RFC 5277", lambda: self.netconf_client(), "NETCONF",
             STARTED % "NETCONF"),
            ("NETCONF RFC 8639", lambda: self.netconf_client("--subscribed-notifications"),
             "NETCONF", "Subscription '1' started OK"),
            ("RESTCONF", self.restconf_client, "NETCONF", STARTED % "NETCONF"),
        ]
        for label, start, stream, started in cases:
            with self.subTest(case=label):
                child = start()
                self.run_line(child, "subscribe stream=%s" % stream, started)
                self.run_line(child, "unsubscribe stream=%s" % stream, STOPPED)
                # Nothing is left to stop: a failure, not a confirmation.
                out = self.run_line(child, "unsubscribe stream=%s" % stream, "Error")
                self.assertNotIn(STOPPED, out)
                close_child(child)

    def restconf_client(self):
        self.rc_port = self.start_restconf()
        child = self.start_tessor(*MODULES)
        self.connect(child, self.rc_port, transport="tcp", extra="protocols=restconf")
        return child

    def config_lines(self, child, lines):
        out = ""
        for line in lines:
            out += self.run_line_any_prompt(child, *line)
        return out

    def test_configuration_mode_says_what_happened(self):
        child = self.netconf_client()
        self.run_line(child, "$$config-edit-mode = manual")
        # (lines with the texts they wait for)
        cases = [
            ("two interfaces discarded", [
                ("config term",),
                ("interfaces interface eth7 type ianaift:ethernetCsmacd",),
                ("interfaces interface eth8 type ianaift:ethernetCsmacd",),
                ("return", "Discarding 2 edits for session 'default'")]),
            # Deletes of two entries of one container, and a leaf: each counts.
            ("two deletes and a leaf discarded", [
                ("config term",), ("no interfaces interface eth20",),
                ("no interfaces interface eth21",), ("settings mtu 1500",),
                ("return", "Discarding 3 edits for session 'default'")]),
            ("one user discarded", [
                ("config term",), ("user erin uid 12",),
                ("return", "Discarding 1 edit for session 'default'")]),
            ("an apply's commit", [
                ("config term",), ("interfaces interface eth7 type ianaift:ethernetCsmacd",),
                ("settings mtu 1400",),
                ("apply", "Applying 2 edits", "Commit OK: running updated"),
                ("return",)]),
            ("do discard-changes", [
                ("config term",), ("do discard-changes", "RPC OK Reply"), ("return",)]),
        ]
        for label, lines in cases:
            with self.subTest(case=label):
                out = self.config_lines(child, lines)
                self.assertNotIn("1 edits", out)
        # Leaving a level applies it (level mode) and says the commit went through.
        self.run_line(child, "$$config-edit-mode = level")
        self.config_lines(child, [("config term",), ("settings",),
                                  ("mtu 1300",),
                                  ("exit", "Applying 1 edit", "Commit OK: running updated"),
                                  ("return",)])

    def test_edit_without_candidate_says_it_took_effect(self):
        child = self.netconf_client("--no-candidate")
        self.config_lines(child, [("config term",),
                                  ("settings mtu 1400", "Applying 1 edit",
                                   "Edit OK: running updated"),
                                  ("return",)])


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
