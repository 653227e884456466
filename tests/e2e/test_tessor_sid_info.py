"""SID information for YANG-CBOR from the outside, against the NETCONF test server with
--sid-data: with the module harvane-yang-cbor and the YANG library cache, a connect asks
for the SID assignments, applies them (the bad items of the server's table are skipped
with their reasons) and caches them in "sidinfo.xml"; a second connect under the same
module-set-id takes them from the cache and sends no request; once the server's
module-set-id changes, the request goes out again and the new set is applied and cached.
Without the module the step is skipped quietly and the session works.

Usage: test_tessor_sid_info.py <path of tessor>
"""
import os
import sys
import unittest

import pexpect

from autoload_e2e import AutoloadCase
from tessor_e2e import CONNECTED

SID_REQUEST = "<get-yang-sid-data"


class SidInfo(AutoloadCase):
    PREFIX = "e2e_tessor_sid_"

    def sid_requests(self):
        return sum(1 for m in self.messages() if SID_REQUEST in m)

    def one_run(self, port, expect, *extra):
        """Start tessor, connect, wait for the texts in 'expect' in order, make sure the
        session answers, quit; the output after the connect."""
        child = self.start_tessor(self.modpath(), "--with-yanglib-cache=true", *extra)
        self.send_connect(child, port, transport="tcp")
        out = ""
        for text in expect:
            child.expect_exact(text)
            out += child.before + text
        out += self.run_line(child, "$alive = 1", prompt=CONNECTED)
        child.sendline("quit")
        child.expect(pexpect.EOF)
        return out

    def sidinfo_text(self):
        files = self.yanglib_files("sidinfo.xml")
        self.assertEqual(len(files), 1, files)
        with open(files[0]) as f:
            return f.read()

    def test_sid_request_cached_by_module_set_id(self):
        listener = self.tcp_listener()
        port = self.lab_server("7895", "--module-set-id=set-one", "--sid-data",
                               listener=listener, lab=False)
        with_cbor = ("--module=harvane-yang-cbor", "--log-level=debug")
        out = self.one_run(port, ["Got YANG SID Set ID 'set-one'", "Got YANG SID Data Set"],
                           *with_cbor)
        self.assertEqual(self.sid_requests(), 1)
        # The server's flawed items are skipped one by one, each with its reason.
        self.assertIn("Got Module SID 60004 for 'velorin-not-served'", out)
        self.assertIn("YANG SID failed: No object '/velorin-test:no-such-node' found in "
                      "module 'velorin-test'", out)
        text = self.sidinfo_text()
        self.assertIn("set-one", text)
        self.assertIn("60003", text)

        # Same id: from the cache, nothing asked.
        self.one_run(port, ["Got SID info reply from yanglib_cache",
                            "Got YANG SID Set ID 'set-one'", "Got YANG SID Data Set"],
                     *with_cbor)
        self.assertEqual(self.sid_requests(), 1)

        # A new id on the same port: asked again, the new set applied and cached.
        self.stop_servers()
        self.assertEqual(self.lab_server("7895", "--module-set-id=set-two", "--sid-data",
                                         listener=listener, lab=False), port)
        out = self.one_run(port, ["Got YANG SID Set ID 'set-two'", "Got YANG SID Data Set"],
                           *with_cbor)
        self.assertNotIn("from yanglib_cache", out)
        self.assertEqual(self.sid_requests(), 1)
        text = self.sidinfo_text()
        self.assertIn("set-two", text)
        self.assertNotIn("set-one", text)

    def test_without_the_module_no_request(self):
        port = self.lab_server("7895", "--module-set-id=set-one", "--sid-data", lab=False)
        # Positive control of the log: the connect's own requests are there.
        out = self.one_run(port, [], "--log-level=debug")
        self.assertGreater(len(self.messages()), 1)
        self.assertEqual(self.sid_requests(), 0)
        self.assertNotIn("YANG SID", out)
        self.assertEqual(self.yanglib_files("sidinfo.xml"), [])


if __name__ == "__main__":
    AutoloadCase.TESSOR = sys.argv.pop(1)
    unittest.main(verbosity=2)
