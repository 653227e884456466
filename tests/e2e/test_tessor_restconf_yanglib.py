"""RESTCONF connects in each YANG-library mode of the RESTCONF test server (RFC 8525
only, RFC 7895 only, both, none): the session report names the library and its id, the
lab modules tessor does not have arrive from the library's location/schema URLs (a lab
node comes back typed), and a second connect with the same content-id fetches no module
text again (with RFC 8525 it reads the content-id alone, not the library). Without a library: the warning, local modules, the session works. A slow library and slow
module texts end together at one deadline (the timeout setting).

Usage: test_tessor_restconf_yanglib.py <path of tessor>
"""
import os
import re
import shutil
import sys
import unittest

import pexpect

from tessor_e2e import CEILING, CONNECTED, PASSWORD, PROMPT, USER, ServersCase


class RestconfYangLib(ServersCase):
    PREFIX = "e2e_tessor_rcyl_"

    def log_text(self):
        try:
            with open(self.request_log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def gets(self):
        """Request lines of the server's log: "METHOD URI"."""
        return re.findall(r"^(GET|POST|PUT|PATCH|DELETE|OPTIONS) (\S+) HTTP/", self.log_text(), re.M)

    def accepts(self, part):
        """The Accept header of each logged request whose URI holds 'part'."""
        out = []
        for block in self.log_text().split("<!-- request -->\n")[1:]:
            head = block.partition("\n\n")[0].splitlines()
            if head and part in head[0]:
                out += [l.split(": ", 1)[1] for l in head[1:] if l.startswith("Accept: ")]
        return out

    def connect_rc(self, child, port):
        child.sendline("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp "
                       "protocols=restconf" % (USER, PASSWORD, port))

    def test_each_library_mode(self):
        # (mode, report lines, library asked, typed lab data expected)
        cases = [
            ("8525", ["YANG library set to: 1.1 (RFC 8525)", "content-id: "],
             "ietf-yang-library:yang-library", True),
            ("7895", ["YANG library set to: 1.0 (RFC 7895)", "module-set-id: "],
             "ietf-yang-library:modules-state", True),
            ("both", ["YANG library set to: 1.1 (RFC 8525)", "content-id: "],
             "ietf-yang-library:yang-library", True),
            ("none", ["Warning: server reports no YANG library; using local modules"], None,
             False),
        ]
        for mode, report, asked, typed in cases:
            with self.subTest(mode=mode):
                # Each mode starts without the module cache of the one before.
                shutil.rmtree(self.home, ignore_errors=True)
                os.makedirs(self.home, exist_ok=True)
                self.request_log = os.path.join(self.root, "restconf-%s.log" % mode)
                port = self.start_restconf(extra=("--yang-library=" + mode, "--request-log",
                                                  self.request_log))
                child = self.start_tessor("--autoload-cache=true", "--display-mode=json",
                                           "--module=ietf-interfaces", "--module=iana-if-type")
                self.connect_rc(child, port)
                if asked is None:
                    child.expect_exact(report[0])   # the bring-up's own warning comes first
                child.expect_exact("RESTCONF session established for %s on 127.0.0.1" % USER)
                for line in report if asked is not None else []:
                    child.expect_exact(line)
                child.expect_exact(CONNECTED)
                first = self.gets()
                if asked is not None:
                    self.assertTrue(any(asked in uri for _, uri in first), first)
                if typed:
                    out = self.run_line(child, "sget target=/lab", prompt=CONNECTED)
                    self.assertRegex(out, r'"mtu": 1400\b', out)
                    texts = [uri for _, uri in self.gets() if "/yang/" in uri]
                    self.assertTrue(texts, "no module text fetched: %s" % first)
                    # A module text is asked for as YANG, never as data.
                    self.assertEqual(set(self.accepts("/yang/")), {"application/yang"})
                    self.assertEqual(set(self.accepts("/data/")),
                                     {"application/yang-data+xml"})
                    # A second connect with the same id: no module text again.
                    child.sendline("close-session")
                    child.expect_exact("OK Reply")
                    child.expect_exact("\r" + PROMPT)
                    before = len(self.gets())
                    self.connect_rc(child, port)
                    child.expect_exact("RESTCONF session established for %s on 127.0.0.1" % USER)
                    child.expect_exact(CONNECTED)
                    out = self.run_line(child, "sget target=/lab", prompt=CONNECTED)
                    self.assertRegex(out, r'"mtu": 1400\b', out)
                    again = self.gets()[before:]
                    self.assertTrue(again)   # positive control: this connect was logged
                    self.assertFalse([u for _, u in again if "/yang/" in u], again)
                    if asked == "ietf-yang-library:yang-library":
                        # RFC 8525: the content-id alone is read; the library it names
                        # is the cached one, so the library itself is not asked again.
                        def library_gets(requests):
                            return [u for _, u in requests
                                    if u.split("?")[0].endswith("/" + asked)]
                        self.assertEqual(len(library_gets(first)), 1, first)
                        self.assertEqual(library_gets(again), [], again)
                        self.assertIn("/restconf/data/%s/content-id" % asked,
                                      [u for _, u in again])
                else:
                    out = self.run_line(child, "sget target=/interfaces", prompt=CONNECTED)
                    self.assertNotIn("Error", out)
                child.sendline("quit")
                child.expect(pexpect.EOF)

    def test_one_deadline_for_the_module_list_and_texts(self):
        # Every library request and module text is answered late ("yang" is in each of
        # their paths and in no other request of a connect). The timeout setting bounds
        # them as a whole, counted from the first library request: the session goes on
        # with what it has, the message comes once, the bring-up never fails for it.
        # (answer delay s, timeout s, where the deadline falls); the control comes first
        # and says how many module texts a whole retrieval fetches.
        cases = [(1.5, 60, None), (3, 2, "library"), (2, 7, "texts")]
        texts_in_full = None
        for delay, timeout, cut in cases:
            with self.subTest(cut=cut):
                shutil.rmtree(self.home, ignore_errors=True)
                os.makedirs(self.home, exist_ok=True)
                self.request_log = os.path.join(self.root, "restconf-deadline-%s.log" % cut)
                port = self.start_restconf(extra=(
                    "--fault", "slow=%s" % delay, "--fault-match", "yang",
                    "--request-log", self.request_log))
                child = self.start_tessor("--timeout=%d" % timeout, "--display-mode=json",
                                          "--module=ietf-interfaces", "--module=iana-if-type")
                self.connect_rc(child, port)
                message = "module retrieval did not finish within %d seconds" % timeout
                if cut:
                    child.expect_exact(message, timeout=CEILING)
                child.expect_exact(CONNECTED, timeout=CEILING)
                out = child.before
                self.assertNotIn(message, out)   # said once, or not at all
                for wrong in ("request to server timed out", "session not established",
                              "server reports no YANG library"):
                    self.assertNotIn(wrong, out)
                out = self.run_line(child, "sget target=/interfaces", prompt=CONNECTED)
                self.assertNotIn("Error", out)
                # Every request is logged as it arrives: those sent before the prompt are
                # all in the log now, and nothing is asked after it.
                texts = [u for _, u in self.gets() if "/yang/" in u]
                self.run_line(child, "sget target=/interfaces", prompt=CONNECTED)
                self.assertEqual([u for _, u in self.gets() if "/yang/" in u], texts)
                if cut is None:
                    self.assertTrue(texts)
                    texts_in_full = len(texts)
                elif cut == "library":
                    self.assertEqual(texts, [])
                else:
                    self.assertGreaterEqual(len(texts), 1)
                    self.assertLess(len(texts), texts_in_full)
                child.sendline("quit")
                child.expect(pexpect.EOF)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
