"""record-test in the tessor program against the NETCONF test server: the commands typed
during a recording become the steps of a test that finish saves in the test-suites file
(owner-only) with the data replies under ~/.velorin/recordtest/ and replays PASS; a second
run loads the file at start-up; finish right after start saves nothing; paused lines make no step; a
command completed at the prompt is recorded as its rebuilt line, a password kept in the
step and masked on the screen and in the log.

Usage: test_tessor_record.py <path of tessor>
"""
import io
import os
import re
import stat
import subprocess
import sys
import unittest

import pexpect

from tessor_e2e import CONNECTED, PASSWORD, PROMPT, USER, ServersCase, editor_ready

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type", "--module=velorin-test"]
LO0 = "/interfaces/interface[name='lo0']"


def steps_of(text, test):
    """{step name: {field: value}} of the test named 'test' in a test-suites file."""
    block = re.search(r"\btest %s \{(.*?)\n    \}" % re.escape(test), text, re.S)
    if block is None:
        return {}
    steps = {}
    for name, body in re.findall(r"step (\S+) \{(.*?)\n      \}", block.group(1), re.S):
        fields = {}
        for key, value in re.findall(r"^\s*([\w-]+) (.*)$", body, re.M):
            if value.startswith('"') and value.endswith('"'):
                value = value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
            fields[key] = value
        steps[name] = fields
    return steps


