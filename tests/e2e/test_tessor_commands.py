"""The command road of the tessor program from the outside: the prompt, continued
lines, command words (exact, prefixed, abbreviated, ambiguous, unknown), refusals for
commands that are not available, $$ settings, the break key, end of input, the start-up
command in batch mode and history recall lines.

Usage: test_tessor_commands.py <path of tessor>
"""
import os
import sys
import unittest

import pexpect

from tessor_e2e import PROMPT, TessorCase, editor_ready


class TessorCommands(TessorCase):
    PREFIX = "e2e_tessor_cmd_"

    def spawn(self, *args):
        return self.spawn_args(["--no-config"] + list(args), dimensions=(40, 160))

    def start(self):
        return self.at_prompt(self.spawn(),
                              "Type 'help' or 'help <command-name>' to get started")

    def run_line(self, child, line, expect):
        editor_ready(child)
        child.sendline(line)
        child.expect_exact(expect)
        child.expect_exact(PROMPT)

    def ends(self, child):
        child.expect(pexpect.EOF)
        child.close()
        self.assertEqual(child.exitstatus, 0)

    def test_quit_forms(self):
        for line in ("quit", "qui", "tessor:quit", "  quit  "):
            with self.subTest(line=line):
                child = self.start()
                child.sendline(line)
                self.ends(child)

    def test_continued_line(self):
        child = self.start()
        child.sendline("qu\\")
        child.expect_exact("more> ")
        child.sendline("it")
        self.ends(child)

    def test_words_that_run_nothing(self):
        child = self.start()
        # An ambiguous abbreviation lists its candidates and runs nothing.
        child.sendline("ge")
        child.expect_exact("get-config")
        child.expect_exact(PROMPT)
        rows = [
            ("xyz", "Error: Unrecognized command 'xyz'"),
            (":quit", "Error: Unrecognized command ':quit'"),
            ("nosuch:quit", "Error: no module found for prefix 'nosuch'"),
            ("get-config", "Error: Not connected to server.\r\nLocal commands only in this mode."),
            # A local command whose handler is not built is refused, never pretended.
            ("gotop", "Error: The gotop command is not allowed in this mode"),
            ("record-test", "Error: Test recording not in progress"),
            ("quit | more", "Error: invalid pipe command"),
            ("!", "Error: missing recall string"),
            ("!4000000000", "Error: lookup command line history failed"),
            ("!99999999999", "Error: invalid number '99999999999'"),
        ]
        for line, message in rows:
            with self.subTest(line=line):
                self.run_line(child, line, message)
        # Still running: none of these quit.
        child.sendline("quit")
        self.ends(child)

    def test_settings_variables(self):
        child = self.start()
        rows = [
            ("$$timeout = 5", "System variable set"),
            ("$$match-names = none",
             "Error: value must be 'exact', 'exact-nocase', 'one', 'one-nocase', 'first', "
             "or 'first-nocase'"),
            ("$$term-length = 600", "Error: must be valid uint16 value (0 - 511)"),
            ("$$help-width = 79", "Error: value must be a uint16 (80..65535)"),
            ("$$confirm-data-retries = 11", "Error: value must be a uint8 (1..10)"),
            ("$$HOME = x", "Error: system variables are read-only"),
            ("$x = 5", "OK"),
            ("@out.txt = $x", "OK"),
            ("@out.txt = $x", "Error: assignment file 'out.txt' already exists"),
            # Refused before the command on the right side runs: this one would quit.
            ("@out.txt = quit", "Error: assignment file 'out.txt' already exists"),
            ("$$timeout = $x", "System variable set"),
            ("$$autocomp = false", "System variable set"),
            ("qui", "Error: Unrecognized command 'qui'"),
        ]
        for line, message in rows:
            with self.subTest(line=line):
                self.run_line(child, line, message)
        with open(os.path.join(self.root, "out.txt")) as f:
            self.assertEqual(f.read(), "5\n")
        child.sendline("quit")
        self.ends(child)

    def test_break_key_modes(self):
        child = self.start()
        child.sendintr()
        self.ends(child)

        child = self.start()
        self.run_line(child, "$$break-key-mode = command", "System variable set")
        editor_ready(child)
        child.sendintr()
        # The prompt keeps running.
        child.sendline("xyz")
        child.expect_exact("Error: Unrecognized command")
        child.expect_exact(PROMPT)
        child.sendline("quit")
        self.ends(child)

    def test_end_of_input(self):
        for args in ([], ["--batch-mode"]):
            with self.subTest(args=args):
                child = self.spawn(*args)
                if not args:
                    self.at_prompt(child)
                child.sendeof()
                self.ends(child)

    def test_startup_command_in_batch_mode(self):
        out, rc = self.run_to_end("--batch-mode", "--run-command=$$timeout = 5")
        self.assertEqual(rc, 0, out)
        self.assertIn("System variable set", out)
        self.assertEqual(out.count("System variable set"), 1)

        out, rc = self.run_to_end("--batch-mode", "--run-command=nosuch-command")
        self.assertIn("Error: Unrecognized command 'nosuch-command'", out)

        out, rc = self.run_to_end("--batch-mode", "--run-script=script.txt")
        self.assertIn("Error: cannot run script 'script.txt' (not found)", out)
        self.assertNotEqual(rc, 0, out)


if __name__ == "__main__":
    TessorCase.TESSOR = sys.argv.pop(1)
    unittest.main(verbosity=2)
