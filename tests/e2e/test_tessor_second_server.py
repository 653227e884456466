"""The client against the test servers made to behave as a second, widely used server
implementation does: a NETCONF server that takes no test-option but test-then-set (and
one without :validate), read from its request log and the screen.

Usage: test_tessor_second_server.py <path of tessor>
"""
import sys
import unittest

from tessor_e2e import CONNECTED, ServersCase

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type"]
LO0 = "/interfaces/interface[name='lo0']"


class TessorSecondServer(ServersCase):
    PREFIX = "e2e_tessor_second_"

    def line(self, child, line, *expect):
        return self.run_line_tail(child, line, *expect, prompt=CONNECTED)

    def netconf_client(self, server_extra=(), tessor_extra=()):
        ports = self.start_netconf(ssh=False, tls=False, extra=server_extra)
        child = self.start_tessor(*(MODULES + [self.modpath()] + list(tessor_extra)))
        self.connect(child, ports["tcp"], transport="tcp")
        return child

    def sent(self, child, line, *expect):
        """Runs line; returns (screen output, the edit-config requests meanwhile)."""
        mark = len(self.requests())
        out = self.line(child, line, *expect)
        return out, [r for r in self.requests()[mark:].split("<!-- request")
                     if "<edit-config" in r]

    def test_test_option_only_when_set_and_named_when_refused(self):
        child = self.netconf_client(("--test-then-set-only",))
        edit = "merge target=%s/description value=" % LO0
        # (setting, sent, shown)
        cases = [
            (None, None, ["RPC OK Reply"]),
            ("test-then-set", "<test-option>test-then-set</test-option>", ["RPC OK Reply"]),
            ("set", "<test-option>set</test-option>",
             ["RPC Error Reply", "operation-not-supported",
              "Error: the server refused the edit with test-option 'set'"]),
            ("test-only", "<test-option>test-only</test-option>",
             ["RPC Error Reply", "test-option 'test-only'"]),
            ("none", None, ["RPC OK Reply"]),
        ]
        for i, (setting, wire, shown) in enumerate(cases):
            with self.subTest(setting=setting):
                if setting is not None:
                    self.line(child, "$$test-option = " + setting, "System variable set")
                _, log = self.sent(child, edit + "d%d" % i, *shown)
                self.assertEqual(len(log), 1, log)
                if wire is None:
                    self.assertNotIn("test-option", log[0])
                else:
                    self.assertIn(wire, log[0])

    def test_the_parameter_takes_effect_and_no_test_option_without_validate(self):
        # (server options, sent)
        cases = [
            ((), "<test-option>test-only</test-option>"),
            (("--no-validate",), None),
        ]
        for extra, wire in cases:
            with self.subTest(server=extra):
                child = self.netconf_client(extra, ("--test-option=test-only",))
                _, log = self.sent(child, "merge target=%s/description value=param" % LO0,
                                   "RPC OK Reply")
                self.assertEqual(len(log), 1, log)
                if wire is None:
                    self.assertNotIn("test-option", log[0])
                else:
                    self.assertIn(wire, log[0])
                child.sendline("quit")


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
