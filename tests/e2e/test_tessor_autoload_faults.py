"""Module retrieval of the tessor program against misbehaving servers, never a hang: a
YANG library request refused (the netconf-state list asked instead), a module whose <get-schema> fails or returns garbage (the
others load, it is reported and leaves the cache), a <get-schema> answered only after the
time-out, one deadline for the retrieval as a whole however many modules each fit in
theirs, and Ctrl-C while modules are fetched: the prompt comes back and the session
works. And schema mount: the mounted module goes into the mount point, not the session,
and a reconnect brings the session's own modules back.

Usage: test_tessor_autoload_faults.py <path of tessor>
"""
import sys
import unittest

import pexpect

from autoload_e2e import LAB, AutoloadCase
from tessor_e2e import CEILING, CONNECTED



class TessorAutoloadFaults(AutoloadCase):
    PREFIX = "e2e_tessor_alf_"

    def lab_data(self, child):
        out = self.run_line(child, "sget-config source=running target=%s" % LAB["data_path"],
                            "RPC Data Reply")
        self.assertRegex(out, LAB["typed_json"][0])
        return out

    def test_yang_library_refused_falls_back(self):
        for mode in ("8525", "7895"):
            with self.subTest(yang_library=mode):
                self.fresh_home()
                port = self.lab_server(mode, "--yanglib-error")
                child = self.start_tessor()
                self.connect(child, port, transport="tcp")
                # The list comes from netconf-state instead, and the session answers.
                self.run_line(child, "get-config source=running", "RPC Data Reply")
                self.assertTrue([m for m in self.messages() if "netconf-state" in m],
                                "no netconf-state request after the refusal")
                self.assertGreaterEqual(self.counters()["get-schema"], 1)
                child.sendline("quit")
                child.expect(pexpect.EOF)
                self.stop_servers()

    def test_failing_or_garbage_module(self):
        lonely = LAB["lonely"]
        for option in ("--get-schema-fail", "--get-schema-garbage"):
            with self.subTest(option=option):
                self.fresh_home()
                port = self.lab_server("8525", "%s=%s" % (option, lonely))
                child = self.start_tessor("--autoload-cache=true", "--display-mode=json")
                self.connect(child, port, transport="tcp")
                out = child.before + self.lab_data(child)
                # Reported by name; not kept in the cache.
                self.assertRegex(out, r"(?i)(error|fail)[^\n]*%s" % lonely)
                self.assertNotIn(LAB["lonely_file"], self.cached_files())
                self.assertIn("velorin-lab-base@2026-11-02.yang", self.cached_files())
                child.sendline("quit")
                child.expect(pexpect.EOF)
                self.stop_servers()

    def test_garbage_import_reports_no_failed_removal(self):
        # The imported module's text is refused before it reaches the cache: the modules
        # that import it fail with it, and no removal of a copy that never existed is
        # reported as a failure.
        self.fresh_home()
        port = self.lab_server("8525", "--get-schema-garbage=velorin-lab-types")
        child = self.start_tessor()
        self.connect(child, port, transport="tcp")
        out = child.before + self.run_line(child, "show modules")
        # Its text is no YANG: said by name when it arrives, and never written anywhere.
        self.assertRegex(out, r"the text fetched for module 'velorin-lab-types' revision "
                              r"'[\d-]+' is no YANG module; not saved")
        self.assertNotIn("remove cache file", out)
        self.assertNotIn("velorin-lab-types@2026-11-02.yang", self.cached_files())
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def usable_after_one_fetch(self, child, delay):
        """Once the server has sent its late reply: the session answers, and only one
        module was ever asked for."""
        # The server answers a session's requests in order: this reply follows its late
        # one. A client that went on with the next module on that late reply sent the
        # request before it read this reply, so the server has it before the second
        # request.
        # Long enough for the reply queued behind the late one.
        self.run_line(child, "$$timeout = %d" % (delay * 4), "System variable set")
        self.run_line(child, "get-config source=running", "RPC Data Reply")
        self.run_line(child, "get-config source=running", "RPC Data Reply")
        self.assertEqual(self.counters()["get-schema"], 1)
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def test_get_schema_time_out(self):
        # Every <get-schema> is answered only after 8 s, the client waits 2 s for a reply.
        delay = 8
        port = self.lab_server("8525", "--get-schema-delay-ms=%d" % (delay * 1000))
        child = self.start_tessor("--timeout=2")
        self.connect(child, port, transport="tcp")
        # By now a client that kept waiting would have asked for the next module; this
        # one gave up after the first, and the late reply it gets meanwhile is dropped.
        self.usable_after_one_fetch(child, delay)

    def test_one_deadline_for_the_retrieval(self):
        # Every <get-schema> is answered after 1.5 s, well within what one request may
        # take, but the lab's modules need that five times over. With a 4 s timeout the
        # retrieval as a whole ends at 4 s, said once, with the modules so far; with 30 s
        # (the control) every module is fetched and nothing is said.
        delay_ms = 1500
        cases = [(4, True), (30, False)]
        for timeout, cut in cases:
            with self.subTest(timeout=timeout):
                self.fresh_home()
                port = self.lab_server("8525", "--get-schema-delay-ms=%d" % delay_ms)
                child = self.start_tessor("--timeout=%d" % timeout)
                self.send_connect(child, port, "tcp")
                message = "module retrieval did not finish within %d seconds" % timeout
                if cut:
                    child.expect_exact(message, timeout=CEILING)
                child.expect_exact(CONNECTED, timeout=CEILING)
                out = child.before
                self.assertNotIn(message, out)   # said once, or not at all
                self.assertNotIn("request to server timed out", out)
                # The session answers (behind the late reply, which is dropped). The server
                # reads a session's requests in order: once this reply is here, every
                # <get-schema> sent before it is in the request log.
                self.run_line(child, "$$timeout = 30", "System variable set", prompt=CONNECTED)
                out = self.run_line(child, "get-config source=running", "RPC Data Reply",
                                    prompt=CONNECTED)
                self.assertNotIn("Error", out)
                asked = len(self.get_schema_messages())
                if cut:
                    self.assertGreaterEqual(asked, 1)
                    self.assertLess(asked, len(LAB["fetched"]))
                else:
                    self.assertGreaterEqual(asked, len(LAB["fetched"]))
                # Nothing is fetched after the prompt came back.
                self.run_line(child, "get-config source=running", "RPC Data Reply",
                              prompt=CONNECTED)
                self.assertEqual(len(self.get_schema_messages()), asked)
                child.sendline("quit")
                child.expect(pexpect.EOF)
                self.stop_servers()

    def test_ctrl_c_mid_retrieval(self):
        delay = 3
        port = self.lab_server("8525", "--get-schema-delay-ms=%d" % (delay * 1000))
        # The break key cancels the running command (its default ends the program).
        child = self.start_tessor("--break-key-mode=command")
        self.send_connect(child, port, "tcp")
        self.wait_requests("<get-schema> in the request log", lambda log: "<get-schema" in log)
        child.sendintr()
        child.expect_exact(CONNECTED, timeout=delay * 3)
        # Said as it is: given up by the user, with part of the modules; no time-out.
        self.assertIn("Note: module retrieval canceled; the session goes on with the modules "
                      "retrieved so far", child.before)
        self.assertNotIn("timeout", child.before)
        # The retrieval stopped at the break: no module was asked for after it.
        self.usable_after_one_fetch(child, delay)

    def test_schema_mount(self):
        port = self.lab_server("8525", "--schema-mount", lab=False)
        child = self.start_tessor("--module=ietf-yang-schema-mount", "--display-mode=json")
        for attempt in (1, 2):
            self.connect(child, port, transport="tcp")
            # The session's own module, typed, with the mounted data below its mount point.
            out = child.before + self.run_line(
                child, "sget-config source=running target=%s" % LAB["mount_top"],
                "RPC Data Reply")
            self.assertIn('"velorin-lab-mount:lab-mount"', out, attempt)
            # The report after connecting: the mount point with the mounted library.
            self.assertNotIn("No Schema Mount Points reported", out, attempt)
            self.assertIn(LAB["mounted"], out, attempt)
            # Mounted, not the session's own: its top node is no node of the session.
            before = self.requests()
            out = self.run_line(child, "sget-config source=running target=%s"
                                % LAB["mounted_top"])
            self.assertNotIn("RPC Data Reply", out, attempt)
            self.assertEqual(self.requests(), before, attempt)
            # The server logs in the order it receives: once close-session is answered it
            # is the only request since.
            self.run_line(child, "close-session", "RPC OK Reply")
            sent = self.requests()[len(before):]
            self.assertEqual(sent.count("<rpc "), 1, sent)
            self.assertIn("<close-session", sent)
        child.sendline("quit")
        child.expect(pexpect.EOF)


if __name__ == "__main__":
    AutoloadCase.TESSOR = sys.argv.pop(1)
    unittest.main()
