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

    def client(self, before_connect=None):
        ports = self.start_netconf(ssh=False, tls=False)
        child = self.start_tessor(*(MODULES + [self.modpath(), "--module=velorin-test"]))
        if before_connect is not None:
            before_connect(child)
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

    def test_edit_config_content_from_a_file_or_inline(self):
        child = self.client()
        data = ('<interfaces xmlns="%s"><interface><name>eth0</name><description>%%s'
                '</description></interface></interfaces>' % IF_NS)
        # (name, from a file, the content around the data)
        forms = [
            ("plain", True, "<config>%s</config>"),
            ("namespaced", True, '<config xmlns="%s">%%s</config>' % NC_NS),
            ("data", True, "%s"),
            ("inline", False, "<config>%s</config>"),
        ]
        for name, from_file, form in forms:
            with self.subTest(form=name):
                content = form % (data % ("from-" + name))
                if from_file:
                    path = os.path.join(self.root, name + ".xml")
                    with open(path, "w") as f:
                        f.write(content + "\n")
                    line = "edit-config target=running config=@" + path
                else:
                    line = 'edit-config target=running config="%s"' % content.replace('"', "'")
                out, log = self.sent(child, line, "RPC OK Reply")
                self.assertNotIn(CASE_MENU, out)
                self.assertNotIn("unknown element", out)
                self.assertEqual(log.count("<rpc "), 1, log)
                self.assertIn('<config><interfaces xmlns="%s"><interface><name>eth0</name>'
                              '<description>from-%s</description>' % (IF_NS, name), log)
                out = self.run_line_tail(child, "sget-config %s source=running" % ETH0,
                                         "RPC Data Reply")
                self.assertIn("description from-" + name, out)
        # url= chooses the other case; the test server has no :url and says so
        out, log = self.sent(child, "edit-config target=running url=file:///nowhere.xml",
                             "RPC Error Reply")
        self.assertNotIn(CASE_MENU, out)
        self.assertIn("<url>file:///nowhere.xml</url></edit-config>", log)
        self.assertNotIn("<config>", log)

    def test_question_mark_answers_in_a_terminal(self):
        def cancel_connect(child):
            child.sendline("connect")
            child.expect_exact("<server>")
            child.sendline("?c")
            child.expect_exact("connect command canceled")
            self.at_prompt(child)
        child = self.client(cancel_connect)
        mark = len(self.requests())
        # "??" shows the full help and asks again; "?c" cancels at a parameter prompt
        child.sendline("get-schema")
        child.expect_exact("Enter string value for leaf <identifier>")
        child.sendline("??")
        child.expect_exact("The schema's name.")
        child.expect_exact("Enter string value for leaf <identifier>")
        child.sendline("?c")
        child.expect_exact("get-schema command canceled")
        child.expect_exact(CONNECTED)
        # ... and at a case prompt, where a word names what was typed
        child.sendline("edit-config target=running")
        child.expect_exact(CASE_MENU)
        child.expect_exact("Enter case number")
        child.sendline("abc")
        child.expect_exact("Error: invalid case number 'abc'")
        child.sendline("?c")
        child.expect_exact("edit-config command canceled")
        self.at_prompt(child)
        self.assertEqual(self.requests()[mark:], "")
        self.run_line_tail(child, "$$optional = true", "OK")
        # "?s" skips one optional parameter, the next is asked
        child.sendline("get-schema")
        child.expect_exact("<identifier>")
        child.sendline("ietf-interfaces")
        child.expect_exact("<version>")
        child.sendline("?s")
        child.expect_exact("version parameter skipped")
        child.expect_exact("<format>")
        out = self.run_line_tail(child, "yang", "RPC Data Reply")
        self.assertIn("module ietf-interfaces", out)
        log = self.requests()[mark:]
        self.assertEqual(log.count("<rpc "), 1, log)
        self.assertIn("<identifier>ietf-interfaces</identifier>", log)
        self.assertIn("<format>yang</format>", log)   # the module's own identity, bare
        self.assertNotIn("<version", log)
        # "?se" skips the rest of the optional ones without asking
        mark = len(self.requests())
        child.sendline("get-schema")
        child.expect_exact("<identifier>")
        child.sendline("ietf-interfaces")
        child.expect_exact("<version>")
        out = self.run_line_tail(child, "?se", "version parameter skipped",
                                 "format parameter skipped", "RPC Data Reply")
        self.assertNotIn("<format>", out)
        log = self.requests()[mark:]
        self.assertEqual(log.count("<rpc "), 1, log)
        self.assertNotIn("<version", log)
        self.assertNotIn("<format", log)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
