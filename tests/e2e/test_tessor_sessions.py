"""Sessions of the tessor program against the test servers: connect per transport, a
wrong password, retrieval and the eight edits on NETCONF (checked in the server's request
log and read back with sget-config), insert, an rpc-error, connect while connected, and
passwords kept off the screen, the log and the history.

Usage: test_tessor_sessions.py <path of tessor>
"""
import io
import os
import sys
import unittest

import pexpect

from tessor_e2e import (CONNECTED, PASSWORD, PROMPT, USER, ServersCase, editor_ready,
                        wait_for)

def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


MODULES = ["--module=ietf-interfaces", "--module=iana-if-type", "--module=ietf-netconf-nmda"]


class TessorSessions(ServersCase):
    PREFIX = "e2e_tessor_ses_"

    def connected(self, transport="tcp", port_name="tcp", extra=""):
        ports = self.start_netconf()
        child = self.start_tessor(*MODULES)
        self.connect(child, ports[port_name], transport=transport, extra=extra)
        return child, ports

    def test_connect_per_transport_and_close(self):
        ports = self.start_netconf()
        cases = [
            ("tcp", "tcp", ""),
            ("ssh", "ssh", ""),
            ("tls", "tls", "ssl-certificate=%s ssl-key=%s ssl-trust-store=%s"
             % (self.cred("client.pem"), self.cred("client.key"), self.cred("ca.pem"))),
        ]
        for transport, port_name, extra in cases:
            with self.subTest(transport=transport):
                child = self.start_tessor(*MODULES)
                self.connect(child, ports[port_name], transport=transport, extra=extra)
                out = self.run_line_tail(child, "sget-config source=running target=/interfaces",
                                    "interface eth0")
                self.assertNotIn("Error", out)
                self.run_line_tail(child, "close-session")
                child.sendline("quit")
                child.expect(pexpect.EOF)

    def test_wrong_password_fails_clearly(self):
        ports = self.start_netconf()
        child = self.start_tessor(*MODULES)
        child.sendline("connect server=127.0.0.1 user=%s password=wrong-one ncport=%d "
                       "transport=ssh" % (USER, ports["ssh"]))
        child.expect_exact("authentication failed for user '%s'" % USER)
        child.expect_exact(PROMPT)
        # The prompt is back and the next command works.
        self.connect(child, ports["tcp"], transport="tcp")
        self.run_line_tail(child, "sget-config source=running target=/interfaces", "interface lo0")

    def test_connect_while_connected(self):
        child, ports = self.connected()
        self.run_line_tail(child, "connect server=127.0.0.1 user=%s password=%s ncport=%d "
                      "transport=tcp" % (USER, PASSWORD, ports["tcp"]), "Already connected")
        # Still connected: a retrieval goes out.
        self.run_line_tail(child, "sget-config source=running target=/interfaces", "interface eth0")

    def test_retrieval_requests(self):
        child, _ = self.connected()
        out = self.run_line_tail(child, "sget target=/interfaces/interface[name='lo0']",
                            "RPC Data Reply")
        self.assertIn("interface lo0", out)
        self.assertNotIn("eth0", out)
        self.run_line_tail(child, "xget select=/interfaces/interface/name", "RPC Data Reply",
                      "interface eth0")
        self.run_line_tail(child, "xget-config source=running select=\"/interfaces/interface"
                      "[name='eth0']\" with-defaults=report-all", "RPC Data Reply",
                      "enabled true")
        # NMDA (RFC 8526): datastore and origin identities with bound prefixes, XPath
        # names bound on the filter.
        out = self.run_line_tail(child, "sget-data target=/interfaces/interface[name='lo0'] "
                            "datastore=running", "RPC Data Reply")
        self.assertIn("interface lo0", out)
        self.assertNotIn("eth0", out)
        self.run_line_tail(child, "xget-data select=/interfaces/interface/name "
                      "origin-filter=or:intended", "RPC Data Reply", "interface eth0")
        log = self.requests()
        self.assertIn('<with-defaults xmlns="urn:ietf:params:xml:ns:yang:'
                      'ietf-netconf-with-defaults">report-all</with-defaults>', log)
        self.assertIn('select="/if:interfaces/if:interface[if:name=\'eth0\']"', log)
        self.assertIn('xmlns:ds="urn:ietf:params:xml:ns:yang:ietf-datastores">ds:running',
                      log)
        self.assertIn('>/if:interfaces/if:interface/if:name</xpath-filter>', log)
        self.assertIn('xmlns:or="urn:ietf:params:xml:ns:yang:ietf-origin">or:intended', log)

    def edit(self, child, line, expect="RPC OK Reply"):
        return self.run_line_tail(child, line, expect)

    def candidate(self, child, target="/interfaces"):
        return self.run_line_tail(child, "sget-config source=candidate target=%s" % target,
                             "RPC Data Reply")

    def test_edits_read_back(self):
        child, _ = self.connected()
        eth0 = "/interfaces/interface[name='eth0']"
        self.edit(child, "merge target=%s/description value=uplink-port" % eth0)
        self.assertIn("description uplink-port", self.candidate(child, eth0))
        self.edit(child, "replace target=%s/description value=replaced" % eth0)
        self.assertIn("description replaced", self.candidate(child, eth0))
        self.edit(child, "delete target=%s/description" % eth0)
        self.assertNotIn("description", self.candidate(child, eth0))
        # remove of what is gone is no error; delete of it is.
        self.edit(child, "remove target=%s/description" % eth0)
        self.edit(child, "delete target=%s/description" % eth0, "data-missing")
        # An interface type with and without its prefix.
        self.edit(child, "merge target=/interfaces/interface[name='eth8']/type "
                  "value=ianaift:ethernetCsmacd")
        self.edit(child, "merge target=/interfaces/interface[name='eth9']/type "
                  "value=ethernetCsmacd")
        out = self.candidate(child)
        self.assertIn("interface eth8", out)
        self.assertIn("interface eth9", out)
        # Creating what exists: the rpc-error with type, tag, path and message.
        out = self.edit(child, "create target=/interfaces/interface[name='lo0']/description "
                        "value=again", "RPC Error Reply")
        for field in ("error-type application", "error-tag data-exists", "error-path",
                      "error-message"):
            self.assertIn(field, out)
        self.assertIn("description loopback",
                      self.candidate(child, "/interfaces/interface[name='lo0']"))
        log = self.requests()
        self.assertIn('nc:operation="create"', log)
        self.assertIn('xmlns:ianaift=', log)

    def test_missing_keys_are_asked_at_the_commands_prompt(self):
        """A path without its list keys: each key is asked for under the command's own
        prompt, never the bare command prompt (where the answer would look like the next
        command); ?c at a key cancels the edit and nothing is sent."""
        ports = self.start_netconf()
        child = self.start_tessor(*(MODULES + [self.modpath(), "--module=velorin-test"]))
        self.connect(child, ports["tcp"], transport="tcp")
        asking = "velorin@127.0.0.1:merge> "
        editor_ready(child).sendline("merge target=/route/metric")
        # The value first, then the keys of the entry it belongs to.
        for question, answer in (("<metric>", "7"), ("<prefix>", "10.9.0.0/16"),
                                 ("<next-hop>", "192.0.2.9")):
            child.expect_exact(question)
            child.expect_exact(asking)
            editor_ready(child).sendline(answer)
        child.expect_exact("RPC OK Reply")
        child.expect_exact(CONNECTED)
        self.assertIn("metric 7", self.candidate(child, "/route[prefix='10.9.0.0/16']"))
        sent = len(self.requests())
        editor_ready(child).sendline("merge target=/user/full-name value=Zed")
        child.expect_exact("<name>")
        child.expect_exact(asking)
        editor_ready(child).sendline("?c")
        child.expect_exact("merge command canceled")
        child.expect_exact(CONNECTED)
        self.assertNotIn("<edit-config", self.requests()[sent:])

    def test_insert_positions(self):
        ports = self.start_netconf()
        child = self.start_tessor(*(MODULES + [self.modpath(), "--module=velorin-test"]))
        self.connect(child, ports["tcp"], transport="tcp")
        for line in ("insert target=/settings/dns-server value=192.0.2.1 order=first",
                     "insert target=/settings/dns-server value=192.0.2.99 order=last",
                     "insert target=/settings/dns-server value=192.0.2.9 order=after "
                     "edit-target=192.0.2.53",
                     "insert target=/user[name='bob'] order=before "
                     "edit-target=\"[name='admin']\" nofill",
                     "insert target=/user[name='eve'] order=after "
                     "edit-target=\"[name='admin']\" nofill"):
            self.edit(child, line)
        out = self.candidate(child, "/settings")
        order = [w for w in out.split() if w.startswith("192.0.2.")]
        self.assertEqual(order, ["192.0.2.1", "192.0.2.53", "192.0.2.9", "192.0.2.54",
                                 "192.0.2.99"])
        out = self.candidate(child, "/user")
        users = [line.split()[1] for line in out.splitlines()
                 if line.strip().startswith("user ")]
        self.assertEqual(users, ["bob", "admin", "eve"])
        # before and after need the neighbour.
        self.run_line_tail(child, "insert target=/user[name='x'] order=after nofill",
                      "edit-target parameter missing")

    def test_restconf_retrieval_and_edit(self):
        port = self.start_restconf()
        child = self.start_tessor(*MODULES)
        self.connect(child, port, transport="tcp", extra="protocols=restconf")
        out = self.run_line_tail(child, "sget-config source=running target=/interfaces",
                            "REST Data Reply")
        self.assertIn("interface eth1/0", out)
        # A key with a slash, encoded in the URI; depth and with-defaults as query terms.
        out = self.run_line_tail(child, "sget target=/interfaces/interface[name='eth1/0'] depth=2 "
                            "with-defaults=trim", "REST Data Reply")
        self.assertIn("interface eth1/0", out)
        self.assertNotIn("interface eth0", out)
        # A plain PATCH needs the resource to exist (RFC 8040 4.6.1).
        self.run_line_tail(child, "merge target=/interfaces/interface[name='lo0']/description "
                      "value=via-restconf", "REST OK Reply")
        out = self.run_line_tail(child, "sget-config source=running "
                            "target=/interfaces/interface[name='lo0']", "REST Data Reply")
        self.assertIn("description via-restconf", out)
        # The whole-list forms are NETCONF only.
        out = self.run_line_tail(child, "delete-all target=/interfaces/interface")
        self.assertIn("delete-all needs a NETCONF session", out)
        self.assertNotIn("REST OK Reply", out)

    def test_password_not_shown_or_kept(self):
        ports = self.start_netconf()
        logfile = os.path.join(self.root, "tessor.log")
        child = self.start_tessor(*(MODULES + ["--log-level=debug4", "--log=" + logfile]))
        screen = io.StringIO()
        child.logfile_read = screen
        typed = []

        def close_session():
            # Messages go to the log file here: its reply shows there.
            done = read(logfile).count("RPC OK Reply")
            self.run_line(child, "close-session")
            wait_for("reply to close-session in the log",
                     lambda: read(logfile).count("RPC OK Reply") > done)

        def type_line(line):
            typed.append(line)
            editor_ready(child)
            child.sendline(line)

        type_line("connect server=127.0.0.1 user=%s password=Bad-Pass-1 ncport=%d "
                  "transport=ssh" % (USER, ports["ssh"]))
        # Errors go to the log file here, not to the screen.
        wait_for("authentication failure in the log",
                 lambda: "authentication failed for user '%s'" % USER in read(logfile))
        type_line("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=ssh"
                  % (USER, PASSWORD, ports["ssh"]))
        child.expect_exact(CONNECTED)
        close_session()
        # connect asks again: the last password is offered, masked.
        child.sendline("connect")
        child.expect_exact("<server> [127.0.0.1]")
        child.sendline("")
        child.expect_exact("<user> [%s]" % USER)
        child.sendline("")
        child.expect_exact("<password> [****]")
        child.sendline("")
        child.expect_exact(PROMPT)
        child.sendline("quit")
        child.expect(pexpect.EOF)
        # On the screen only the typed lines' own echoes hold a password.
        shown = screen.getvalue()
        for line in typed:
            self.assertIn(line, shown)
            shown = shown.replace(line, "")
        self.assertIn("<password> [****]", shown)
        history = os.path.join(self.home, ".velorin", ".tessor_history")
        for path in ("screen", logfile, history):
            if path == "screen":
                text = shown
            else:
                self.assertTrue(os.path.exists(path), path)
                text = read(path)
            self.assertNotIn("Bad-Pass-1", text, path)
            self.assertNotIn(PASSWORD, text, path)
        # The log and the history hold the lines, masked.
        self.assertIn("connect server=127.0.0.1", read(history))


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
