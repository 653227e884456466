"""test-suite runs of the tessor program against the NETCONF test server, from a
test-suites file written here: the first run records a data step's reply and the next
ones replay it PASS; after the server's data changed the data step fails and the test
that must see it pass is NOT RUN; full mode shows an expected and a received error tag;
run-all over two suites with log=, the output back on the terminal afterwards, also after
a run that stopped on a failed command; a silent server times a step out and the run goes
on; a server killed under a run stops it there with one report and the prompt; a suite
on the default session stops at once when that session is not connected, and where it
is lost part-way, typed, piped and in a batch run (one report naming the session); a session a set-up
block started is connected before the first step and closed when the run gives up; a
delete keeps the suites of the test-suites file that were never loaded, and leaves a file
that does not load as it was.

Usage: test_tessor_testsuite.py <path of tessor>
"""
import os
import sys
import unittest

import pexpect

from tessor_e2e import (CONNECTED, PASSWORD, PROMPT, USER, ServersCase, editor_ready,
                        wait_for)
from test_tessor_piped_input import PipedTessor

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type", "--module=velorin-test",
           "--autoload=false"]
LO0 = "/interfaces/interface[name='lo0']"

SUITES = """test-suites {
  test-suite s1 {
    description "replay"
    run-test t-data
    run-test t-err
    run-test t-after
    test t-data {
      step d1 {
        result-type data
        command "sget-config source=running target=/settings/hostname"
      }
    }
    test t-err {
      step e1 {
        result-type error
        result-error-tag data-exists
        command "create target=%(lo0)s nofill"
      }
    }
    test t-after {
      must-pass t-data
      step a1 {
        result-type data
        command "sget-config source=running target=/settings/uplink"
      }
    }
  }
  test-suite s2 {
    run-test t-tag
    test t-tag {
      step w1 {
        result-type error
        result-error-tag in-use
        command "create target=%(lo0)s nofill"
      }
    }
  }
  test-suite sbad {
    run-test t-bad
    test t-bad {
      step b1 {
        result-type ok
        command "test-suite load=nosuch.conf"
      }
    }
  }
}
""" % {"lo0": LO0}

TWO_STEPS = """test-suites {
  test-suite slow {
    run-test t1
    run-test t2
    test t1 {
      step q1 {
        result-type data
        command "sget-config source=running target=/settings"
      }
    }
    test t2 {
      step q2 {
        result-type data
        command "sget-config source=running target=/settings"
      }
    }
  }
}
"""

# Set-up blocks that start saved sessions: "lab" alone, whose step passes, and the group
# "g" (m1, then m2), whose first step runs on the member started last and whose second
# step fails.
SETUP = """test-suites {
  test-suite sok {
    setup {
      string "start-session name=lab"
    }
    run-test t1
    test t1 {
      step g1 {
        session-name lab
        result-type data
        command "sget-config source=running target=/settings"
      }
    }
  }
  test-suite sbad {
    setup {
      string "group connect=g"
    }
    run-test t1
    test t1 {
      step g1 {
        session-name m2
        result-type data
        command "sget-config source=running target=/settings"
      }
      step f1 {
        session-name m2
        result-type ok
        command "test-suite load=nosuch.conf"
      }
    }
  }
}
"""

KEEP = """test-suites {
  test-suite keep {
    run-test k
    test k {
      step s {
        command "$k = 1"
      }
    }
  }
}
"""

TWO = """test-suites {
  test-suite a1 {
    run-test t
    test t {
      step s {
        command "$a = 1"
      }
    }
  }
  test-suite a2 {
    run-test t
    test t {
      step s {
        command "$b = 1"
      }
    }
  }
}
"""


# Suites that need no server: one that passes, one whose command fails, one whose step
# runs on a session that is not connected.
SPASS = """  test-suite spass {
    run-test t
    test t {
      step s {
        command "$a = 1"
      }
    }
  }
"""
SFAIL = """  test-suite sfail {
    run-test t
    test t {
      step s {
        result-type ok
        command "test-suite load=nosuch.conf"
      }
    }
  }
"""
SLAB = """  test-suite lab {
    run-test basic
    run-test more
    test basic {
      step 1 {
        session-name t1
        result-type data
        command "sget /interfaces"
      }
    }
    test more {
      step 1 {
        command "$b = 1"
      }
    }
  }
"""

