"""Commands piped into tessor (scripts, CI jobs) and typed in a terminal: a pipe whose
lines come late, lines up to the length limit and past it, continued lines past it, a NUL,
invalid UTF-8 and control characters. What reached the server is read from the NETCONF
test server's request log.

Usage: test_tessor_piped_input.py <path of tessor>
"""
import os
import subprocess
import sys
import threading
import time
import unittest

import pexpect

from tessor_e2e import CONNECTED, PASSWORD, PROMPT, USER, ServersCase

LIMIT = 65534
TOO_LONG = "Error: line longer than %d characters; not run" % LIMIT
NUL = "Error: line holds a NUL character; not run"
BAD_UTF8 = "Error: invalid UTF-8 at character"
# Generous ceilings on waits for events; no result depends on them.
WAIT = 60


def get_line(name):
    """A request whose filter carries 'name', so the request log shows whether it went."""
    return "sget-config source=running target=/interfaces/interface[name='%s']" % name


def lines_table():
    """(case, bytes sent, message expected or None, names that must reach the server, names
    that must not). Each case ends with a plain request of its own that must go."""
    pad = " " * 1000
    cont_ok = ("sget-config source=running \\\n" + " " * 20000 + "\\\n" + pad * 20 +
               "target=/interfaces/interface[name='cont-ok']")
    cont_long = (get_line("bad-cont-1") + " " * 40000 + "\\\n" + " " * 40000 + "\\\n" +
                 get_line("bad-cont-2"))
    cases = [
        ("60,000 characters", get_line("long-ok") + " " * 60000, None, ["long-ok"], []),
        ("100,000 characters", get_line("bad-long") + " " * 100000 + "x", TOO_LONG, [],
         ["bad-long"]),
        ("continued, 60,000 characters", cont_ok, None, ["cont-ok"], []),
        ("continued past the limit", cont_long, TOO_LONG, [], ["bad-cont-1", "bad-cont-2"]),
        ("NUL", get_line("bad-nul") + "\0" + get_line("bad-nul-2"), NUL, [],
         ["bad-nul", "bad-nul-2"]),
        ("invalid UTF-8", get_line("bad-\xc3("), BAD_UTF8, [], ["bad-"]),
        ("control characters", "sget-config source=\x1b[31mrunning target=/settings",
         "\\x1b[31mrunning", [], []),
    ]
    out = []
    for i, (case, text, message, sent, unsent) in enumerate(cases):
        after = "after-%d" % i
        data = (text + "\n" + get_line(after) + "\n").encode("latin-1")
        out.append((case, data, message, sent + [after], unsent))
    return out


class PipedTessor:
    """tessor with standard input and output on pipes; its output collected as it comes."""

    def __init__(self, case, args):
        self.proc = subprocess.Popen([case.TESSOR, "--no-config"] + list(args),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=case.env, cwd=case.root)
        self.out = b""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

        def stop():
            if self.proc.poll() is None:
                self.proc.kill()
            self.proc.wait()
            self.reader.join(10)
            self.proc.stdout.close()
            if not self.proc.stdin.closed:
                try:
                    self.proc.stdin.close()
                except BrokenPipeError:
                    pass
        case.addCleanup(stop)

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(65536)
            if not chunk:
                return
            with self.lock:
                self.out += chunk

    def output(self):
        with self.lock:
            return self.out.decode("utf-8", "replace")

    def write(self, data, piece=None):
        """Writes the bytes at once, or in pieces of 'piece' bytes a moment apart."""
        if isinstance(data, str):
            data = data.encode("utf-8")
        if piece is None:
            self.proc.stdin.write(data)
            self.proc.stdin.flush()
            return
        for at in range(0, len(data), piece):
            self.proc.stdin.write(data[at:at + piece])
            self.proc.stdin.flush()
            time.sleep(0.002)

    def finish(self):
        """Writes quit, closes the input; (exit status, output)."""
        self.write("quit\n")
        self.proc.stdin.close()
        status = self.proc.wait(WAIT)
        self.reader.join(WAIT)
        return status, self.output()


