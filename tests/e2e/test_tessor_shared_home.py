"""Two tessor programs on one --home, as a user with two terminals (or a terminal and a
script) has them: each adds an alias, a $$ global variable and a few command lines, then
they quit one after the other. After both quit, the aliases file, the global-variables
file and the history hold both programs' entries, the history lines in time order,
whichever quits first and whether the files were there before or not. Where both
changed one alias, the program that quits later wins and says so.

Usage: test_tessor_shared_home.py <path of tessor>
"""
import os
import re
import subprocess
import sys
import time
import unittest

import pexpect

from tessor_e2e import PROMPT, TessorCase, editor_ready, read_text

HEAD = re.compile(r"^# \d{14} \d+$")


class SharedHome(TessorCase):
    PREFIX = "e2e_tessor_shared_"

    def setUp(self):
        super().setUp()
        self.shared = os.path.join(self.root, "shared")

    def velorin(self, name):
        return os.path.join(self.shared, ".velorin", name)

    def start(self):
        child = self.spawn_args(["--no-config", "--home=" + self.shared], dimensions=(40, 160))
        return self.at_prompt(child, "Type 'help' or 'help <command-name>' to get started")

    @staticmethod
    def type_line(child, line, *expect):
        editor_ready(child)
        child.sendline(line)
        for text in expect:
            child.expect_exact(text)
        child.expect_exact(PROMPT)

    @staticmethod
    def quit(child):
        """Quits; the program's output at its exit."""
        editor_ready(child)
        child.sendline("quit")
        child.expect(pexpect.EOF)
        out = child.before
        child.close()
        return out, child.exitstatus

    def history_lines(self):
        """The command lines of the history file, in file order, without their heads."""
        text = read_text(self.velorin(".tessor_history"))
        lines = text.splitlines()
        return [line for line in lines if not HEAD.match(line)]

    def files_before(self):
        os.makedirs(os.path.join(self.shared, ".velorin"), mode=0o700)
        with open(self.velorin(".tessor_aliases"), "w") as f:
            f.write("p=get\n")
        with open(self.velorin("tessor_uservars.xml"), "w") as f:
            f.write('<vars xmlns="urn:velorin:params:xml:ns:yang:tessor"><var><name>gp</name>'
                    "<value>pre</value></var></vars>\n")
        with open(self.velorin(".tessor_history"), "w") as f:
            f.write("# 20200101000000 0\nold line\n")

    def test_both_clients_entries_stay_in_both_orders(self):
        for before in (False, True):
            for a_first in (True, False):
                with self.subTest(files_before=before, a_quits_first=a_first):
                    subprocess.run(["rm", "-rf", self.shared], check=True)
                    if before:
                        self.files_before()
                    a = self.start()
                    b = self.start()
                    # Each line a second after the other: the history's times differ.
                    self.type_line(a, "alias a1=get-config", "Added alias 'a1'")
                    time.sleep(1.1)
                    self.type_line(b, "alias b1=sget", "Added alias 'b1'")
                    self.type_line(b, "$$gb = from-b")
                    time.sleep(1.1)
                    self.type_line(a, "$$ga = from-a")
                    first, second = (a, b) if a_first else (b, a)
                    for child in (first, second):
                        out, status = self.quit(child)
                        self.assertEqual(status, 0, out)
                        self.assertNotIn("Error", out)

                    aliases = read_text(self.velorin(".tessor_aliases"))
                    for line in ("a1=get-config\n", "b1=sget\n"):
                        self.assertIn(line, aliases)
                    self.assertEqual("p=get\n" in aliases, before, aliases)
                    uservars = read_text(self.velorin("tessor_uservars.xml"))
                    for word in ("from-a", "from-b"):
                        self.assertIn(word, uservars)
                    self.assertEqual("<name>gp</name>" in uservars, before, uservars)
                    lines = self.history_lines()
                    typed = [line for line in lines if line != "quit"]
                    expected = ["alias a1=get-config", "alias b1=sget", "$$gb = from-b",
                                "$$ga = from-a"]
                    self.assertEqual(typed, (["old line"] if before else []) + expected, lines)

    def test_the_later_quit_wins_a_conflict_and_says_so(self):
        self.files_before()
        a = self.start()
        b = self.start()
        self.type_line(a, "alias p=get-config", "Updated alias 'p'")
        self.type_line(b, "alias p=sget", "Updated alias 'p'")
        self.type_line(b, "alias b1=sget", "Added alias 'b1'")
        out, status = self.quit(a)
        self.assertEqual(status, 0, out)
        self.assertNotIn("Warning", out)
        out, status = self.quit(b)
        self.assertEqual(status, 0, out)
        self.assertIn("Warning: alias 'p' was also changed by another client; this "
                      "client's version is saved in '%s'" % self.velorin(".tessor_aliases"),
                      out.replace("\r\n", " ").replace("\n", " "))
        self.assertEqual(read_text(self.velorin(".tessor_aliases")), "b1=sget\np=sget\n")

    def test_a_reload_is_what_the_next_save_compares_with(self):
        """A read p, B saved p, A reloaded the aliases, then C changed (or deleted) p and A
        quit after adding another alias: C's p stays as C left it, and A warns of nothing."""
        for c_line, expected in (("alias p=xget", "p=xget\nz=get\n"), ("unset p", "z=get\n")):
            with self.subTest(c=c_line):
                subprocess.run(["rm", "-rf", self.shared], check=True)
                self.files_before()
                a = self.start()
                b = self.start()
                self.type_line(b, "alias p=sget", "Updated alias 'p'")
                out, status = self.quit(b)
                self.assertEqual(status, 0, out)
                self.type_line(a, "aliases load", "Loaded aliases OK")
                c = self.start()
                self.type_line(c, c_line)
                out, status = self.quit(c)
                self.assertEqual(status, 0, out)
                self.type_line(a, "alias z=get", "Added alias 'z'")
                out, status = self.quit(a)
                self.assertEqual(status, 0, out)
                self.assertNotIn("Warning", out)
                self.assertEqual(read_text(self.velorin(".tessor_aliases")), expected)

    def test_the_same_line_from_two_programs_stays_twice(self):
        """Both programs save their history at once (most often in the same second, with
        the same text): the file keeps both programs' lines."""
        a = self.start()
        b = self.start()
        for child in (a, b):
            editor_ready(child)
        a.sendline("history save")
        b.sendline("history save")
        for child in (a, b):
            child.expect_exact("OK")
            child.expect_exact(PROMPT)
        for child in (a, b):
            out, status = self.quit(child)
            self.assertEqual(status, 0, out)
        lines = self.history_lines()
        self.assertEqual(lines.count("history save"), 2, lines)

    def test_a_piped_client_beside_an_interactive_one(self):
        """One client at the prompt, one run from a script (its lines piped in, all at
        once and then slowly): each one's alias is in the file after both quit."""
        for slowly in (False, True):
            with self.subTest(slowly=slowly):
                subprocess.run(["rm", "-rf", self.shared], check=True)
                a = self.start()
                self.type_line(a, "alias a1=get-config", "Added alias 'a1'")
                script = ["alias s1=sget", "$$gs = piped", "quit"]
                proc = subprocess.Popen([self.TESSOR, "--no-config", "--home=" + self.shared],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, env=self.env, cwd=self.root,
                                        text=True)
                if slowly:
                    for line in script:
                        proc.stdin.write(line + "\n")
                        proc.stdin.flush()
                        time.sleep(0.3)
                    out, _ = proc.communicate(timeout=60)
                else:
                    out, _ = proc.communicate("\n".join(script) + "\n", timeout=60)
                self.assertEqual(proc.returncode, 0, out)
                self.assertIn("s1=sget\n", read_text(self.velorin(".tessor_aliases")))
                out, status = self.quit(a)
                self.assertEqual(status, 0, out)
                aliases = read_text(self.velorin(".tessor_aliases"))
                self.assertEqual(aliases, "a1=get-config\ns1=sget\n")
                self.assertIn("piped", read_text(self.velorin("tessor_uservars.xml")))


if __name__ == "__main__":
    TessorCase.TESSOR = sys.argv.pop(1)
    unittest.main(verbosity=2)
