"""Output of the tessor program: pipes on a server's reply and on a local command's
output ("| include", "| exclude", "| begin", "| display", "| redirect"), refused pipes, two clients piping at once, the
pager at "--More--" (keys, resize, terminal modes), output to a file or commands from a
pipe, and notifications echoed at the prompt.

Usage: test_tessor_output.py <path of tessor>
"""
import glob
import os
import re
import subprocess
import sys
import unittest

import pexpect

from tessor_e2e import PASSWORD, PROMPT, USER, ServersCase, editor_ready, read_text, wait_for

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type"]
GET = "get-config source=running"
# A command of the client's own module (its handler builds the request and prints the
# reply), so its pipe takes the local-command road.
LOCAL = "sget-config source=running target=/interfaces"
MORE = "--More--"
# The reply's lines in order (plain display), as the test server's running datastore has
# them.
REPLY_LINES = ["rpc-reply {", "data {", "interfaces {", "interface lo0 {",
               "description loopback", "type ianaift:softwareLoopback", "interface eth0 {",
               "type ianaift:ethernetCsmacd", "settings {", "hostname velorin-test",
               "uplink eth0", "dns-server 192.0.2.53", "dns-server 192.0.2.54", "user admin {",
               "full-name Administrator", "uid 0", "role admin", "group wheel",
               "route 0.0.0.0/0 192.0.2.1"]


def file_lines(path):
    """The non-blank lines of a file, stripped ([] while it does not exist)."""
    try:
        with open(path) as f:
            return [l.strip() for l in f if l.strip()]
    except FileNotFoundError:
        return []


def screen_lines(text):
    """Non-blank lines of terminal output, prompt and eraser bytes removed."""
    text = text.replace("\r   --More-- ", "\n").replace("\r            ", "\n")
    out = []
    for line in re.split(r"[\r\n]+", text):
        line = line.strip()
        if line:
            out.append(line)
    return out


def in_order(lines, wanted):
    """Whether 'wanted' occur in 'lines' in this order (other lines between allowed)."""
    it = iter(lines)
    return all(any(w == line for line in it) for w in wanted)


