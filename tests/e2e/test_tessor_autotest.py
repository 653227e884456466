"""auto-test of the tessor program against the NETCONF test server, checked in its
request log: each cycle's <edit-config> (default operation merge, a random value of the
target) arrives followed by the save, the run ends by itself after the last cycle and a
new run may start; an error reply of the server stops the run at that cycle, with
nothing more sent and the session usable.

Usage: test_tessor_autotest.py <path of tessor>
"""
import os
import re
import sys
import unittest

from tessor_e2e import ServersCase

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type", "--module=velorin-test"]
NAMES = {"foo", "bar", "baz", "fred", "barney", "wilma", "betty", "bambam", "dino", "none"}

# A module the client knows and the server does not: the server refuses its data.
EXTRA = """module autotest-extra {
  yang-version 1.1;
  namespace "urn:velorin:test:autotest-extra";
  prefix ate;
  container box {
    leaf level { type int8; }
    leaf label { type string; }
  }
}
"""


def rpc_bodies(log):
    """The content of every <rpc> the server received, in order."""
    return re.findall(r"<rpc [^>]*>(.*?)</rpc>", log, re.S)


def ops(log, name):
    """The bodies of the requests whose operation is 'name'."""
    return [b for b in rpc_bodies(log) if re.match(r"\s*<(\w+:)?%s[\s>/]" % name, b)]


class TessorAutoTest(ServersCase):
    PREFIX = "e2e_tessor_at_"

    def client(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        extra_dir = os.path.join(self.root, "yang")
        os.makedirs(extra_dir, exist_ok=True)
        with open(os.path.join(extra_dir, "autotest-extra.yang"), "w", encoding="utf-8") as f:
            f.write(EXTRA)
        child = self.start_tessor(self.modpath() + ":" + extra_dir, *MODULES,
                                  "--module=autotest-extra")
        self.connect(child, port, transport="tcp")
        return child

    def test_each_cycle_edits_then_saves_and_the_run_ends(self):
        child = self.client()
        self.run_line(child, "auto-test target=/settings/hostname iterations=3")
        log = self.wait_requests("three edits and three commits",
                                 lambda l: len(ops(l, "commit")) == 3)
        edits = ops(log, "edit-config")
        self.assertEqual(len(edits), 3)
        for body in edits:
            self.assertRegex(body, r"<default-operation>merge</default-operation>")
            value = re.search(r"<hostname>([^<]*)</hostname>", body)
            self.assertIsNotNone(value, body)
            self.assertIn(value.group(1), NAMES)
        # Each edit is followed by its save before the next edit goes out.
        order = [re.match(r"\s*<(?:\w+:)?([\w-]+)", b).group(1) for b in rpc_bodies(log)
                 if re.match(r"\s*<(?:\w+:)?(edit-config|commit)[\s>/]", b)]
        self.assertEqual(order, ["edit-config", "commit"] * 3)
        # The run is over: a new one is accepted and sends its edit.
        self.run_line(child, "auto-test target=/settings/hostname")
        log = self.wait_requests("the new run's save", lambda l: len(ops(l, "commit")) == 4)
        self.assertEqual(len(ops(log, "edit-config")), 4)

    def test_a_server_error_stops_the_run(self):
        child = self.client()
        # Positive control: the server gets requests and the client is connected.
        self.run_line(child, "sget-config source=running target=/settings", "velorin")
        out = self.run_line(child, "auto-test target=/box iterations=5")
        log = self.wait_requests("the refused edit", lambda l: len(ops(l, "edit-config")) == 1)
        self.assertIn("autotest-extra", ops(log, "edit-config")[0])
        # The user is told which step the server refused, and why (the server's own text),
        # before the line's prompt or after it.
        refused = ("Error: auto-test stopped at edit 1: the server refused the edit-config: "
                   "Unknown namespace")
        if refused not in out:
            child.expect_exact(refused)
        # Nothing after the refusal: no save, no second cycle; the session is usable and
        # not held by the stopped run.
        self.run_line(child, "sget-config source=running target=/settings", "velorin")
        log = self.requests()
        self.assertEqual(len(ops(log, "edit-config")), 1)
        self.assertEqual(ops(log, "commit"), [])
        self.run_line(child, "auto-test target=/settings/hostname")
        log = self.wait_requests("the next run's edit and save",
                                 lambda l: len(ops(l, "commit")) == 1)
        self.assertEqual(len(ops(log, "edit-config")), 2)
        self.assertNotIn("autotest-extra", ops(log, "edit-config")[1])


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
