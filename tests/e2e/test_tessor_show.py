"""The show command of the tessor program: the built-in views without and with a session
against the NETCONF test server, typed data paths sent as subtree filters (checked in the
server's request log), the datastore word, list entries printed as tables fitted to the
terminal, and the same data path over the RESTCONF test server.

Usage: test_tessor_show.py <path of tessor>
"""
import os
import subprocess
import sys
import unittest

from tessor_e2e import PASSWORD, USER, CONNECTED, ServersCase, read_text, wait_for

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type"]


def text(out):
    """Terminal output with plain newlines."""
    return out.replace("\r\n", "\n").replace("\r", "")


class ShowCase(ServersCase):
    PREFIX = "e2e_tessor_show_"

    def client(self, *settings, dimensions=None):
        """tessor with the test server's modules, connected over TCP."""
        self.port = self.start_netconf(ssh=False, tls=False)["tcp"]
        args = ["--no-config", self.modpath(), "--module=velorin-test"] + MODULES
        child = self.spawn_args(args, dimensions=dimensions or (40, 120))
        self.at_prompt(child, "File assignment")
        for setting in settings:
            self.run_line(child, setting)
        self.connect(child, self.port, transport="tcp")
        return child

    def show(self, child, line, *expect):
        return text(self.run_line(child, line, *expect, prompt=CONNECTED))

    def last_request(self, what, probe):
        """The server's last request once 'probe' holds for it."""
        log = self.wait_requests(what, lambda log: probe(log.split("<rpc ")[-1]))
        return log.split("<rpc ")[-1]


class ShowViews(ShowCase):
    def test_views_without_a_session(self):
        child = self.start_tessor("--show-builtin=true", "--password=cli-secret-1")
        cases = [
            ("show version", "tessor version "),
            ("show terminal", "Terminal:\r\n  length: "),
            ("show vars brief", "No global variables"),
            ("show var no-such-var", "Variable 'no-such-var' not found"),
            ("show var no-such-var", "Error: definition not found"),
            ('show group-vars ""', "Error: invalid value"),
            ("show connected", "No sessions connected"),
            ("show running", "No sessions connected"),
            ("show session", "Error: No session available. Not connected to any server."),
            ("show subscriptions", "Error: No session available."),
            ("show subscriptions", "Error: operation failed"),
            ("show server-commands", "Warning: server is not connected."),
            ("show", "Error: not found"),
            # Words that are no view name server data: they need a session.
            ("show running user", "Error: No session available. Not connected to any server."),
        ]
        for line, expect in cases:
            with self.subTest(line=line):
                self.run_line(child, line, expect)
        # Brief omits the program's parameters; the normal form shows them.
        out = text(self.run_line(child, "show vars brief", "No local variables"))
        self.assertNotIn("CLI Variables", out)
        self.assertIn("Read-write system variables", out)
        out = text(self.run_line(child, "show vars", "No local variables"))
        self.assertIn("CLI Variables", out)
        # The program's parameters keep their password lines, masked.
        for line in ("show vars", "show cli"):
            out = text(self.run_line(child, line, "password ****"))
            self.assertNotIn("cli-secret-1", out)

    def test_views_with_a_session(self):
        child = self.client("$$autoconfig = true", "$$show-builtin = true")
        self.wait_requests("the first <get-config>", lambda log: "<get-config" in log)
        out = self.show(child, "show modules brief", "ietf-interfaces")
        self.assertNotIn("if:ietf-interfaces", out)
        # "brief" wins over "full".
        out = self.show(child, "show modules brief full", "ietf-interfaces")
        self.assertNotIn("if:ietf-interfaces", out)
        self.show(child, "show modules", "if:ietf-interfaces@2018-02-20")
        out = self.show(child, "show modules full", "ietf-interfaces")
        self.assertNotIn("if:ietf-interfaces@", out)
        self.show(child, "show objects brief", "\r\nsettings\r\nuser\r\n")
        self.show(child, "show connected brief", "1 session connected:")
        out = self.show(child, "show connected full", "1 session connected:", "password: ****")
        self.assertNotIn(PASSWORD, out)
        self.assertIn("user: %s" % USER, out)
        self.show(child, "show session", "No Schema Mount Points reported")
        self.show(child, "show session-vars default", "No session vars for the default session")
        out = self.show(child, "show cli", "CLI Variables")
        self.assertNotIn(PASSWORD, out)
        # A fresh copy of running is fetched and printed.
        self.show(child, "show running", "hostname velorin-test")
        out = self.show(child, "show running select=/settings", "192.0.2.53")
        self.assertNotIn("lo0", out)
        self.show(child, "show edit", "Only available in config mode.")
        self.show(child, "show diff", "Only available in config mode.")
        # A keyword given twice is a parse error, printed and returned.
        self.show(child, "show var", "Error")


