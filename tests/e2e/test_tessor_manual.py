"""The user manual's examples (docs/manual.md) run against the test servers: each row of
the tables below is a line that stands in the manual as written, and what its output must
hold. The manual's stand-ins (device 192.0.2.1, user admin, password secret, ports and key
files) are replaced by the test servers' own before a line is sent. A row whose line the
manual no longer holds fails, so the manual and its test change together.

Usage: test_tessor_manual.py <path of tessor>
"""
import os
import re
import socket
import stat
import sys
import unittest

import pexpect

from tessor_e2e import (ANY_PROMPT, CONNECTED, PASSWORD, USER, ServersCase, editor_ready,
                        read_text, wait_for)

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type", "--module=velorin-test"]

SCRIPT_NAME = "check-if.tsc"
# The test server with RFC 8639 subscriptions and yang-push.
SERVER_EXTRA = ["--subscribed-notifications"]

# One session over SSH with a password, in this order: (line, texts its output holds in
# order; None for a line whose output is not looked at). The rows after "config term" run
# in configuration mode.
SESSION = [
    # 2. Connecting
    ("connect server=192.0.2.1 ncport=830 user=admin password=secret", [CONNECTED]),
    # 3. Reading data
    ("sget /interfaces", ["interface eth0"]),
    ("sget /interfaces depth=3", ["interface eth0"]),
    ("sget-config /interfaces source=running", ["eth0"]),
    ("xget /interfaces/interface[name='lo0']", ["interface lo0"]),
    # 4. Editing
    ("merge target=/interfaces/interface[name='eth0']/description value=uplink", ["OK"]),
    ("commit", ["RPC OK Reply"]),
    ("lock target=candidate", ["RPC OK Reply"]),
    ("unlock target=candidate", ["RPC OK Reply"]),
    ("save", ["Startup not written: autonvsave is false"]),
    # 14. Settings: the client's views by name, whatever the default
    ("$$show-builtin = true", ["System variable set"]),
    # 6. show and list
    ("show vars", ["Read-write system variables"]),
    ("show modules", ["ietf-interfaces"]),
    ("show session", ["Server Module Capabilities", "ietf-interfaces"]),
    ("list objects module=ietf-interfaces", ["interfaces"]),
    ("show running interfaces", ["interface eth0", "description uplink"]),
    ("list commands", ["sget"]),
    # 8. Variables
    ("$$site = 'lab-3'", ["OK"]),
    ("$y = 7", ["OK"]),
    ("show locals", ["Local variables", "y 7"]),
    ("show globals", ["Global variables", "site lab-3"]),
    ("$ifs = sget /interfaces", ["interface eth0", "OK"]),
    ("@ifs.xml = sget /interfaces", ["OK"]),
    # 9. Aliases
    ("alias ifs='sget /interfaces'", ["Added alias 'ifs'"]),
    ("ifs", ["interface eth0"]),
    ("aliases", ["ifs='sget /interfaces'"]),
    ("unset name=ifs", ["Deleted alias 'ifs'"]),
    # 10. Scripts (the script is the manual's own, written to the working folder)
    ("run script=check-if.tsc P1=eth0", ["not a loopback", "3 passes"]),
    # 11. Saved sessions and groups
    ("session-cfg save=lab", ["Saving current session as 'lab'"]),
    ("sessions-cfg", ["Session 'lab'"]),
    # 12. Subscriptions
    ("subscribe stream=NETCONF", ["started OK"]),
    ("subscribe data=/ietf-interfaces:interfaces datastore=running on-change=true",
     ["started OK"]),
    ("subscribe data=/ietf-interfaces:interfaces on-change=false refresh-rate=500",
     ["started OK"]),
    ("show subscriptions", ["NETCONF"]),
    ("unsubscribe stream=NETCONF", None),
    # 13. Test suites
    ("record-test start suite-name=lab test-name=basic", ["Start recording"]),
    ("sget /interfaces", ["eth0"]),
    ("record-test finish", ["Finish recording: suite lab test basic"]),
    ("test-suite start=lab", ["Suite name: lab [PASS]"]),
    # 14. Settings
    ("$$autonvsave = true", ["System variable set"]),
    ("$$test-option = test-then-set", ["System variable set"]),
    ("show system", ["autonvsave true", "show-builtin true", "test-option test-then-set"]),
    # 5. Configuration mode (last: it changes the prompt)
    ("config term", None),
    ("interfaces interface eth0", None),
    ("description uplink", None),
    ("exit", ["Applying 1 edit"]),
    ("exit", None),
    ("exit", None),
]
CONFIG_FROM = [line for line, _ in SESSION].index("config term")

