"""TAB and "?" at the tessor prompt against the NETCONF test server (autoconfig on): command
names with "*" on server commands, aliases, settings, parameters, values, data paths, the
path after show, pipe keywords and help; in configuration mode node names, list keys and
leaf values from the copy of running, and help where TAB finds nothing. Piped input with a
TAB or "?" in it runs as typed.

Usage: test_tessor_completion.py <path of tessor>
"""
import subprocess
import sys
import unittest

import pexpect

from tessor_e2e import CONNECTED, ServersCase, echo_pattern, editor_ready

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type"]
CONFIG_PROMPT = "velorin@127.0.0.1# "


class TessorCompletion(ServersCase):
    PREFIX = "e2e_tessor_tab_"

    def client(self, columns=200, *settings):
        self.port = self.start_netconf(ssh=False, tls=False)["tcp"]
        args = ["--no-config"] + MODULES + [self.modpath(), "--module=velorin-test"]
        child = self.at_prompt(self.spawn_args(args, dimensions=(40, columns)), "File assignment")
        self.run_line(child, "$$autoconfig = true")
        for setting in settings:
            self.run_line(child, setting)
        self.connect(child, self.port, transport="tcp")
        self.wait_requests("the first <get-config>", lambda log: "<get-config" in log)
        return child

    @staticmethod
    def clear(child):
        """Empties the line; the marker's echo tells that the editor has done so."""
        child.sendcontrol("u")
        child.send("~")
        child.expect_exact("~")
        child.sendcontrol("u")

    def listing(self, child, text, keys="\t", prompt=CONNECTED, present=()):
        """Types text and the keys; returns what is printed up to the prompt drawn again
        under the list. The prompt can also be drawn again before the list (a reply that
        arrives redraws it): while a text of present is missing, the next prompt is waited
        for too."""
        editor_ready(child)
        child.send(text + keys)
        child.expect_exact(prompt)
        out = child.before
        while any(want not in out for want in present):
            try:
                child.expect_exact(prompt, timeout=5)
            except pexpect.TIMEOUT:
                break
            out += prompt + child.before
        self.clear(child)
        # What comes below the echo of the typed line.
        return out.split("\n", 1)[1] if "\n" in out else ""

    def completes(self, child, text, suffix):
        """Types text and TAB; waits for the suffix the editor inserts; returns what follows
        it at once (the next typed marker ends the wait)."""
        editor_ready(child)
        child.send(text + "\t")
        child.expect_exact(suffix)
        child.send("@")           # a positive end: the marker follows what TAB inserted
        child.expect_exact("@")
        after = child.before
        self.clear(child)
        return after

    def nothing(self, child, text):
        """Types text, TAB and a marker; returns what the TAB printed before the marker."""
        editor_ready(child)
        child.send(text + "\t" + "@")
        child.expect_exact("@")
        out = child.before
        self.clear(child)
        return out

    def check_listings(self, child, cases, prompt=CONNECTED):
        for text, keys, present, absent in cases:
            with self.subTest(text=text, keys=keys):
                out = self.listing(child, text, keys, prompt, present)
                for want in present:
                    self.assertIn(want, out)
                for unwanted in absent:
                    self.assertNotIn(unwanted, out)

    def test_command_line(self):
        child = self.client()
        self.run_line(child, "alias zz=sget", "Added alias 'zz'")
        # (typed text, keys, texts shown, texts not shown); the shown ones come first so
        # an absent one is looked for in a listing that did arrive.
        self.check_listings(child, [
            ("", "\t", ["get-config*", "sget-config", "zz"], ["sget-config*"]),
            ("xyz ", "\t", ["definition not found"], []),
            ("$$", "\t", ["autoconfig-conf-mode", "help-width"], []),
            ("sget ", "\t", ["with-defaults", "target", "depth"], []),
            # A given parameter is not offered again, nor the other member of its choice.
            ("sget target=/x ", "\t", ["depth", "with-defaults"], ["urltarget", "target "]),
            ("sget depth=2 -", "\t", ["target", "with-defaults"], ["depth"]),
            ("sget --", "\t", ["target", "depth"], []),
            ("sget /", "\t", ["settings", "stats"], []),
            ("sget-config /", "\t", ["settings", "user"], ["stats"]),
            ("sget-config /interfaces/interface/", "\t", ["description", "enabled"],
             ["oper-status"]),
            ("sget with-defaults=", "\t", ["report-all", "trim", "explicit"], []),
            # A datastore parameter offers the names of its datastores.
            ("get-config source=", "\t", ["running", "candidate"], []),
            ("show ", "\t", ["running", "stats"], []),
            ("show running interfaces interface ", "\t", ["eth0", "lo0"], []),
            ("get | ", "\t", ["begin", "include", "redirect", "display"], []),
            ("get | begin x | ", "\t", ["include", "display"], ["begin"]),
            ("", "?", ["get-config*", "sget-config"], []),
            ("sget ", "?", ["with-defaults", "The with-defaults mode of the request."], []),
            # The configuration-mode keywords are the client's own, never server commands.
            ("", "\t", ["get-config*", "gotop", "apply", "return"],
             ["gotop*", "apply*", "return*", "config-commit*"]),
        ])
        for text, suffix in (("get-c", "onfig"), ("$$autoconfig-c", "onf-mode="),
                             ("sget /interfaces/", "interface"), ("zz", " ")):
            with self.subTest(text=text):
                after = self.completes(child, text, suffix)
                self.assertNotIn("*", after)
        # "?" inside an open quote is text.
        editor_ready(child)
        child.send("sget target='a?")
        child.expect(echo_pattern("'a?"))
        self.clear(child)

    def test_line_completed_after_a_star_runs(self):
        """TAB after a "*" (the marker that lists show after a server command) completes
        the word as if the "*" were not there; the line keeps the "*" and runs, for a
        local command and a server command."""
        child = self.client()
        # (typed, what TAB inserts, the rest of the line, a text of its output)
        for typed, inserted, rest, output in (
                ("hist*", "ory", "", "[0]"),
                ("get-con*", "fig", " source=running", "RPC Data Reply"),
                ("g*e*t-c*", "onfig", " source=running", "RPC Data Reply")):
            with self.subTest(typed=typed):
                editor_ready(child)
                child.send(typed + "\t")
                child.expect_exact(inserted)
                child.sendline(rest)
                found = child.expect_exact([output, "Unrecognized command", "Error"])
                self.assertEqual(found, 0, child.before + child.after)
                child.expect_exact(CONNECTED)

    def test_value_prompt_takes_question_mark(self):
        child = self.client()
        editor_ready(child)
        child.sendline("get-schema")
        child.expect_exact("Enter string value for leaf <identifier>")
        editor_ready(child)
        child.send("a?b")
        child.expect(echo_pattern("a?b"))
        self.clear(child)
        child.sendline("?c")
        child.expect_exact("get-schema command canceled")
        child.expect_exact(CONNECTED)

    def test_configuration_mode(self):
        child = self.client()
        self.run_line(child, "config term", prompt=CONFIG_PROMPT)
        self.check_listings(child, [
            ("", "\t", ["interfaces", "settings", "exit", "return", "no", "do", "gotop"],
             ["apply", "saved-devices"]),
            ("interfaces interface ", "\t", ["eth0", "lo0"], []),
            ("settings uplink ", "\t", ["eth0", "lo0"], []),
            ("settings hostname ", "\t", ["velorin-test"], []),
            ("settings ", "\t", ["hostname", "uplink", "logging"], ["exit"]),
            ("", "?", ["container settings", "Device-wide settings."], []),
            # "do" runs the server's operations and four of the client's commands.
            ("do ", "\t", ["get-config", "discard-changes", "show", "help"],
             ["merge", "sget", "interfaces"]),
        ], prompt=CONFIG_PROMPT)
        self.completes(child, "user ", "admin")
        self.completes(child, "route 0.0.0.0/0 ", "192.0.2.1")
        # Nothing for a quoted start no value has, nothing after "no".
        self.assertNotIn("velorin-test", self.nothing(child, 'settings hostname "ab'))
        self.assertNotIn("velorin-test", self.nothing(child, "no settings hostname "))
        # A TAB that finds nothing shows the help instead, without an error of the editor.
        out = self.listing(child, "user zz uid ", "\t", prompt=CONFIG_PROMPT)
        self.assertIn("Expecting value string for node 'uid'", out)
        self.assertNotIn("Error completing word", out)

    def test_values_that_need_quotes(self):
        """A key holding a blank or a quote is offered as the line reads it back, in quotes;
        a quote typed first is completed and closed; an unquoted start, which no insertion
        can make right, offers none of them. The completed line makes the right edit."""
        child = self.client(200, "$$config-edit-mode = line")
        self.run_line(child, "config term", prompt=CONFIG_PROMPT)
        for line in ('user "ann lee" uid 1', 'user "say \\"hi\\"" uid 2', "user annex uid 3"):
            self.run_line(child, line, prompt="velorin@127.0.0.1(user)# ")
        # The copy of running is fetched again before the next line; that line's reply
        # comes after the fetch's.
        self.wait_requests("the last edit", lambda log: "<name>annex</name>" in log)
        self.run_line(child, "do get-config source=running", "RPC Data Reply",
                      prompt="velorin@127.0.0.1(user)# ")
        self.check_listings(child, [
            ("user ", "\t", ['"ann lee"', '"say \\"hi\\""', "annex", "admin"], []),
            ('user "', "\t", ['"ann lee"', '"say \\"hi\\""', '"annex"'], []),
        ], prompt="velorin@127.0.0.1(user)# ")
        self.assertEqual(self.completes(child, 'user "ann l', 'ee"'), " ")
        self.assertEqual(self.completes(child, 'user "s', 'ay \\"hi\\""'), " ")
        # Only the unquoted one: "ann lee" cannot be finished after a bare "an".
        self.assertEqual(self.completes(child, "user an", "nex"), " ")
        # TAB in the middle of a line that is then sent.
        editor_ready(child)
        child.send('user "ann l\t')
        child.expect_exact('ee"')
        child.sendline("full-name Ann")
        self.wait_requests("the completed line's edit",
                           lambda log: "<name>ann lee</name><full-name>Ann</full-name>" in log)

    def test_narrow_terminal_refuses_paragraphs(self):
        child = self.client(79)
        self.run_line(child, "config term", prompt=CONFIG_PROMPT)
        out = self.listing(child, "", "?", prompt=CONFIG_PROMPT)
        self.assertIn("container settings", out)
        self.assertIn("Error: The terminal column width is: 79.  Cannot output help text.", out)

    def test_yes_no_question(self):
        """TAB at a yes/no question (filling a leaf-list asks for another entry) offers the
        two answers and no commands; "?" there is text; the command prompt completes
        commands again afterwards."""
        question = "velorin@127.0.0.1:mgrload> "
        child = self.client()
        self.run_line(child, "$$optional = true", prompt=CONNECTED)
        editor_ready(child)
        child.sendline("mgrload module=ietf-interfaces revision=2018-02-20")
        child.expect_exact("Enter string value for leaf-list <deviation>")
        child.expect_exact(question)
        editor_ready(child)
        child.sendline("abc")
        child.expect_exact("Enter Y for yes, N for no, or C to cancel:")
        child.expect_exact(question)
        out = self.listing(child, "", "\t", prompt=question)
        self.assertRegex(out, r"no\s+yes")
        self.assertNotIn("sget", out)
        editor_ready(child)
        child.send("?")
        child.expect(echo_pattern("?"))
        self.clear(child)
        child.sendline("c")
        child.expect_exact(CONNECTED)
        self.check_listings(child, [("", "\t", ["sget-config"], ["yes"])])

    def test_paths_in_every_form(self):
        """A path completes the same after "target=" as alone, after a key predicate, and
        inside one with the keys of the entries running holds; TAB and "?" after a whole
        path offer the parameters left, and after "/" the top-level nodes."""
        child = self.client()
        self.check_listings(child, [
            ("sget /", "\t", ["interfaces", "settings"], []),
            ("sget /", "?", ["interfaces", "The interfaces of the device."], []),
            ("sget /interfaces ", "\t", ["depth", "with-defaults"], ["urltarget"]),
            ("sget /interfaces ", "?", ["depth", "The with-defaults mode of the request."], []),
            ("sget /interfaces/interface", "?", ["interface", "One interface."], []),
            ("sget target=/interfaces/in", "?", ["interface", "One interface."], []),
            ("sget /interfaces/interface[name=", "\t", ["'eth0']", "'lo0']"], []),
            ("sget /interfaces/interface[name='eth0']/", "\t", ["type", "enabled"], []),
        ])
        for text, suffix in (("merge target=/interfaces/in", "terface"),
                             ("sget target=/in", "terfaces"),
                             ("sget /interfaces/interface[name='e", "th0']"),
                             ("sget /interfaces/interface[name='eth0']/ty", "pe")):
            with self.subTest(text=text):
                self.completes(child, text, suffix)
        # The completed path reads the entry it names.
        editor_ready(child)
        child.send("sget /interfaces/interface[name='l\t")
        child.expect_exact("o0']")
        child.sendline("")
        child.expect_exact("lo0")
        child.expect_exact(CONNECTED)

    def type_answer_with_tab(self, child, line, typed, suffix):
        """line asks for the interface type; typed and TAB complete it with suffix, and the
        answer is sent."""
        editor_ready(child)
        child.sendline(line)
        child.expect_exact("Enter identityref value for leaf <type>")
        editor_ready(child)
        child.send(typed + "\t")
        child.expect_exact(suffix)
        child.sendline("")
        child.expect_exact("RPC OK Reply")
        child.expect_exact(CONNECTED)

    def test_bare_identity_everywhere(self):
        """A bare identity that TAB offers is taken at the fill prompt, on the line and in
        configuration mode, and goes out with its module's prefix (the strict server refuses
        it bare)."""
        child = self.client(200, "$$config-edit-mode = line")
        pattern = (r'<type[^>]* xmlns:(\w+)="urn:ietf:params:xml:ns:yang:iana-if-type"[^>]*>'
                   r'\1:%s</type>')
        self.type_answer_with_tab(child, "create target=/interfaces/interface[name='x1']",
                                  "ethernetC", "smacd")
        log = self.wait_requests("the create", lambda log: "<name>x1</name>" in log)
        self.assertRegex(log, pattern % "ethernetCsmacd")
        self.run_line(child, "merge target=/interfaces/interface[name='x2']/type value=other",
                      "RPC OK Reply", prompt=CONNECTED)
        log = self.wait_requests("the merge", lambda log: "<name>x2</name>" in log)
        self.assertRegex(log, pattern % "other")
        self.run_line(child, "config term", prompt=CONFIG_PROMPT)
        self.assertEqual(self.completes(child, "interfaces interface x3 type softwareL", "oopback"),
                         " ")
        out = self.run_line_any_prompt(child, "interfaces interface x3 type softwareLoopback")
        self.assertNotIn("Error", out)
        log = self.wait_requests("the configuration edit", lambda log: "<name>x3</name>" in log)
        self.assertRegex(log, pattern % "softwareLoopback")

    def test_prefixed_identity_everywhere(self):
        """An identity typed with its module's prefix is completed with it, at the value
        question and in configuration mode, and goes out as typed; the value= of an edit
        offers nothing (the manual says so: tessor asks for the value when it is left
        out)."""
        child = self.client(200, "$$config-edit-mode = line")
        pattern = (r'<type[^>]* xmlns:(\w+)="urn:ietf:params:xml:ns:yang:iana-if-type"[^>]*>'
                   r'\1:%s</type>')
        self.assertNotIn("smacd", self.nothing(child, "merge target=/interfaces/interface"
                                                      "[name='x4']/type value=ianaift:ethernetC"))
        self.type_answer_with_tab(child, "create target=/interfaces/interface[name='x4']",
                                  "ianaift:ethernetC", "smacd")
        log = self.wait_requests("the create", lambda log: "<name>x4</name>" in log)
        self.assertRegex(log, pattern % "ethernetCsmacd")
        self.run_line(child, "config term", prompt=CONFIG_PROMPT)
        self.assertEqual(self.completes(child, "interfaces interface x5 type ianaift:softwareL",
                                        "oopback"), " ")
        out = self.run_line_any_prompt(child, "interfaces interface x5 type "
                                              "ianaift:softwareLoopback")
        self.assertNotIn("Error", out)
        log = self.wait_requests("the configuration edit", lambda log: "<name>x5</name>" in log)
        self.assertRegex(log, pattern % "softwareLoopback")


class PipedInput(ServersCase):
    PREFIX = "e2e_tessor_tab_pipe_"

    def test_tab_and_question_mark_reach_the_line(self):
        script = "log-info 'a?b'\nlog-info 'x\ty'\n"
        proc = subprocess.run([self.TESSOR, "--no-config"], input=script, capture_output=True,
                              text=True, env=self.env, cwd=self.root, timeout=60)
        out = proc.stdout + proc.stderr
        self.assertIn("Info: a?b", out)
        self.assertIn("Info: x\ty", out)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
