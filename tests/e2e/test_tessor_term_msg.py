"""Messages a server sends to the terminal and capability changes, with the real tessor
against the NETCONF test server (its send-notifications asks for both):
harvane-term-msg:term-msg printed with with-term-msg on, control characters shown as \\xNN,
nothing with it off; an escape byte, which XML cannot carry, never reaches the terminal;
a netconf-capability-change on the unnamed default session, well-formed or crafted,
changes nothing and the session goes on.

Usage: test_tessor_term_msg.py <path of tessor>
"""
import re
import sys
import unittest

from tessor_e2e import ServersCase

GOOD_CAP = "urn:velorin:params:xml:ns:yang:harvane-test?module=harvane-test&revision=2026-12-12"


class TessorTermMsg(ServersCase):
    PREFIX = "e2e_tessor_termmsg_"

    def subscribed(self, *args):
        """tessor connected over TCP with velorin-test, subscribed to the NETCONF stream."""
        ports = self.start_netconf()
        child = self.start_tessor("--module=velorin-test", self.modpath(), *args)
        self.connect(child, ports["tcp"], transport="tcp")
        self.run_line(child, "")
        self.run_line(child, "create-subscription", "RPC OK Reply")
        return child, ports

    def send_and_settle(self, child, params, *until):
        """send-notifications with params; the output after its reply (the typed line left
        out) up to the prompt after the texts 'until' (the last one sent by the server
        after the others)."""
        out = self.run_line(child, "send-notifications count=0 " + params, "RPC OK Reply",
                            *until)
        return out.split("RPC OK Reply", 1)[1]

    def test_term_msg_shown_only_with_the_setting(self):
        child, _ = self.subscribed()
        # Echo off, so what shows is the terminal message alone.
        self.run_line(child, "$$echo-notifs = false")
        # The server turns \\x7f into the byte; DEL is legal XML, and is shown as text.
        out = self.send_and_settle(child, 'term-msg="restart at noon\\x7f now"',
                                   "restart at noon\\x7f now")
        self.assertNotIn("\x7f", out)
        # Echo on: the event shows either way (the capability change sent after it ends
        # the wait); its text as a line of its own only with the setting.
        self.run_line(child, "$$echo-notifs = true")
        for setting, alone in (("true", True), ("false", False)):
            with self.subTest(with_term_msg=setting):
                self.run_line(child, "$$with-term-msg = " + setting)
                out = self.send_and_settle(
                    child, 'term-msg="quiet please" capability-change="%s"' % GOOD_CAP,
                    "Incoming notification", "quiet please", "netconf-capability-change")
                lines = [l.strip() for l in re.split(r"[\r\n]+", out)]
                self.assertEqual("quiet please" in lines, alone, lines)
        # The session is still there.
        self.assertIn("uplink eth0", self.run_line(child, "get-config source=running",
                                                   "uplink eth0"))

    def test_escape_byte_never_reaches_the_terminal(self):
        child, ports = self.subscribed()
        self.run_line(child, "$$echo-notifs = false")
        # A raw escape is not XML 1.0: the client refuses the message as invalid XML and
        # ends the session; nothing of the text is printed.
        out = self.send_and_settle(child, 'term-msg="before\\x1b[2Jafter"',
                                   "invalid XML", "Char value 27")
        self.assertNotIn("\x1b[2J", out)
        self.assertNotIn("before", out)
        # The client stays usable and connects again.
        self.connect(child, ports["tcp"], transport="tcp")
        self.assertIn("uplink eth0", self.run_line(child, "get-config source=running",
                                                   "uplink eth0"))

    def test_capability_change_on_the_default_session_changes_nothing(self):
        child, _ = self.subscribed("--log-level=debug")
        crafted = ("urn:velorin:params:xml:ns:yang:harvane-test?module=harvane-test deviation=x"
                   "&revision=2026-12-12")
        for cap in (GOOD_CAP, crafted):
            with self.subTest(cap):
                out = self.send_and_settle(child, 'capability-change="%s"' % cap,
                                           "netconf-capability-change")
                # Echoed as a notification; the unnamed session has no profile, so no
                # module is loaded for it, and nothing of the text becomes a command.
                self.assertNotIn("mgrload", out)
                self.assertNotIn("Load module", out)
                self.assertNotIn("not loaded", out)
        self.assertIn("uplink eth0", self.run_line(child, "get-config source=running",
                                                   "uplink eth0"))


if __name__ == "__main__":
    TessorTermMsg.TESSOR = sys.argv.pop(1)
    unittest.main()
