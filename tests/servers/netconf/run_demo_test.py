#!/usr/bin/python3
"""scripts/run-demo (make run): the demo folder, the server's start and its stop by pid
however tessor ends, and a clear error when the server cannot start.

Runs the script on a private build-like folder (links to the built programs), so the
demo folder it makes is a temporary one.

usage: run_demo_test.py SOURCE_DIR SERVER TESSOR
"""

import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import pexpect

SOURCE = SERVER = TESSOR = None


def processes_under(path):
    """Pids whose command line mentions path (ours are the only ones that can)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if path.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


class RunDemo(unittest.TestCase):
    def setUp(self):
        self.build = tempfile.mkdtemp(prefix="run-demo-")
        for src, rel in ((SERVER, "tests/servers/netconf/velorin-test-netconf-server"), (TESSOR, "hosts/tessor")):
            os.makedirs(os.path.dirname(os.path.join(self.build, rel)), exist_ok=True)
            os.symlink(src, os.path.join(self.build, rel))
        self.demo = os.path.join(self.build, "demo")
        self.env = dict(os.environ, HOME=os.path.join(self.build, "user-home"))

    def tearDown(self):
        shutil.rmtree(self.build, ignore_errors=True)

    def start(self, stdin):
        return subprocess.Popen([os.path.join(SOURCE, "scripts", "run-demo"), self.build], stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=self.env)

    def assert_no_server_left(self):
        deadline = time.time() + 10
        while processes_under(self.demo) and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(processes_under(self.demo), [])

    def test_end_of_input_ends_tessor_and_the_server(self):
        proc = self.start(subprocess.DEVNULL)
        out, _ = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 0, out)
        port = re.search(r"NETCONF test server on 127\.0\.0\.1 port (\d+)", out)
        self.assertIsNotNone(port, out)
        self.assertIn(int(port.group(1)), range(1, 65536), out)
        self.assertIn("Loading requested module velorin-test", out)
        self.assert_no_server_left()
        for folder in (self.demo, os.path.join(self.demo, ".ssh")):
            self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700, folder)
        with open(os.path.join(self.demo, ".ssh", "known_hosts")) as f:
            self.assertRegex(f.read(), r"^\[127\.0\.0\.1\]:%s ecdsa-sha2-nistp256 \S+\n$" % port.group(1))
        self.assertTrue(os.path.exists(os.path.join(self.demo, ".ssh", "id_ecdsa.pub")))
        self.assertFalse(os.path.exists(self.env["HOME"]), "the user's HOME must stay untouched")

    def test_signal_to_the_script_stops_the_server(self):
        proc = self.start(subprocess.PIPE)  # tessor waits for input
        line = proc.stdout.readline()
        self.assertIn("NETCONF test server on", line)
        self.assertTrue(processes_under(self.demo))
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=60)
        self.assertNotEqual(proc.returncode, 0)
        self.assert_no_server_left()
        # tessor itself may outlive the script until its stdin closes; it is ours to end.
        for pid in processes_under(self.build):
            os.kill(pid, signal.SIGTERM)

    def test_a_server_that_cannot_start_is_reported(self):
        fake = os.path.join(self.build, "tests/servers/netconf/velorin-test-netconf-server")
        os.remove(fake)
        with open(fake, "w") as f:
            f.write("#!/bin/sh\necho 'cannot listen for SSH' >&2\nexit 1\n")
        os.chmod(fake, 0o755)
        proc = self.start(subprocess.DEVNULL)
        out, _ = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 1, out)
        self.assertIn("run-demo: the NETCONF test server did not start", out)
        self.assertIn("cannot listen for SSH", out)
        self.assertNotIn("tessor version", out)

    def test_damaged_keys_are_made_anew(self):
        os.makedirs(os.path.join(self.demo, ".ssh"), mode=0o700)
        with open(os.path.join(self.demo, "host_key"), "w") as f:
            f.write("not a key\n")
        proc = self.start(subprocess.DEVNULL)
        out, _ = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 0, out)
        with open(os.path.join(self.demo, "host_key.pub")) as f:
            self.assertTrue(f.read().startswith("ecdsa-sha2-nistp256 "))
        self.assert_no_server_left()

    def test_interactive_session_and_quit(self):
        # What `make run` shows a user of a fresh clone (the last commit; the source tree
        # itself outside git): the connected prompt, the sample configuration, and after
        # quit no server left; the user's own HOME never made.
        source = os.path.join(self.build, "clone")
        if subprocess.run(["git", "clone", "--quiet", "--shared", SOURCE, source],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            source = SOURCE
        child = pexpect.spawn(os.path.join(source, "scripts", "run-demo"), [self.build],
                              env=dict(self.env, TERM="xterm"), encoding="utf-8", timeout=60,
                              dimensions=(40, 160))
        self.addCleanup(child.close, force=True)
        child.expect(r"NETCONF test server on 127\.0\.0\.1 port (\d+)")
        port = child.match.group(1)
        child.expect_exact("NETCONF session established for demo on 127.0.0.1")
        child.expect_exact("demo@127.0.0.1> ")
        self.assertTrue(processes_under(self.demo))
        # The prompt is out before the line editor takes the terminal over.
        deadline = time.time() + 60
        while termios.tcgetattr(child.child_fd)[3] & termios.ICANON:
            self.assertLess(time.time(), deadline, "the line editor never took the terminal")
            time.sleep(0.02)
        child.sendline("get-config source=running")
        for text in ("RPC Data Reply", "interface lo0 {", "interface eth0 {",
                     "hostname velorin-test", "group wheel", "demo@127.0.0.1> "):
            child.expect_exact(text)
        self.assertNotIn("Error", child.before)
        child.sendline("quit")
        child.expect(pexpect.EOF)
        child.close()
        self.assertEqual(child.exitstatus, 0)
        self.assert_no_server_left()
        with open(os.path.join(self.demo, "requests.log")) as f:
            self.assertIn("<get-config", f.read())
        self.assertFalse(os.path.exists(self.env["HOME"]), "the user's HOME must stay untouched")
        # The session went to the server the script reported.
        with open(os.path.join(self.demo, ".ssh", "known_hosts")) as f:
            self.assertTrue(f.read().startswith("[127.0.0.1]:%s " % port), port)


if __name__ == "__main__":
    SOURCE, SERVER, TESSOR = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
