"""The client against the test servers made to behave as a second, widely used server
implementation does: a NETCONF server that takes no test-option but test-then-set (and
one without :validate); a RESTCONF server whose YANG library names no module text
location but which serves get-schema; read from the request logs and the screen.

Usage: test_tessor_second_server.py <path of tessor>
"""
import os
import re
import shutil
import subprocess
import sys
import unittest

import pexpect

from tessor_e2e import CONNECTED, PASSWORD, PROMPT, USER, ServersCase, wait_for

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

    def test_edit_parameters_at_start_up(self):
        """--default-operation and --error-option are the edits' own from the start."""
        child = self.netconf_client((), ("--default-operation=none",
                                         "--error-option=stop-on-error"))
        _, log = self.sent(child, "merge target=%s/description value=start" % LO0,
                           "RPC OK Reply")
        self.assertEqual(len(log), 1, log)
        self.assertIn("<default-operation>none</default-operation>", log[0])
        self.assertIn("<error-option>stop-on-error</error-option>", log[0])
        child.sendline("quit")

    def restconf_requests(self, log):
        """Request lines of the RESTCONF server's log: (method, URI)."""
        try:
            with open(log, errors="replace") as f:
                text = f.read()
        except OSError:
            return []
        return re.findall(r"^(GET|POST|PUT|PATCH|DELETE|OPTIONS) (\S+) HTTP/", text, re.M)

    def connect_restconf(self, child, port, extra=""):
        child.sendline(("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp "
                        "protocols=restconf %s" % (USER, PASSWORD, port, extra)).strip())

    def test_restconf_module_texts_without_location(self):
        get_schema = "/restconf/operations/ietf-netconf-monitoring:get-schema"
        # (server options, connect extra, fetched by get-schema)
        cases = [
            (("--no-location", "--get-schema"), "", True),
            (("--no-location", "--get-schema"), "encoding=xml", True),
            (("--no-location",), "", False),
        ]
        for i, (extra, connect, fetched) in enumerate(cases):
            with self.subTest(server=extra, connect=connect):
                # Each case starts without the module cache of the one before.
                shutil.rmtree(self.home, ignore_errors=True)
                os.makedirs(self.home, exist_ok=True)
                log = os.path.join(self.root, "restconf-%d.log" % i)
                port = self.start_restconf(extra=("--request-log", log) + extra)
                child = self.start_tessor("--autoload-cache=true", "--display-mode=json",
                                          *MODULES)
                self.connect_restconf(child, port, connect)
                if not fetched:
                    child.expect_exact("Warning: module 'velorin-lab-base' revision")
                    child.expect_exact("not available (name a folder holding it with the "
                                       "modpath parameter)")
                child.expect_exact("RESTCONF session established for %s on 127.0.0.1" % USER)
                child.expect_exact(CONNECTED)
                posts = [u for m, u in self.restconf_requests(log) if m == "POST"]
                if not fetched:
                    self.assertEqual(posts, [])
                    child.sendline("quit")
                    child.expect(pexpect.EOF)
                    continue
                self.assertIn(get_schema, posts)
                self.assertFalse([u for _, u in self.restconf_requests(log) if "/yang/" in u])
                # The lab module arrived: its data comes back typed.
                out = self.run_line(child, "sget target=/lab", prompt=CONNECTED)
                self.assertRegex(out, r'"mtu": 1400\b', out)
                # Cached like any fetched module: a second connect fetches nothing.
                child.sendline("close-session")
                child.expect_exact("OK Reply")
                child.expect_exact("\r" + PROMPT)
                before = len(self.restconf_requests(log))
                self.connect_restconf(child, port, connect)
                child.expect_exact(CONNECTED)
                out = self.run_line(child, "sget target=/lab", prompt=CONNECTED)
                self.assertRegex(out, r'"mtu": 1400\b', out)
                again = self.restconf_requests(log)[before:]
                self.assertTrue(again)
                self.assertNotIn(get_schema, [u for _, u in again])
                child.sendline("quit")
                child.expect(pexpect.EOF)


    def test_saved_restconf_profile_keeps_transport_and_protocols(self):
        port = self.start_restconf()
        child = self.start_tessor(*MODULES)
        self.connect_restconf(child, port)
        child.expect_exact(CONNECTED)
        self.run_line(child, "session-cfg save=R1", "Saving current session as 'R1'",
                      prompt=CONNECTED)
        child.sendline("quit")
        child.expect(pexpect.EOF)
        with open(os.path.join(self.home, ".velorin", ".tessor_sessions.conf")) as f:
            text = f.read()
        entry = text[text.index("session R1 {"):]
        entry = entry[:entry.index("}")]
        for line in ("protocols restconf", "transport http", "ncport %d" % port):
            self.assertIn(line, entry)
        # The next run connects by the profile: RESTCONF over HTTP again, not SSH.
        child = self.start_tessor(*MODULES)
        child.sendline("start-session name=R1")
        child.expect_exact("RESTCONF session established")
        child.expect_exact("R1> ")
        out = self.run_line(child, "sget target=/interfaces", "REST Data Reply", prompt="R1> ")
        self.assertIn("interface eth0", out)
        child.sendline("quit")
        child.expect(pexpect.EOF)


    def test_https_trust_store_from_home_without_a_client_certificate(self):
        port = self.start_restconf(https=True)
        os.makedirs(os.path.join(self.home, "tls"))
        shutil.copy(self.cred("ca.pem"), os.path.join(self.home, "tls", "ca.pem"))
        # No fallback: the trust store must be read, and the default client certificate
        # (not there) is left out for a server that asks for none.
        for spec in ("~/tls/ca.pem", "$HOME/tls/ca.pem"):
            with self.subTest(spec=spec):
                child = self.start_tessor(*MODULES)
                child.sendline("connect server=127.0.0.1 user=%s password=%s ncport=%d "
                               "transport=tls protocols=restconf ssl-fallback-ok=false "
                               "ssl-trust-store=%s" % (USER, PASSWORD, port, spec))
                child.expect_exact("RESTCONF session established")
                child.expect_exact(CONNECTED)
                child.sendline("quit")
                child.expect(pexpect.EOF)

    def test_restconf_report_and_replies_name_what_the_server_said(self):
        port = self.start_restconf()
        child = self.start_tessor(*MODULES)
        self.connect_restconf(child, port)
        child.expect_exact("Client Session Id: ")
        child.expect(r"(\d+)")
        sid = child.match.group(1)
        # The server's defaults capability says basic-mode=explicit.
        child.expect_exact("Default with-defaults behavior: explicit")
        child.expect_exact(CONNECTED)
        self.run_line(child, "sget target=/interfaces",
                      "REST Data Reply GET for session %s [default]" % sid, prompt=CONNECTED)

    def test_data_command_without_a_session(self):
        child = self.start_tessor(*MODULES)
        for command in ("sget target=/interfaces", "merge target=/interfaces/interface"):
            with self.subTest(command=command):
                out = self.run_line(child, command, "Error: Not connected to server.")
                self.assertNotIn("not allowed in this mode", out)


    def test_http_basic_auth_asks_for_the_password_on_a_terminal(self):
        port = self.start_restconf()
        line = ("connect server=127.0.0.1 user=%s ncport=%d transport=tcp protocols=restconf"
                % (USER, port))
        child = self.start_tessor(*MODULES)
        child.sendline(line)
        child.expect_exact("Enter string value for leaf <password>")
        child.sendline(PASSWORD)
        child.expect_exact("RESTCONF session established")
        child.expect_exact(CONNECTED)
        child.sendline("quit")
        child.expect(pexpect.EOF)
        # Input that is no terminal is not asked: the connect goes on without a password
        # and the server's refusal is shown.
        run = subprocess.run([self.TESSOR, "--no-config"] + MODULES, env=self.env,
                             input=(line + "\nquit\n").encode(), stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=120)
        out = run.stdout.decode(errors="replace")
        self.assertNotIn("Enter string value", out)
        self.assertIn("401", out)


    def test_a_module_whose_import_is_missing_names_the_import(self):
        folder = os.path.join(self.root, "modules")
        os.makedirs(folder)
        with open(os.path.join(folder, "srv-importer.yang"), "w") as f:
            f.write('module srv-importer {\n  yang-version 1.1;\n  namespace "urn:srv-importer";\n'
                    '  prefix si;\n  import srv-absent { prefix a; }\n'
                    '  leaf x { type string; }\n}\n')
        out, _ = self.run_to_end("--no-config", "--modpath=" + folder, "--module=srv-importer",
                                 "--batch-mode")
        self.assertIn("loading module 'srv-importer' failed", out)
        self.assertIn("import 'srv-absent' not found", out)


    def test_report_all_tagged_defaults_show_in_every_display_mode(self):
        child = self.netconf_client()
        line = "sget target=%s with-defaults=report-all-tagged" % LO0
        # (display mode, the tagged default as shown)
        cases = [
            ("xml", r'<enabled xmlns:(\w+)="urn:ietf:params:xml:ns:netconf:default:1.0" '
                    r'\1:default="true">true</enabled>'),
            ("xml-nons", r'<enabled default="true">true</enabled>'),
            ("json", r'"@enabled": \{"ietf-netconf-with-defaults:default": true\}'),
            ("plain", r"\n +enabled true \(default\)"),
            ("prefix", r"if:enabled true \(default\)"),
            ("module", r"ietf-interfaces:enabled true \(default\)"),
        ]
        for mode, shown in cases:
            with self.subTest(mode=mode):
                self.line(child, "$$display-mode = " + mode, "System variable set")
                out = self.line(child, line, "RPC Data Reply")
                self.assertRegex(out, shown)
                # A value the server set itself is not marked.
                self.assertNotRegex(out, r"description[^\n]*default")


    def test_group_of_a_netconf_and_a_restconf_member(self):
        nc = self.start_netconf(tls=False, tcp=False)["ssh"]
        rc = self.start_restconf()
        folder = os.path.join(self.home, ".velorin")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        path = os.path.join(folder, ".tessor_sessions.conf")
        with open(path, "w") as f:
            f.write("saved-sessions {\n"
                    "  session n1 {\n    user %s\n    password %s\n    server 127.0.0.1\n"
                    "    ncport %d\n    transport ssh\n  }\n"
                    "  session r1 {\n    user %s\n    password %s\n    server 127.0.0.1\n"
                    "    ncport %d\n    protocols restconf\n    transport http\n  }\n"
                    "}\n" % (USER, PASSWORD, nc, USER, PASSWORD, rc))
        os.chmod(path, 0o600)
        child = self.start_tessor(*MODULES)
        self.run_line(child, "group create=g session=n1 session=r1")
        child.sendline("group connect=g")
        wait_for("group g fully connected",
                 lambda: "fully connected" in self.run_line(child, "group show=g brief",
                                                            "Group 'g'"))
        # Each member: the request and its reply under its name, or why it got none.
        before = self.requests().count("<get-config")
        child.sendline("get-config source=running")
        child.expect_exact("Error: group 'g' session 'r1': <get-config> not sent (a NETCONF "
                           "operation; the session speaks RESTCONF)")
        child.expect(r"RPC Data Reply \S+ for session \d+ \[n1\]")
        wait_for("get-config on the NETCONF member",
                 lambda: self.requests().count("<get-config") > before)
        child.sendline("quit")
        child.expect(pexpect.EOF)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
