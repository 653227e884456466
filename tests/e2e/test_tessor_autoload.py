"""Module retrieval of the tessor program against the NETCONF test server's lab modules
(modules tessor does not have): per YANG-library form (RFC 8525, RFC 7895, none) the
lab data comes back typed, paths and values the server's features and deviations rule out
are refused with nothing sent, every <get-schema> names its format as the bare "yang" under
the monitoring namespace, and the cached files hold the server's texts byte for byte.

Usage: test_tessor_autoload.py <path of tessor>
"""
import os
import re
import sys
import unittest

import pexpect

from autoload_e2e import LAB, AutoloadCase


class TessorAutoload(AutoloadCase):
    PREFIX = "e2e_tessor_al_"

    def test_each_yang_library_form(self):
        for mode in ("8525", "7895", "none"):
            with self.subTest(yang_library=mode):
                self.check_lab_session(mode)

    def check_lab_session(self, mode, *extra, then=None):
        """A fresh HOME and lab server: typed data, refusals, get-schema form, cache
        texts; then(), when given, before the session ends."""
        self.fresh_home()
        port = self.lab_server(mode, *extra)
        child = self.start_tessor("--autoload-cache=true", "--display-mode=json")
        self.connect(child, port, transport="tcp")
        self.check_lab_data(child)
        self.check_refusals(child)
        self.check_get_schema_format()
        self.check_cache_texts()
        if then is not None:
            then()
        child.sendline("quit")
        child.expect(pexpect.EOF)
        self.stop_servers()

    def test_library_1_1_as_servers_offer_it(self):
        # yang-library:1.1 with the deprecated list empty, and a server that compares the
        # get-schema format as text: the RFC 8525 library is asked (and modules-state never),
        # the features and deviations it names reach the session, every module arrives.
        cases = [
            ("empty modules-state", ["--modules-state-empty"]),
            ("format compared as text", ["--get-schema-format=text"]),
            ("both", ["--modules-state-empty", "--get-schema-format=text"]),
        ]
        def only_the_new_library():
            asked = self.yang_library_messages()
            self.assertTrue(any("yang-library" in m for m in asked), asked)
            self.assertFalse(any("modules-state" in m for m in asked), asked)

        for what, extra in cases:
            with self.subTest(what):
                self.check_lab_session("8525", *extra, then=only_the_new_library)

    def check_lab_data(self, child):
        out = self.run_line(child, "sget-config source=running target=%s" % LAB["data_path"],
                            "RPC Data Reply")
        # Typed: a number is a JSON number and an identity carries its module, which only
        # the server's module can tell.
        for pattern in LAB["typed_json"]:
            self.assertRegex(out, pattern)

    def check_refusals(self, child):
        cases = [
            ("under feature off", "sget-config source=running target=%s" % LAB["fast_path"]),
            ("not-supported node", "sget-config source=running target=%s"
             % LAB["not_supported_path"]),
            ("outside the narrowed range", "merge target=%s value=%s"
             % (LAB["range_path"], LAB["range_bad"])),
        ]
        mark = len(self.requests())
        for what, line in cases:
            before = self.requests()
            out = self.run_line(child, line)
            self.assertRegex(out, r"[Ee]rror|not found|invalid|range", what)
            self.assertNotIn("RPC Data Reply", out, what)
            self.assertNotIn("RPC OK Reply", out, what)
            self.assertEqual(self.requests(), before, "%s: nothing may be sent" % what)
        # The same range path inside the range does go out: the refusal was the value's.
        self.run_line(child, "merge target=%s value=%s" % (LAB["range_path"], LAB["range_ok"]),
                      "RPC OK Reply")
        # The server logs in the order it receives: with that request answered, it is the
        # only one since the refusals began.
        sent = self.requests()[mark:]
        self.assertEqual(sent.count("<rpc "), 1, sent)
        self.assertIn(LAB["range_ok"], sent)

    def check_get_schema_format(self):
        msgs = self.get_schema_messages()
        self.assertTrue(msgs, "no <get-schema> was sent")
        for msg in msgs:
            # The bare "yang" with the monitoring namespace as the default one in effect.
            self.assertRegex(msg, r'<get-schema xmlns="urn:ietf:params:xml:ns:yang:'
                                  r'ietf-netconf-monitoring">', msg)
            self.assertIn("<format>yang</format>", msg)
            body = msg[msg.index("<get-schema"):msg.index("</get-schema>")]
            self.assertEqual(body.count("xmlns"), 1, msg)

    def check_cache_texts(self):
        cached = self.cached_files()
        for name in LAB["fetched"]:
            self.assertIn(name, cached, "not cached: %s (have %s)" % (name, sorted(cached)))
        for name in cached:
            server_text = self.server_module_text(name)
            if server_text is None:
                continue  # a standard module the server has from elsewhere
            with open(os.path.join(self.cache_dir(), name), "rb") as f:
                self.assertEqual(f.read(), server_text, name)


if __name__ == "__main__":
    AutoloadCase.TESSOR = sys.argv.pop(1)
    unittest.main()