class TessorPipedInput(ServersCase):
    PREFIX = "e2e_tessor_piped_"

    def client_args(self):
        return ["--module=ietf-interfaces", "--module=iana-if-type", self.modpath(),
                "--module=velorin-test", "--autoload=false"]

    def connect_line(self, port):
        return ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp\n"
                % (USER, PASSWORD, port))

    def wait_for(self, what, probe):
        end = time.monotonic() + WAIT
        while time.monotonic() < end:
            if probe():
                return
            time.sleep(0.05)
        self.fail("waited in vain for " + what)

    def sent_names(self):
        """The names of the requests' filters, in order of arrival."""
        names = []
        for part in self.requests().split("<name>")[1:]:
            names.append(part.split("</name>", 1)[0])
        return names

    def test_slow_pipe_is_read_to_its_end(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        client = PipedTessor(self, self.client_args())
        # The pauses are the input's own pace (lines that come late), not a wait for a
        # result: each result is the request arriving at the server.
        time.sleep(1.5)
        client.write(self.connect_line(port))
        self.wait_for("the client's hello", lambda: "<hello" in self.requests())
        for name in ("slow-1", "slow-2"):
            time.sleep(2)
            self.assertIsNone(client.proc.poll(), "tessor stopped while a line was late")
            client.write(get_line(name) + "\n")
            self.wait_for("request " + name, lambda: name in self.sent_names())
        status, out = client.finish()
        self.assertEqual(status, 0, out)
        self.assertEqual(self.sent_names(), ["slow-1", "slow-2"])

    def test_lines_at_and_past_the_limit(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        table = lines_table()
        for pace in (None, 4096):
            with self.subTest(pace="all at once" if pace is None else "in pieces"):
                log_start = len(self.sent_names())
                client = PipedTessor(self, self.client_args())
                client.write(self.connect_line(port))
                for case, data, message, sent, unsent in table:
                    client.write(data, pace)
                status, out = client.finish()
                # Lines were refused: the run failed, though every other line ran.
                self.assertEqual(status, 1, out)
                names = self.sent_names()[log_start:]
                expected = [name for _, _, _, sent, _ in table for name in sent]
                self.assertEqual(names, expected, out[-3000:])
                for case, data, message, sent, unsent in table:
                    with self.subTest(case=case):
                        for name in unsent:
                            self.assertFalse([n for n in names if n.startswith(name)], name)
                        if message is not None:
                            self.assertIn(message, out)
                self.assertEqual(out.count(TOO_LONG), 2, out[-3000:])
                self.assertNotIn("\x1b", out)

    def test_missing_parameters_are_refused_not_asked(self):
        """A command that lacks a mandatory parameter or choice, piped in or in a script
        run from the pipe, fails naming what is missing; nothing is asked, so the next line
        is the next command, whether the lines come all at once or slowly."""
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        script = os.path.join(self.root, "lacking.tsr")
        with open(script, "w") as f:
            f.write(get_line("in-script") + "\ncache\n" + get_line("never") + "\n")
        # (line, message it must give, or None for a request that must reach the server)
        steps = [
            ("connect server=127.0.0.1 user=%s ncport=%d" % (USER, port),
             "missing parameter 'password' (or 'no-password')"),
            (self.connect_line(port).rstrip("\n"), None),
            ("cache", "missing mandatory choice 'cache-action'"),
            (get_line("after-cache"), None),
            ("run", "missing mandatory node 'script'"),
            (get_line("after-run"), None),
            ("run script=" + script, "missing mandatory choice 'cache-action'"),
            (get_line("after-script"), None),
        ]
        data = "".join(line + "\n" for line, _ in steps)
        for pace in (None, 7):
            with self.subTest(pace="all at once" if pace is None else "slowly"):
                log_start = len(self.sent_names())
                client = PipedTessor(self, self.client_args())
                client.write(data, pace)
                status, out = client.finish()
                self.assertEqual(status, 1, out)
                self.assertEqual(self.sent_names()[log_start:],
                                 ["after-cache", "after-run", "in-script", "after-script"],
                                 out[-3000:])
                for line, message in steps:
                    if message is not None:
                        self.assertIn(message, out)
                for asked in ("Enter case number", "Enter string value", "Filling",
                              "invalid case number"):
                    self.assertNotIn(asked, out)

    def test_line_ends_continued_lines_and_input_left_open(self):
        """Lines that end in CR LF run as those that end in LF, a continued one included;
        history keeps a continued line joined; a line still open when the input ends (a
        final backslash, an XML value not closed) is said not to have run, and the run
        fails. Checked in the files the lines write and the history file on disk."""
        history = os.path.join(self.home, ".velorin", ".tessor_history")
        # A value file and a script written on Windows.
        with open(os.path.join(self.root, "value.txt"), "wb") as f:
            f.write(b"from-file\r\n")
        with open(os.path.join(self.root, "crlf.tsc"), "wb") as f:
            f.write(b"@s.txt = 'script'\r\nlog-info msg=script-ran\r\n")
        # (case, bytes piped in, message, files written: name -> text, exit status 0)
        cases = [
            ("CR LF", b"$$b = one\\\r\ntwo\r\n@b.txt = $$b\r\n@c.txt = 'crlf'\r\n"
             b"$v = @value.txt\r\n@v.txt = $v\r\nrun script=crlf.tsc\r\n"
             b"log-info msg=crlf-ran\r\n", None,
             {"b.txt": "onetwo\n", "c.txt": "crlf\n", "v.txt": "from-file\n",
              "s.txt": "script\n"}, True),
            ("LF", b"$$b = one\\\ntwo\n@b.txt = $$b\n", None, {"b.txt": "onetwo\n"}, True),
            ("a final backslash", b"@c.txt = 'first'\nlog-info msg=never-\\\r\n",
             "Error: input ended after a line continued with '\\'; the line was not run",
             {"c.txt": "first\n"}, False),
            ("an XML value not closed", b"@c.txt = 'first'\nmerge target=/x value=<settings>\n<a>1</a>\n",
             "Error: input ended inside an XML value; the line was not run",
             {"c.txt": "first\n"}, False),
        ]
        for pace in (None, 3):
            for case, data, message, files, ok in cases:
                with self.subTest(case=case, pace="all at once" if pace is None else "slowly"):
                    for name in ("b.txt", "c.txt", "v.txt", "s.txt"):
                        if os.path.exists(os.path.join(self.root, name)):
                            os.remove(os.path.join(self.root, name))
                    if os.path.exists(history):
                        os.remove(history)
                    client = PipedTessor(self, [])
                    client.write(data, pace)
                    client.proc.stdin.close()
                    status = client.proc.wait(WAIT)
                    client.reader.join(WAIT)
                    out = client.output()
                    self.assertEqual(status == 0, ok, out)
                    self.assertNotIn("Unrecognized command", out)
                    for name, text in files.items():
                        with open(os.path.join(self.root, name)) as f:
                            self.assertEqual(f.read(), text, out)
                    if message is not None:
                        self.assertIn(message, out)
                        self.assertNotIn("Info: never-", out)
                    if case == "CR LF":
                        self.assertIn("Info: crlf-ran\n", out)
                        self.assertNotIn("\r", out)
                        with open(history) as f:
                            kept = f.read()
                        self.assertIn("\n$$b = onetwo\n", kept)
                        self.assertNotIn("\ntwo\n", kept)
                        self.assertNotIn("\r", kept)

    def type_bytes(self, child, data):
        """Types 'data' in pieces, reading the echo meanwhile so the terminal never fills."""
        for at in range(0, len(data), 4096):
            os.write(child.child_fd, data[at:at + 4096])
            try:
                while True:
                    child.read_nonblocking(1 << 20, timeout=0.05)
            except pexpect.TIMEOUT:
                pass

    def test_typed_lines_in_a_terminal(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        child = pexpect.spawn(self.TESSOR, ["--no-config"] + self.client_args(), env=self.env,
                              cwd=self.root, encoding="utf-8", codec_errors="replace",
                              timeout=30, dimensions=(40, 200))
        self.addCleanup(child.close, force=True)
        self.at_prompt(child, "File assignment")
        self.connect(child, port, transport="tcp")
        time.sleep(0.3)
        # (what is typed, message, name that must reach the server or None). The line
        # editor takes an escape byte as a key unless Ctrl-V quotes it.
        cases = [
            (get_line("tty-ok").encode() + b" " * 60000, None, "tty-ok"),
            (get_line("tty-long").encode() + b" " * 100000 + b"x", TOO_LONG, None),
            (b"sget-config source=\x16\x1b[31mrunning target=/settings", "\\x1b[31mrunning",
             None),
        ]
        for typed, message, name in cases:
            with self.subTest(line=typed[:60]):
                before = self.sent_names()
                self.type_bytes(child, typed)
                child.send("\r")
                if message is not None:
                    child.expect_exact(message, timeout=WAIT)
                    self.assertNotIn("\x1b[31mrunning", child.before)
                child.expect_exact(CONNECTED, timeout=WAIT)
                if name is not None:
                    self.wait_for(name, lambda: name in self.sent_names())
                # The next plain request goes; nothing else went before it.
                marker = "tty-after-%d" % len(before)
                time.sleep(0.3)
                child.sendline(get_line(marker))
                child.expect_exact(CONNECTED)
                self.wait_for(marker, lambda: marker in self.sent_names())
                self.assertEqual(self.sent_names()[len(before):],
                                 ([name] if name else []) + [marker])
        child.sendline("quit")
        child.expect(pexpect.EOF)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
