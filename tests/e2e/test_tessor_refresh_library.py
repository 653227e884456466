"""The refresh-library command from the outside: a module file added to the module path
after start-up shows in the debug4 listing once the command ran (revision "none" when
the file has none); at level info the command prints only "OK"; the log level reads back
unchanged afterwards.

Usage: test_tessor_refresh_library.py <path of tessor>
"""
import os
import sys
import unittest

from tessor_e2e import ServersCase, wait_for

LATE_MODULE = """module late-arrival {
  yang-version 1.1;
  namespace "urn:example:late-arrival";
  prefix la;
  leaf note { type string; }
}
"""


class RefreshLibrary(ServersCase):
    PREFIX = "e2e_tessor_refresh_"

    def setUp(self):
        super().setUp()
        self.mods = os.path.join(self.root, "mods")
        os.makedirs(self.mods)

    def start(self, *extra):
        return self.start_tessor("--modpath=%s/yang:%s" % (self.source_dir(), self.mods),
                                 *extra)

    def add_late_module(self):
        with open(os.path.join(self.mods, "late-arrival.yang"), "w") as f:
            f.write(LATE_MODULE)

    def level_after(self, child, name):
        """The log level as the program reads it back, through an assignment file."""
        path = os.path.join(self.root, name)
        self.run_line(child, "@%s = $$log-level" % name)
        return wait_for("the assignment file", lambda: self._read(path).strip())

    def test_debug4_listing_shows_a_late_module(self):
        logfile = os.path.join(self.root, "tessor.log")
        child = self.start("--log-level=debug4", "--log=" + logfile)
        entry = "\nlate-arrival, rev: none, ns: urn:example:late-arrival, source: %s" % (
            os.path.join(self.mods, "late-arrival.yang"))
        # Positive control first: the listing is there, without the module not yet added.
        self.run_line(child, "refresh-library")
        first = wait_for("the first listing",
                         lambda: self._log_after(logfile, 0, "Module search Q:"))
        self.assertNotIn("late-arrival", first)
        mark = len(self._read(logfile))
        self.add_late_module()
        self.run_line(child, "refresh-library")
        second = wait_for("the second listing",
                          lambda: self._log_after(logfile, mark, "   OK"))
        self.assertIn("Updated session_cb->searchresultQ results:", second)
        self.assertIn(entry, second)
        self.assertEqual(self.level_after(child, "level.txt"), "debug4")
        child.sendline("quit")

    def test_info_level_prints_only_ok(self):
        child = self.start()
        self.add_late_module()
        out = self.run_line_tail(child, "refresh-library", "OK")
        self.assertEqual(out.strip(), "")
        full = self.run_line(child, "refresh-library")
        self.assertNotIn("searchresultQ", full)
        self.assertNotIn("late-arrival", full)
        self.assertEqual(self.level_after(child, "level.txt"), "info")
        child.sendline("quit")

    @staticmethod
    def _read(path):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def _log_after(self, path, mark, text):
        """The log from 'mark' on, once it holds text (and the OK that ends the command)."""
        tail = self._read(path)[mark:]
        return tail if text in tail and "   OK" in tail else None


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main(verbosity=2)
