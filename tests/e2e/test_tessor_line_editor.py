"""The line editor of the tessor program from the outside: "?" typed inside an open quote
is text, after a closed quote it is the help key and inserts nothing, and a terminal that
reports 0 columns still takes a long line with TABs; a dumb terminal shows no password typed.

Usage: test_tessor_line_editor.py <path of tessor>
"""
import socket
import sys
import unittest

import pexpect

from tessor_e2e import TessorCase, editor_ready

CTRL_U = "\x15"   # erase the line typed so far
CTRL_V = "\x16"   # the next key is text
CTRL_D = "\x04"   # end of input


class TessorLineEditor(TessorCase):
    PREFIX = "e2e_tessor_gl_"

    def start(self, dimensions=(40, 160)):
        return self.at_prompt(self.spawn_args(["--no-config"], dimensions=dimensions))

    def quit(self, child):
        child.sendline("quit")
        child.expect(pexpect.EOF)
        child.close()
        self.assertEqual(child.exitstatus, 0)

    def test_question_mark_inside_an_open_quote_is_text(self):
        child = self.start()
        child.send("xyz 'a?")
        # The editor may clear the rest of the line before it shows the "?".
        child.expect(r"'a(\x1b\[K)?\?")
        child.send(CTRL_U)
        self.quit(child)

    def test_question_mark_after_a_closed_quote_inserts_nothing(self):
        child = self.start()
        child.send("xyz 'a' ")
        child.expect_exact("'a' ")
        child.send("?")
        child.send("Z")
        child.expect_exact("Z")
        self.assertNotIn("?", child.before)
        self.assertNotIn("Error completing word", child.before)
        child.send(CTRL_U)
        self.quit(child)

    def test_zero_columns_take_a_long_line_with_tabs(self):
        child = self.start(dimensions=(24, 0))
        line = ("word" + CTRL_V + "\t") * 60
        child.send(line)
        child.send("\r")
        # The line is read whole and dispatched; the prompt comes back.
        self.at_prompt(child)
        self.quit(child)

    def test_continued_line_is_one_history_line(self):
        child = self.start()
        child.sendline("$$x = abc\\")
        child.expect_exact("more> ")
        editor_ready(child)
        child.sendline("def")
        self.at_prompt(child)
        child.sendline("history show=4")
        self.at_prompt(child, "\t$$x = abcdef")
        self.assertNotIn("\tdef", child.before)
        # The recalled line is whole: the line typed after it runs on its own.
        child.sendline("!$$x")
        child.expect_exact("$$x = abcdef")
        child.sendline("")
        self.at_prompt(child)
        self.quit(child)

    def test_continued_line_on_a_dumb_terminal(self):
        # No prompts on a dumb terminal: the lines are read as typed.
        self.env["TERM"] = "dumb"
        child = self.spawn_args(["--no-config"])
        child.expect_exact("File assignment")
        child.sendline("$$x = abc\\")
        child.sendline("def")
        child.sendline("history show=4")
        child.expect_exact("\t$$x = abcdef")
        child.expect_exact("\thistory show=4")
        self.assertNotIn("\tdef", child.before)
        self.quit(child)

    def test_secret_not_shown_on_a_dumb_terminal(self):
        # The terminal's own line mode echoes what is typed: not a password.
        self.env["TERM"] = "dumb"
        refusing = socket.socket()   # bound, never listening: a connect is refused
        self.addCleanup(refusing.close)
        refusing.bind(("127.0.0.1", 0))
        child = self.spawn_args(["--no-config"])
        child.expect_exact("File assignment")
        child.sendline("connect server=127.0.0.1 user=velorin ncport=%d"
                       % refusing.getsockname()[1])
        child.expect_exact("Enter string value for leaf <password>")
        child.expect_exact("> ")
        child.sendline("hunter2secret")
        child.expect_exact("Connection refused")
        self.assertNotIn("hunter2secret", child.before)
        # The echo is back for the next line.
        child.sendline("log-info msg=echoed-again")
        child.expect_exact("log-info msg=echoed-again")
        child.expect_exact("Info: echoed-again")
        self.quit(child)

    def test_input_ended_inside_a_continued_line(self):
        child = self.start()
        child.sendline("log-info msg=never-\\")
        child.expect_exact("more> ")
        editor_ready(child)
        child.send(CTRL_D)
        child.expect_exact("Error: input ended after a line continued with '\\'; "
                           "the line was not run")
        child.expect(pexpect.EOF)
        self.assertNotIn("Info: never-", child.before)
        child.close()
        # At a terminal the user saw it: the exit status stays that of the run.
        self.assertEqual(child.exitstatus, 0)


if __name__ == "__main__":
    TessorCase.TESSOR = sys.argv.pop(1)
    unittest.main(verbosity=2)