class TessorOutput(ServersCase):
    PREFIX = "e2e_tessor_out_"

    def connected(self, *args, ports=None):
        ports = ports or self.start_netconf()
        child = self.start_tessor(*(MODULES + list(args)))
        self.connect(child, ports["tcp"], transport="tcp")
        self.run_line(child, "")
        return child, ports

    def check_rows(self, child, cases, written=None):
        """Run each (line, lines shown in order, words not shown) row; the outputs by line.
        A row that shows nothing writes a file: written[line]() holds once it is whole."""
        outs = {}
        for line, shown, hidden in cases:
            with self.subTest(line=line):
                # The reply prints after the prompt: its last shown line, or the whole
                # redirect file, is the event waited for.
                out = self.run_line(child, line, *shown[-1:])
                if not shown:
                    wait_for("redirect file of " + line, written[line])
                    out += self.run_line(child, "")
                outs[line] = out
                lines = [l for l in screen_lines(out) if line not in l]
                self.assertTrue(in_order(lines, shown), lines)
                for word in hidden:
                    self.assertFalse(any(word in l for l in lines), (word, lines))
                self.assertNotIn("Error", out)
        return outs

    def get(self, child, line=GET):
        """Runs line; the output up to the prompt after the whole reply."""
        return self.run_line(child, line, REPLY_LINES[-1])

    def test_pipes_on_a_reply(self):
        child, _ = self.connected()
        new_file = os.path.join(self.root, "new.txt")
        old_file = os.path.join(self.root, "old.txt")
        with open(old_file, "w") as f:
            f.write("kept\n")
        # (line, lines that must show in order, words that must not show)
        cases = [
            (GET + " | include eth0", ["interface eth0 {", "uplink eth0"], ["lo0", "wheel"]),
            (GET + " | include eth.*", ["interface eth0 {", "type ianaift:ethernetCsmacd",
                                        "uplink eth0"], ["lo0"]),
            (GET + " | include lo0 include wheel", ["interface lo0 {", "group wheel"],
             ["eth0"]),
            (GET + " | include lo0 | include wheel", ["interface lo0 {", "group wheel"],
             ["eth0"]),
            (GET + " | exclude eth0 exclude dns", ["interface lo0 {", "hostname velorin-test"],
             ["eth0", "dns-server"]),
            (GET + " | begin settings", ["settings {", "uplink eth0", "route 0.0.0.0/0 192.0.2.1"],
             ["lo0", "interfaces {"]),
            (GET + " | begin settings exclude dns", ["settings {", "uplink eth0"],
             ["lo0", "dns-server"]),
            (GET + " | display json", ['"ietf-interfaces:interfaces": {', '"name": "eth0",'],
             ["rpc-reply {"]),
            (GET + " | display xml", ["<name>eth0</name>"], ["rpc-reply {"]),
            (GET + " | include 'lo0|wheel'", ["interface lo0 {", "group wheel"], ["eth0"]),
            (GET + " | redirect " + new_file, [], ["eth0", "lo0"]),
            (GET + " | include eth0 | redirect " + old_file, [], ["eth0"]),
        ]
        self.check_rows(child, cases, {
            cases[-2][0]: lambda: in_order(file_lines(new_file), REPLY_LINES),
            cases[-1][0]: lambda: file_lines(old_file) == ["kept", "interface eth0 {",
                                                           "uplink eth0"]})

    def test_pipes_on_a_local_command(self):
        child, _ = self.connected()
        new_file = os.path.join(self.root, "local.txt")
        # (line, lines that must show in order, words that must not show)
        cases = [
            (LOCAL, ["interfaces {", "interface lo0 {", "interface eth0 {"], []),
            (LOCAL + " | include eth0", ["interface eth0 {"], ["lo0", "rpc-reply"]),
            (LOCAL + " | include type.*Csmacd", ["type ianaift:ethernetCsmacd"],
             ["lo0", "softwareLoopback"]),
            (LOCAL + " | include lo0 include Csmacd", ["interface lo0 {",
                                                     "type ianaift:ethernetCsmacd"],
             ["eth0", "loopback"]),
            (LOCAL + " | exclude type", ["interface lo0 {", "description loopback",
                                         "interface eth0 {"], ["ianaift"]),
            (LOCAL + " | begin eth0", ["interface eth0 {", "type ianaift:ethernetCsmacd"],
             ["lo0"]),
            (LOCAL + " | begin eth0 exclude type", ["interface eth0 {"], ["lo0", "Csmacd"]),
            (LOCAL + " | display json", ['"name": "eth0",'], ["rpc-reply {"]),
            (LOCAL + " | display xml", ["<name>lo0</name>"], ["rpc-reply {"]),
            (LOCAL + " | include lo0 | redirect " + new_file, [], ["lo0"]),
        ]
        outs = self.check_rows(child, cases, {
            cases[-1][0]: lambda: file_lines(new_file) == ["interface lo0 {"]})
        # The blank separator ahead of the first selected line.
        self.assertRegex(outs[LOCAL + " | begin eth0"], r"\n[\r ]*\n[\r\n ]*interface eth0 \{")
        # Refused pipes: the command does not run.
        sent = self.requests().count("<get-config")
        self.run_line(child, LOCAL + " |", "missing pipe command")
        self.run_line(child, LOCAL + ' | include "["', "invalid pipe command")
        self.run_line(child, LOCAL + " | display yaml", "invalid pipe command")
        self.assertEqual(self.requests().count("<get-config"), sent)
        out = self.run_line(child, LOCAL, "interface eth0 {")
        self.assertEqual(self.requests().count("<get-config"), sent + 1)
        self.assertTrue(in_order(screen_lines(out), ["interface lo0 {", "interface eth0 {"]))

    def test_refused_pipes_run_nothing(self):
        child, _ = self.connected()
        log_before = self.requests().count("<get-config")
        out = self.run_line(child, GET + " |", "missing pipe command")
        self.assertNotIn("rpc-reply", out)
        out = self.run_line(child, GET + ' | include "["', "invalid pipe command")
        self.assertNotIn("rpc-reply", out)
        # The filter is named once, in the client's words, not the regex library's.
        self.assertIn("Error: invalid pipe command filter '['", out)
        self.assertNotIn("regexp error", out)
        self.assertEqual(self.requests().count("<get-config"), log_before)
        # A bar inside quotes is no pipe: the line runs unchanged.
        out = self.run_line(child, 'xget-config source=running '
                            'select="/interfaces/interface[name=\'eth0\'] | /settings"',
                            "hostname velorin-test")
        self.assertNotIn("pipe command", out)
        self.assertEqual(self.requests().count("<get-config"), log_before + 1)
        # Unwritable redirect: a clear error; the next line prints normally.
        out = self.run_line(child, GET + " | redirect /nonexistent-dir/x.txt",
                            "Open redirect file failed")
        out = self.get(child)
        self.assertTrue(in_order(screen_lines(out), REPLY_LINES))
        # Onto the capture file: refused, nothing appended.
        tmpdirs = glob.glob(os.path.join(self.home, ".velorin", "tmp", "*"))
        self.assertEqual(len(tmpdirs), 1, tmpdirs)
        capfile = os.path.join(tmpdirs[0], "tessor-capfile.txt")
        self.run_line(child, GET + " | redirect " + capfile, "capture file")
        out = self.get(child)
        self.assertTrue(in_order(screen_lines(out), REPLY_LINES))

    def test_two_clients_never_mix(self):
        # The system's temporary folder is one of the test's own: no capture file may
        # land there, each client keeps its own under HOME.
        tmp = os.path.join(self.root, "tmp")
        os.makedirs(tmp)
        self.env["TMPDIR"] = tmp
        ports = self.start_netconf()
        a, _ = self.connected(ports=ports)
        b, _ = self.connected(ports=ports)
        fa = os.path.join(self.root, "a.txt")
        fb = os.path.join(self.root, "b.txt")
        rounds = 15
        for _ in range(rounds):
            a.sendline(GET + " | include eth0 | redirect " + fa)
            b.sendline(GET + " | exclude eth0 | include lo0 | redirect " + fb)
            a.expect_exact(PROMPT)
            b.expect_exact(PROMPT)
        wait_for("all of a's rounds", lambda: len(file_lines(fa)) >= 2 * rounds)
        wait_for("all of b's rounds", lambda: len(file_lines(fb)) >= rounds)
        self.assertEqual(file_lines(fa), ["interface eth0 {", "uplink eth0"] * rounds)
        self.assertEqual(file_lines(fb), ["interface lo0 {"] * rounds)
        self.assertEqual(len(glob.glob(os.path.join(self.home, ".velorin", "tmp", "*"))), 2)
        self.assertEqual(os.listdir(tmp), [])

    def paged(self):
        child, _ = self.connected("--term-length=10")
        child.sendline(GET)
        child.expect_exact(MORE)
        return child

    def test_pager_keys(self):
        child = self.paged()
        shown = child.before
        # A page is 9 lines (a blank line, the reply's head line, a blank line and the
        # first six lines of data); the prompt takes the tenth row.
        self.assertEqual(screen_lines(shown.split(GET, 1)[1])[-1], REPLY_LINES[5], shown)
        child.send(" ")                    # a page
        child.expect_exact(MORE)
        shown += child.before
        child.send("\r")                   # one line
        child.expect_exact(MORE)
        shown += child.before
        child.send("q")                    # the end, prompt erased
        child.expect_exact(PROMPT)
        self.assertIn("\r            ", child.before)
        lines = screen_lines(shown.split(GET, 1)[1])
        # Two pages of 9 lines and one line: up to the second DNS server, nothing after.
        self.assertEqual(lines[-1], "dns-server 192.0.2.54")
        self.assertTrue(in_order(lines, REPLY_LINES[:REPLY_LINES.index(lines[-1]) + 1]), lines)
        self.assertEqual(len(lines), 17)
        # The terminal works as before: typed text echoes once, the next line runs.
        editor_ready(child)
        child.send("abc")
        child.expect_exact("abc")
        self.assertNotIn("aabbcc", child.before + "abc")
        child.sendcontrol("u")
        self.run_line(child, GET + " | include eth0", "uplink eth0")

    def test_break_key_at_the_pager(self):
        # Ctrl-C at "--More--" is no key to wait past: the program ends (default), or the
        # output stops as with q (break-key-mode command) and the next line runs.
        for mode in ("program", "command"):
            with self.subTest(mode=mode):
                child, _ = self.connected("--term-length=10", "--break-key-mode=" + mode)
                child.sendline(GET)
                child.expect_exact(MORE)
                child.sendintr()
                if mode == "program":
                    child.expect(pexpect.EOF, timeout=30)
                    child.close()
                    continue
                child.expect_exact(PROMPT)
                self.assertNotIn("dns-server", child.before)
                self.run_line(child, GET + " | include eth0", "uplink eth0")

    def test_pager_resize_loses_nothing(self):
        child = self.paged()
        shown = child.before
        child.setwinsize(30, 100)
        child.setwinsize(40, 120)
        while True:
            child.send(" ")
            i = child.expect_exact([MORE, PROMPT])
            shown += child.before
            if i == 1:
                break
        self.assertTrue(in_order(screen_lines(shown.split(GET, 1)[1]), REPLY_LINES),
                        screen_lines(shown))

    def test_no_pager_without_a_terminal(self):
        ports = self.start_netconf()
        script = ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp\n"
                  "%s\n%s | include eth0\nquit\n" % (USER, PASSWORD, ports["tcp"], GET, GET))
        out_file = os.path.join(self.root, "out.txt")
        with open(out_file, "w") as out:
            proc = subprocess.run([self.TESSOR, "--no-config", "--term-length=10"] + MODULES,
                                  input=script, stdout=out, stderr=subprocess.STDOUT,
                                  env=self.env, cwd=self.root, text=True, timeout=60)
        self.assertEqual(proc.returncode, 0)
        with open(out_file) as f:
            text = f.read()
        self.assertNotIn(MORE, text)
        lines = screen_lines(text)
        self.assertTrue(in_order(lines, REPLY_LINES + ["interface eth0 {", "uplink eth0"]),
                        lines)

    def test_no_pager_with_commands_from_a_pipe(self):
        # Output on the terminal, commands from a pipe: no prompt, no key read (it would
        # eat the next script line), every line.
        ports = self.start_netconf()
        script = os.path.join(self.root, "script.txt")
        with open(script, "w") as f:
            f.write("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp\n"
                    "%s\n%s | include eth0\nquit\n" % (USER, PASSWORD, ports["tcp"], GET, GET))
        cmd = "cat %s | %s --no-config --term-length=10 %s" % (
            script, self.TESSOR, " ".join(MODULES))
        child = pexpect.spawn("/bin/sh", ["-c", cmd], env=self.env, cwd=self.root,
                              encoding="utf-8", timeout=60, dimensions=(40, 120))
        self.addCleanup(child.close, force=True)
        child.expect(pexpect.EOF)
        text = child.before
        self.assertNotIn(MORE, text)
        lines = screen_lines(text)
        self.assertTrue(in_order(lines, REPLY_LINES + ["interface eth0 {", "uplink eth0"]),
                        lines)
        child.close()
        self.assertEqual(child.exitstatus, 0)

    def test_notifications_echoed_at_the_prompt(self):
        ports = self.start_netconf()
        child = self.start_tessor(*(MODULES + ["--module=velorin-test", self.modpath()]))
        self.connect(child, ports["tcp"], transport="tcp")
        self.run_line(child, "")
        out = self.run_line(child, "create-subscription", "RPC OK Reply")
        child.sendline("send-notifications count=3")
        for seq in ("1", "2", "3"):
            child.expect_exact("Incoming notification for session")
            child.expect(r"sequence\s+" + seq)
        self.run_line(child, "")
        # A half-typed line survives a notification and runs when finished.
        child.sendline("send-notifications count=2 interval-ms=2000")
        child.expect(r"sequence\s+1")
        child.expect_exact(PROMPT)
        editor_ready(child)
        child.send("get-con")
        child.expect(r"sequence\s+2")
        child.expect_exact("get-con")
        child.send("fig source=running\r")
        child.expect_exact("uplink eth0")
        self.run_line(child, "")
        # Echo off: the event does not show. The terminal message the server sends after
        # it shows (the event has arrived), the event itself not.
        self.run_line(child, "$$echo-notifs = false")
        out = self.run_line(child, 'send-notifications count=1 term-msg="after-the-event"',
                            "RPC OK Reply", "after-the-event")
        self.assertNotIn("Incoming notification", out.split("RPC OK Reply", 1)[1])


    # Lines whose output cannot be written (a full disk): a reply's and a local command's.
    FULL_DISK = ["show version | redirect /dev/full", "sget /settings | redirect /dev/full",
                 GET + " | redirect /dev/full"]
    WRITE_FAILED = "Error: Write to redirect file failed (/dev/full)"

    def test_failed_redirect_writes_are_said(self):
        child, _ = self.connected("--module=velorin-test", self.modpath())
        for line in self.FULL_DISK:
            with self.subTest(line=line):
                out = self.run_line(child, line, self.WRITE_FAILED)
                self.assertNotIn("hostname", out)
        self.run_line(child, "show version", "tessor version ")

    def test_failed_redirect_writes_are_said_piped(self):
        ports = self.start_netconf()
        lines = ["connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                 % (USER, PASSWORD, ports["tcp"])] + self.FULL_DISK + ["quit"]
        proc = subprocess.run([self.TESSOR, "--no-config", "--module=velorin-test",
                               self.modpath()] + MODULES,
                              input="\n".join(lines) + "\n", stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, env=self.env, cwd=self.root, text=True,
                              timeout=120)
        self.assertEqual(proc.stdout.count(self.WRITE_FAILED), len(self.FULL_DISK), proc.stdout)

    # A leaf far longer than any buffer a line might be read in.
    LONG_NAME = "START-" + "x" * 6000 + "-END"

    def long_leaf_server(self):
        init = os.path.join(self.root, "init.xml")
        with open(init, "w") as f:
            f.write('<user xmlns="urn:velorin:params:xml:ns:yang:velorin-test"><name>long</name>'
                    '<full-name>%s</full-name></user>' % self.LONG_NAME)
        return self.start_netconf(extra=("--init-config", init))

    def test_long_lines_reach_filters_whole(self):
        """A line reaches the filters and the redirect whole: the filter that matches its
        start or its end selects all of it, once."""
        child, _ = self.connected("--module=velorin-test", self.modpath(),
                                  ports=self.long_leaf_server())
        whole = "full-name " + self.LONG_NAME
        for word in ("full-name", "END"):
            with self.subTest(word=word):
                out = self.run_line(child, "sget /user | include " + word, "-END")
                self.assertEqual(out.count("START-"), 1, out[:200])
                self.assertIn(whole, out.replace("\r", "").replace("\n", ""))
        target = os.path.join(self.root, "long.txt")
        self.run_line(child, "sget /user | include END | redirect " + target)
        wait_for("the redirected line", lambda: "-END" in read_text(target, missing=""))
        self.assertEqual(file_lines(target), [whole])

    def test_long_lines_reach_filters_whole_piped(self):
        ports = self.long_leaf_server()
        lines = ["connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                 % (USER, PASSWORD, ports["tcp"]), "sget /user | include END",
                 "sget /user | exclude START", "quit"]
        proc = subprocess.run([self.TESSOR, "--no-config", "--module=velorin-test",
                               self.modpath()] + MODULES,
                              input="\n".join(lines) + "\n", stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, env=self.env, cwd=self.root, text=True,
                              timeout=120)
        self.assertIn("full-name " + self.LONG_NAME + "\n", proc.stdout)
        # Selected once, by the first line only; the exclude drops all of it.
        self.assertEqual(proc.stdout.count("-END"), 1, proc.stdout[-500:])


if __name__ == "__main__":
    TessorOutput.TESSOR = sys.argv.pop(1)
    unittest.main()
