"""tessor with its standard input and its standard output each a terminal, a pipe or a
file: run under a terminal with its output piped (tessor | tee log.txt) or redirected,
fed from a pipe or a file. Every line runs and its output reaches standard output; the
lines are edited, with the banner and with questions for what a line lacks, only when
both are terminals. Error reports of the sanitizer build go to standard error, the
terminal, in every case. Output that cannot be written (standard output on /dev/full)
fails the run, said on standard error.

Usage: test_tessor_std_streams.py <path of tessor>
"""
import io
import os
import subprocess
import sys
import threading
import unittest

import pexpect

from tessor_e2e import CEILING, PROMPT, TessorCase, close_child, editor_ready, wait_for

KINDS = ("terminal", "pipe", "file")
# Each line's output, which the test waits for before it types the next line.
LINES = (
    ("log-info msg=first-line-ran", "Info: first-line-ran"),
    # The mandatory msg is missing: asked for at an editing terminal (the next line is
    # the answer), refused elsewhere (the next line is the next command).
    ("log-info", None),
    ("log-info msg=last-line-ran", "last-line-ran"),
)
QUESTION = "Enter string value for leaf <msg>"
REFUSED = "Error: missing mandatory node 'msg'"
BANNER = "Copyright"


class StdStream:
    """One of the program's standard streams on a pipe or a file (a named pipe, so the
    shell that starts the program opens it by name)."""

    def __init__(self, root, name, kind):
        self.kind = kind
        self.path = os.path.join(root, name)
        self.data = b""
        self.lock = threading.Lock()
        self.reader = None
        if kind == "pipe":
            os.mkfifo(self.path)

    def collect(self):
        """Reads the output pipe until the program closes it (opened by the shell)."""
        def read():
            with open(self.path, "rb") as f:
                while True:
                    chunk = f.read1(65536)
                    if not chunk:
                        return
                    with self.lock:
                        self.data += chunk
        self.reader = threading.Thread(target=read, daemon=True)
        self.reader.start()

    def finish(self):
        """Waits for the output pipe's reader to see the end."""
        if self.reader is not None:
            self.reader.join(CEILING)

    def text(self):
        if self.kind == "file":
            try:
                with open(self.path, "rb") as f:
                    return f.read().decode("utf-8", "replace")
            except FileNotFoundError:
                return ""
        with self.lock:
            return self.data.decode("utf-8", "replace")