# Connect examples, each in a tessor of its own: (line, server kind, texts).
CONNECTS = [
    ("connect server=192.0.2.1 ncport=830 user=admin no-password "
     "public-key=~/.ssh/id_ecdsa.pub private-key=~/.ssh/id_ecdsa", "ssh", [CONNECTED]),
    ("connect server=192.0.2.1 ncport=6513 user=admin transport=tls "
     "ssl-certificate=~/.ssl/client.pem ssl-key=~/.ssl/client.key ssl-trust-store=~/.ssl/ca.pem",
     "tls", [CONNECTED]),
    ("connect server=192.0.2.1 ncport=8080 user=admin password=secret transport=tcp "
     "protocols=restconf", "http", [CONNECTED]),
    ("connect server=192.0.2.1 ncport=443 user=admin password=secret transport=tls "
     "protocols=restconf ssl-trust-store=~/.ssl/ca.pem", "https", [CONNECTED]),
]

CALLHOME = [
    ("user-cfg create=admin user-name=admin password=secret", ["A new user is created"]),
    ("callhome-server start callhome-address=0.0.0.0 callhome-port=4334 "
     "callhome-tls-port=4335", ["Call Home server started OK"]),
    ("callhome-user add=admin", ["Adding Call Home user 'admin'"]),
]

# The sections on reading data, variables and auto-test (and editing's refused value),
# run on NETCONF (SSH) and on RESTCONF (HTTP): (line, texts its output holds in order,
# texts it must not hold; both by server kind where they differ). A line in backquotes
# stands in the manual's text instead of an example block.
READING_AND_VARIABLES = [
    # 3. Reading data
    ("sget /interfaces", ["interface eth0"], ["Error:"]),
    # The manual's depth shows each entry with its key, and warns of none missing.
    ("sget /interfaces depth=3", ["interface eth0 {"], ["Error:", "misses a key"]),
    ("sget-config /interfaces source=running", ["interface eth0"], ["Error:"]),
    ("xget /interfaces/interface[name='lo0']", ["interface lo0"], ["Error:"]),
    # 8. Variables
    ("$$site = 'lab-3'", ["OK"], ["Error:"]),
    ("$y = 7", ["OK"], ["Error:"]),
    ("show locals", ["Local variables", "y 7"], ["Error:"]),
    ("show globals", ["Global variables", "site lab-3"], ["Error:"]),
    ("$ifs = sget /interfaces", ["OK"], ["Error:"]),
    # The reply's variable goes by the name it was given, which show local takes, and
    # by no path of the client's own NETCONF module.
    ("show locals", ["Local variables", "ifs", "interface eth0"], ["Error:", "quib-netconf"]),
    ("show local ifs", ["ifs", "interface eth0"], ["Error:", "not found"]),
    # The reply goes to the file only; the assignment says it is done.
    ("@ifs.xml = sget /interfaces", ["OK"], ["Error:", "interface eth0"]),
    ("$path = \"/interfaces/interface[name='eth0']\"", ["OK"], ["Error:"]),
    ("sget target=$path", ["interface eth0"], ["Error:", "Warning:"]),
    ("`sget /interfaces/interface[name='$ifn']`",
     ["Warning: '$ifn' in path '/interfaces/interface[name='$ifn']' is sent as written"], []),
    # 4. Editing: a refused value names its node and type.
    ("`merge target=/interfaces/interface[name='eth0']/enabled value=maybe`",
     ["Error: Script value 'maybe' invalid (invalid value) for leaf 'enabled' of type "
      "boolean"], []),
    # 13. auto-test: NETCONF edits; RESTCONF has no <edit-config>, and says so.
    ("auto-test target=/interfaces/interface[name='eth0']/description iterations=3",
     {"NETCONF": ["auto-test: 3 edits sent, 3 accepted, 0 refused"],
      "RESTCONF": ["Error: server does not support editing with <edit-config>: auto-test "
                   "runs on NETCONF sessions"]},
     {"NETCONF": ["Error:"], "RESTCONF": ["sending edit"]}),
]

