"""The module cache and the YANG library cache of the tessor program across runs against
the NETCONF test server's lab: a saved module cache makes a second run fetch nothing; the
YANG library cache spares the YANG-library request while the server's id stays and is
replaced when it changes; "cache delete=" with the right, a wrong and no revision; the
cache emptied at exit unless it is to be saved; a read-only cache folder costs a warning,
not the session.

Usage: test_tessor_autoload_cache.py <path of tessor>
"""
import os
import shutil
import sys
import unittest

import pexpect

from autoload_e2e import LAB, AutoloadCase
from tessor_e2e import PASSWORD, USER


class TessorAutoloadCache(AutoloadCase):
    PREFIX = "e2e_tessor_alc_"

    def one_run(self, port, *args):
        """Start tessor, connect, read the lab data typed, quit; the session's output."""
        child = self.start_tessor("--display-mode=json", *args)
        self.connect(child, port, transport="tcp")
        out = self.run_line(child, "sget-config source=running target=%s" % LAB["data_path"],
                            "RPC Data Reply")
        self.assertRegex(out, LAB["typed_json"][0])
        child.sendline("quit")
        child.expect(pexpect.EOF)
        return out

    def test_saved_module_cache_second_run_fetches_nothing(self):
        port = self.lab_server("8525")
        self.one_run(port, "--autoload-cache=true", "--autoload-save-cache=true")
        fetched = self.counters()["get-schema"]
        self.assertGreaterEqual(fetched, len(LAB["fetched"]))
        self.assertLessEqual(set(LAB["fetched"]), self.cached_files())
        self.one_run(port, "--autoload-cache=true", "--autoload-save-cache=true")
        self.assertEqual(self.counters()["get-schema"], fetched)

    def test_library_less_server_across_runs(self):
        # A server without a YANG library names its modules in its hello only. The runs
        # after the first take them from the saved cache, and leave it whole; so does a
        # second session in the same run.
        port = self.lab_server("none", lab=False)
        connect = ("connect session-name=%%s server=127.0.0.1 user=%s password=%s ncport=%d "
                   "transport=tcp" % (USER, PASSWORD, port))
        own = {"velorin-test@2026-01-15.yang", "velorin-typed@2026-12-12.yang"}
        fetched = None
        for run in range(1, 5):
            status, out = self.run_piped(
                ["--autoload-cache=true", "--autoload-save-cache=true"],
                [connect % "one", "show modules", connect % "two", "show modules"])
            self.assertEqual(status, 0, (run, out))
            self.assertNotIn("Error", out, run)
            self.assertEqual(out.count("vt:velorin-test@2026-01-15"), 2, (run, out))
            self.assertEqual(out.count("vty:velorin-typed@2026-12-12"), 2, (run, out))
            self.assertLessEqual(own, self.cached_files(), run)
            if fetched is None:
                fetched = self.counters()["get-schema"]
                self.assertGreaterEqual(fetched, len(own))
            else:
                self.assertEqual(self.counters()["get-schema"], fetched, run)

    def test_yang_library_cache_by_id(self):
        # The cache is keyed by address and port: the server comes back on the test's own
        # listening socket, whose port nothing else can take meanwhile.
        listener = self.tcp_listener()
        port = self.lab_server("7895", "--module-set-id=set-one", listener=listener)
        self.one_run(port)
        asked = self.counters()["yang-library"]
        self.assertGreaterEqual(asked, 1)
        modstate = self.yanglib_files("modstate.xml")
        self.assertEqual(len(modstate), 1, modstate)
        with open(modstate[0]) as f:
            self.assertIn("set-one", f.read())
        # The same id again: the library comes from the cache.
        self.one_run(port)
        self.assertEqual(self.counters()["yang-library"], asked)
        # SID information stored under the old id must not outlive it.
        sidinfo = os.path.join(os.path.dirname(modstate[0]), "sidinfo.xml")
        with open(sidinfo, "w") as f:
            f.write("<output/>\n")
        # The server comes back on the same port with a new id: asked again, replaced.
        self.stop_servers()
        self.assertEqual(self.lab_server("7895", "--module-set-id=set-two", listener=listener),
                         port)
        self.one_run(port)
        self.assertGreaterEqual(self.counters()["yang-library"], 1)
        modstate = self.yanglib_files("modstate.xml")
        self.assertEqual(len(modstate), 1, modstate)
        with open(modstate[0]) as f:
            text = f.read()
        self.assertIn("set-two", text)
        self.assertNotIn("set-one", text)
        self.assertFalse(os.path.exists(sidinfo))

    def test_cache_delete_by_revision(self):
        port = self.lab_server("8525")
        child = self.start_tessor("--autoload-cache=true", "--autoload-save-cache=true")
        self.connect(child, port, transport="tcp")
        self.run_line(child, "sget-config source=running target=%s" % LAB["data_path"],
                      "RPC Data Reply")
        name, rev = LAB["with_revision"]
        file = "%s@%s.yang" % (name, rev)
        plain = LAB["without_revision"] + ".yang"
        self.assertLessEqual({file, plain}, self.cached_files())
        cases = [
            ("a wrong revision", "cache delete=%s revision=2000-01-01" % name, "is wrong", True),
            ("no revision", "cache delete=%s" % name, "revision is missing", True),
            ("the right revision", "cache delete=%s revision=%s" % (name, rev), None, False),
        ]
        for what, line, warning, kept in cases:
            out = self.run_line(child, line)
            if warning:
                self.assertIn(warning, out, what)
            else:
                self.assertNotIn("Warning", out, what)
            self.assertEqual(file in self.cached_files(), kept, what)
        # A module cached without revision goes without one; then it is no longer there,
        # which is said, not passed over.
        self.run_line(child, "cache delete=%s" % LAB["without_revision"])
        self.assertNotIn(plain, self.cached_files())
        out = self.run_line(child, "cache delete=%s" % LAB["without_revision"])
        self.assertRegex(out, r"(?i)not found|not cached|no such")

    def test_cache_emptied_at_exit_without_save(self):
        port = self.lab_server("8525")
        child = self.start_tessor("--autoload-cache=true")
        self.connect(child, port, transport="tcp")
        self.run_line(child, "sget-config source=running target=%s" % LAB["data_path"],
                      "RPC Data Reply")
        self.assertLessEqual(set(LAB["fetched"]), self.cached_files())
        child.sendline("quit")
        child.expect(pexpect.EOF)
        self.assertEqual(self.cached_files(), set())

    def test_exit_keeps_what_other_runs_saved(self):
        # What other runs saved stays at the end of a run that saves nothing: a run that
        # never used the cache, and one that fetched the rest and took one from the cache.
        port = self.lab_server("8525")
        os.makedirs(self.cache_dir())
        saved = LAB["lonely_file"]
        with open(os.path.join(self.cache_dir(), saved), "wb") as f:
            f.write(self.server_module_text(saved))
        status, out = self.run_piped([], [])
        self.assertEqual(status, 0, out)
        self.assertEqual(self.cached_files(), {saved})
        connect = ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                   % (USER, PASSWORD, port))
        status, out = self.run_piped(["--autoload-cache=true", "--display-mode=json"],
                                     [connect, "sget-config source=running target=%s"
                                      % LAB["data_path"]])
        self.assertRegex(out, LAB["typed_json"][0])
        # It was fetched only by the other run; this one fetched the rest and removed it.
        asked = "".join(self.get_schema_messages())
        self.assertNotIn(LAB["lonely"] + "<", asked)
        self.assertIn("velorin-lab-base<", asked)
        self.assertEqual(self.cached_files(), {saved})

    def spawn_unprivileged(self, *args):
        """tessor as user nobody (a root user writes into read-only folders)."""
        for path, dirs, files in os.walk(self.root):
            for name in dirs + files:
                os.lchown(os.path.join(path, name), 65534, 65534)
        os.chown(self.root, 65534, 65534)
        child = pexpect.spawn("setpriv", ["--reuid=65534", "--regid=65534", "--clear-groups",
                                          self.TESSOR, "--no-config"] + list(args),
                              env=self.env, cwd=self.root, encoding="utf-8", timeout=30,
                              dimensions=(40, 200))
        self.addCleanup(child.close, force=True)
        return self.at_prompt(child, "File assignment")

    def test_read_only_cache_folder(self):
        if os.geteuid() == 0 and shutil.which("setpriv") is None:
            self.skipTest("running as root without setpriv")
        port = self.lab_server("8525")
        os.makedirs(self.cache_dir())
        args = ("--autoload-cache=true", "--display-mode=json")
        if os.geteuid() == 0:
            os.chmod(self.root, 0o755)
            child = self.spawn_unprivileged(*args)
        else:
            child = self.start_tessor(*args)
        os.chmod(self.cache_dir(), 0o555)
        self.connect(child, port, transport="tcp")
        out = child.before
        out += self.run_line(child, "sget-config source=running target=%s" % LAB["data_path"],
                             "RPC Data Reply")
        self.assertRegex(out, r"[Ww]arning")
        self.assertRegex(out, LAB["typed_json"][0])
        self.assertEqual(self.cached_files(), set())
        child.sendline("quit")
        child.expect(pexpect.EOF)


if __name__ == "__main__":
    AutoloadCase.TESSOR = sys.argv.pop(1)
    unittest.main()
