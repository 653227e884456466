"""The tessor program from the outside: version and help, a start and a clean quit
with --no-config, a configuration file and command-line parameters (the command line
wins), bad parameters, and the break key.

Usage: test_tessor_startup.py <path of tessor>
"""
import os
import re
import subprocess
import sys
import unittest

import pexpect

from tessor_e2e import PROMPT, TessorCase


class TessorStartup(TessorCase):
    def test_version_and_help(self):
        out, rc = self.run_to_end("--version")
        self.assertEqual(rc, 0)
        self.assertRegex(out, r"tessor version \d+\.\d+\.\d+")
        self.assertNotIn("Type 'help'", out)

        out, rc = self.run_to_end("--help")
        self.assertEqual(rc, 0)
        self.assertRegex(out, r"tessor version \d+\.\d+\.\d+")
        self.assertIn("Command Line Parameters", out)
        self.assertIn("Print the program version and exit.", out)
        # brief help is shorter than the normal help
        brief, rc = self.run_to_end("--help", "--brief")
        self.assertEqual(rc, 0)
        self.assertLess(len(brief), len(out))

    def test_start_and_quit_without_config(self):
        child = self.spawn("--no-config")
        child.expect_exact("Skipping default config file because --no-config specified")
        child.expect_exact("Type 'help' or 'help <command-name>' to get started")
        child.expect_exact(PROMPT)
        child.sendline("no-such-command")
        child.expect_exact("Error: Unrecognized command")
        child.expect_exact(PROMPT)
        child.sendline("quit")
        child.expect(pexpect.EOF)
        child.close()
        self.assertEqual(child.exitstatus, 0)
        velorin = os.path.join(self.home, ".velorin")
        for sub in ("", "modules", "tmp", ".tessor_cache", ".yanglib_cache", "recordtest"):
            self.assertTrue(os.path.isdir(os.path.join(velorin, sub)), sub)
        # The program's own temporary folder is gone again.
        self.assertEqual(os.listdir(os.path.join(velorin, "tmp")), [])
        with open(os.path.join(velorin, ".tessor_history")) as f:
            history = f.read()
        self.assertIn("no-such-command", history)
        self.assertIn("quit", history)

    def test_dumb_terminal(self):
        # The line editor does no editing on a dumb terminal, but lines still run, each
        # after a prompt: the prompt at the start of a line, after the banner (whose
        # "<tab> key" holds the prompt's text too).
        self.env["TERM"] = "dumb"
        child = self.spawn("--no-config")
        child.expect_exact("File assignment")
        # Read line by line as typed: no editor to wait for.
        child.expect_exact("\n" + PROMPT)
        child.sendline("no-such-command")
        child.expect_exact("Error: Unrecognized command")
        child.expect_exact("\n" + PROMPT)
        child.sendline("quit")
        child.expect(pexpect.EOF)
        child.close()
        self.assertEqual(child.exitstatus, 0)

    def test_break_key_and_end_of_input_end_the_program(self):
        for stop in ("intr", "eof"):
            with self.subTest(stop=stop):
                child = self.spawn("--no-config")
                self.at_prompt(child, "File assignment")
                if stop == "intr":
                    child.sendintr()
                else:
                    child.sendeof()
                child.expect(pexpect.EOF)
                child.close()
                self.assertEqual(child.exitstatus, 0)

    def test_config_file_and_command_line(self):
        conf = os.path.join(self.root, "client.conf")
        with open(conf, "w") as f:
            f.write("tessor {\n  timeout 55\n  display-mode json\n  indent 4\n}\n")
        # The parameter dump at debug2 shows the merged set; batch mode ends the run.
        out, rc = self.run_to_end("--config=" + conf, "--timeout=77", "--log-level=debug2",
                                  "--batch-mode")
        self.assertEqual(rc, 0, out)
        self.assertIn("tessor parameters:", out)
        self.assertRegex(out, r"\n  timeout 77\r?\n")
        self.assertNotIn("timeout 55", out)
        self.assertRegex(out, r"\n  display-mode json\r?\n")
        self.assertRegex(out, r"\n  indent 4\r?\n")
        self.assertRegex(out, r"\n  config " + conf)

    def test_bad_parameters(self):
        cases = [
            (["--no-config", "--bogus=1"], "Error: Unknown parameter (bogus)"),
            (["--no-config", "--timeout=abc"], "Error: invalid value 'abc' for parameter 'timeout'"),
            (["--config=" + os.path.join(self.root, "missing.conf")], "missing.conf"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                out, rc = self.run_to_end(*args)
                self.assertNotEqual(rc, 0)
                self.assertIn(message, out)
                self.assertNotIn("Type 'help'", out)


    def test_restriction_parameters_warn_of_nothing(self):
        # The disable and hide lists, restrict-edit-mode and enable mode are all in force:
        # none of them may claim to do nothing.
        cases = [
            [],
            ["--disable-command=get"],
            ["--hide-command=get"],
            ["--restrict-edit-mode=true"],
            ["--with-enable-mode=true"],
        ]
        for args in cases:
            with self.subTest(args=args):
                out, rc = self.run_to_end("--no-config", "--batch-mode", *args)
                self.assertEqual(rc, 0, out)
                self.assertNotIn("has no effect yet", out)
    def test_banner_names_a_manual_that_exists_and_a_pipe_gets_none(self):
        # At a terminal: the manual the banner names is a file there (run from the build
        # tree, the source tree's copy).
        child = self.spawn_args(["--no-config"], dimensions=(40, 200))
        child.expect_exact("Online user manual:")
        child.expect(r"\s+(\S+)")
        path = child.match.group(1)
        self.assertTrue(os.path.isfile(path), path)
        with open(path) as f:
            self.assertIn("tessor user manual", f.read())
        self.at_prompt(child, "File assignment")
        child.sendline("quit")
        child.expect(pexpect.EOF)
        # On a pipe: no banner at all, only the commands' own output, unless asked for
        # with a debug log level.
        for args, banner in (([], False), (["--log-level=debug"], True)):
            with self.subTest(args=args):
                proc = subprocess.run([self.TESSOR, "--no-config"] + args,
                                      input=b"log-info msg=piped-line\nquit\n",
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      env=self.env, cwd=self.root, timeout=60)
                out = proc.stdout.decode("utf-8", "replace")
                self.assertEqual(proc.returncode, 0, out)
                self.assertIn("piped-line", out)
                for text in ("tessor version", "Copyright"):
                    self.assertEqual(text in out, banner, "%s in:\n%s" % (text, out[:2000]))


if __name__ == "__main__":
    TessorCase.TESSOR = sys.argv.pop(1)
    unittest.main(verbosity=2)
