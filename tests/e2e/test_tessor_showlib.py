"""The show plug-in libtarq_show.so in the tessor program: found first on VELORIN_MODPATH
(a copy in the test's own folder, so its permissions are the test's), what its init
registers chosen by VELORIN_SHOWLIB_MODE, everything it receives appended to the file
VELORIN_SHOWLIB_LOG names (tests/console/showlib_plugin.cpp).

Start-up: an init that fails and a file that is no library stop the program; a plug-in
without tarq_show_cleanup only warns; a file writable by others is refused. Sessions: a
response callback after each reply, the session-close callback when the server goes.
show: a plug-in keyword with its arguments, a keyword named like a built-in one taking
only that keyword's place, an unparsable line for the raw callback, a USERGET round trip
and a second start while one runs (257). The show cases need the show command; they are
skipped while the program has none.

Usage: test_tessor_showlib.py <path of tessor>
"""
import os
import re
import shutil
import stat
import sys
import unittest

import pexpect

from tessor_e2e import CONNECTED, PROMPT, ServersCase, wait_for

TEST_MODULE = "velorin-showlib-test"


class TessorShowlib(ServersCase):
    PREFIX = "e2e_tessor_showlib_"

    def plugin_dir(self, variant="showlib", mode=0o755, content=None, name=None):
        """A folder of the test's own ('name', else the variant's) holding
        libtarq_show.so (a copy of the built plug-in 'variant', or 'content' as its text)
        with the file mode given."""
        folder = os.path.join(self.root, "plugin-" + (name or variant))
        os.makedirs(folder, exist_ok=True)
        os.chmod(folder, 0o755)
        target = os.path.join(folder, "libtarq_show.so")
        if content is None:
            shutil.copyfile(os.path.join(os.environ["VELORIN_SHOWLIB_BUILD"], variant,
                                         "libtarq_show.so"), target)
        else:
            with open(target, "w") as f:
                f.write(content)
        os.chmod(target, mode)
        return folder

    def use_plugin(self, mode_words, folder=None, session="default"):
        folder = folder or self.plugin_dir()
        src = self.source_dir()
        self.log = os.path.join(self.root, "showlib.log")
        self.env["VELORIN_MODPATH"] = ":".join(
            [folder, src + "/yang", src + "/tests/servers/netconf/yang",
             src + "/tests/console/yang"])
        self.env["VELORIN_SHOWLIB_MODE"] = mode_words
        self.env["VELORIN_SHOWLIB_LOG"] = self.log
        self.env["VELORIN_SHOWLIB_SESSION"] = session
        return folder

    def plugin_log(self):
        try:
            with open(self.log) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def start(self):
        # Keywords reach the plug-in through the parsed road, which show-builtin opens.
        return self.start_tessor("--module=" + TEST_MODULE, "--show-builtin=true")

    def has_show(self, child):
        """Whether this program has the show command (skips the test otherwise)."""
        out = self.run_line(child, "show plugview probe")
        if "not allowed" in out or "Unknown command" in out:
            self.skipTest("the program has no show command yet")

    # ---- start-up ----

    def test_startup_failures_stop_the_program(self):
        cases = [
            # (what, plug-in folder, mode words, expected text)
            ("failing init", lambda: self.plugin_dir(), "initfail",
             "Error: External show init function failed"),
            ("not a library", lambda: self.plugin_dir(name="text", content="not a library\n"), "",
             "Error: could not open '"),
            ("writable by others", lambda: self.plugin_dir(name="open", mode=0o757), "keyword",
             "(writable by group or others)"),
        ]
        for what, folder, words, text in cases:
            with self.subTest(what):
                self.use_plugin(words, folder())
                if os.path.exists(self.log):
                    os.remove(self.log)
                out, status = self.run_to_end("--no-config", "--module=" + TEST_MODULE)
                self.assertIn(text, out)
                self.assertNotEqual(status, 0, out)
                self.assertNotIn("File assignment", out)
        # The refused file was never run: its init wrote nothing.
        self.assertNotIn("init", self.plugin_log())

    def test_plugin_runs_init_and_cleanup_and_missing_cleanup_warns(self):
        # Positive control for the refusal above: the same file, not writable by others.
        self.use_plugin("keyword")
        child = self.start()
        self.assertIn("init registered=0", self.plugin_log())
        child.sendline("quit")
        child.expect(pexpect.EOF)
        self.assertIn("cleanup", self.plugin_log())

        self.use_plugin("keyword", self.plugin_dir("showlib-nocleanup"))
        os.remove(self.log)
        out, status = self.run_to_end("--no-config", "--module=" + TEST_MODULE,
                                      "--batch-mode", "--run-command=pwd")
        self.assertIn("Warning: could not open 'tarq_show_cleanup'", out)
        self.assertEqual(status, 0, out)
        self.assertIn("init registered=0", self.plugin_log())
        self.assertNotIn("cleanup", self.plugin_log())

    # ---- sessions ----

    def test_response_after_each_reply_and_close_when_the_server_goes(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        self.use_plugin("session")
        child = self.start()
        self.connect(child, port, transport="tcp")
        before = self.plugin_log().count("response session=default")
        self.run_line(child, "get-config source=running", "RPC Data Reply", prompt=CONNECTED)
        wait_for("a response callback for the reply",
                 lambda: self.plugin_log().count("response session=default") > before)
        self.assertIn("type=4", self.plugin_log())
        self.assertNotIn("closed session=", self.plugin_log())
        self.netconf.terminate()
        self.netconf.wait()
        wait_for("the session-close callback",
                 lambda: "closed session=default" in self.plugin_log())
        child.sendline("quit")
        child.expect(pexpect.EOF)

    # ---- show ----

    def test_keywords_reach_the_plugin(self):
        self.use_plugin("keyword builtin")
        child = self.start()
        self.has_show(child)
        self.run_line(child, "show plugview eth0")
        self.assertRegex(self.plugin_log(), r"show plugview args=\[\s*plugview eth0\s*\]")
        # "version" now is the plug-in's; the other built-in keywords stay.
        self.run_line(child, "show version")
        self.assertRegex(self.plugin_log(), r"show version args=\[\s*version\s*\]")
        out = self.run_line(child, "show terminal")
        self.assertNotIn("show terminal", self.plugin_log())
        self.assertNotIn("Error", out)

    def test_failing_keyword_callback_reports_its_status(self):
        self.use_plugin("keyword fail")
        child = self.start()
        self.has_show(child)
        out = self.run_line(child, "show plugview eth0")
        self.assertIn("Error: External show function failed", out)
        self.assertIn("show plugview", self.plugin_log())

    def test_raw_line_and_userget_round_trip(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        self.use_plugin("keyword raw")
        child = self.start()
        self.has_show(child)
        self.run_line(child, "show no such words here")
        self.assertIn("raw line=[no such words here]", self.plugin_log())
        self.connect(child, port, transport="tcp")
        child.sendline("show userget interfaces")
        # The reply comes back with the line that started the retrieval.
        wait_for("the USERGET reply at the raw callback",
                 lambda: re.search(r"raw-reply line=\[\s*userget interfaces\s*\]",
                                   self.plugin_log()))
        child.expect_exact(CONNECTED)
        self.assertIn("userget start=0 again=257", self.plugin_log())
        self.assertIn("<get", self.requests())
        child.sendline("quit")
        child.expect(pexpect.EOF)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
