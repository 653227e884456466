"""Interactive filling against the NETCONF test server: what is skipped at a question is
never sent. "?s" and "?se" at a value, a mandatory node, a list key, a case menu and the
"use anyway?" question leave the edit unsent (the user is told so) and the datastore
unchanged; a missing source is asked for by its menu at a terminal and named as it is
typed when the line comes from a pipe.

Usage: test_tessor_fill.py <path of tessor>
"""
import sys
import unittest

from tessor_e2e import CONNECTED, PASSWORD, USER, ServersCase, editor_ready

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type"]
ASKING = "%s@127.0.0.1:%%s> " % USER   # the prompt while a command's question waits
NEW = ("fh0", "fh1", "fh2", "fh3", "fh4")   # entries that no step may write


class TessorFill(ServersCase):
    PREFIX = "e2e_tessor_fill_"

    def ask(self, child, command, steps, *after):
        """Types 'command', answers each (question text, answer) under the command's own
        prompt, then waits for the texts of 'after' and the connected prompt."""
        editor_ready(child).sendline(command)
        name = command.split()[0]
        for question, answer in steps:
            child.expect_exact(question)
            child.expect_exact(ASKING % name)
            editor_ready(child).sendline(answer)
        out = ""
        for text in after:
            child.expect_exact(text)
            out += child.before + text
        child.expect_exact(CONNECTED)
        return out + child.before

    def datastore(self, child, source):
        return self.run_line_tail(child, "sget-config source=%s target=/interfaces" % source,
                                  "RPC Data Reply", prompt=CONNECTED)

    def test_skipped_answers_send_nothing(self):
        ports = self.start_netconf(ssh=False, tls=False)
        child = self.start_tessor(*MODULES)
        self.connect(child, ports["tcp"], transport="tcp")
        sent = len(self.requests())
        desc = "merge target=/interfaces/interface[name='%s']/description"
        entry = "create target=/interfaces/interface[name='%s']"
        cases = [
            ("value, ?s", desc % "fh0", [("<description>", "?s")],
             "description parameter skipped"),
            ("value, ?se", desc % "fh1", [("<description>", "?se")],
             "description parameter skipped"),
            ("mandatory node", entry % "fh2", [("<type>", "?s")], "type parameter skipped"),
            ("use anyway", entry % "fh3",
             [("<type>", "no-such-type"), ("Should this value be used anyway?", "?se")],
             "type parameter skipped"),
            ("list key", "merge target=/interfaces/interface/description value=fh4",
             [("<name>", "?s")], "name parameter skipped"),
        ]
        for case, line, steps, skipped in cases:
            with self.subTest(case=case):
                name = line.split()[0]
                self.ask(child, line, steps, skipped, "%s skipped: nothing was sent" % name)
        # The case menu of the missing source: skipped, the command is not run; answered,
        # it is.
        out = self.ask(child, "sget-config /interfaces", [("Enter case number", "?s")],
                       "config-source choice skipped", "(source=...)")
        self.assertNotIn("RPC Data Reply", out)
        self.assertNotIn("<edit-config", self.requests()[sent:])
        self.assertNotIn("<get-config", self.requests()[sent:])
        out = self.ask(child, "sget-config /interfaces", [("Enter case number", "2")],
                       "RPC Data Reply")
        self.assertIn("interface eth0", out)
        self.assertIn("<running/>", self.requests()[sent:])
        for source in ("candidate", "running"):
            data = self.datastore(child, source)
            self.assertIn("interface eth0", data)
            for name in NEW:
                self.assertNotIn(name, data, source)

    def test_piped_lines_name_what_is_missing(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        connect = ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                   % (USER, PASSWORD, port))
        lines = [
            connect,
            "sget-config /interfaces",
            "merge target=/interfaces/interface[name='fh0']/description",
            "create target=/interfaces/interface[name='fh2']",
            "sget-config source=candidate target=/interfaces",
        ]
        status, out = self.run_piped(MODULES, lines)
        # Lines were refused: a piped run that had failing commands exits 1.
        self.assertEqual(status, 1, out[-3000:])
        self.assertIn("missing mandatory node 'source' in 'input' (source=...)", out)
        for asked in ("Enter case number", "Enter string value", "used anyway"):
            self.assertNotIn(asked, out)
        self.assertIn("interface eth0", out)   # the last line ran
        log = self.requests()
        self.assertNotIn("<edit-config", log)
        self.assertEqual(log.count("<get-config"), 1, log)
        for name in NEW:
            self.assertNotIn(name, out.split("sget-config source=candidate")[-1])


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
