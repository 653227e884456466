"""A module that the server implements and the client also carries in its own folder
(ietf-interfaces, with iana-if-type) is wholly usable in a session, whether the server's
revision is the client's or another: completion of its top node, the object listings,
configuration mode, a value file holding its data, and replies printed with its schema
(list entries in key form). The client's own stand-in for the base operations adds no
nodes of its own (rpc-error) to the server's. Typed in a terminal and piped.

Usage: test_tessor_interfaces.py <path of tessor>
"""
import os
import shutil
import subprocess
import sys
import unittest

from tessor_e2e import CONNECTED, PASSWORD, USER, ServersCase, editor_ready

IF_NS = "urn:ietf:params:xml:ns:yang:ietf-interfaces"
IANA_NS = "urn:ietf:params:xml:ns:yang:iana-if-type"
OTHER_REVISION = "2019-03-04"
VALUE_FILE = ('<interfaces xmlns="%s" xmlns:ianaift="%s"><interface><name>file-1</name>'
              "<type>ianaift:ethernetCsmacd</type><description>from a file</description>"
              "</interface></interfaces>\n" % (IF_NS, IANA_NS))


def text(out):
    return out.replace("\r\n", "\n").replace("\r", "")


class ImplementedModule(ServersCase):
    PREFIX = "e2e_tessor_ifs_"

    def server(self, other_revision, push=False):
        """The test server, its library listing ietf-interfaces and iana-if-type as
        implemented; with other_revision its ietf-interfaces is a later revision than the
        client's copy (served to the client by <get-schema>); with push it also implements
        subscribed notifications and yang-push, whose modules load after ietf-interfaces
        and recompile it."""
        extra = ["--subscribed-notifications"] if push else []
        if other_revision:
            folder = os.path.join(self.root, "server-yang")
            shutil.copytree(os.path.join(self.source_dir(), "yang"), folder)
            old = os.path.join(folder, "ietf-interfaces@2018-02-20.yang")
            with open(old) as f:
                body = f.read()
            os.remove(old)
            body = body.replace("  revision 2018-02-20 {",
                                '  revision %s {\n    description "A later local revision.";\n'
                                "  }\n  revision 2018-02-20 {" % OTHER_REVISION, 1)
            with open(os.path.join(folder, "ietf-interfaces@%s.yang" % OTHER_REVISION),
                      "w") as f:
                f.write(body)
            extra.append("--yang-dir=" + folder)
        return self.start_netconf(ssh=False, tls=False, extra=extra)["tcp"]

    def value_file(self):
        path = os.path.join(self.root, "ifs.xml")
        with open(path, "w") as f:
            f.write(VALUE_FILE)
        return path

    def check_library(self, out, other_revision):
        """The session's ietf-interfaces is the server's revision."""
        revision = OTHER_REVISION if other_revision else "2018-02-20"
        self.assertIn("if:ietf-interfaces@%s" % revision, out)

    def typed(self, other_revision, push=False):
        port = self.server(other_revision, push)
        child = self.start_tessor(self.modpath())
        self.connect(child, port, transport="tcp")
        out = text(self.run_line(child, "show modules", "ietf-interfaces", prompt=CONNECTED))
        self.check_library(out, other_revision)

        # Completion at the root: the top node, and the full list without the client's own.
        editor_ready(child)
        child.send("sget /int\t")
        child.expect_exact("sget /interfaces")
        child.sendcontrol("u")
        child.sendline("")
        child.expect_exact(CONNECTED)
        editor_ready(child)
        child.send("sget /\t\t")
        # Names are listed in columns: "interfaces" may stand on a row before this one.
        child.expect_exact("interfaces-state")
        head = child.before
        child.expect_exact(CONNECTED)
        listing = head + " interfaces-state " + child.before
        child.expect_exact("sget /")
        child.sendcontrol("u")
        child.sendline("")
        child.expect_exact(CONNECTED)
        self.assertRegex(listing, r"(^|\s)interfaces\s")
        self.assertIn("nacm", listing)
        self.assertNotIn("rpc-error", listing)

        # The listings of objects.
        out = text(self.run_line(child, "show objects brief", "interfaces", prompt=CONNECTED))
        self.assertIn("\ninterfaces\n", out)
        self.assertNotIn("rpc-error", out)
        out = text(self.run_line(child, "list objects module=ietf-interfaces", "if:interfaces",
                                 prompt=CONNECTED))
        self.assertIn("if:interfaces-state", out)

        # A reply printed with the schema: list entries in key form.
        out = text(self.run_line(child, "sget /interfaces", "interface lo0 {",
                                 prompt=CONNECTED))
        self.assertNotIn("name lo0", out)

        # A value file holding the module's data is read with its schema.
        out = text(self.run_line(child, "$ifs = @%s" % self.value_file(), prompt=CONNECTED))
        self.assertNotIn("unknown element", out)
        self.assertNotIn("Warning", out)
        out = text(self.run_line(child, "merge target=/interfaces value=@%s" % self.value_file(),
                                 "RPC OK Reply", prompt=CONNECTED))
        self.assertNotIn("Warning", out)
        log = self.wait_requests("the merge", lambda log: "<name>file-1</name>" in log)
        self.assertIn("<description>from a file</description>", log)
        # The same data through the variable that holds it.
        out = text(self.run_line(child, "merge target=/interfaces value=$ifs", "RPC OK Reply",
                                 prompt=CONNECTED))
        self.assertNotIn("Error", out)
        self.wait_requests("the merge from the variable",
                           lambda log: log.count("<name>file-1</name>") == 2)

        # Configuration mode finds the module's top node.
        self.run_line_any_prompt(child, "config term")
        out = self.run_line_any_prompt(child, "interfaces interface nc-x type ianaift:ethernetCsmacd",
                                       "Applying 1 edit")
        self.assertNotIn("No config object found", out)
        self.wait_requests("the configuration-mode edit",
                           lambda log: "<name>nc-x</name>" in log)
        self.run_line_any_prompt(child, "return")

    def piped(self, other_revision, push=False):
        port = self.server(other_revision, push)
        lines = ["connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                 % (USER, PASSWORD, port),
                 "show modules", "show objects brief", "list objects module=ietf-interfaces",
                 "sget /interfaces", "$ifs = @%s" % self.value_file(),
                 "merge target=/interfaces value=@%s" % self.value_file(),
                 "merge target=/interfaces value=$ifs",
                 "config term", "interfaces interface nc-p type ianaift:ethernetCsmacd",
                 "return", "quit"]
        proc = subprocess.run([self.TESSOR, "--no-config", self.modpath()],
                              input="\n".join(lines) + "\n", capture_output=True, text=True,
                              env=self.env, cwd=self.root, timeout=300)
        out = proc.stdout + proc.stderr
        self.assertEqual(proc.returncode, 0, out[-3000:])
        self.check_library(out, other_revision)
        self.assertRegex(out, r"\ninterfaces\n")
        self.assertNotIn("rpc-error", out)
        self.assertIn("if:interfaces-state", out)
        self.assertIn("interface lo0 {", out)
        for wrong in ("unknown element", "No config object found", "Warning"):
            self.assertNotIn(wrong, out)
        log = self.requests()
        # Once from the file, once from the variable that holds the same data.
        self.assertEqual(log.count("<name>file-1</name>"), 2, out[-3000:])
        self.assertIn("<name>nc-p</name>", log)

    def test_typed_same_revision(self):
        self.typed(False)

    def test_typed_other_revision(self):
        self.typed(True)

    def test_piped_same_revision(self):
        self.piped(False)

    def test_piped_other_revision(self):
        self.piped(True)

    def test_typed_beside_yang_push(self):
        self.typed(False, push=True)

    def test_piped_beside_yang_push(self):
        self.piped(False, push=True)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
