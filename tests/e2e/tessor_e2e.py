"""Shared set-up of the end-to-end tests: a private HOME in a temporary folder and the
real tessor program spawned in a terminal (pexpect)."""
import os
import shutil
import tempfile
import unittest

import pexpect

PROMPT = "> "


class TessorCase(unittest.TestCase):
    TESSOR = None
    PREFIX = "e2e_tessor_"

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix=self.PREFIX)
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.env = dict(os.environ, HOME=self.home, TERM="xterm")
        self.env.pop("VELORIN_MODPATH", None)
        self.env.pop("VELORIN_HOME", None)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def spawn_args(self, args, dimensions=(40, 120)):
        child = pexpect.spawn(self.TESSOR, list(args), env=self.env, cwd=self.root,
                              encoding="utf-8", timeout=30, dimensions=dimensions)
        self.addCleanup(child.close, force=True)
        return child
