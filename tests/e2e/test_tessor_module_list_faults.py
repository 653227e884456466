"""The module retrieval against a server that fails it: a server that never answers costs
one time-out for the whole retrieval, and a reply to the module-list request that holds
something else is reported with what it held.

Usage: test_tessor_module_list_faults.py <path of tessor>
"""
import sys
import unittest

import pexpect

from tessor_e2e import CONNECTED, ServersCase

# A generous ceiling on waits for events; no result depends on it.
WAIT = 60


class TessorModuleListFaults(ServersCase):
    PREFIX = "e2e_tessor_modlist_"

    def test_module_list_from_a_faulty_server(self):
        # (raw peer mode, texts that must show, texts that must not). A silent server costs
        # one time-out, not one per list asked for; a huge reply without the list is named.
        cases = [
            ("silent", ["Error: get modules-state timeout"], ["get_schemas timeout"]),
            ("huge", ["Warning: the reply to the modules-state request holds <data> with 1 "
                      "node(s), the first <bulk>, but no modules-state"],
             ["empty <data>"]),
        ]
        for mode, shown, hidden in cases:
            with self.subTest(mode=mode):
                port = self.start_netconf(ssh=False, tls=False,
                                          extra=("--raw-fault", mode))["tcp"]
                child = pexpect.spawn(self.TESSOR, ["--no-config", "--timeout=3",
                                                    self.modpath()],
                                      env=self.env, cwd=self.root, encoding="utf-8",
                                      timeout=WAIT, dimensions=(40, 200))
                self.addCleanup(child.close, force=True)
                self.at_prompt(child, "File assignment")
                self.send_connect(child, port, "tcp")
                out = ""
                for text in shown:
                    child.expect_exact(text)
                    out += child.before + text
                child.expect_exact(CONNECTED)
                out += child.before
                for text in hidden:
                    self.assertNotIn(text, out)
                self.assertLessEqual(out.count("request to server timed out"), 1, out)
                child.sendline("quit")
                child.expect(pexpect.EOF)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