# A suite whose step expects the server's error reply (its set-up block connects: a batch
# run has no prompt), and one whose run-test names a test it does not have.
SERR = """  test-suite serr {
    setup {
      string "connect server=127.0.0.1 user=%(user)s password=%(password)s ncport=%(port)d transport=tcp"
    }
    run-test t
    test t {
      step e1 {
        result-type error
        result-error-tag data-exists
        command "create target=%(lo0)s nofill"
      }
    }
  }
"""
SNOTEST = """  test-suite snotest {
    run-test nosuch
    test t {
      step s {
        command "$c = 1"
      }
    }
  }
"""


def suites(*bodies):
    """A test-suites file's text with the suites given, in that order."""
    return "test-suites {\n" + "".join(bodies) + "}\n"


LOCAL = suites(SPASS, SFAIL, SLAB)

# Suites recorded on the default session: "dlab" with two tests of a read each, and "big"
# with a test of many reads and one after it.
DLAB = suites("""  test-suite dlab {
    run-test basic
    run-test second
    test basic {
      step 1 {
        session-name default
        command "sget /interfaces"
      }
    }
    test second {
      step 1 {
        session-name default
        command "sget /interfaces"
      }
    }
  }
""")
BIG = suites("""  test-suite big {
    run-test many
    run-test after
    test many {
%s    }
    test after {
      step 1 {
        session-name default
        command "sget /interfaces"
      }
    }
  }
""" % "".join("      step %d {\n        session-name default\n        command \"sget /interfaces\"\n"
              "      }\n" % n for n in range(1, 401)))


def get_configs(log):
    return log.count("<get-config")


