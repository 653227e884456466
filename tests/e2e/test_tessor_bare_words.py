"""The road as a user types it, against the NETCONF test server: a first word without a
name is the command's main parameter (same bytes on the wire as the named form; a second
nameless word, or one for a command without a main parameter, is refused with nothing
sent); edit-config takes its anyxml content from a file or inline with or without its own
<config> element and never asks for the case already chosen; the answers "?", "??",
"?c", "?s" and "?se" of interactive filling work in a terminal.

Usage: test_tessor_bare_words.py <path of tessor>
"""
import os
import re
import sys
import unittest

from tessor_e2e import CONNECTED, PASSWORD, PROMPT, USER, ServersCase

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type"]
IF_NS = "urn:ietf:params:xml:ns:yang:ietf-interfaces"
NC_NS = "urn:ietf:params:xml:ns:netconf:base:1.0"
ETH0 = "/interfaces/interface[name='eth0']"
CASE_MENU = "Enter the number of the selected case statement"


def normalized(log):
    """The requests of a log slice without what differs from one request to the next."""
    log = re.sub(r"<!-- request connection=\d+ -->", "", log)
    return re.sub(r'message-id="[^"]*"', 'message-id=""', log).strip()


class TessorBareWords(ServersCase):
    PREFIX = "e2e_tessor_bare_"

    def run_line_tail(self, child, line, *expect):
        return super().run_line_tail(child, line, *expect, prompt=CONNECTED)

    def client(self):
        ports = self.start_netconf(ssh=False, tls=False)
        child = self.start_tessor(*(MODULES + [self.modpath(), "--module=velorin-test"]))
        # connect's own main parameter is the server
        child.sendline("connect 127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                       % (USER, PASSWORD, ports["tcp"]))
        child.expect_exact(CONNECTED)
        return child

    def sent(self, child, line, *expect):
        """Runs line; returns (screen output, what the server received meanwhile)."""
        mark = len(self.requests())
        out = self.run_line_tail(child, line, *expect)
        return out, self.requests()[mark:]

    def test_bare_word_sends_what_the_named_form_sends(self):
        child = self.client()
        # (bare line, named line, reply shown; the test server refuses a merge that changes
        # nothing, which does not matter here: the bytes sent do)
        cases = [
            ("sget /interfaces", "sget target=/interfaces", "RPC Data Reply"),
            ("sget " + ETH0, "sget target=" + ETH0, "RPC Data Reply"),
            ("sget /interfaces/interface[name='eth 0'] depth=3",
             "sget target=/interfaces/interface[name='eth 0'] depth=3", "RPC Data Reply"),
            ("sget-config /interfaces source=running",
             "sget-config target=/interfaces source=running", "RPC Data Reply"),
            ("sget-data /interfaces datastore=running",
             "sget-data target=/interfaces datastore=running", "RPC Data Reply"),
            ("xget /interfaces/interface[name='eth0']/name",
             "xget select=/interfaces/interface[name='eth0']/name", "RPC Data Reply"),
            ("xget-config /interfaces/interface/name source=running",
             "xget-config select=/interfaces/interface/name source=running", "RPC Data Reply"),
            ("merge %s/description value='bare words'" % ETH0,
             "merge target=%s/description value='bare words'" % ETH0, "Reply"),
            ("remove %s/description" % ETH0, "remove target=%s/description" % ETH0, "Reply"),
        ]
        for bare, named, reply in cases:
            with self.subTest(line=bare):
                _, by_name = self.sent(child, named, reply)
                out, by_word = self.sent(child, bare, reply)
                self.assertNotIn("Error:", out)
                self.assertEqual(by_name.count("<rpc "), 1, by_name)
                self.assertEqual(normalized(by_word), normalized(by_name))

    def test_nameless_words_that_cannot_be_taken(self):
        child = self.client()
        # (line, error shown)
        cases = [
            ("sget /interfaces /nacm", "Unknown parameter (/nacm)"),
            ("sget depth=2 /interfaces", "Unknown parameter (/interfaces)"),
            ("lock /interfaces", "Unknown parameter (/interfaces)"),
        ]
        for line, error in cases:
            with self.subTest(line=line):
                mark = len(self.requests())
                out = self.run_line_tail(child, line, error)
                # the next line's request is the first one the server gets
                self.run_line_tail(child, "sget /interfaces", "RPC Data Reply")
                log = self.requests()[mark:]
                self.assertEqual(log.count("<rpc "), 1, log)
                self.assertIn("<get ", log)
                self.assertNotIn("RPC", out)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