# 5. Configuration mode, the examples after the first: each block in a tessor of its own,
# in this order against one server (the second reads back what the first committed).
# (line, texts its output holds in order; None: not looked at), and texts the block's
# output must not hold.
CONFIG_BLOCKS = [
    ([("$$config-commit-mode = true", ["System variable set"]),
      ("config term", None),
      ("interfaces interface eth0 description core", ["Applying 1 edit", "no commit done"]),
      ("config-commit", ["will be committed"]),
      ("return", None)],
     ["Error"]),
    ([("config term", None),
      ("interfaces interface eth0", None),
      ("no description", None),
      ("exit", ["Applying 1 edit"]),
      ("do get-config source=running", ["RPC Data Reply", "interface eth0"]),
      ("do show vars", ["Read-write system variables"]),
      ("return", None)],
     ["Error", "description core"]),
]

# 3. Output pipes, on a server as it starts (eth0 without a description): (line, texts its
# output holds in order, texts it must not hold). The redirect's file is looked at too.
PIPES = [
    ("sget /interfaces | include eth0", ["interface eth0 {"],
     ["interface lo0", "description", "rpc-reply"]),
    # Line by line: the entry's other lines stay.
    ("sget /interfaces | exclude lo0", ["description loopback", "interface eth0 {"],
     ["interface lo0"]),
    ("sget / | begin settings", ["settings {", "hostname velorin-test", "user admin {"],
     ["interfaces {", "RPC Data Reply"]),
    ("sget /interfaces | display json", ['"ietf-interfaces:interfaces"', '"name": "eth0"'],
     ["interface eth0 {"]),
    ("sget /interfaces | include eth0 | redirect eth0.txt", [], ["eth0"]),
    ("`sget /interfaces | include 'lo0|eth0'`", ["interface lo0 {", "interface eth0 {"],
     ["description", "type"]),
    ("`sget /interfaces | include lo0 include eth0`", ["interface lo0 {", "interface eth0 {"],
     ["description", "type"]),
]
REDIRECTED = ("eth0.txt", "interface eth0 {", "lo0")

# 5. Leaving tessor from configuration mode: a bare quit names a node there; do quit ends
# the program. (line, texts its output holds)
QUIT_IN_CONFIG = [
    ("config term", []),
    ("`quit`", ["No config object found matching 'quit'"]),
    ("do quit", []),
]

# The README's quick start: the lines typed at tessor's prompt as it writes them (the
# connect line asks for the password), and what their output holds.
QUICK_START = [
    ("connect server=192.0.2.1 user=admin ncport=830", [CONNECTED]),
    ("sget /", ["RPC Data Reply", "interface eth0", "settings"]),
    ("help", ["Use 'help commands' to see current list of commands."]),
]

# Section 12 on the server with yang-push, after the connect row of SESSION: each
# subscription ends with the words that started it, the datastore left out where one
# subscription alone watches the data. (line, texts its output holds in order)
SUBSCRIPTIONS = [
    ("$$show-builtin = true", ["System variable set"]),
    ("subscribe stream=NETCONF", ["started OK"]),
    ("subscribe data=/ietf-interfaces:interfaces datastore=running on-change=true",
     ["started OK"]),
    ("subscribe data=/ietf-interfaces:interfaces on-change=false refresh-rate=500",
     ["started OK"]),
    ("show subscriptions", ["Stream NETCONF", "Datastore: running", "On-Change: yes",
                            "Dampening Period: 1000 centiseconds", "Datastore: operational",
                            "On-Change: no", "Refresh Rate: 500 centiseconds"]),
    ("unsubscribe stream=NETCONF", []),
    ("unsubscribe data=/ietf-interfaces:interfaces datastore=running", []),
    ("unsubscribe data=/ietf-interfaces:interfaces", []),
    ("show subscriptions", ["Subscriptions: none"]),
]

# Section 4 on a RESTCONF session, after the manual's RESTCONF connect over HTTP: the edit,
# save and remove (twice: the second finds nothing and is done all the same).
RESTCONF_EDITS = [
    ("merge target=/interfaces/interface[name='eth0']/description value=uplink",
     ["REST OK Reply"]),
    ("save", ["Nothing to save: on RESTCONF each edit takes effect when it is sent"]),
    ("remove target=/interfaces/interface[name='eth0']/description", ["REST OK Reply"]),
    ("remove target=/interfaces/interface[name='eth0']/description",
     ["Nothing to remove", "REST OK Reply"]),
]

# Left out of the tables: groups connecting. Saved sessions connecting are in SAVED below
# (a saved session keeps its password).


def manual_text():
    with open(os.path.join(os.environ["VELORIN_SOURCE_DIR"], "docs", "manual.md")) as f:
        return f.read()