class ShowByDefault(ShowCase):
    """The views the help and the banner name answer without changing a setting; words
    that are no keyword still retrieve data."""

    LINES = [
        # (line, texts the output holds, texts it must not hold)
        ("show session", ["Server Module Capabilities", "ietf-interfaces@2018-02-20",
                          "Protocol version set to: RFC 6241",
                          "No Schema Mount Points reported"], []),
        ("show session brief", ["Protocol version set to: RFC 6241"],
         ["Server Module Capabilities"]),
        ("show cache", ["velorin-test@2026-01-15"], ["The module cache is empty"]),
        ("show objects brief", ["interfaces", "settings"], []),
        ("show interfaces", ["interface lo0 {"], []),
        ("session-cfg save=P1", ["Saving current session as 'P1'"], []),
        ("start-session name=P1", ["Client Session Id: 2"], []),
        ("session-cfg show=P1", ["Session 'P1':", "connected: true"], []),
        ("group create=g session=P1", [], []),
        ("group show=g", ["This group is fully connected.", "Session 'P1' connected:true"],
         []),
        ("cache clear", [], []),
        ("show cache", ["The module cache is empty"], []),
    ]

    def test_views_typed(self):
        child = self.start_tessor("--autoload-cache=true")
        self.run_line(child, "show version", "tessor version ")
        self.run_line(child, "show vars", "Read-write system variables")
        self.run_line(child, "show session", "No session available.")
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        self.connect(child, port, transport="tcp")
        for line, want, unwanted in self.LINES:
            with self.subTest(line=line):
                out = text(self.run_line_any_prompt(child, line, *want))
                for word in unwanted:
                    self.assertNotIn(word, out)

    def test_views_piped(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        lines = ["show version", "connect server=127.0.0.1 user=%s password=%s ncport=%d "
                 "transport=tcp" % (USER, PASSWORD, port)]
        lines += [line for line, _, _ in self.LINES] + ["quit"]
        proc = subprocess.run([self.TESSOR, "--no-config", "--autoload-cache=true"],
                              input="\n".join(lines) + "\n", capture_output=True, text=True,
                              env=self.env, cwd=self.root, timeout=300)
        out = proc.stdout + proc.stderr
        self.assertEqual(proc.returncode, 0, out[-3000:])
        self.assertIn("tessor version ", out)
        self.assertNotIn("no handler found", out)
        # Each line's texts, in the order of the lines.
        at = 0
        for line, want, _ in self.LINES:
            for word in want:
                found = out.find(word, at)
                self.assertGreaterEqual(found, 0, "%s: %s" % (line, word))
                at = found + len(word)


class ShowEdits(ShowCase):
    def test_edit_and_diff_in_manual_mode(self):
        """Piped lines: the pending edit, then what it changes in the running copy."""
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        lines = ["$$show-builtin = true", "$$autoconfig = true", "$$config-edit-mode = manual",
                 "connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                 % (USER, PASSWORD, port),
                 # A fresh copy of running; the next line waits for its reply.
                 "show running", "config term", "settings hostname newname", "do show edit",
                 "do show diff", "exit"]
        proc = subprocess.run([self.TESSOR, "--no-config", self.modpath(),
                               "--module=velorin-test"] + MODULES,
                              input="\n".join(lines) + "\n", capture_output=True, text=True,
                              env=self.env, cwd=self.root, timeout=300)
        out = proc.stdout + proc.stderr
        self.assertEqual(proc.returncode, 0, out[-3000:])
        diff = out[out.find("Edited to merge:"):]
        self.assertRegex(diff, r"Edited to merge:\s*settings \{\s*hostname newname\s*\}\s*"
                               r"Configured:\s*settings \{\s*hostname velorin-test")
        self.assertRegex(out[:out.find("Edited to merge:")], r"settings \{\s*hostname newname")


class ShowData(ShowCase):
    def test_data_paths(self):
        child = self.client()
        out = self.show(child, "show interfaces interface eth0", "eth0")
        req = self.last_request("the filtered <get>", lambda r: "<get " in r and "eth0" in r)
        self.assertIn("<interface><name>eth0</name></interface>", req)
        self.assertNotIn("lo0", out)

        out = self.show(child, "show running settings", "192.0.2.53")
        req = self.last_request("the retrieval of settings", lambda r: "<settings" in r)
        self.assertRegex(req, r"ds:running|<running/>")
        self.assertIn('<settings xmlns="urn:velorin:params:xml:ns:yang:velorin-test"/>', req)
        self.assertNotIn("lo0", out)

        self.show(child, "show operational", "lo0")
        req = self.last_request("the whole datastore", lambda r: "operational" in r or "<get " in r)
        self.assertNotIn("filter", req)

        out = self.show(child, "show running interfaces interface eth0 oper-status",
                        "Error: datastire does not contain any non-config data",
                        "Error: invalid value")
        self.show(child, "show running stats", "Error: unknown object")
        # A name that fits several children is refused and nothing is sent.
        self.run_line(child, "$$match-names = one", prompt=CONNECTED)
        count = self.requests().count("<rpc ")
        self.show(child, "show running settings u", "Error: multiple matches found for 'u'")
        self.show(child, "show running settings upl", "uplink eth0")
        later = self.requests().split("<rpc ")[count + 1:]
        self.assertEqual(len(later), 1, later)
        self.assertIn("<uplink/>", later[0])

    def test_pipes_apply_to_the_reply(self):
        """The data show prints comes in a reply after the command returned: the line's
        pipe filters and redirects that reply, as it does for sget."""
        child = self.client()
        out = self.show(child, "show running settings | include dns-server", "192.0.2.54")
        self.assertIn("192.0.2.53", out)
        self.assertNotIn("hostname", out)
        target = os.path.join(self.root, "settings.txt")
        out = self.show(child, "show running settings | redirect %s" % target)
        self.assertNotIn("hostname", out)
        wait_for("the redirected reply", lambda: "hostname" in read_text(target, missing=""))
        # The next line has no pipe: all of it shows.
        self.show(child, "show running settings", "hostname")

    def test_user_table(self):
        child = self.client()
        out = self.show(child, "show running user", "admin Administrator")
        req = self.last_request("the retrieval of user", lambda r: "<user" in r)
        self.assertRegex(req, r"ds:running|<running/>")
        # Keys first, labels split at "-" over two lines, the number right-aligned, a
        # column as wide as its longest cell or label.
        table = "".join("\n" + line for line in (
            "      FULL" + " " * 19,
            "NAME  NAME          UID ROLE ",
            "-" * 29,
            "admin Administrator   0 admin"))
        self.assertIn(table, out)
        # The leaf-list is no column.
        self.assertNotIn("GROUP", out)
        self.assertNotIn("wheel", out)
        # "*" leaves the key out: the same table.
        out = self.show(child, "show running user *", "admin Administrator")
        self.assertIn(table, out)
        # A cut cell ends in "*".
        self.run_line(child, "$$show-table-max-colsize = 12", prompt=CONNECTED)
        out = self.show(child, "show running user", "Administrat*")
        self.assertIn("\nadmin Administrat*   0 admin", out)
        # A column nobody fills is dropped: "enabled" is left to its default.
        out = self.show(child, "show running interfaces interface", "eth0")
        self.assertIn("\nNAME DESCRIPTION TYPE", out)
        self.assertNotIn("ENABLED", out)

    def test_narrow_terminal(self):
        child = self.client(dimensions=(40, 20))
        # 29 characters do not fit in 20: the entry is dumped.
        out = self.show(child, "show running user", "Administrator")
        self.assertNotIn("-----", out)
        self.run_line(child, "$$show-table-force = width", prompt=CONNECTED)
        self.show(child, "show running user", "-----------------------------")


class ShowRunningPipes(ShowCase):
    """show running without a copy known to be current fetches a new one; what it prints
    once the copy comes goes through the line's pipe, at a terminal and piped."""

    def cases(self):
        """(line, texts shown, texts not shown); the redirect file, checked apart."""
        self.target = os.path.join(self.root, "running.txt")
        return [
            ("show running | include hostname", ["hostname velorin-test"],
             ["dns-server", "interface lo0"]),
            ("show running | display json", ['"hostname": "velorin-test"'],
             ["hostname velorin-test"]),
            ("show running | redirect %s" % self.target, [], ["hostname", "interface lo0"]),
        ]

    def check_redirect(self):
        wait_for("the redirected copy",
                 lambda: "hostname velorin-test" in read_text(self.target, missing=""))
        self.assertIn("interface lo0", read_text(self.target))

    def test_at_a_terminal(self):
        child = self.client("$$show-builtin = true")
        for line, shown, hidden in self.cases():
            with self.subTest(line=line):
                fetched = self.requests().count("<get-config")
                out = self.show(child, line, *shown)
                self.wait_requests("a new copy", lambda log: log.count("<get-config") > fetched)
                if not shown:
                    self.check_redirect()
                    out += self.show(child, "")
                for word in hidden:
                    self.assertNotIn(word, out)
        # The next line has no pipe: all of it shows.
        self.show(child, "show running", "interface lo0")

    def test_piped(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        cases = self.cases()
        lines = ["$$show-builtin = true",
                 "connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                 % (USER, PASSWORD, port)]
        # Each case between two markers, so that its output is found.
        for i, (line, _, _) in enumerate(cases):
            lines += ["$m = %d" % i, "show var m", line]
        lines += ["$m = 9", "show var m"]
        code, out = self.run_piped([self.modpath(), "--module=velorin-test"] + MODULES, lines)
        self.assertEqual(code, 0, out[-3000:])
        self.assertGreaterEqual(self.requests().count("<get-config"), len(cases))
        for i, (line, shown, hidden) in enumerate(cases):
            with self.subTest(line=line):
                part = out[out.index("m %d" % i):out.index("m %d" % (i + 1)
                                                           if i + 1 < len(cases) else "m 9")]
                for word in shown:
                    self.assertIn(word, part)
                for word in hidden:
                    self.assertNotIn(word, part)
        self.check_redirect()


class RunningCopyRefused(ShowCase):
    """The server refuses <get-config>: show running and update-config say so before the
    prompt comes back (the refusal itself is no reply they print)."""
    LINES = ["show running", "update-config"]
    FAILED = ("Error: autoconfig <get-config> failed (get-config is switched off for this "
              "test.)")

    def server(self):
        fault = os.path.join(self.root, "get-config-fault")
        open(fault, "w").close()
        return self.start_netconf(ssh=False, tls=False,
                                  extra=("--get-config-fault", fault))["tcp"]

    def test_at_a_terminal(self):
        port = self.server()
        child = self.start_tessor()
        for setting in ("$$show-builtin = true", "$$autoconfig = true"):
            self.run_line(child, setting)
        self.connect(child, port, transport="tcp")
        for line in self.LINES:
            with self.subTest(line=line):
                refused = self.requests().count("<get-config")
                self.show(child, line, self.FAILED)
                self.assertGreater(self.requests().count("<get-config"), refused)

    def test_piped(self):
        port = self.server()
        lines = ["$$show-builtin = true", "$$autoconfig = true",
                 "connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                 % (USER, PASSWORD, port)] + self.LINES
        _, out = self.run_piped([], lines)
        # The first fetch once connected, then one for each line.
        self.assertEqual(out.count(self.FAILED), 1 + len(self.LINES), out[-3000:])
        self.assertEqual(self.requests().count("<get-config"), 1 + len(self.LINES))


class ShowRestconf(ShowCase):
    def test_data_path_over_restconf(self):
        log = os.path.join(self.root, "restconf-requests.log")
        port = self.start_restconf(extra=("--request-log", log))
        child = self.start_tessor(*MODULES)
        self.connect(child, port, transport="tcp", extra="protocols=restconf")
        self.run_line(child, "show interfaces interface eth1/0", "eth1/0", prompt=CONNECTED)
        with open(log, encoding="utf-8") as f:
            requests = f.read()
        self.assertRegex(requests, r"GET /restconf/data/ietf-interfaces:interfaces\S* HTTP")
        # The running view is the configuration of the one entry named.
        self.run_line(child, "show running interfaces interface eth1/0", "eth1/0",
                      prompt=CONNECTED)
        with open(log, encoding="utf-8") as f:
            requests = f.read()[len(requests):]
        self.assertIn("GET /restconf/data/ietf-interfaces:interfaces/interface=eth1%2F0"
                      "?content=config HTTP", requests)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
