"""What a new user meets in the first hour, in a terminal and with the lines piped in:
"$$name" makes a global user variable in every quoting form and "$name" at the prompt a
local of the top frame; auto-test names the step the generator or the server refused and
the session's protocol; save with autonvsave off says that startup was not written; a
script's "$1" works in if and while; the banner names a manual that exists; help keeps
wrapped descriptions indented and shows an open string length as "max".

Usage: test_tessor_first_hour.py <path of tessor>
"""
import os
import re
import subprocess
import sys
import unittest

import pexpect

from tessor_e2e import CONNECTED, PASSWORD, USER, ServersCase, read_text, wait_for

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type", "--module=velorin-test"]
WAIT = 120

# (line, texts its output holds, in order). Run in one process: later rows read what
# earlier ones made.
VARIABLE_LINES = [
    # The client's views by name, whatever the setting's default.
    ("$$show-builtin = true", ["System variable set"]),
    ("$$g = hello", ["OK"]),
    ("$$g = \"hello world\"", ["OK"]),
    ("$$q = 'quoted'", ["OK"]),
    ("$$copy = $$g", ["OK"]),
    ("$y = 7", ["OK"]),
    ("show globals", ["g", "hello world", "q", "quoted", "copy", "hello world"]),
    ("show locals", ["y", "7"]),
    ("$$timeout = 40", ["System variable set"]),
    ("uservars save", ["Saved global user variables OK"]),
]

SCRIPT = """\
if '$1 = "yes"'
  log-info msg='said yes'
else
  log-info msg='said no'
end
$n = 0
while '$n < $2' maxloops=10
  $n = eval '$n + 1'
end
@loops.txt = $n
"""


class TessorFirstHour(ServersCase):
    PREFIX = "e2e_tessor_first_"

    def piped(self, args, lines):
        return self.run_piped(args, lines)[1]

    def assert_in_order(self, out, texts, what):
        at = 0
        for text in texts:
            found = out.find(text, at)
            self.assertNotEqual(found, -1, "%s: %r not found after offset %d in:\n%s"
                                % (what, text, at, out[at:at + 3000]))
            at = found + len(text)

    def uservars(self):
        return read_text(os.path.join(self.home, ".velorin", "tessor_uservars.xml"))

    def check_saved_globals(self):
        saved = self.uservars()
        for name in ("g", "q", "copy"):
            self.assertIn("<name>%s</name>" % name, saved)
        self.assertIn("hello world", saved)
        self.assertNotIn("<name>y</name>", saved)
        self.assertNotIn("<name>timeout</name>", saved)

    def test_variables_in_a_terminal(self):
        child = self.start_tessor()
        for line, texts in VARIABLE_LINES:
            out = self.run_line(child, line, *texts)
            self.assertNotIn("Variable assignment failed", out, line)
        child.sendline("quit")
        child.expect(pexpect.EOF)
        child.close()
        self.check_saved_globals()
        # A new process finds the globals again.
        child = self.start_tessor()
        self.run_line(child, "$$show-builtin = true", "System variable set")
        self.run_line(child, "show global copy", "hello world")
        self.run_line(child, "show local y", "not found")

    def test_variables_piped(self):
        out = self.piped([], [line for line, _ in VARIABLE_LINES])
        self.assertNotIn("Variable assignment failed", out)
        for line, texts in VARIABLE_LINES:
            self.assert_in_order(out, texts, line)
        self.check_saved_globals()

    def test_script_parameters_in_expressions(self):
        script = os.path.join(self.root, "params.tsc")
        with open(script, "w") as f:
            f.write(SCRIPT)
        loops = os.path.join(self.root, "loops.txt")
        child = self.start_tessor()
        self.run_line(child, "run script=%s P1=yes P2=3" % script, "said yes")
        wait_for("the script's file", lambda: os.path.exists(loops))
        self.assertEqual(read_text(loops).strip(), "3")
        os.remove(loops)
        out = self.piped([], ["run script=%s P1=no P2=2" % script])
        self.assertIn("said no", out)
        self.assertNotIn("invalid XPath", out)
        self.assertEqual(read_text(loops).strip(), "2")

    def test_banner_and_help_texts(self):
        child = self.spawn_args(["--no-config"], dimensions=(40, 200))
        child.expect_exact("Online user manual:")
        child.expect(r"\s+(\S+)")
        # A path, absolute, not an address, of a file that is there (from the build
        # tree: the source tree's copy).
        self.assertRegex(child.match.group(1), r"^/\S*/manual\.md$")
        self.assertTrue(os.path.isfile(child.match.group(1)), child.match.group(1))
        self.at_prompt(child, "File assignment")
        out = self.run_line(child, "help test-suite full", "run-all")
        self.assertIn("range: 1..max", out)
        self.assertNotIn("18446744073709551615", out)
        # A wrapped description line keeps its block's column.
        self.assertRegex(out, r"\n {6,}suite-name\.")
        self.assertNotRegex(out, r"\nsuite-name\.")
        help_out = subprocess.run([self.TESSOR, "--help"], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, env=self.env, timeout=WAIT)
        text = help_out.stdout.decode("utf-8", "replace")
        self.assertIn("released after a failure.", text)
        self.assertRegex(text, r"\n {4,}released after a failure\.")
        self.assertNotIn("18446744073709551615", text)

    def connected(self, *settings):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        child = self.start_tessor(self.modpath(), *MODULES)
        for line in settings:
            self.run_line(child, line)
        self.connect(child, port, transport="tcp")
        return child, port

    def connect_line(self, port):
        return ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                % (USER, PASSWORD, port))

    def test_auto_test_names_the_refused_step(self):
        child, port = self.connected()
        # The interface list's type is an identity: the generator makes none and says so.
        line = "auto-test target=/interfaces/interface count=2 iterations=1"
        out = self.run_line(child, line, "auto-test failed", prompt=CONNECTED)
        self.assertIn("netconf_autotest: sending edit 1", out)
        self.assertNotIn("yangapi", out)
        self.assertRegex(out, r"makes no random identityref value, for leaf "
                              r"ietf-interfaces:type")
        out = self.piped([self.modpath()] + MODULES, [self.connect_line(port), line])
        self.assertIn("netconf_autotest: sending edit 1", out)
        self.assertIn("makes no random identityref value", out)

    def test_save_without_autonvsave_says_startup_was_not_written(self):
        child, port = self.connected("$$autonvsave = false")
        out = self.run_line(child, "save", "Startup not written: autonvsave is false",
                            prompt=CONNECTED)
        self.assertIn("$$autonvsave = true", out)
        out = self.piped([self.modpath(), "--autonvsave=false"] + MODULES,
                         [self.connect_line(port), "save"])
        self.assertIn("Startup not written: autonvsave is false", out)
        # With the setting on the copy goes out and nothing is said of a skip.
        child.sendline("$$autonvsave = true")
        out = self.run_line(child, "save", "Saving configuration to non-volatile storage",
                            prompt=CONNECTED)
        self.assertNotIn("Startup not written", out)
        self.wait_requests("the copy to startup", lambda log: "<copy-config" in log)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
