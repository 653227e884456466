"""Shell and custom commands, disabled commands and the local utility commands of the
tessor program from the outside.

Quoting: one argument-echo script (its arguments as JSON into a file) run by run-shell
(shell and Python) and by custom commands of kinds 1, 2 and 3, over values with blanks,
quotes, "$(...)", backquotes, ";", "\\" and an empty value, and a script path with a
blank: the arguments arrive exactly and no "pwned" file appears.

Usage: test_tessor_local_commands.py <path of tessor>
"""
import glob
import json
import os
import stat
import sys
import unittest

import pexpect

from tessor_e2e import (CONNECTED, PASSWORD, PROMPT, USER, ServersCase, editor_ready,
                        wait_for)

PY = "/usr/bin/python3"

# Writes its arguments as JSON to args-<tag>.json in the working folder.
ECHO_PY = """import json, sys
tag = sys.argv[0].rsplit("/", 1)[-1]
with open("args-" + tag + ".json", "w") as f:
    json.dump(sys.argv[1:], f)
"""
# The shell version hands "$@" on unchanged.
ECHO_SH = """#!/bin/bash
exec %s -c 'import json, sys
with open("args-" + sys.argv[1] + ".json", "w") as f:
    json.dump(sys.argv[2:], f)' "$(basename "$0")" "$@"
""" % PY
# Copies the file named by its first argument (a custom command's input file).
CAT_SH = """#!/bin/bash
cp -- "$1" input-copy.json
"""

MODULE = """module acme-tools {
  yang-version 1.1;
  namespace "urn:example:acme-tools";
  prefix acme;
  revision 2026-01-01;
  rpc args-py { input { leaf note { type string; } } }
  rpc args-sh { input { leaf note { type string; } } }
  rpc args-ts { input { leaf note { type string; } } }
  rpc bare-sh;
}
"""

# A server module with an RPC named like a value of the log-level setting.
KNOBS = """module velorin-knobs {
  yang-version 1.1;
  namespace "urn:velorin:knobs";
  prefix knobs;
  revision 2026-12-01;
  rpc debug { input { leaf level { type string; mandatory true; } } }
}
"""

# Typed value -> the value the script must receive.
VALUES = [
    ('"two words"', "two words"),
    ('"it\'s"', "it's"),
    ("'say \"hi\"'", 'say "hi"'),
    ('"$(touch pwned)"', "$(touch pwned)"),
    ('"`touch pwned`"', "`touch pwned`"),
    ('"a;b"', "a;b"),
    ('back\\slash', "back\\slash"),
    ('""', ""),
    ('"x\'; touch pwned; \'"', "x'; touch pwned; '"),
]


