"""The list command in the tessor program: commands without a session (only the local
ones that run without one, never "enable" or "enable-password") and with one (the
server's too), a module restriction, a module without commands, an unknown module (an
error and status 236), and object identifiers stopping at level 3 in brief mode.

Usage: test_tessor_list.py <path of tessor>
"""
import re
import sys
import unittest

import pexpect

from tessor_e2e import CONNECTED, PROMPT, ServersCase


def entries(out):
    """The listed names: lines of three spaces and a word."""
    return re.findall(r"^   (\S+)\s*$", out.replace("\r", ""), re.M)


class TessorList(ServersCase):
    PREFIX = "e2e_tessor_list_"

    def test_commands_and_identifiers(self):
        child = self.start_tessor(self.modpath())
        out = self.run_line(child, "list commands")
        self.assertIn("Local Commands:", out)
        self.assertNotIn("Server Commands:", out)
        names = entries(out)
        self.assertIn("tessor:connect", names)
        # Commands that need a session are not offered without one.
        self.assertNotIn("tessor:sget", names)
        self.assertFalse([n for n in names if n.endswith(":enable")
                          or n.endswith(":enable-password")], names)

        out = self.run_line(child, "list commands module=no-such-module",
                            "Error: no module found named 'no-such-module'")

        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        self.connect(child, port, transport="tcp")
        out = self.run_line(child, "list commands", prompt=CONNECTED)
        self.assertIn("Server Commands:", out)
        self.assertIn("Local Commands:", out)
        names = entries(out)
        self.assertIn("nc:get-config", names)
        self.assertIn("tessor:sget", names)
        self.assertFalse([n for n in names if n.endswith(":enable")
                          or n.endswith(":enable-password")], names)

        out = self.run_line(child, "list commands module=velorin-typed brief",
                            prompt=CONNECTED)
        self.assertEqual(entries(out), ["echo-typed"])
        out = self.run_line(child, "list commands module=ietf-interfaces", prompt=CONNECTED)
        self.assertIn("No commands found in module 'ietf-interfaces'", out)

        # Level 3 is the deepest in brief mode; normal mode goes on (positive control).
        normal = self.run_line(child, "list oids module=ietf-interfaces", prompt=CONNECTED)
        brief = self.run_line(child, "list oids module=ietf-interfaces brief", prompt=CONNECTED)
        deep = [n for n in entries(normal) if n.count("/") >= 4]
        self.assertTrue(deep, normal)
        self.assertTrue([n for n in entries(brief) if n.count("/") == 3], brief)
        self.assertFalse([n for n in entries(brief) if n.count("/") >= 4], brief)
        child.sendline("quit")
        child.expect(pexpect.EOF)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
