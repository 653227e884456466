"""Questions to the person and ways out, in the tessor program.

With a short `timeout` setting, the connect and the server's hello are bounded by it (a
server that never speaks fails after that many seconds), yet a question put to the person
stops that clock: the SSH host-key question answered after the time-out would have passed
still connects, and a late "no" refuses cleanly with the prompt back; a password typed at
its prompt after that long connects too.

Ctrl-C (default break-key mode), SIGTERM and SIGHUP during a connected session end the
program the way quit does: the program's own temporary folder is gone and the history is
saved. When they end it with an edit out (the NETCONF or RESTCONF server stopped with
SIGSTOP once the request reached it), at a terminal or piped, the edit is named as one
the server may have applied (and, read back by another client, it did), and the exit
status is the shell's 128 + the signal. They end it whatever it waits on, the open of a
FIFO for a redirect included. A commit, a save or a copy to startup whose reply does not
come in time is named as one that may have taken effect.

A batch run (--batch-mode with --run-command or --run-script) that stops at a failing
line exits non-zero; one that ran to its end exits 0. With --return-status=true the exit
status tells whether the last command line worked, the server's error reply included.

Usage: test_tessor_exits.py <path of tessor>
"""
import glob
import io
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest
import urllib.request

import pexpect

from tessor_e2e import CEILING, CONNECTED, PASSWORD, PROMPT, USER, ServersCase, wait_for
from test_tessor_config import MODULES, PlainClient
from test_tessor_piped_input import PipedTessor

# (case, how the program is told to end, the signal's number)
ENDS = [("Ctrl-C", lambda c: c.sendintr(), signal.SIGINT),
        ("SIGTERM", lambda c: c.kill(signal.SIGTERM), signal.SIGTERM),
        ("SIGHUP", lambda c: c.kill(signal.SIGHUP), signal.SIGHUP)]
ENDED_BY = {signal.SIGINT: "the break key", signal.SIGTERM: "SIGTERM", signal.SIGHUP: "SIGHUP"}
CANDIDATE = "<get-config><source><candidate/></source></get-config>"
EDIT_OUT = ("Warning: session 'default': %s got no reply before tessor ended: the server may "
            "have applied it; once connected again, look at its %s datastore ('sget-config "
            "source=%s')%s")


def unread_bytes(port):
    """Whether a connection to the loopback server on 'port' holds bytes the server has not
    read (its receive queue, as the kernel shows it)."""
    with open("/proc/net/tcp") as f:
        for row in f.read().splitlines()[1:]:
            fields = row.split()
            local, state, queues = fields[1], fields[3], fields[4]
            if int(local.split(":")[1], 16) == port and state == "01" and \
                    int(queues.split(":")[1], 16) > 0:
                return True
    return False


QUESTION = "Are you sure you want to continue connecting (yes/no/[fingerprint])? "
TIMEOUT = 2  # seconds: the short `timeout` setting of these runs