def readme_quick_start():
    """The README's quick start section, up to the next heading."""
    with open(os.path.join(os.environ["VELORIN_SOURCE_DIR"], "README.md")) as f:
        text = f.read()
    return text.split("## Quick start", 1)[1].split("\n## ", 1)[0]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class TessorManual(ServersCase):
    PREFIX = "e2e_tessor_manual_"

    def setUp(self):
        super().setUp()
        self.manual = manual_text()
        self.subst = [("192.0.2.1", "127.0.0.1"), ("user=admin", "user=" + USER),
                      ("password=secret", "password=" + PASSWORD),
                      ("~/.ssh/id_ecdsa.pub", self.cred("client_key.pub")),
                      ("~/.ssh/id_ecdsa", self.cred("client_key")),
                      ("~/.ssl/ca.pem", self.cred("ca.pem")),
                      ("~/.ssl/client.pem", self.cred("client.pem")),
                      ("~/.ssl/client.key", self.cred("client.key"))]

    def in_manual(self, line):
        """The line as the manual shows it: an indented example line, or (in backquotes)
        a command in its text; returns the line to send."""
        if line.startswith("`"):
            self.assertIn(line, self.manual, "not in the manual: " + line)
            return line.strip("`")
        self.assertIn("    " + line + "\n", self.manual, "not in the manual: " + line)
        return line

    def real(self, line, ports):
        for old, new in self.subst:
            line = line.replace(old, new)
        for old, new in ports.items():
            line = line.replace(old, new)
        return line

    def write_script(self):
        """The manual's script block for check-if.tsc, as a file in the working folder."""
        text = self.manual.split(SCRIPT_NAME + ":\n\n", 1)[1]
        lines = []
        for line in text.split("\n"):
            if not line.startswith("    "):
                break
            lines.append(line[4:])
        self.assertTrue(lines)
        with open(os.path.join(self.root, SCRIPT_NAME), "w") as f:
            f.write("\n".join(lines) + "\n")

    def tessor(self):
        return self.start_tessor(self.modpath(), *MODULES)

    def test_session_examples_in_a_terminal(self):
        port = self.start_netconf(tls=False, tcp=False, extra=SERVER_EXTRA)["ssh"]
        self.write_script()
        ports = {"ncport=830": "ncport=%d" % port}
        child = self.tessor()
        for line, texts in SESSION:
            self.in_manual(line)
            sent = self.real(line, ports)
            if texts is None:
                self.run_line_any_prompt(child, sent)
            elif line.startswith("connect"):
                editor_ready(child)
                child.sendline(sent)
                for text in texts:
                    child.expect_exact(text)
            else:
                out = self.run_line_any_prompt(child, sent, *texts)
                self.assertNotIn("Error:", out, line)
        self.assertIn("uplink", self.requests())
        with open(os.path.join(self.root, "ifs.xml")) as f:
            self.assertIn("eth0", f.read())

    def test_session_examples_piped(self):
        port = self.start_netconf(tls=False, tcp=False, extra=SERVER_EXTRA)["ssh"]
        self.write_script()
        ports = {"ncport=830": "ncport=%d" % port}
        # A marker line before each row outside configuration mode cuts the output into
        # the rows' own parts.
        lines = []
        for number, (line, _) in enumerate(SESSION):
            if number <= CONFIG_FROM:
                lines.append("log-info msg=manual-row-%d" % number)
            lines.append(self.real(line, ports))
        status, out = self.run_piped([self.modpath()] + MODULES, lines)
        for number, (line, texts) in enumerate(SESSION):
            mark = "manual-row-%d\n" % min(number, CONFIG_FROM)
            self.assertIn(mark, out, line)
            part = out.split(mark, 1)[1].split("manual-row-", 1)[0]
            at = 0
            for text in texts or []:
                if text == CONNECTED:
                    continue   # no prompt on a pipe
                found = part.find(text, at)
                self.assertNotEqual(found, -1, "%s: %r not found in:\n%s"
                                    % (line, text, part[:3000]))
                at = found + len(text)
        self.assertEqual(status, 0, out[-3000:])

    def test_connect_examples(self):
        netconf = self.start_netconf(tcp=False)
        ssh, tls = netconf["ssh"], netconf["tls"]
        http = self.start_restconf()
        https = self.start_restconf(https=True)
        ports = {"ssh": {"ncport=830": "ncport=%d" % ssh},
                 "tls": {"ncport=6513": "ncport=%d" % tls},
                 "http": {"ncport=8080": "ncport=%d" % http},
                 "https": {"ncport=443": "ncport=%d" % https}}
        for line, kind, texts in CONNECTS:
            with self.subTest(line=line):
                self.in_manual(line)
                child = self.tessor()
                editor_ready(child)
                child.sendline(self.real(line, ports[kind]))
                for text in texts:
                    child.expect_exact(text)
                self.run_line(child, "sget /interfaces", prompt=CONNECTED)
                child.sendline("quit")
                child.expect(pexpect.EOF)
                child.close()

    def test_reading_and_variables_on_netconf_and_restconf(self):
        netconf = self.start_netconf(tls=False, tcp=False)["ssh"]
        restconf = self.start_restconf()
        connects = [
            ("NETCONF", "connect server=192.0.2.1 ncport=830 user=admin password=secret",
             {"ncport=830": "ncport=%d" % netconf}),
            ("RESTCONF", "connect server=192.0.2.1 ncport=8080 user=admin password=secret "
             "transport=tcp protocols=restconf", {"ncport=8080": "ncport=%d" % restconf}),
        ]
        for kind, connect, ports in connects:
            with self.subTest(server=kind):
                folder = os.path.join(self.root, kind)
                os.makedirs(folder)
                child = self.tessor()
                # Each run writes its own result file.
                self.run_line(child, "cd " + folder)
                self.in_manual(connect)
                editor_ready(child)
                child.sendline(self.real(connect, ports))
                child.expect_exact(CONNECTED)
                for line, texts, absent in READING_AND_VARIABLES:
                    sent = self.real(self.in_manual(line), ports)
                    if isinstance(texts, dict):
                        texts, absent = texts[kind], absent[kind]
                    out = self.run_line(child, sent, *texts, prompt=CONNECTED)
                    for text in absent:
                        self.assertNotIn(text, out, "%s: %s" % (kind, line))
                with open(os.path.join(folder, "ifs.xml")) as f:
                    self.assertIn("eth0", f.read())
                # The file exists now: the same assignment is refused before its request
                # goes out, and the file keeps what it held.
                before = self.requests() if kind == "NETCONF" else None
                out = self.run_line(child, "@ifs.xml = sget /interfaces",
                                    "Error: assignment file", "already exists",
                                    prompt=CONNECTED)
                self.assertNotIn("interface eth0", out)
                if before is not None:
                    self.assertEqual(self.requests(), before)
                child.sendline("quit")
                child.expect(pexpect.EOF)

    def test_call_home_examples(self):
        child = self.tessor()
        for line, _ in CALLHOME:
            self.in_manual(line)
        line, texts = CALLHOME[0]
        self.run_line(child, self.real(line, {}), *texts)
        # The manual's ports may be taken on this machine: free ones instead, tried again
        # when another program takes one in between.
        line, texts = CALLHOME[1]
        for _ in range(20):
            ports = {"callhome-port=4334": "callhome-port=%d" % free_port(),
                     "callhome-tls-port=4335": "callhome-tls-port=%d" % free_port()}
            out = self.run_line(child, self.real(line, ports).replace("0.0.0.0", "127.0.0.1"))
            if texts[0] in out:
                break
            self.assertIn("cannot listen", out)
        else:
            self.fail("no call-home listener")
        # The call-home user names the saved user made first: no warning.
        line, texts = CALLHOME[2]
        out = self.run_line(child, self.real(line, {}), *texts)
        self.assertNotIn("Warning", out)

    def test_break_key_as_section_1_says(self):
        """Ctrl-C ends tessor in the default mode; after the manual's assignment it drops
        the typed line and cancels a running command, and the program lives on."""
        self.assertIn("Ctrl-C ends tessor as `quit` does", self.manual)
        child = self.tessor()
        child.sendintr()
        child.expect_exact("Control-C exit")
        child.expect(pexpect.EOF)
        child.close()

        child = self.tessor()
        self.run_line(child, self.in_manual("$$break-key-mode = command"),
                      "System variable set")
        child.send("log-info msg=never-run")
        child.expect_exact("never-run")
        child.sendintr()
        editor_ready(child)
        out = self.run_line(child, "log-info msg=next-line", "Info: next-line")
        self.assertNotIn("Info: never-run", out)
        child.sendline("sleep seconds=3600")
        child.expect_exact("sleep seconds=3600")
        child.sendintr()
        self.run_line(child, "log-info msg=awake", "Info: awake")
        self.run_line(child, self.in_manual("`$$break-key-mode = program`"),
                      "System variable set")
        child.sendintr()
        child.expect(pexpect.EOF)
        child.close()

    def test_configuration_mode_examples(self):
        """The section's examples after the first, at a terminal and piped: the commit
        that config-commit sends reaches running, and the do lines run in the mode."""
        for piped in (False, True):
            with self.subTest(piped=piped):
                port = self.start_netconf(tls=False, tcp=False)["ssh"]
                connect = self.real("connect server=192.0.2.1 ncport=830 user=admin "
                                    "password=secret", {"ncport=830": "ncport=%d" % port})
                commits = 0
                for rows, absent in CONFIG_BLOCKS:
                    for line, _ in rows:
                        self.in_manual(line)
                    if piped:
                        _, out = self.run_piped([self.modpath()] + MODULES,
                                                [connect] + [line for line, _ in rows])
                        at = 0
                        for line, texts in rows:
                            for text in texts or []:
                                found = out.find(text, at)
                                self.assertNotEqual(found, -1, "%s: %r not in:\n%s"
                                                    % (line, text, out[at:at + 3000]))
                                at = found + len(text)
                    else:
                        child = self.tessor()
                        editor_ready(child)
                        child.sendline(connect)
                        child.expect_exact(CONNECTED)
                        out = ""
                        for line, texts in rows:
                            out += self.run_line_any_prompt(child, line, *(texts or []))
                        child.sendline("quit")
                        child.expect(pexpect.EOF)
                        child.close()
                    for text in absent:
                        self.assertNotIn(text, out)
                    # Each block commits once, and nothing is discarded.
                    log = self.wait_requests("the block's commit",
                                             lambda log: log.count("<commit") > commits)
                    commits = log.count("<commit")
                    self.assertNotIn("<discard-changes", log)
                self.assertIn("<description>core</description>", log)
                self.assertRegex(log, r'<description [^>]*operation="(delete|remove)"')
                self.netconf.terminate()
                self.netconf.wait()


    def test_output_pipes(self):
        """Section 3's pipes at a terminal and piped: what each line's output holds and
        lacks, and what the redirect wrote; in configuration mode a pipe is refused."""
        port = self.start_netconf(tls=False, tcp=False)["ssh"]
        connect = self.real(SESSION[0][0], {"ncport=830": "ncport=%d" % port})
        lines = [self.in_manual(line) for line, _, _ in PIPES]
        for piped in (False, True):
            with self.subTest(piped=piped):
                folder = os.path.join(self.root, "piped" if piped else "typed")
                os.makedirs(folder)
                if piped:
                    # A marker line before each row cuts the output into the rows' parts.
                    sent = ["cd " + folder, connect]
                    for number, line in enumerate(lines):
                        sent += ["log-info msg=pipe-row-%d" % number, line]
                    status, out = self.run_piped([self.modpath()] + MODULES, sent)
                    self.assertEqual(status, 0, out[-3000:])
                    parts = [out.split("pipe-row-%d\n" % number, 1)[1].split("pipe-row-", 1)[0]
                             for number in range(len(lines))]
                else:
                    child = self.tessor()
                    self.run_line(child, "cd " + folder)
                    editor_ready(child)
                    child.sendline(connect)
                    child.expect_exact(CONNECTED)
                    # What follows each line's echo, up to the prompt after its texts.
                    parts = [self.run_line_any_prompt(child, line, *texts)
                             for line, (_, texts, _) in zip(lines, PIPES)]
                for line, part, (_, texts, absent) in zip(lines, parts, PIPES):
                    at = 0
                    for text in texts:
                        at = part.find(text, at)
                        self.assertNotEqual(at, -1, "%s: %r not in:\n%s" % (line, text, part))
                    for text in absent:
                        self.assertNotIn(text, part, line)
                name, wanted, unwanted = REDIRECTED
                path = os.path.join(folder, name)
                text = wait_for("the redirected lines",
                                lambda: wanted in read_text(path, missing="") and read_text(path))
                self.assertNotIn(unwanted, text)
                if not piped:
                    self.run_line_any_prompt(child, "config term")
                    self.run_line_any_prompt(child, lines[0],
                                             "pipe command not allowed in config mode")

    def test_quit_in_configuration_mode(self):
        """A bare quit in configuration mode names a node; do quit ends tessor, at a
        terminal and piped (the line after it never runs)."""
        lines = [self.in_manual(line) for line, _ in QUIT_IN_CONFIG]
        port = self.start_netconf(tls=False, tcp=False)["ssh"]
        connect = self.real(SESSION[0][0], {"ncport=830": "ncport=%d" % port})
        child = self.tessor()
        editor_ready(child)
        child.sendline(connect)
        child.expect_exact(CONNECTED)
        for line, (_, texts) in zip(lines[:-1], QUIT_IN_CONFIG):
            self.run_line_any_prompt(child, line, *texts)
        editor_ready(child)
        child.sendline(lines[-1])
        child.expect(pexpect.EOF)
        child.close()
        self.assertEqual(child.exitstatus, 0)
        # Piped, after the lines that would refuse it: the line after do quit never runs.
        status, out = self.run_piped([self.modpath()] + MODULES,
                                     [connect, lines[0], lines[-1],
                                      "log-info msg=after-do-quit"])
        self.assertEqual(status, 0, out[-3000:])
        self.assertNotIn("after-do-quit", out)

    def test_readme_quick_start(self):
        quick = readme_quick_start()
        self.assertIn("    build/hosts/tessor\n", quick)
        self.assertTrue(self.TESSOR.endswith(os.path.join("hosts", "tessor")), self.TESSOR)
        port = self.start_netconf(tls=False, tcp=False)["ssh"]
        ports = {"ncport=830": "ncport=%d" % port}
        child = self.start_tessor()
        for line, texts in QUICK_START:
            if line.startswith("connect"):
                # A line of the README's block; the password is asked for.
                self.assertIn("    " + line + "\n", quick)
                editor_ready(child)
                child.sendline(self.real(line, ports))
                child.expect_exact("Enter string value for leaf <password>")
                child.sendline(PASSWORD)
                for text in texts:
                    child.expect_exact(text)
            else:
                # Named in the README's text after the block; "sget /" is the manual's too.
                self.assertIn("`%s`" % line, quick)
                if line == "sget /":
                    self.in_manual(line)
                out = self.run_line(child, line, *texts, prompt=CONNECTED)
                self.assertNotIn("Error", out, line)
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def test_subscription_examples(self):
        port = self.start_netconf(tls=False, tcp=False, extra=SERVER_EXTRA)["ssh"]
        ports = {"ncport=830": "ncport=%d" % port}
        child = self.tessor()
        line, texts = SESSION[0]
        editor_ready(child)
        child.sendline(self.real(line, ports))
        for text in texts:
            child.expect_exact(text)
        for line, texts in SUBSCRIPTIONS:
            self.in_manual(line)
            out = self.run_line(child, self.real(line, ports), *texts, prompt=CONNECTED)
            self.assertNotIn("Error", out, line)
        # Each unsubscribe reached the server as its stop.
        self.wait_requests("3 <delete-subscription>",
                           lambda log: log.count("<delete-subscription") == 3)

    def test_subscription_examples_piped(self):
        port = self.start_netconf(tls=False, tcp=False, extra=SERVER_EXTRA)["ssh"]
        ports = {"ncport=830": "ncport=%d" % port}
        lines = [self.real(SESSION[0][0], ports)]
        lines += [self.real(line, ports) for line, _ in SUBSCRIPTIONS]
        status, out = self.run_piped([self.modpath()] + MODULES, lines)
        self.assertEqual(status, 0, out[-3000:])
        self.assertNotIn("Error", out)
        at = 0
        for line, texts in SUBSCRIPTIONS:
            for text in texts:
                found = out.find(text, at)
                self.assertNotEqual(found, -1, "%s: %r not found in:\n%s"
                                    % (line, text, out[at:at + 3000]))
                at = found + len(text)
        self.assertEqual(self.requests().count("<delete-subscription"), 3)

    def test_restconf_edit_examples(self):
        http = self.start_restconf()
        line = CONNECTS[2][0]
        self.in_manual(line)
        child = self.tessor()
        editor_ready(child)
        child.sendline(self.real(line, {"ncport=8080": "ncport=%d" % http}))
        child.expect_exact(CONNECTED)
        for line, texts in RESTCONF_EDITS:
            self.in_manual(line)
            out = self.run_line(child, self.real(line, {}), *texts, prompt=CONNECTED)
            self.assertNotIn("Error", out, line)
            self.assertNotIn("No writable targets", out, line)