class LocalCommands(ServersCase):
    PREFIX = "e2e_tessor_local_"

    def setUp(self):
        super().setUp()
        self.mods = os.path.join(self.root, "mods")
        os.makedirs(self.mods)
        with open(os.path.join(self.mods, "acme-tools@2026-01-01.yang"), "w") as f:
            f.write(MODULE)
        self.script("echo.py", ECHO_PY)
        self.script("echo.sh", ECHO_SH)
        self.script("my echo.sh", ECHO_SH)
        self.script("args-py.py", ECHO_PY)
        self.script("args-sh.sh", ECHO_SH)
        self.script("bare-sh.sh", ECHO_SH)
        self.script("catinput.sh", CAT_SH)
        self.script("args-ts", "run-shell script=catinput.sh P1=$3\n"
                               "run-shell script=echo.sh P1=$1 P2=$2 P4=$4\n")

    def script(self, name, text):
        path = os.path.join(self.root, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)

    def start(self, *extra):
        args = ["--allow-shell=true", "--python-command=" + PY,
                "--modpath=%s/yang:%s" % (self.source_dir(), self.mods)] + list(extra)
        return self.start_tessor(*args)

    def args_of(self, tag):
        path = os.path.join(self.root, "args-%s.json" % tag)
        with open(path) as f:
            return json.load(f)

    def clear_args(self):
        for path in glob.glob(os.path.join(self.root, "args-*.json")):
            os.remove(path)

    def quit(self, child):
        """Ends the program; it must exit cleanly (the sanitizers report through it)."""
        child.sendline("quit")
        child.expect(pexpect.EOF)
        child.close()
        self.assertEqual(child.exitstatus, 0)

    def assert_no_pwned(self):
        self.assertFalse(os.path.exists(os.path.join(self.root, "pwned")))

    def test_run_shell_quoting(self):
        child = self.start()
        typed = " ".join("P%d=%s" % (i + 1, t) for i, (t, _) in enumerate(VALUES))
        want = [v for _, v in VALUES]
        for script, tag in (("echo.sh", "echo.sh"), ("echo.py", "echo.py"),
                            ('"my echo.sh"', "my echo.sh")):
            with self.subTest(script=script):
                self.clear_args()
                self.run_line(child, "run-shell script=%s %s" % (script, typed))
                self.assertEqual(self.args_of(tag), want)
        self.assert_no_pwned()
        # P2 alone arrives first: absent parameters leave no gap.
        self.clear_args()
        self.run_line(child, "run-shell script=echo.sh P2=only")
        self.assertEqual(self.args_of("echo.sh"), ["only"])
        # An over-long line runs nothing (positive control above: the script writes).
        self.clear_args()
        out = self.run_line(child, "run-shell script=echo.sh P1=%s" % ("x" * 2100),
                            "buffer overflow")
        self.assertIn("Error: start script run-shell failed", out)
        self.assertEqual(glob.glob(os.path.join(self.root, "args-*.json")), [])
        # Not allowed: nothing runs.
        self.run_line(child, "$$allow-shell = false")
        self.run_line(child, "run-shell script=echo.sh P1=a",
                      "Warning: allow-shell is not enabled.")
        self.assertEqual(glob.glob(os.path.join(self.root, "args-*.json")), [])
        self.quit(child)

    def test_custom_commands_of_three_kinds(self):
        child = self.start("--custom-command=acme-tools:args-py",
                           "--custom-command=acme-tools:args-sh",
                           "--custom-command=acme-tools:args-ts",
                           "--custom-command=acme-tools:bare-sh")
        tmp = os.path.join(self.home, ".velorin", "tmp")
        value = "x'; touch pwned; '"
        for cmd, seq in (("args-py", 1), ("args-sh", 2)):
            with self.subTest(cmd=cmd):
                self.clear_args()
                self.run_line(child, "%s note=\"%s\"" % (cmd, value))
                got = self.args_of(cmd + (".py" if cmd == "args-py" else ".sh"))
                self.assertEqual(len(got), 4, got)
                self.assertEqual(got[0], "acme-tools@2026-01-01:%s" % cmd)
                self.assertEqual(got[1], "none")        # no session
                self.assertTrue(got[2].endswith("/%s-input-%d.json" % (cmd, seq)), got[2])
                self.assertTrue(got[3])
                # The input file is gone once the interpreter returned.
                self.assertFalse(os.path.exists(got[2]))
        # No input: "none" and no file.
        self.clear_args()
        self.run_line(child, "bare-sh")
        self.assertEqual(self.args_of("bare-sh.sh")[2], "none")
        # Kind 3: the script reads its input file; nothing stays behind afterwards.
        self.clear_args()
        self.run_line(child, "args-ts note=\"%s\"" % value)
        wait_for("the kind-3 script's run-shell lines",
                 lambda: os.path.exists(os.path.join(self.root, "args-echo.sh.json")))
        with open(os.path.join(self.root, "input-copy.json")) as f:
            self.assertIn("touch pwned", f.read())
        got = self.args_of("echo.sh")
        self.assertEqual(got[0], "acme-tools@2026-01-01:args-ts")
        self.assertEqual(got[1], "none")
        leftovers = [p for p in glob.glob(os.path.join(tmp, "**", "*"), recursive=True)
                     if p.endswith(".json")]
        self.assertEqual(leftovers, [])
        self.assert_no_pwned()
        # TAB offers the custom commands too, after the client's own.
        child.send("args-\t")
        for name in ("args-py", "args-sh", "args-ts"):
            child.expect_exact(name)
        child.sendcontrol("u")
        self.run_line(child, "pwd", "Current working directory is")
        self.quit(child)

    def test_disable_command(self):
        ports = self.start_netconf(tls=False, tcp=False)
        child = self.start("--disable-command=get-config")
        self.connect(child, ports["ssh"])
        # Positive control: another server command is there and runs.
        self.run_line(child, "help command=get", "get", prompt=PROMPT)
        out = self.run_line(child, "help commands", "Local Commands:", prompt=PROMPT)
        self.assertNotRegex(out, r"\bget-config\b")
        self.assertRegex(out, r"\bedit-config\b")
        self.run_line(child, "get-config source=running",
                      "Error: The get-config command is not available", prompt=PROMPT)
        self.run_line(child, "help command=get-config",
                      "Error: command (get-config) not found", prompt=PROMPT)
        self.assertNotIn("get-config", self.requests())
        self.quit(child)

    def test_disabled_local_command(self):
        child = self.start("--disable-command=tessor:sleep", "--hide-command=pwd")
        # Hidden still runs; disabled is refused and unknown to help.
        self.run_line(child, "pwd", "Current working directory is")
        self.run_line(child, "sleep 0", "Error: The sleep command is not available")
        self.run_line(child, "help command=sleep", "Error: command (sleep) not found")
        self.run_line(child, "help command=pwd", "Error: command (pwd) not found")
        # Nor does the listing of every command show either of them.
        out = self.run_line(child, "help commands brief", "Local Commands:")
        self.assertRegex(out, r"\bhistory\b")
        self.assertNotRegex(out, r"\bsleep\b")
        self.assertNotRegex(out, r"\bpwd\b")
        self.quit(child)

    def test_server_commands_false(self):
        ports = self.start_netconf(tls=False, tcp=False)
        child = self.start("--server-commands=false")
        self.connect(child, ports["ssh"])
        out = self.run_line(child, "help commands", "Local Commands:", prompt=PROMPT)
        server_part = out.split("Server Commands:")[1].split("Local Commands:")[0]
        # The NETCONF operations stay; the server's other RPCs are gone.
        self.assertRegex(server_part, r"\bget-config\b")
        self.assertNotRegex(server_part, r"\bget-schema\b")
        self.run_line(child, "get-schema identifier=ietf-netconf-monitoring",
                      "Error: The get-schema command is not available", prompt=PROMPT)
        self.quit(child)

    def test_validation_of_requests_and_replies(self):
        ports = self.start_netconf(tls=False, tcp=False, extra=["--checks"])
        child = self.start()
        self.connect(child, ports["ssh"])
        for setting in ("check-output", "check-output-error", "check-replies",
                        "check-replies-error"):
            self.run_line(child, "$$%s = true" % setting, prompt=PROMPT)
        # Error mode: a false must on the input stops the request here.
        self.run_line(child, "set-limits low=5 high=1",
                      "Error: parameter high failed must-stmt test (must-stmt test failed)",
                      prompt=PROMPT)
        # Positive control first: a good request reaches the server ...
        out = self.run_line(child, "set-limits low=1 high=5",
                            "Error: <rpc-reply> validation: got <ok>, expected mandatory data "
                            "or <rpc-error> for 'velorin-checks:set-limits'", prompt=PROMPT)
        log = self.wait_requests("the good set-limits",
                                 lambda l: "<high>5</high>" in l)
        # ... and the refused one never did.
        self.assertNotIn("<high>1</high>", log)
        # Warning mode: both only warn; the server gets the request.
        self.run_line(child, "$$check-output-error = false", prompt=PROMPT)
        self.run_line(child, "$$check-replies-error = false", prompt=PROMPT)
        self.run_line(child, "set-limits low=7 high=2",
                      "Warning: <rpc> validation failed: must-stmt false for "
                      "velorin-checks:high", prompt=PROMPT)
        self.wait_requests("the warned set-limits", lambda l: "<high>2</high>" in l)
        self.run_line(child, "set-limits low=1 high=9",
                      "Warning: <rpc-reply> validation: got <ok>, expected mandatory data "
                      "or <rpc-error> for 'velorin-checks:set-limits'", prompt=PROMPT)
        self.quit(child)

    def test_eventlog_lists_and_clears(self):
        ports = self.start_netconf(tls=False, ssh=False)
        child = self.start("--module=velorin-test")
        self.connect(child, ports["tcp"], transport="tcp")
        self.run_line(child, "create-subscription", "RPC OK Reply", prompt=PROMPT)
        child.sendline("send-notifications count=3")
        for seq in ("1", "2", "3"):
            child.expect(r"sequence\s+" + seq)
        self.run_line(child, "", prompt=PROMPT)
        out = self.run_line(child, "eventlog show=2 start=1", "[2]", prompt=PROMPT)
        self.assertIn("[1]", out)
        self.assertNotIn("[0]", out)
        self.assertIn("test-event", out)
        brief = self.run_line(child, "eventlog brief", "[2]", prompt=PROMPT)
        self.assertRegex(brief, r"\[0\]\ttest-event")
        self.run_line(child, "eventlog clear=1", "OK", prompt=PROMPT)
        out = self.run_line(child, "eventlog brief", "[1]", prompt=PROMPT)
        self.assertNotIn("[2]", out)
        self.run_line(child, "eventlog clear=-1", "OK", prompt=PROMPT)
        out = self.run_line(child, "eventlog", prompt=PROMPT)
        self.assertNotIn("[0]", out)
        self.quit(child)

    def test_settings_and_parameters_say_what_is_wrong_and_only_that(self):
        cache = os.path.join(self.home, ".velorin", ".tessor_cache")
        os.makedirs(cache)
        with open(os.path.join(cache, "m.yang"), "w") as f:
            f.write('module m { namespace "urn:m"; prefix m; }\n')
        _, out = self.run_piped([], [
            # An empty revision names the cached copy without one.
            "cache delete=m revision=",
            # A taken value is no error: the word only abbreviates commands.
            "$$prompt = x",
            "$$uservars-file = x",
            # No file to save to at exit: refused, the setting stays.
            '$$aliases-file = ""',
            "show var aliases-file",
            # Words that are a view of show name no server data.
            "show local ''",
            "show var ''",
        ])
        self.assertEqual(os.listdir(cache), [])
        self.assertNotIn("has no value", out)
        self.assertNotIn("Ambiguous command", out)
        self.assertIn("Error: value must be a file name, not empty", out)
        self.assertIn("aliases-file ~/.velorin/.tessor_aliases", out)
        self.assertNotIn("No session available", out)
        self.assertNotIn("Open aliases file", out)
        # A word that is no view may name data: then the session is missed.
        _, out = self.run_piped([], ["show interfaces"])
        self.assertIn("No session available", out)
        for value in (":", "tessor:"):
            status, out = self.run_piped(["--disable-command=" + value], [])
            self.assertNotEqual(status, 0)
            self.assertIn("Error: invalid value '%s' for parameter 'disable-command'" % value,
                          out)

    def test_timers_and_small_commands(self):
        child = self.start()
        self.run_line(child, "start-timer 3", "OK")
        self.run_line(child, "start-timer id=3 restart-ok=false",
                      "Error: timer '3' is already running")
        out = self.run_line(child, "stop-timer 3", "Timer 3 value: ")
        self.assertRegex(out, r"Timer 3 value: \d+\.\d{6} seconds")
        self.run_line(child, "stop-timer 3", "Error: timer '3' is not running")
        self.run_line(child, "help", "tessor summary:", "Use 'help commands'")
        self.run_line(child, "pwd", "Current working directory is " + self.root)
        os.makedirs(os.path.join(self.root, "sub dir"))
        self.run_line(child, 'cd "sub dir"', "Current working directory is " +
                      os.path.join(self.root, "sub dir"))
        self.run_line(child, "cd /no/such/dir", "Change CWD failure")
        # Not a folder: the system's reason, where the status would only say "operation
        # failed".
        os.mkfifo(os.path.join(self.root, "fifo"))
        with open(os.path.join(self.root, "plain.txt"), "w") as f:
            f.write("text")
        for name in ("fifo", "plain.txt"):
            self.run_line(child, 'cd "%s"' % os.path.join(self.root, name),
                          "Change CWD failure (Not a directory)")
        self.run_line(child, "log-warn msg=careful", "Warning: careful")
        self.run_line(child, "eventlog clear=0", "Error: clear event log failed")
        self.run_line(child, "eventlog clear=-1", "OK")
        self.run_line(child, "stop-rpc-timing", "Error: RPC timing statistics is not active")
        self.run_line(child, "mgrload module=tessor", "Module 'tessor' revision")
        self.run_line(child, "mgrload module=acme-tools", "Load module 'acme-tools' OK")
        # Loaded at another revision: reported, nothing loaded.
        self.run_line(child, "mgrload module=acme-tools revision=2025-01-01",
                      "Module 'acme-tools' revision '2026-01-01' already loaded")
        self.run_line(child, "mgrload module=no-such-module", "Error: Load module failed")
        self.quit(child)

    def test_history_save_and_recall(self):
        child = self.start()
        self.run_line(child, "log-info msg=first-line", "Info: first-line")
        self.run_line(child, "pwd", "Current working directory")
        out = self.run_line(child, "history", "log-info msg=first-line")
        self.assertIn("pwd", out)
        # An empty name saves to the block's own history file.
        self.run_line(child, 'history save=""', "OK")
        saved = os.path.join(self.home, ".velorin", ".tessor_history")
        with open(saved) as f:
            self.assertIn("log-info msg=first-line", f.read())
        # "!" with letters recalls the newest matching line into the prompt.
        editor_ready(child)
        child.sendline("!LOG-I")
        child.expect_exact("log-info msg=first-line")
        child.sendline("")
        child.expect_exact("Info: first-line")
        child.expect_exact(PROMPT)
        self.quit(child)

    def test_setting_words_and_file_results_piped_and_typed(self):
        """"$$log-level = debug" sets the level on a server with an RPC named "debug";
        "@file = <request>" writes the reply to the file only and says OK."""
        served = os.path.join(self.root, "served")
        os.makedirs(served)
        with open(os.path.join(served, "velorin-knobs@2026-12-01.yang"), "w") as f:
            f.write(KNOBS)
        port = self.start_netconf(ssh=False, tls=False,
                                  extra=["--serve-modules=" + served])["tcp"]
        connect = ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                   % (USER, PASSWORD, port))
        lines = ["$$log-level = debug", "@lvl.txt = $$log-level", "$$log-level = info",
                 "@ifs.xml = sget /interfaces", "log-info msg=end"]
        for how in ("piped", "typed"):
            with self.subTest(how=how):
                for name in ("lvl.txt", "ifs.xml"):
                    if os.path.exists(os.path.join(self.root, name)):
                        os.remove(os.path.join(self.root, name))
                if how == "piped":
                    status, out = self.run_piped([], [connect] + lines)
                    self.assertEqual(status, 0, out)
                else:
                    child = self.start()
                    self.connect(child, port, transport="tcp")
                    out = ""
                    for line in lines[:-1]:
                        out += self.run_line(child, line, prompt=CONNECTED)
                    self.quit(child)
                # The server never heard of the assignments.
                self.assertNotIn("<debug", self.requests())
                with open(os.path.join(self.root, "lvl.txt")) as f:
                    self.assertEqual(f.read(), "debug\n")
                with open(os.path.join(self.root, "ifs.xml")) as f:
                    self.assertIn("<name>lo0</name>", f.read())
                # The reply went to the file only, and the assignment said so.
                after = out[out.index("@ifs.xml") if how == "typed" else 0:]
                self.assertNotIn("lo0", after)
                self.assertRegex(after, r"OK\s*(\n|$)")

    def test_words_after_a_command_that_takes_none_are_refused(self):
        """A command given words it does not take says so and is not run, piped in and
        typed: the program goes on (quit did not quit), pwd printed nothing, a block
        ended by "end now" was not closed, and a piped run ends failed."""
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        connect = ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                   % (USER, PASSWORD, port))
        # (line, what it would print had it run; None: nothing to look for)
        cases = [
            ("pwd extra", "Current working directory"),
            ("quit now please", None),
            ("clear x", None),
            ("stop-rpc-timing x", "RPC timing statistics is not active"),
            ("refresh-library x", None),
            ("else x", None),
            ("end x", None),
        ]
        for how in ("piped", "typed"):
            for line, ran in cases:
                with self.subTest(how=how, line=line):
                    word = line.split()[0]
                    refused = "Error in the parameters for '%s' command" % word
                    after = "@after.txt = 'ran'"
                    done = os.path.join(self.root, "after.txt")
                    if os.path.exists(done):
                        os.remove(done)
                    if how == "piped":
                        status, out = self.run_piped([], [connect, line, after])
                        self.assertNotEqual(status, 0, out)
                    else:
                        child = self.start()
                        self.connect(child, port, transport="tcp")
                        out = self.run_line(child, line, refused, prompt=CONNECTED)
                        self.run_line(child, after, prompt=CONNECTED)
                        self.quit(child)
                    self.assertIn(refused, out)
                    if ran is not None:
                        self.assertNotIn(ran, out)
                    self.assertTrue(os.path.exists(done), out)

    def test_history_load_of_a_file_that_cannot_be_read(self):
        saved = os.path.join(self.home, ".velorin", ".tessor_history")
        missing = os.path.join(self.root, "none.txt")
        # (case, file named, reason shown)
        cases = [
            ("missing", missing, "No such file or directory"),
            ("a folder", self.root, "not a regular file"),
        ]
        for how in ("piped", "typed"):
            for case, named, reason in cases:
                with self.subTest(how=how, case=case):
                    if os.path.exists(saved):
                        os.remove(saved)
                    lines = ["$a = 1", "$b = 2", "history load=" + named]
                    message = "Error: history file '%s' cannot be read (%s)" % (named, reason)
                    if how == "piped":
                        status, out = self.run_piped([], lines + ["history show=5"])
                        self.assertNotEqual(status, 0, out)
                    else:
                        child = self.start()
                        out = ""
                        for line in lines:
                            out += self.run_line(child, line)
                        out += self.run_line(child, "history show=5", "history show=5")
                        self.quit(child)
                    self.assertIn(message, out)
                    self.assertIn("Error: load history failed", out)
                    # The lines typed before are still there, and saved to the history
                    # file at exit; the file named was not made the history file.
                    self.assertIn("$a = 1", out[out.index(message):])
                    self.assertIn("$b = 2", out[out.index(message):])
                    with open(saved) as f:
                        kept = f.read()
                    self.assertIn("\n$a = 1\n", kept)
                    self.assertIn("\n$b = 2\n", kept)
                    self.assertFalse(os.path.exists(missing))


if __name__ == "__main__":
    LocalCommands.TESSOR = sys.argv.pop(1)
    unittest.main()