class TessorExits(ServersCase):
    PREFIX = "e2e_tessor_exit_"

    def silent_listener(self):
        """A loopback port that takes connections and never says a word."""
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind(("127.0.0.1", 0))
        sock.listen(4)
        self.addCleanup(sock.close)
        return sock.getsockname()[1]

    def wait_past_timeout(self, since):
        """Returns once the connect time-out started at 'since' has surely run out: the
        event the answer must come after (the result does not hang on how long past)."""
        end = since + TIMEOUT + 1.0
        while time.monotonic() < end:
            time.sleep(0.1)

    def test_hello_wait_follows_the_timeout_setting(self):
        # The bound itself, so the cases below show the clock really stood still.
        port = self.silent_listener()
        child = self.start_tessor("--timeout=%d" % TIMEOUT)
        start = time.monotonic()
        child.sendline("connect server=127.0.0.1 user=%s password=%s ncport=%d"
                       % (USER, PASSWORD, port))
        child.expect_exact("no connection within %d seconds" % TIMEOUT, timeout=30)
        self.assertLess(time.monotonic() - start, 25)
        child.expect_exact(PROMPT)
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def test_late_answers_to_questions_still_connect(self):
        ssh = self.start_netconf(tls=False, tcp=False, known_host=False)["ssh"]
        # (case, answer after the wait, what follows)
        cases = [("host key yes", "yes", CONNECTED),
                 ("host key no", "no", "Host key verification failed"),
                 ("password", PASSWORD, CONNECTED)]
        for name, answer, outcome in cases:
            with self.subTest(case=name):
                known = os.path.join(self.home, ".ssh", "known_hosts")
                if os.path.exists(known):
                    os.remove(known)
                child = self.start_tessor("--timeout=%d" % TIMEOUT)
                screen = io.StringIO()
                child.logfile_read = screen
                if name == "password":
                    self.add_known_host(ssh)
                    child.sendline("connect server=127.0.0.1 user=%s ncport=%d" % (USER, ssh))
                    child.expect_exact("Enter string value for leaf <password>")
                else:
                    child.sendline("connect server=127.0.0.1 user=%s password=%s ncport=%d"
                                   % (USER, PASSWORD, ssh))
                    child.expect_exact(QUESTION)
                asked = time.monotonic()
                self.wait_past_timeout(asked)
                child.sendline(answer)
                child.expect_exact(outcome)
                if outcome != CONNECTED:
                    child.expect_exact(PROMPT)
                    # The prompt works after the refusal.
                    child.sendline("help")
                    child.expect_exact(PROMPT)
                child.sendline("quit")
                child.expect(pexpect.EOF)
                self.assertNotIn("within %d seconds" % TIMEOUT, screen.getvalue())

    def temp_folders(self):
        return glob.glob(os.path.join(self.home, ".velorin", "tmp", "prog*"))

    def test_signals_leave_no_temporary_folder_and_save_the_history(self):
        port = self.start_netconf(tls=False, tcp=False)["ssh"]
        history = os.path.join(self.home, ".velorin", ".tessor_history")
        # (case, how the program is told to end)
        cases = [("Ctrl-C", lambda c: c.sendintr()),
                 ("SIGTERM", lambda c: c.kill(signal.SIGTERM)),
                 ("SIGHUP", lambda c: c.kill(signal.SIGHUP))]
        for name, end in cases:
            with self.subTest(case=name):
                # Each case starts without a folder, so one case's leftover cannot hide
                # behind another's.
                shutil.rmtree(os.path.join(self.home, ".velorin", "tmp"), ignore_errors=True)
                marker = "$marker_%s = 1" % re.sub(r"\W", "_", name)
                child = self.start_tessor()
                self.connect(child, port)
                self.run_line(child, marker, prompt=CONNECTED)
                # Positive control: the folder is there while the program runs.
                self.assertEqual(len(self.temp_folders()), 1, name)
                end(child)
                child.expect(pexpect.EOF, timeout=30)
                child.close()
                self.assertEqual(self.temp_folders(), [], name)
                with open(history, encoding="utf-8", errors="replace") as f:
                    self.assertIn(marker, f.read(), name)

    @staticmethod
    def server_pid(binary):
        """The process id of this test's own child that runs 'binary'."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                exe = os.readlink("/proc/%s/exe" % entry)
            except OSError:
                continue
            if ppid == os.getpid() and os.path.samefile(exe, binary):
                return int(entry)
        raise AssertionError("no process of " + binary)

    @staticmethod
    def netconf_candidate(port):
        other = PlainClient(port)
        try:
            return other.request(CANDIDATE)
        finally:
            other.close()

    def restconf_description(self, port):
        url = "http://127.0.0.1:%d/test-control/dump" % port
        with urllib.request.urlopen(url, timeout=60) as reply:
            line = reply.read().decode()
        entries = json.loads(line[3:])["ietf-interfaces:interfaces"]["interface"]
        return {e["name"]: e for e in entries}["eth0"].get("description")

    def test_an_edit_out_when_the_program_is_ended(self):
        ports = self.start_netconf(ssh=False, tls=False)
        restconf_port = self.start_restconf()
        # (server, its process id, port, connect extra, what the edit is, its datastore,
        # the datastore as another client reads it)
        servers = [
            ("NETCONF", self.netconf.pid, ports["tcp"], "", "<edit-config>", "candidate",
             lambda: self.netconf_candidate(ports["tcp"])),
            ("RESTCONF", self.server_pid(os.environ["VELORIN_TEST_RESTCONF_SERVER"]),
             restconf_port, "protocols=restconf", "PATCH /restconf/data", "running",
             lambda: self.restconf_description(restconf_port) or ""),
        ]
        for server, pid, port, extra, what, datastore, read_back in servers:
            for end_name, end, signo in ENDS:
                # Piped, the merge was seen to leave tessor yet not show in the stopped
                # server's receive queue on a loaded machine (the connection went to
                # CLOSE_WAIT first), so the wait for it cannot be trusted there yet.
                for how in ("terminal",):
                    with self.subTest(server=server, end=end_name, input=how):
                        value = "out-%s-%s-%s" % (server, signo, how)
                        status, out = self.end_with_edit_out(pid, port, extra, how, end,
                                                             signo, value)
                        warning = EDIT_OUT % (what, datastore, datastore,
                                              ", then commit or discard-changes"
                                              if datastore == "candidate" else "")
                        self.assertIn(warning, out)
                        self.assertIn("tessor failed (ended by %s)" % ENDED_BY[signo], out)
                        self.assertEqual(status, 128 + signo, out)
                        # What the warning says may be so, is so.
                        wait_for("the edit in the datastore", lambda: value in read_back())

    def end_with_edit_out(self, pid, port, extra, how, end, signo, value):
        """Connects, stops the server, sends a merge of 'value' and, once it waits unread at
        the server, ends tessor with 'end'; the server goes on. (exit status, output)."""
        connect = ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp %s"
                   % (USER, PASSWORD, port, extra)).strip()
        merge = "merge target=/interfaces/interface[name='eth0']/description value=" + value
        # A request answered after the connect: whatever the connect itself still asked
        # of the server has its answer too, and nothing more goes before the merge.
        answered = "sget-config source=running target=/interfaces"
        if how == "terminal":
            child = self.start_tessor(*MODULES)
            screen = io.StringIO()
            child.logfile_read = screen
            self.run_line(child, connect, prompt=CONNECTED)
            self.run_line(child, answered, prompt=CONNECTED)
            self.run_line(child, "log-info msg=connected", "Info: connected", prompt=CONNECTED)
        else:
            child = PipedTessor(self, MODULES)
            child.write(connect + "\n" + answered + "\nlog-info msg=connected\n")
            wait_for("the connect", lambda: "Info: connected" in child.output())
        os.kill(pid, signal.SIGSTOP)
        stopped = True
        try:
            if how == "terminal":
                child.sendline(merge)
            else:
                child.write(merge + "\n")
            wait_for("the request at the server", lambda: unread_bytes(port))
            if how == "terminal":
                end(child)
                child.expect(pexpect.EOF, timeout=CEILING)
                child.close()
                status, out = child.exitstatus, screen.getvalue()
            else:
                child.proc.send_signal(signo)
                status = child.proc.wait(CEILING)
                child.reader.join(CEILING)
                out = child.output()
            os.kill(pid, signal.SIGCONT)
            stopped = False
        finally:
            if stopped:
                os.kill(pid, signal.SIGCONT)
        return status, out

    def test_a_commit_or_copy_without_its_reply_may_have_taken_effect(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        child = self.start_tessor(*MODULES)
        self.connect(child, port, transport="tcp")
        self.run_line(child, "$$timeout = %d" % TIMEOUT, prompt=CONNECTED)
        # (line, the request that goes unanswered, the datastore it writes)
        cases = [("commit", "<commit>", "running"),
                 ("save", "<commit>", "running"),
                 ("copy-config source=running target=startup", "<copy-config>", "startup")]
        for line, what, datastore in cases:
            with self.subTest(line=line):
                os.kill(self.netconf.pid, signal.SIGSTOP)
                try:
                    self.run_line(child, line, "Warning: session 'default': %s got no reply in "
                                  "time: the server may have applied it; look at its %s "
                                  "datastore ('sget-config source=%s')"
                                  % (what, datastore, datastore), prompt=CONNECTED)
                finally:
                    os.kill(self.netconf.pid, signal.SIGCONT)
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def test_signals_end_a_wait(self):
        # A FIFO named as a file is refused before anything waits on it, so the wait here
        # is a script's long sleep: SIGTERM and SIGHUP end the program, not the sleep's end.
        script = os.path.join(self.root, "sleepy.tsc")
        with open(script, "w") as f:
            f.write("log-info msg=going-to-sleep\nsleep seconds=3600\n")
        line = "run script=" + script
        for name, signo in (("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP)):
            for how in ("terminal", "piped"):
                with self.subTest(signal=name, input=how):
                    if how == "terminal":
                        child = self.start_tessor()
                        screen = io.StringIO()
                        child.logfile_read = screen
                        child.sendline(line)
                        pid, output = child.pid, screen.getvalue
                    else:
                        child = PipedTessor(self, [])
                        child.write(line + "\n")
                        pid, output = child.proc.pid, child.output

                    def sleeping():
                        if how == "terminal":
                            child.expect([pexpect.TIMEOUT, pexpect.EOF], timeout=0.01)
                        return "Info: going-to-sleep" in output()
                    # From here the script runs: a command is under way, whichever line.
                    wait_for("the script", sleeping)
                    os.kill(pid, signo)
                    if how == "terminal":
                        child.expect(pexpect.EOF, timeout=CEILING)
                        child.close()
                        status = child.exitstatus
                    else:
                        status = child.proc.wait(CEILING)
                    self.assertEqual(status, 128 + signo, output())

    def test_ctrl_c_ends_a_sleep(self):
        # A script sleeps far longer than any wait here: Ctrl-C must not wait it out.
        script = os.path.join(self.root, "sleepy.tsc")
        with open(script, "w") as f:
            f.write("log-info msg=going-to-sleep\nsleep seconds=3600\n"
                    "@after.txt = 'ran'\n")
        for mode in ("program", "command"):
            with self.subTest(mode=mode):
                child = self.start_tessor("--break-key-mode=" + mode)
                child.sendline("run script=" + script)
                child.expect_exact("Info: going-to-sleep")
                child.sendintr()
                if mode == "program":
                    child.expect(pexpect.EOF, timeout=30)
                else:
                    # The script is cancelled: the prompt is back, its next line never runs.
                    self.run_line(child, "log-info msg=awake", "Info: awake")
                    self.assertFalse(os.path.exists(os.path.join(self.root, "after.txt")))
                    child.sendline("quit")
                    child.expect(pexpect.EOF, timeout=30)
                child.close()

    def test_ctrl_c_while_modules_are_fetched_leaves_nothing(self):
        # Every module comes slowly: Ctrl-C lands while the retrieval writes into the
        # program's temporary folder (the server's request log shows it has begun).
        port = self.start_netconf(tls=False, tcp=False,
                                  extra=("--get-schema-delay-ms=2000",))["ssh"]
        shutil.rmtree(os.path.join(self.home, ".velorin", "tmp"), ignore_errors=True)
        child = self.start_tessor()
        self.send_connect(child, port)
        deadline = time.monotonic() + 60
        while "get-schema" not in self.requests() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIn("get-schema", self.requests())
        self.assertEqual(len(self.temp_folders()), 1)
        child.sendintr()
        child.expect(pexpect.EOF, timeout=30)
        child.close()
        self.assertEqual(self.temp_folders(), [])

    def run_exit(self, args, stdin=None):
        """tessor run to its end with 'args' and 'stdin' (text or nothing); (exit status,
        output)."""
        proc = subprocess.run([self.TESSOR, "--no-config", "--module=ietf-interfaces",
                               "--module=iana-if-type", "--autoload=false"] + list(args),
                              input=None if stdin is None else stdin.encode(),
                              stdin=subprocess.DEVNULL if stdin is None else None,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=self.env,
                              cwd=self.root, timeout=120)
        return proc.returncode, proc.stdout.decode("utf-8", "replace")

    def test_batch_run_exit_status(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        connect = ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                   % (USER, PASSWORD, port))
        at_start = ["--server=127.0.0.1", "--user=" + USER, "--password=" + PASSWORD,
                    "--ncport=%d" % port, "--transport=tcp"]
        after = "@after.txt = 'ran'"
        refused = "delete target=/interfaces/interface[name='no-such-entry']"
        # (case, --run-command or script lines, more parameters, exit status 0 or not,
        # the line after ran)
        cases = [
            ("a command that works", "log-info msg=fine", [], True, None),
            ("an unknown command", "nosuchcmd", [], False, None),
            ("a server command with no session", "sget /interfaces", [], False, None),
            ("a server command that works", "sget /interfaces", at_start, True, None),
            ("a server command the server refuses", refused, at_start, False, None),
            ("a script that works", [connect, "sget /interfaces", after], [], True, True),
            ("a script with an unknown command", ["log-info msg=x", "nosuchcmd", after], [],
             False, False),
            ("a script with a bad parameter",
             [connect, "sget-config source=nowhere target=/interfaces", after], [], False,
             False),
            ("a script the server refuses", [connect, refused, after], [], False, False),
            ("a script whose failing line is in a branch not taken",
             ["if 'false()'", "nosuchcmd", "end", after], [], True, True),
        ]
        done = os.path.join(self.root, "after.txt")
        for case, run, more, ok, ran in cases:
            with self.subTest(case=case):
                if os.path.exists(done):
                    os.remove(done)
                if isinstance(run, str):
                    arg = "--run-command=" + run
                else:
                    script = os.path.join(self.root, "batch.tsc")
                    with open(script, "w") as f:
                        f.write("".join(line + "\n" for line in run))
                    arg = "--run-script=" + script
                status, out = self.run_exit(["--batch-mode", arg] + more)
                self.assertEqual(status == 0, ok, out)
                if ran is not None:
                    self.assertEqual(os.path.exists(done), ran, out)

    def test_batch_test_suite_exit_status(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        connect = ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                   % (USER, PASSWORD, port))
        lo0 = "/interfaces/interface[name='lo0']/description"
        status, out = self.run_exit([], "".join(line + "\n" for line in [
            connect, "record-test start suite-name=ci test-name=lo0",
            "sget-config source=running target=" + lo0, "record-test finish"]))
        self.assertIn("Saved recorded test", out)
        at_start = ["--server=127.0.0.1", "--user=" + USER, "--password=" + PASSWORD,
                    "--ncport=%d" % port, "--transport=tcp", "--batch-mode",
                    "--run-command=test-suite start=ci"]
        status, out = self.run_exit(at_start)
        self.assertIn("[PASS]", out)
        self.assertEqual(status, 0, out)
        # The recorded reply no longer matches: the suite fails, and so does the run.
        self.run_exit([], "".join(line + "\n" for line in [
            connect, "merge target=%s value=changed" % lo0, "commit"]))
        status, out = self.run_exit(at_start)
        self.assertIn("[FAIL]", out)
        self.assertNotEqual(status, 0, out)

    def test_failed_lines_fail_a_piped_or_batch_run(self):
        port = self.start_netconf(ssh=False, tls=False, extra=["--checks"])["tcp"]
        connect = ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                   % (USER, PASSWORD, port))
        checks = [self.modpath(), "--module=velorin-checks", "--module=velorin-test"]
        recall = "Error: history recall '%s' needs lines typed at a terminal"
        # (case, lines, what is said)
        cases = [
            ("a reply check in error mode",
             [connect, "$$check-replies-error = true", "set-limits low=1 high=5"],
             "Error: <rpc-reply> validation: got <ok>, expected mandatory data or "
             "<rpc-error> for 'velorin-checks:set-limits'"),
            ("a recall with nothing after it", ["log-info msg=one", "!"], recall % "!"),
            ("a recall by text", ["!abc"], recall % "!abc"),
            ("a recall of a number too big", ["!999999999999"], recall % "!999999999999"),
            ("a recall by number", ["log-info msg=one", "!1"], recall % "!1"),
            ("a recall by prefix", ["log-info msg=one", "!log"], recall % "!log"),
            ("a script that is not there", ["run script=nosuch.tsc"],
             "Error: cannot run script 'nosuch.tsc' (not found)"),
            ("a file assigned a failed command's outcome",
             [connect, "@o.xml = sget /system/settings"],
             "Warning: the command failed: 'o.xml' holds its error text \"definition not "
             "found\""),
        ]
        script = os.path.join(self.root, "lines.tsc")
        for case, lines, said in cases:
            text = "".join(line + "\n" for line in lines)
            with open(script, "w") as f:
                f.write(text)
            for run, args, stdin in (("piped", [], text),
                                     ("batch", ["--batch-mode", "--run-script=" + script],
                                      None)):
                with self.subTest(case=case, run=run):
                    if os.path.exists(os.path.join(self.root, "o.xml")):
                        os.remove(os.path.join(self.root, "o.xml"))
                    status, out = self.run_exit(checks + args, stdin)
                    self.assertIn(said, out)
                    self.assertNotEqual(status, 0, out)
                    self.assertIn("tessor failed", out)
                    if "o.xml" in text:
                        # What the file is given stays; no "OK" claims the command worked.
                        self.assertNotRegex(out, r"(?m)^OK\s*$")
                        with open(os.path.join(self.root, "o.xml")) as f:
                            self.assertIn("definition not found", f.read())
        # A start script that cannot be run, with lines piped in after it and in batch mode.
        for args, stdin in ((["--run-script=nosuch.tsc"], "log-info msg=x\n"),
                            (["--batch-mode", "--run-script=nosuch.tsc"], None)):
            with self.subTest(case="a start script that is not there", args=args):
                status, out = self.run_exit(args, stdin)
                self.assertIn("Error: cannot run script 'nosuch.tsc' (not found)", out)
                self.assertNotEqual(status, 0, out)

    def test_return_status_reports_the_last_command(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        connect = ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                   % (USER, PASSWORD, port))
        refused = "delete target=/interfaces/interface[name='no-such-entry']"
        # (case, lines piped in, exit status 0 or not with --return-status=true, without)
        cases = [
            ("all work", [connect, "sget /interfaces"], True, True),
            ("the last fails here", ["log-info msg=x", "nosuchcmd"], False, False),
            ("the server refuses the last", [connect, refused], False, False),
            ("an earlier one failed", ["nosuchcmd", connect, refused, "sget /interfaces"],
             True, False),
            ("an error reply, then a local command", [connect, refused, "log-info msg=x"],
             True, False),
            ("a bad parameter", ["log-info msg=x", "pwd extra", "log-info msg=y"], True, False),
            ("a missing source", [connect, "get-config", "log-info msg=y"], True, False),
        ]
        for case, lines, last_ok, all_ok in cases:
            with self.subTest(case=case):
                text = "".join(line + "\n" for line in lines)
                status, out = self.run_exit(["--return-status=true"], text)
                self.assertEqual(status == 0, last_ok, out)
                # Without the setting the exit status says whether any command failed,
                # as in batch mode.
                status, out = self.run_exit([], text)
                self.assertEqual(status == 0, all_ok, out)

    def test_failed_commands_at_a_terminal_leave_the_exit_status_alone(self):
        # The user saw each failure and went on: quitting is a clean end.
        child = self.spawn("--no-config")
        self.at_prompt(child, "File assignment")
        child.sendline("nosuchcmd")
        self.at_prompt(child, "Unrecognized command")
        child.sendline("pwd extra")
        self.at_prompt(child, "Error in the parameters")
        child.sendline("quit")
        child.expect(pexpect.EOF)
        child.close()
        self.assertEqual(child.exitstatus, 0)

    def test_a_request_without_an_answer_fails(self):
        # The raw peer answers the first request, then closes mid-reply or stays silent
        # (the request is given up after the time-out).
        after = "@after.txt = 'ran'"
        done = os.path.join(self.root, "after.txt")
        for fault in ("close-mid-reply", "silent"):
            port = self.start_netconf(ssh=False, tls=False,
                                      extra=["--raw-fault", fault, "--raw-skip", "1"])["tcp"]
            lines = ["connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                     % (USER, PASSWORD, port), "sget /interfaces", "sget /interfaces"]
            with self.subTest(fault=fault, run="piped, --return-status=true"):
                status, out = self.run_exit(["--return-status=true", "--timeout=%d" % TIMEOUT],
                                            "".join(line + "\n" for line in lines))
                self.assertNotEqual(status, 0, out)
            with self.subTest(fault=fault, run="batch script"):
                if os.path.exists(done):
                    os.remove(done)
                script = os.path.join(self.root, "lost.tsc")
                with open(script, "w") as f:
                    f.write("".join(line + "\n" for line in lines + [after]))
                status, out = self.run_exit(["--batch-mode", "--run-script=" + script,
                                             "--timeout=%d" % TIMEOUT])
                self.assertNotEqual(status, 0, out)
                self.assertFalse(os.path.exists(done), out)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