class TessorStdStreams(TessorCase):
    def start(self, stdin_kind, stdout_kind, typed, tag=""):
        """tessor under a terminal with the streams as asked; a stdin pipe or file gets the
        whole of 'typed'. (child, output stream)."""
        ins = StdStream(self.root, "in-%s%s-%s" % (tag, stdin_kind, stdout_kind), stdin_kind)
        outs = StdStream(self.root, "out-%s%s-%s" % (tag, stdin_kind, stdout_kind),
                         stdout_kind)
        redirect = ""
        if stdin_kind == "file":
            with open(ins.path, "w") as f:
                f.write(typed)
        if stdin_kind != "terminal":
            redirect += ' < "$1"'
        if stdout_kind != "terminal":
            redirect += ' > "$2"'
        if stdout_kind == "pipe":
            outs.collect()
        child = pexpect.spawn("/bin/sh", ["-c", 'exec "$0" --no-config' + redirect,
                                          self.TESSOR, ins.path, outs.path],
                              env=self.env, cwd=self.root, encoding="utf-8", timeout=CEILING,
                              dimensions=(40, 120))
        self.addCleanup(close_child, child)
        child.logfile_read = io.StringIO()   # all the terminal shows
        if stdin_kind == "pipe":
            # Opening blocks until the shell opens the other end.
            with open(ins.path, "w") as f:
                f.write(typed)
        return child, outs

    def type_lines(self, child, outs, edited, lines=LINES):
        """Types the lines at the terminal, each after the output of the one before."""
        if edited:
            self.at_prompt(child, BANNER)
        for line, output in lines:
            child.sendline(line)
            if output is None:
                if edited:
                    child.expect_exact(QUESTION)
                    editor_ready(child)
            elif edited:
                child.expect_exact(output)
                child.expect_exact(PROMPT)
                editor_ready(child)
            elif outs.kind == "terminal":
                child.expect_exact(output)
            else:
                # A program that ended (crashed) gives no more output.
                wait_for("output of %r" % line,
                         lambda out=output: out in outs.text() or not child.isalive())
                if output not in outs.text():
                    outs.finish()
                    self.assertIn(output, outs.text(), child.logfile_read.getvalue())
        child.sendline("quit")

    def test_every_stream_combination_runs_the_lines(self):
        typed = "".join(line + "\n" for line, _ in LINES) + "quit\n"
        for stdin_kind in KINDS:
            for stdout_kind in KINDS:
                edited = stdin_kind == stdout_kind == "terminal"
                with self.subTest(stdin=stdin_kind, stdout=stdout_kind):
                    child, outs = self.start(stdin_kind, stdout_kind, typed)
                    if stdin_kind == "terminal":
                        self.type_lines(child, outs, edited)
                    child.expect(pexpect.EOF)
                    child.close()
                    on_terminal = child.logfile_read.getvalue()
                    outs.finish()
                    out = on_terminal if stdout_kind == "terminal" else outs.text()
                    # The refused line fails a run fed from a pipe or a file; at a
                    # terminal the user saw it.
                    self.assertEqual(child.exitstatus, 0 if stdin_kind == "terminal" else 1,
                                     on_terminal + "\n" + out)
                    for report in ("AddressSanitizer", "runtime error"):
                        self.assertNotIn(report, on_terminal)
                    for _, output in LINES:
                        if output is not None:
                            self.assertIn(output, out)
                    self.assertEqual(BANNER in out, edited, out[:2000])
                    self.assertEqual(QUESTION in out, edited, out)
                    self.assertEqual(REFUSED in out, not edited, out)
                    if stdout_kind != "terminal":
                        # Nothing of the commands' output went to the terminal.
                        self.assertNotIn("Info: first-line-ran", on_terminal)

    def test_terminal_commands_in_every_stream_combination(self):
        """clear, the terminal length and the pager with each stream a terminal, a pipe or
        a file, under a terminal that can clear and under a dumb one: nothing crashes, the
        lines after them run, and the run ends cleanly."""
        lines = (
            ("clear", None),
            ("log-info msg=after-clear", "Info: after-clear"),
            # Long enough for the short outputs, too short for the list of commands.
            ("terminal length=5", "OK"),
            ("help commands", "Local Commands:"),
            ("log-info msg=after-pager", "Info: after-pager"),
        )
        typed = "".join(line + "\n" for line, _ in lines) + "quit\n"
        for term in ("dumb", "xterm"):
            self.env["TERM"] = term
            for stdin_kind in KINDS:
                for stdout_kind in KINDS:
                    edited = stdin_kind == stdout_kind == "terminal"
                    with self.subTest(term=term, stdin=stdin_kind, stdout=stdout_kind):
                        child, outs = self.start(stdin_kind, stdout_kind, typed, term + "-")
                        if stdin_kind == "terminal":
                            self.type_paged(child, outs, edited, lines)
                        child.expect(pexpect.EOF)
                        child.close()
                        on_terminal = child.logfile_read.getvalue()
                        outs.finish()
                        out = on_terminal if stdout_kind == "terminal" else outs.text()
                        self.assertEqual(child.exitstatus, 0, on_terminal[-3000:] + out[-3000:])
                        for report in ("AddressSanitizer", "runtime error"):
                            self.assertNotIn(report, on_terminal)
                        for _, output in lines:
                            if output is not None:
                                self.assertIn(output, out)
                        # Only a terminal that can clear gets the escape that clears it.
                        self.assertEqual("\x1b[H\x1b[J" in out, edited and term == "xterm",
                                         repr(out[:400]))

    def type_paged(self, child, outs, edited, lines):
        """As type_lines; at an editing terminal the pager's prompts are answered with q."""
        if not edited:
            self.type_lines(child, outs, edited, lines)
            return
        # A dumb terminal shows no prompt: each line goes once the one before has shown
        # its output (a line typed ahead would be the pager's key).
        prompts = self.env["TERM"] != "dumb"
        if prompts:
            self.at_prompt(child, BANNER)
        else:
            child.expect_exact(BANNER)
        for line, output in lines:
            child.sendline(line)
            if output is not None:
                child.expect_exact(output)
            if line == "help commands":
                child.expect_exact("--More--")
                child.send("q")
            if prompts:
                self.at_prompt(child)
        child.sendline("quit")

    def test_output_that_cannot_be_written_fails_the_run(self):
        # (case, parameters, lines piped in or None)
        cases = [
            ("version", ["--version"], None),
            ("help", ["--help", "full"], None),
            ("piped", [], "show vars\n"),
            ("batch", ["--batch-mode", "--run-command=show vars"], None),
        ]
        for case, args, lines in cases:
            with self.subTest(case=case), open("/dev/full", "wb") as full:
                proc = subprocess.run([self.TESSOR, "--no-config"] + args,
                                      input=None if lines is None else lines.encode(),
                                      stdin=subprocess.DEVNULL if lines is None else None,
                                      stdout=full, stderr=subprocess.PIPE, env=self.env,
                                      cwd=self.root, timeout=CEILING)
                err = proc.stderr.decode("utf-8", "replace")
                self.assertNotEqual(proc.returncode, 0, err)
                self.assertIn("tessor failed (cannot write to standard output", err)


if __name__ == "__main__":
    TessorCase.TESSOR = sys.argv.pop(1)
    unittest.main(verbosity=2)