# Several sessions (2. Connecting), in one tessor: (line, texts its output holds in
# order). The connect without a name is the default session's.
SEVERAL = [
    ("connect server=192.0.2.1 ncport=830 user=admin password=secret", [CONNECTED]),
    ("connect session-name=lab server=192.0.2.1 ncport=830 user=admin password=secret",
     ["lab> "]),
    ("session", ["Sessions (* current):", "   default", " * lab"]),
    ("session set-current=default", ["Session 'default' is now active", CONNECTED]),
    ("sessions-cfg", ["Session 'lab':"]),
]

# 11. Saved sessions: a saved session connects by its name with what it keeps, the
# password too, with the lines piped in; the file written at the end is private.
SAVED = [
    ("connect server=192.0.2.1 ncport=830 user=admin password=secret", []),
    ("session-cfg save=lab", ["Saving current session as 'lab'"]),
    ("start-session name=lab", ["NETCONF session established"]),
    ("session", ["Sessions (* current):", " * lab"]),
]

# 11. Leaving a group: the group made by the section's first example from two saved
# sessions, connected with the options that let a member go, a member made current (the
# note says how to leave), taken out of the group and stopped. (line, texts in order)
GROUP_LEAVE = [
    ("group create=core session=lab session=edge", []),
    ("group connect=core missing-ok=true lost-ok=true", []),
    ("session set-current=lab", ["Session 'lab' is now active",
                                 "session 'lab' is a member of group 'core': every request "
                                 "still goes to the whole group",
                                 "group remove=core session=lab"]),
    ("group remove=core session=lab", []),
    ("stop-session name=lab", ["RPC OK Reply"]),
]


