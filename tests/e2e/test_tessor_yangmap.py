"""Model mapping in the tessor program against the NETCONF test server: a source model
the server lacks, mapped by a --yangmap file onto the server's velorin-test module.
Configuration-mode edits of the source model reach the server as edits of the target
model (the server's request log and get-config show them); a map whose target module
the server lacks stays inactive and its source module is not loaded; the conversion
still works after a reconnect.

Usage: test_tessor_yangmap.py <path of tessor>
"""
import os
import re
import sys
import unittest

from tessor_e2e import ANY_PROMPT, ServersCase, editor_ready, echo_pattern

VT_NS = "urn:velorin:params:xml:ns:yang:velorin-test"

SOURCE = """module ymx-source {
  yang-version 1.1;
  namespace "urn:velorin:test:ymx-source";
  prefix yx;
  description "Source model of the mapping tests.";
  revision 2026-12-13 { description "Initial revision."; }
  list account {
    key "login";
    description "Accounts.";
    leaf login { type string; description "Login name."; }
    leaf fullname { type string; description "Mapped to full-name."; }
    leaf uid { type uint32; description "Mapped by name."; }
    leaf shell { type string; description "No counterpart."; }
  }
  list path {
    key "dest";
    description "Routes.";
    leaf dest { type string; description "Destination prefix."; }
    leaf cost { type uint32; description "Mapped to metric."; }
  }
  container log {
    presence "Logging is on.";
    description "Logging.";
    leaf level { type string; description "Log level."; }
  }
}
"""

ABSENT_SOURCE = SOURCE.replace("ymx-source", "ymx-absent").replace("prefix yx", "prefix ya")


def yangmap(source, target, nodemaps):
    return ('<yangmap xmlns="urn:velorin:params:xml:ns:yang:harvane-yangmap">'
            "<source-module>%s</source-module><target-module>%s</target-module>%s"
            "</yangmap>" % (source, target, nodemaps))


def nodemap(source, target, inner=""):
    return ("<nodemap><source-node>%s</source-node><target-node>%s</target-node>%s"
            "</nodemap>" % (source, target, inner))


def keymap(key, source=None, constant=None):
    return "<keymap><key-node>%s</key-node>%s</keymap>" % (
        key, "<source-node>%s</source-node>" % source if source else
        "<source-constant>%s</source-constant>" % constant)


def childmap(child, target):
    return ("<childmap><source-child>%s</source-child><target-node>%s</target-node>"
            "</childmap>" % (child, target))


MAP = yangmap("ymx-source", "velorin-test", "".join([
    nodemap("/ymx-source:account", "/velorin-test:user",
            "<target-keys>%s</target-keys>%s" % (
                keymap("/velorin-test:user/name", source="/ymx-source:account/login"),
                childmap("fullname", "/velorin-test:user/full-name"))),
    nodemap("/ymx-source:path", "/velorin-test:route",
            "<auto-map>false</auto-map><target-keys>%s%s</target-keys>%s" % (
                keymap("/velorin-test:route/prefix", source="/ymx-source:path/dest"),
                keymap("/velorin-test:route/next-hop", constant="192.0.2.1"),
                childmap("cost", "/velorin-test:route/metric"))),
    nodemap("/ymx-source:log", "/velorin-test:settings/logging"),
]))

ABSENT_MAP = yangmap("ymx-absent", "no-such-module",
                     nodemap("/ymx-absent:log", "/velorin-test:settings/logging"))


def edits(log):
    return re.findall(r"<edit-config .*?<config>(.*?)</config>", log, re.S)


class TessorYangmap(ServersCase):
    PREFIX = "e2e_tessor_ymap_"

    def client(self):
        mods = os.path.join(self.root, "mods")
        os.makedirs(mods, exist_ok=True)
        for name, text in (("ymx-source", SOURCE), ("ymx-absent", ABSENT_SOURCE)):
            with open(os.path.join(mods, name + ".yang"), "w") as f:
                f.write(text)
        self.map_file = os.path.join(self.root, "map.xml")
        with open(self.map_file, "w") as f:
            f.write(MAP)
        absent = os.path.join(self.root, "absent.xml")
        with open(absent, "w") as f:
            f.write(ABSENT_MAP)
        self.port = self.start_netconf(ssh=False, tls=False)["tcp"]
        src = self.source_dir()
        child = self.start_tessor(
            "--modpath=%s/yang:%s/tests/servers/netconf/yang:%s" % (src, src, mods),
            "--yangmap=" + self.map_file, "--yangmap=" + self.map_file,
            "--yangmap=" + absent, "--log-level=debug")
        self.run_line(child, "$$autoconfig = true")
        self.connect(child, self.port, transport="tcp")
        self.wait_requests("the first <get-config>", lambda log: "<get-config" in log)
        return child

    def edit(self, child, text):
        before = len(edits(self.requests()))
        self.run_line_any_prompt(child, text)
        log = self.wait_requests("the edit of '%s'" % text,
                                 lambda log: len(edits(log)) > before)
        return edits(log)[-1]

    def check_edits(self, child):
        self.run_line_any_prompt(child, "config term")
        sent = self.edit(child, "account alice uid 5 fullname Alice shell sh")
        self.assertTrue(sent.startswith('<user xmlns="%s"><name>alice</name>' % VT_NS), sent)
        self.assertIn("<full-name>Alice</full-name>", sent)
        self.assertIn("<uid>5</uid>", sent)
        self.assertNotIn("shell", sent)
        self.assertNotIn("ymx-source", sent)
        # Auto-map off: the uid-less route takes its keys from a leaf and a constant.
        sent = self.edit(child, "path 198.51.100.0/24 cost 20")
        self.assertIn("<prefix>198.51.100.0/24</prefix>", sent)
        self.assertIn("<next-hop>192.0.2.1</next-hop>", sent)
        self.assertIn("<metric>20</metric>", sent)
        # The container below settings: its ancestor is created.
        sent = self.edit(child, "log level debug")
        self.assertRegex(sent, r'^<settings xmlns="%s"><logging><level>debug</level>'
                               r"</logging></settings>$" % re.escape(VT_NS))
        # A delete goes with default operation none: the created ancestor merges.
        sent = self.edit(child, "no log")
        self.assertRegex(sent, r'^<settings xmlns="%s"[^>]*operation="merge"[^>]*><logging'
                               r'[^>]*operation="(delete|remove)"' % re.escape(VT_NS))
        self.run_line_any_prompt(child, "exit")

    def test_edits_of_the_source_model_reach_the_server_as_the_target(self):
        child = self.client()
        self.check_edits(child)
        editor_ready(child)
        child.sendline("sget-config source=running target=/user")
        child.expect_exact("RPC Data Reply")
        child.expect(ANY_PROMPT)
        self.assertRegex(child.before, r"user alice \{")
        # The absent map's source module was never loaded into the session.
        self.run_line_any_prompt(child, "config term")
        self.run_line_any_prompt(child, "ymx-absent:log level x", "Error")
        self.run_line_any_prompt(child, "exit")
        # After a reconnect the maps are activated anew and edits still convert.
        self.run_line(child, "disconnect")
        self.connect(child, self.port, transport="tcp")
        before = len(edits(self.requests()))
        self.run_line_any_prompt(child, "config term")
        sent = self.edit(child, "account bob uid 6")
        self.assertTrue(sent.startswith('<user xmlns="%s"><name>bob</name>' % VT_NS), sent)
        self.assertGreater(len(edits(self.requests())), before)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1) if len(sys.argv) > 1 else None
    unittest.main()