class TessorTestSuite(ServersCase):
    PREFIX = "e2e_tessor_ts_"

    def client(self, port, *extra):
        child = self.start_tessor(self.modpath(), *MODULES, *extra)
        self.connect(child, port, transport="tcp")
        return child

    def suites_file(self, text):
        path = os.path.join(self.root, "suites.conf")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def record_file(self, suite, test, step):
        return os.path.join(self.home, ".velorin", "recordtest",
                            "%s_%s_%s_record.xml" % (suite, test, step))

    def at_connected(self, child, line, *expect):
        return self.run_line(child, line, *expect, prompt=CONNECTED)

    def test_replay_change_must_pass_and_error_tags(self):
        child = self.client(self.start_netconf(ssh=False, tls=False)["tcp"])
        path = self.suites_file(SUITES)
        self.at_connected(child, "test-suite load=" + path, "Loaded test-suites OK")
        record = self.record_file("s1", "t-data", "d1")
        self.assertFalse(os.path.exists(record))
        # The first run records the data step's reply as its reference (at the default
        # log level a run prints only its results).
        self.at_connected(child, "test-suite start=s1", "Suite name: s1 [PASS]")
        self.assertTrue(os.path.exists(record))
        with open(record, encoding="utf-8") as f:
            self.assertIn("velorin-test", f.read())
        # The second run compares with it.
        mtime = os.stat(record).st_mtime_ns
        out = self.at_connected(child, "test-suite start=s1", "Suite name: s1 [PASS]")
        for test in ("t-data", "t-err", "t-after"):
            self.assertIn("Test name: s1/%s [PASS]" % test, out)
        self.assertEqual(os.stat(record).st_mtime_ns, mtime)

        # The server's data changes: the data step fails, the test that must see it pass
        # does not run.
        self.at_connected(child, "merge target=/settings/hostname value=changed", "RPC OK Reply")
        self.at_connected(child, "commit", "RPC OK Reply")
        out = self.at_connected(child, "test-suite start=s1", "Suite name: s1 [FAIL]")
        self.assertIn("Test name: s1/t-data [FAIL]", out)
        self.assertIn("Step d1 in test s1/t-data [FAIL]", out)
        self.assertIn("Test name: s1/t-err [PASS]", out)
        self.assertIn("Test name: s1/t-after [NOT RUN]", out)

        # A wrong error tag: in full mode the expected tag and the one received.
        out = self.at_connected(child, "test-suite start=s2", "Suite name: s2 [FAIL]")
        self.assertIn("error-tag: in-use [FAIL: got data-exists]", out)
        out = self.at_connected(child, "test-suite show=s2 full", "Suite name: s2")
        self.assertIn("error-tag: in-use [FAIL: got data-exists]", out)
        self.assertIn("Command: create target=%s nofill" % LO0, out)

        # Deleting: a name that could reach a file path is refused, an unknown suite is
        # an error, a real one goes with its record files.
        out = self.at_connected(child, "test-suite delete suite-name=../s1", "cannot be part")
        self.assertTrue(os.path.exists(record))
        self.at_connected(child, "test-suite delete suite-name=nosuch",
                          "test-suite 'nosuch' not found")
        self.at_connected(child, "test-suite delete suite-name=s1", "is deleted")
        self.assertFalse(os.path.exists(record))
        out = self.at_connected(child, "test-suite", "Test suite state: done")
        self.assertNotIn("Suite name: s1", out)
        self.assertIn("Suite name: s2", out)

    def test_run_all_and_log_files(self):
        child = self.client(self.start_netconf(ssh=False, tls=False)["tcp"])
        path = self.suites_file(SUITES.replace("must-pass t-data", ""))
        self.at_connected(child, "test-suite load=" + path, "Loaded test-suites OK")
        log1 = os.path.join(self.root, "run-all.log")
        # Positive control for "nothing on the terminal": the log holds the run.
        out = self.at_connected(child, "test-suite run-all log=" + log1)
        text = wait_for("both suites in the log",
                        lambda: (lambda t: "Suite name: s2" in t and t)(open(log1).read()))
        self.assertIn("Suite name: s1 [PASS]", text)
        self.assertIn("Suite name: s2 [FAIL]", text)
        self.assertNotIn("Suite name: s1", out)
        # The output is back on the terminal once the run ended.
        self.at_connected(child, "test-suite show=s1", "Suite name: s1 [PASS]")

        # A run that stops on a failed command closes its log all the same.
        log2 = os.path.join(self.root, "bad.log")
        self.at_connected(child, "test-suite start=sbad log=" + log2)
        text = open(log2).read()
        self.assertIn("Error exit from test-suite 'sbad'", text)
        self.at_connected(child, "test-suite show=sbad", "Suite name: sbad [FAIL]")
        log3 = os.path.join(self.root, "again.log")
        out = self.at_connected(child, "test-suite start=s1 log=" + log3)
        self.assertNotIn("already open", out)
        self.assertIn("Suite name: s1 [PASS]", open(log3).read())
        self.at_connected(child, "test-suite show=s1", "Suite name: s1 [PASS]")

    def test_silent_server_times_steps_out_and_the_run_goes_on(self):
        port = self.start_netconf(ssh=False, tls=False, extra=("--raw-fault", "silent"))["tcp"]
        child = self.client(port, "--timeout=3")
        self.at_connected(child, "test-suite load=" + self.suites_file(TWO_STEPS),
                          "Loaded test-suites OK")
        editor_ready(child)
        child.sendline("test-suite start=slow")
        child.expect_exact("Error exit from test-suite 'slow'")
        child.expect_exact("Error at STEP'q1'")
        child.expect_exact("Error exit from test-suite 'slow'")
        child.expect_exact("Error at STEP'q2'")
        child.expect_exact(CONNECTED)
        # Both tests sent their request: the first time-out did not end the run.
        self.assertEqual(get_configs(self.requests()), 2)
        self.at_connected(child, "test-suite show=slow", "Suite name: slow [FAIL]")

    def test_server_killed_under_a_run(self):
        port = self.start_netconf(ssh=False, tls=False, extra=("--raw-fault", "silent"))["tcp"]
        child = self.client(port, "--timeout=300")
        self.at_connected(child, "test-suite load=" + self.suites_file(TWO_STEPS),
                          "Loaded test-suites OK")
        editor_ready(child)
        child.sendline("test-suite start=slow")
        self.wait_requests("the first step's request", lambda log: get_configs(log) == 1)
        self.netconf.kill()
        self.netconf.wait()
        child.expect_exact("has died")
        # The run stops there: the step failed, the test after it did not run.
        child.expect_exact("step q1 of test 't1' got no reply from session 'default', "
                           "which was lost")
        child.expect_exact("\r" + PROMPT)
        out = self.run_line(child, "test-suite show=slow", "Suite name: slow [ERROR]")
        self.assertIn("Test name: slow/t1 [FAIL]", out)
        self.assertIn("Test name: slow/t2 [NOT RUN]", out)

    def saved_sessions(self, port, names, groups=""):
        """The default sessions file: a session per name on the SSH port, then 'groups'."""
        folder = os.path.join(self.home, ".velorin")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        profiles = os.path.join(folder, ".tessor_sessions.conf")
        with open(profiles, "w", encoding="utf-8") as f:
            f.write("saved-sessions {\n")
            for name in names:
                f.write("  session %s {\n    user %s\n    password %s\n    server 127.0.0.1\n"
                        "    ncport %d\n    transport ssh\n  }\n" % (name, USER, PASSWORD, port))
            f.write(groups + "}\n")
        os.chmod(profiles, 0o600)

    def test_setup_sessions_are_ready_first_and_closed_when_the_run_gives_up(self):
        port = self.start_netconf(tls=False, tcp=False)["ssh"]
        self.saved_sessions(port, ("lab", "m1", "m2"),
                            "  group g {\n    session m1\n    session m2\n  }\n")
        child = self.start_tessor(self.modpath(), *MODULES)
        self.run_line(child, "test-suite load=" + self.suites_file(SETUP), "Loaded test-suites OK")
        # The step runs on the session the set-up block started, once it is connected;
        # a run that passes leaves it open.
        editor_ready(child)
        child.sendline("test-suite start=sok")
        child.expect_exact("Suite name: sok [PASS]")
        child.expect_exact("lab> ")
        self.assertEqual(get_configs(self.requests()), 1)
        self.assertNotIn("close-session", self.requests())
        self.run_line(child, "stop-session name=lab")
        self.wait_requests("close-session of stop-session",
                           lambda log: log.count("close-session") == 1)

        # The group's second member is up before the first step runs on it; the run gives
        # up (its only test failed) and closes both members its set-up block started.
        editor_ready(child)
        child.sendline("test-suite start=sbad")
        child.expect_exact("Error exit from test-suite 'sbad'")
        self.wait_requests("close-session of both members",
                           lambda log: log.count("close-session") == 3)
        out = self.run_line(child, "test-suite show=sbad full", "Suite name: sbad [FAIL]")
        self.assertIn("Step g1 in test sbad/t1 [PASS]", out)
        self.assertIn("Step f1 in test sbad/t1 [FAIL]", out)
        # m2 is a member of the connected group g: its read went to both members.
        self.assertEqual(get_configs(self.requests()), 3)

    def batch(self, path, *args):
        """tessor in batch mode with the suites file 'path' loaded at start-up; (exit
        status, output)."""
        child = self.spawn_args(["--no-config", self.modpath(), *MODULES,
                                 "--test-suite-file=" + path, "--batch-mode", *args])
        child.expect(pexpect.EOF)
        child.close()
        return child.exitstatus, child.before

    def test_a_step_on_a_session_not_connected_runs_nothing_and_fails(self):
        path = self.suites_file(LOCAL)
        status, out = self.batch(path, "--run-command=test-suite start=lab")
        self.assertEqual(status, 1, out)
        self.assertIn("step 1 of test 'basic' runs on session 't1', which is not connected",
                      out)
        self.assertIn("did not run", out)
        self.assertIn("Suite name: lab [ERROR]", out)
        self.assertNotIn("[PASS]", out)
        # At the prompt: said when it happens, and the display shows nothing as passed.
        child = self.start_tessor()
        self.run_line(child, "test-suite load=" + path, "Loaded test-suites OK")
        out = self.run_line(child, "test-suite start=lab", "runs on session 't1'")
        out = self.run_line(child, "test-suite show=lab", "Suite name: lab [ERROR]")
        self.assertIn("Test name: lab/basic [NOT RUN]", out)
        self.assertIn("Test name: lab/more [NOT RUN]", out)
        self.assertNotIn("[PASS]", out)

    def assert_one_stop(self, out, suite, why):
        """The run stopped once, naming the default session, with one report."""
        self.assertIn("on session 'default', " + why, out)
        self.assertEqual(out.count("Suite name: %s " % suite), 1, out)
        self.assertIn("Suite name: %s [ERROR]" % suite, out)
        self.assertNotIn("invalid value", out)
        self.assertNotIn("[PASS]", out)

    def test_a_suite_on_the_default_session_not_connected_stops_at_once(self):
        path = self.suites_file(DLAB)
        # Typed, with another session current (whose user is none of the suite's).
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        child = self.start_tessor(self.modpath(), *MODULES)
        self.run_line(child, "connect session-name=b server=127.0.0.1 user=%s password=%s "
                      "ncport=%d transport=tcp" % (USER, PASSWORD, port), prompt="b> ")
        self.run_line(child, "test-suite load=" + path, "Loaded test-suites OK", prompt="b> ")
        out = self.run_line(child, "test-suite start=dlab", "Suite name: dlab", prompt="b> ")
        out += self.run_line(child, "pwd", prompt="b> ")
        self.assert_one_stop(out, "dlab", "which is not connected")
        self.assertIn("Test name: dlab/second [NOT RUN]", out)
        self.assertNotIn("Suite User", out)
        self.assertNotIn("sget", self.requests())
        # Piped.
        status, out = self.run_piped(
            ["--autoload=false"], ["test-suite load=" + path, "test-suite start=dlab",
                                   "log-info 'after the run'"])
        self.assert_one_stop(out, "dlab", "which is not connected")
        self.assertIn("after the run", out)
        # A batch run fails.
        status, out = self.batch(path, "--run-command=test-suite start=dlab")
        self.assert_one_stop(out, "dlab", "which is not connected")
        self.assertEqual(status, 1, out)

    def test_a_refused_finish_inside_a_run_says_why_at_the_default_level(self):
        path = self.suites_file(suites("""  test-suite sfin {
    run-test t
    test t {
      step s {
        result-type ok
        command "record-test finish"
      }
    }
  }
"""))
        child = self.start_tessor()
        self.run_line(child, "test-suite load=" + path, "Loaded test-suites OK")
        self.run_line(child, "record-test start suite-name=rec test-name=t")
        self.run_line(child, "test-suite start=sfin", "test-suite 'sfin' is running: "
                      "record-test finish is refused until the run has ended")
        self.run_line(child, "record-test cancel", "Recording canceled")

    def kill_after_some_steps(self, before):
        """The server is killed once the run has sent some of its reads."""
        self.wait_requests("some steps", lambda log: log.count("<get") >= before + 20)
        self.netconf.kill()
        self.netconf.wait()

    def test_a_suite_whose_default_session_is_lost_part_way_stops_there(self):
        path = self.suites_file(BIG)
        lost = r"session 'default', which (was lost|is not connected)"
        for how in ("typed", "piped", "batch"):
            with self.subTest(how=how):
                port = self.start_netconf(ssh=False, tls=False)["tcp"]
                before = self.requests().count("<get")
                connect = ("connect server=127.0.0.1 user=%s password=%s ncport=%d "
                           "transport=tcp" % (USER, PASSWORD, port))
                if how == "typed":
                    child = self.client(port)
                    self.at_connected(child, "test-suite load=" + path, "Loaded test-suites OK")
                    editor_ready(child)
                    child.sendline("test-suite start=big")
                    self.kill_after_some_steps(before)
                    child.expect_exact("Suite name: big")
                    head = child.before + child.after
                    child.expect_exact(PROMPT)
                    # A second report would come before the next line's prompt.
                    out = head + child.before + self.run_line(child, "pwd")
                elif how == "piped":
                    piped = PipedTessor(self, [self.modpath(), *MODULES])
                    piped.write("%s\ntest-suite load=%s\ntest-suite start=big\n"
                                % (connect, path))
                    self.kill_after_some_steps(before)
                    wait_for("the report", lambda: "Suite name: big" in piped.output())
                    status, out = piped.finish()
                else:
                    child = self.spawn_args([
                        "--no-config", self.modpath(), *MODULES, "--server=127.0.0.1",
                        "--user=" + USER, "--password=" + PASSWORD, "--ncport=%d" % port,
                        "--transport=tcp", "--test-suite-file=" + path, "--batch-mode",
                        "--run-command=test-suite start=big"])
                    self.kill_after_some_steps(before)
                    child.expect(pexpect.EOF)
                    child.close()
                    out = child.before
                    self.assertNotEqual(child.exitstatus, 0, out)
                self.assertRegex(out, lost)
                self.assertEqual(out.count("Suite name: big "), 1, out)
                self.assertIn("Suite name: big [ERROR]", out)
                self.assertIn("Test name: big/after [NOT RUN]", out)
                self.assertNotIn("invalid value", out)

    def test_batch_exit_status_is_the_suites_outcome(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        serr = SERR % {"user": USER, "password": PASSWORD, "port": port, "lo0": LO0}
        script = os.path.join(self.root, "script.tsr")
        with open(script, "w", encoding="utf-8") as f:
            f.write("test-suite start=serr\nlog-info 'the script went on'\n")
        # (label, suites, arguments, exit status, text in the output)
        cases = [
            ("passing suite", [SPASS], ["--run-command=test-suite start=spass"], 0,
             "Suite name: spass [PASS]"),
            ("failing suite", [SPASS, SFAIL], ["--run-command=test-suite start=sfail"], 1,
             "Suite name: sfail [FAIL]"),
            ("run-all with a failing suite", [SFAIL, SPASS],
             ["--run-command=test-suite run-all"], 1, "Suite name: spass [PASS]"),
            ("run-all whose next suite names a missing test", [SPASS, SNOTEST],
             ["--run-command=test-suite run-all"], 1, "has no test named 'nosuch'"),
            ("expected error reply", [serr], ["--run-command=test-suite start=serr"], 0,
             "Suite name: serr [PASS]"),
            ("expected error reply in a script", [serr], ["--run-script=" + script], 0,
             "the script went on"),
        ]
        for label, bodies, args, want, text in cases:
            with self.subTest(case=label):
                status, out = self.batch(self.suites_file(suites(*bodies)), *args)
                self.assertIn(text, out)
                self.assertEqual(status, want, out)

    def test_a_step_on_another_session_runs_with_it_current(self):
        port = self.start_netconf(tls=False, tcp=False)["ssh"]
        self.saved_sessions(port, ("lab",))
        path = self.suites_file("""test-suites {
  test-suite other {
    run-test t
    test t {
      step s {
        session-name lab
        command "session"
      }
    }
  }
}
""")
        child = self.start_tessor(self.modpath(), *MODULES)
        self.run_line(child, "test-suite load=" + path, "Loaded test-suites OK")
        editor_ready(child)
        child.sendline("start-session name=lab")
        child.expect_exact("lab> ")
        self.run_line(child, "session set-current=default")
        # The step lists the sessions while it runs: its own is current; afterwards the
        # one current before is again.
        out = self.run_line(child, "test-suite start=other", "Sessions (* current):",
                            "Suite name: other [PASS]")
        self.assertRegex(out, r"\* lab\b")
        self.assertNotRegex(out, r"\* default\b")
        out = self.run_line(child, "session", "Sessions (* current):")
        self.assertRegex(out, r"\* default\b")

    def assert_kept_and_deleted(self, path):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("test-suite keep", text)
        self.assertIn("test-suite a2", text)
        self.assertNotIn("test-suite a1", text)

    def test_delete_keeps_the_suites_the_file_has_and_memory_has_not(self):
        # The test-suites file holds a suite with a typo: it does not load at start-up.
        folder = os.path.join(self.home, ".velorin")
        os.makedirs(folder, exist_ok=True)
        default = os.path.join(folder, "tessor_tests.conf")
        keep = KEEP[:KEEP.rindex("}")]   # the closing brace missing
        with open(default, "w", encoding="utf-8") as f:
            f.write(keep)
        child = self.start_tessor()
        self.run_line(child, "test-suite", "No test suites found")
        two = self.suites_file(TWO)
        self.run_line(child, "test-suite load=" + two, "Loaded test-suites OK")
        # Nothing is deleted, the file is left as it was.
        self.run_line(child, "test-suite delete suite-name=a1", "could not be read",
                      "test-suite 'a1' is not deleted")
        with open(default, encoding="utf-8") as f:
            self.assertEqual(f.read(), keep)
        # Mended, the file's suite is taken in and kept; the deleted suite is gone.
        with open(default, "w", encoding="utf-8") as f:
            f.write(KEEP)
        self.run_line(child, "test-suite delete suite-name=a1", "is deleted")
        self.assert_kept_and_deleted(default)

        # A file that loads but is not read at start-up keeps its suite as well.
        child.sendline("quit")
        child.expect_exact(pexpect.EOF)
        with open(default, "w", encoding="utf-8") as f:
            f.write(KEEP)
        child = self.start_tessor("--autotest=false")
        self.run_line(child, "test-suite", "No test suites found")
        self.run_line(child, "test-suite load=" + two, "Loaded test-suites OK")
        self.run_line(child, "test-suite delete-test suite-name=a1 test-name=t", "is deleted")
        self.assert_kept_and_deleted(default)

        # Read at start-up, the file is written over as it is (not taken in twice).
        child.sendline("quit")
        child.expect_exact(pexpect.EOF)
        child = self.start_tessor()
        self.run_line(child, "test-suite delete suite-name=a2", "is deleted")
        with open(default, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("test-suite keep", text)
        self.assertNotIn("test-suite a2", text)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