class TessorRecord(ServersCase):
    PREFIX = "e2e_tessor_rec_"

    def suites_file(self):
        return os.path.join(self.home, ".velorin", "tessor_tests.conf")

    def recordtest(self):
        return os.path.join(self.home, ".velorin", "recordtest")

    def client(self, *extra, transport="tcp"):
        port = self.start_netconf(ssh=transport == "ssh", tls=False,
                                  tcp=transport == "tcp")[transport]
        child = self.start_tessor(self.modpath(), *(MODULES + list(extra)))
        return child, port

    def private(self, path):
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600, path)

    def test_recorded_steps_saved_with_their_replies(self):
        child, port = self.client()
        self.connect(child, port, transport="tcp")
        # Finish right after start: nothing saved, no reply file.
        self.run_line(child, "record-test start suite-name=lab test-name=empty",
                      "Start recording:  suite=lab test=empty", prompt=CONNECTED)
        self.run_line(child, "record-test finish", "An empty test will be not be saved.",
                      "Recording canceled: suite=lab test=empty", prompt=CONNECTED)
        self.assertFalse(os.path.exists(self.suites_file()))
        self.assertEqual(os.listdir(self.recordtest()), [])

        self.run_line(child, "record-test start suite-name=lab test-name=basic",
                      "Start recording:  suite=lab test=basic", prompt=CONNECTED)
        self.run_line(child, "sget-config source=running target=/settings", "velorin",
                      prompt=CONNECTED)
        self.run_line(child, "merge target=/settings/hostname value=recorded", "RPC OK Reply",
                      prompt=CONNECTED)
        # Paused: these lines make no step.
        self.run_line(child, "record-test pause", "Pause recording: suite=lab test=basic",
                      prompt=CONNECTED)
        self.run_line(child, "sget-config source=running target=/settings/hostname",
                      "hostname", prompt=CONNECTED)
        self.run_line(child, "$paused = 1", "OK", prompt=CONNECTED)
        self.run_line(child, "record-test resume", "Resume recording: suite=lab test=basic",
                      prompt=CONNECTED)
        # An edit the server refuses: an entry that exists.
        self.run_line(child, "create target=%s nofill" % LO0, "RPC Error Reply",
                      prompt=CONNECTED)
        self.run_line(child, "$after = 2", "OK", prompt=CONNECTED)
        # Lines that only steer the input make no step.
        self.run_line(child, 'if "true()"', prompt=CONNECTED)
        self.run_line(child, "end", prompt=CONNECTED)
        self.run_line(child, "record-test finish", "Finish recording: suite lab test basic",
                      "Saved recorded test to", prompt=CONNECTED)

        self.private(self.suites_file())
        with open(self.suites_file(), encoding="utf-8") as f:
            text = f.read()
        self.assertRegex(text, r"test-suite lab \{")
        self.assertRegex(text, r"run-test basic")
        self.assertNotIn("empty", text)
        steps = steps_of(text, "basic")
        self.assertEqual(sorted(steps), ["1", "2", "3", "4"], text)
        want = {
            "1": ("sget-config source=running target=/settings", "data"),
            "2": ("merge target=/settings/hostname value=recorded", "ok"),
            # Typed at the terminal, the line is the one rebuilt from the completed
            # input: the path's quotes ask for double quotes around it.
            "3": ('create target="%s" nofill' % LO0, "error"),
            "4": ("$after = 2", None),
        }
        for name, (command, result) in want.items():
            with self.subTest(step=name):
                self.assertEqual(steps[name]["command"], command)
                self.assertEqual(steps[name].get("result-type"), result)
                self.assertTrue(steps[name]["session-name"])
                self.assertEqual(steps[name]["session-name"], steps["1"]["session-name"])
        self.assertEqual(steps["3"]["result-error-tag"], "data-exists")

        # The data reply and its request: the record of step 1 only.
        files = sorted(os.listdir(self.recordtest()))
        self.assertEqual(files, ["lab_basic_1_record.xml", "lab_basic_1_req.xml"])
        for name in files:
            self.private(os.path.join(self.recordtest(), name))
        with open(os.path.join(self.recordtest(), "lab_basic_1_record.xml")) as f:
            record = f.read()
        with open(os.path.join(self.recordtest(), "lab_basic_1_req.xml")) as f:
            request = f.read()
        self.assertTrue(record.startswith("<?xml"), record)
        self.assertRegex(record, r"<rpc-reply[\s>]")
        self.assertIn("settings", record)
        self.assertIn("get-config", request)

        # What was recorded replays: the same data, the same reply kinds, the same error tag.
        out = self.run_line(child, "test-suite start=lab", "Suite name: lab [PASS]",
                            prompt=CONNECTED)
        self.assertIn("Test name: lab/basic [PASS]", out)
        self.assertNotIn("FAIL", out)
        child.sendline("quit")
        child.expect(pexpect.EOF)

        # A second run loads the file at start-up: the recorded test is there.
        again = self.start_tessor(self.modpath(), *MODULES)
        self.run_line(again, "record-test start suite-name=lab test-name=basic",
                      "suite name lab, test name basic already exists",
                      "Use a different suite or test name.")
        self.run_line(again, "record-test start suite-name=lab test-name=more",
                      "Start recording:  suite=lab test=more")
        self.run_line(again, "record-test cancel", "Recording canceled: suite=lab test=more")

    def test_completed_command_and_password(self):
        # Over SSH, where a password is asked for.
        child, port = self.client("--log-level=debug", transport="ssh")
        screen = io.StringIO()
        child.logfile_read = screen
        self.run_line(child, "record-test start suite-name=login test-name=t1",
                      "Start recording:  suite=login test=t1")
        # connect completed at the prompt: the password is typed where nothing echoes.
        editor_ready(child)
        child.sendline("connect server=127.0.0.1 user=%s ncport=%d" % (USER, port))
        child.expect_exact("Enter string value for leaf <password>")
        child.sendline(PASSWORD)
        # The step is written again once the password is in.
        child.expect_exact("Recorded step 1: connect ")
        child.expect_exact(CONNECTED)
        editor_ready(child)
        child.sendline("get-schema")
        child.expect_exact("Enter string value for leaf <identifier>")
        child.sendline("ietf-interfaces")
        child.expect_exact("Recorded step 2: get-schema identifier=ietf-interfaces")
        child.expect_exact("RPC Data Reply")
        child.expect_exact(CONNECTED)
        self.run_line(child, "record-test finish", "Saved recorded test to", prompt=CONNECTED)

        with open(self.suites_file(), encoding="utf-8") as f:
            text = f.read()
        steps = steps_of(text, "t1")
        self.assertEqual(sorted(steps), ["1", "2"], text)
        # Kept as typed, so that a replay can log in; the file is the user's alone.
        words = steps["1"]["command"].split()
        self.assertEqual(words[0], "connect")
        self.assertEqual(sorted(words[1:]),
                         sorted(["server=127.0.0.1", "user=" + USER, "password=" + PASSWORD,
                                 "ncport=%d" % port]))
        self.private(self.suites_file())
        # The rebuilt line: only what was given, no parameter left at its default.
        self.assertEqual(steps["2"]["command"], "get-schema identifier=ietf-interfaces")
        self.assertEqual(steps["2"]["result-type"], "data")
        # The replies to the module loading that connect starts belong to no step: only
        # get-schema's reply is recorded.
        self.assertIsNone(steps["1"].get("result-type"), text)
        self.assertEqual(sorted(os.listdir(self.recordtest())),
                         ["login_t1_2_record.xml", "login_t1_2_req.xml"])
        # Shown masked: the step's line is on the screen, the password nowhere.
        shown = screen.getvalue()
        self.assertRegex(shown, r"Recorded step 1: connect [^\r\n]*password=\*\*\*\*")
        self.assertNotIn(PASSWORD, shown)

    def test_piped_input_is_recorded_as_typed(self):
        lines = ["record-test start suite-name=pipe test-name=t",
                 "$first = 1",
                 "record-test pause",
                 "$skipped = 2",
                 "record-test resume",
                 "$second = 'a b'",
                 "record-test finish"]
        done = subprocess.run([self.TESSOR, "--no-config"], input="\n".join(lines) + "\n",
                              env=self.env, cwd=self.root, capture_output=True, text=True,
                              timeout=120)
        self.assertIn("Saved recorded test to", done.stdout, done.stdout + done.stderr)
        with open(self.suites_file(), encoding="utf-8") as f:
            text = f.read()
        steps = steps_of(text, "t")
        self.assertEqual({name: step["command"] for name, step in steps.items()},
                         {"1": "$first = 1", "2": "$second = 'a b'"}, text)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