class TessorManualSessions(ServersCase):
    PREFIX = "e2e_tessor_manual_ses_"

    def manual_lines(self, rows):
        """The rows' lines, each checked to stand in the manual, with the manual's
        stand-ins replaced by a NETCONF test server's (SSH) own (its port: self.port)."""
        port = self.port = self.start_netconf(tls=False, tcp=False)["ssh"]
        manual = manual_text()
        subst = [("192.0.2.1", "127.0.0.1"), ("user=admin", "user=" + USER),
                 ("password=secret", "password=" + PASSWORD),
                 ("ncport=830", "ncport=%d" % port)]
        lines = []
        for line, _ in rows:
            self.assertIn("    " + line + "\n", manual, "not in the manual: " + line)
            for old, new in subst:
                line = line.replace(old, new)
            lines.append(line)
        return lines

    def test_several_sessions(self):
        lines = self.manual_lines(SEVERAL)
        child = self.start_tessor(*MODULES[:2])
        for line, (_, texts) in zip(lines, SEVERAL):
            editor_ready(child)
            child.sendline(line)
            out = ""
            for text in texts:
                child.expect_exact(text)
                out += child.before
            if not texts[-1].endswith("> "):   # the last text is no prompt
                child.expect(ANY_PROMPT)
                out += child.before
            self.assertNotIn("Error", out, line)

    def test_saved_session_keeps_its_password_private(self):
        _, out = self.run_piped(MODULES[:2], self.manual_lines(SAVED))
        at = 0
        for line, texts in SAVED:
            for text in texts:
                found = out.find(text, at)
                self.assertNotEqual(found, -1, "%s: %r not in:\n%s" % (line, text, out[at:]))
                at = found + len(text)
        path = os.path.join(self.home, ".velorin", ".tessor_sessions.conf")
        self.assertIn("password %s" % PASSWORD, read_text(path))
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode), 0o700)

    def test_leaving_a_group(self):
        lines = self.manual_lines(GROUP_LEAVE)
        folder = os.path.join(self.home, ".velorin")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        path = os.path.join(folder, ".tessor_sessions.conf")
        with open(path, "w") as f:
            f.write("saved-sessions {\n")
            for name in ("lab", "edge"):
                f.write("  session %s {\n    user %s\n    password %s\n    server 127.0.0.1\n"
                        "    ncport %d\n    transport ssh\n  }\n"
                        % (name, USER, PASSWORD, self.port))
            f.write("}\n")
        os.chmod(path, 0o600)
        child = self.start_tessor(*MODULES[:2])
        for line, (_, texts) in zip(lines, GROUP_LEAVE):
            out = self.run_line(child, line, *texts, prompt="> ")
            self.assertNotIn("Error", out, line)
            if line.startswith("group connect"):
                wait_for("group core fully connected",
                         lambda: "fully connected" in self.run_line(
                             child, "group show=core brief", "Group 'core'", prompt="> "))
        # Out of the group and stopped: the group is edge alone, lab no longer connected.
        out = self.run_line(child, "group show=core", "Group 'core'", prompt="> ")
        self.assertNotIn("Session 'lab'", out)
        self.assertIn("Session 'edge' connected:true", out)
        wait_for("lab stopped", lambda: re.search(r"\blab +\S+ +not connected", self.run_line(
            child, "session", "Sessions (* current):", prompt="> ")))
        child.sendline("quit")
        child.expect(pexpect.EOF)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
