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
        # (raw peer arguments, request time-out in seconds, texts that must show, texts
        # that must not). A silent server costs one time-out, not one per list asked for;
        # a large reply without the list (5 MB, time enough to read it even under a
        # sanitizer) is named.
        cases = [
            (["--raw-fault", "silent"], 3, ["Error: get modules-state timeout"],
             ["get_schemas timeout"]),
            (["--raw-fault", "huge", "--bulk-bytes", "5000000"], WAIT,
             ["Warning: the reply to the modules-state request holds <data> with 1 "
              "node(s), the first <bulk>, but no modules-state"],
             ["empty <data>", "timeout"]),
        ]
        for server_args, timeout, shown, hidden in cases:
            with self.subTest(mode=server_args[1]):
                port = self.start_netconf(ssh=False, tls=False, extra=server_args)["tcp"]
                child = pexpect.spawn(self.TESSOR, ["--no-config", "--timeout=%d" % timeout,
                                                    self.modpath()],
                                      env=self.env, cwd=self.root, encoding="utf-8",
                                      timeout=WAIT, dimensions=(40, 200))
                self.addCleanup(child.close, force=True)
                self.at_prompt(child, "File assignment")
                self.send_connect(child, port, "tcp")
                out = ""
                for text in shown:
                    child.expect_exact(text, timeout=2 * WAIT)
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
