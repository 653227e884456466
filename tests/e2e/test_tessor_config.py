"""Configuration mode of the tessor program against the NETCONF test server: lines of
node names and values become <edit-config> requests, checked in the server's request log
and read back with sget-config; the three send policies; failed lines that leave the
level and the pending edits as they were; do, exit, config-commit and the end of the
session.

Usage: test_tessor_config.py <path of tessor>
"""
import os
import re
import pexpect
import shutil
import socket
import subprocess
import sys
import unittest

from tessor_e2e import ANY_PROMPT, CONNECTED, PASSWORD, USER, ServersCase, close_child, echo_pattern, editor_ready, read_text

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type"]
VT_NS = "urn:velorin:params:xml:ns:yang:velorin-test"


def edits(log):
    """The <config> content of every <edit-config> the server received, in order."""
    return re.findall(r"<edit-config .*?<config>(.*?)</config>", log, re.S)


class PlainClient:
    """Another NETCONF client (plain TCP, end-of-message framing) with its own session."""
    EOM = b"]]>]]>"

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.read()
        self.sock.sendall(b'<hello xmlns="urn:ietf:params:xml:ns:netconf:base:1.0"><capabilities>'
                          b"<capability>urn:ietf:params:netconf:base:1.0</capability>"
                          b"</capabilities></hello>" + self.EOM)
        self.mid = 0

    def read(self):
        data = b""
        while self.EOM not in data:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("the server closed the second client's session")
            data += chunk
        return data.decode()

    def request(self, body):
        """Sends one request; its reply."""
        self.mid += 1
        self.sock.sendall(('<rpc xmlns="urn:ietf:params:xml:ns:netconf:base:1.0" '
                           'message-id="%d">%s</rpc>' % (self.mid, body)).encode() + self.EOM)
        return self.read()

    def ok(self, body):
        """Sends one request; fails unless its reply is <ok/>."""
        reply = self.request(body)
        if "<ok/>" not in reply:
            raise AssertionError("second client's request failed: " + reply)

    def close(self):
        self.sock.close()


def second_client_edit(port, uid):
    """Another NETCONF client sets a uid in running."""
    client = PlainClient(port)
    try:
        client.ok('<edit-config><target><candidate/></target><config>'
                  '<user xmlns="%s"><name>zed</name><uid>%d</uid></user>'
                  '</config></edit-config>' % (VT_NS, uid))
        client.ok("<commit/>")
    finally:
        client.close()


# What tessor says when the <discard-changes> owed after a refused commit is refused too.
DISCARD_REFUSED = ("the candidate still holds the refused edit and every other uncommitted "
                   "change\r\nOnce the lock is gone, 'discard-changes' ('do discard-changes' in "
                   "configuration mode) clears them")
CANDIDATE = "<get-config><source><candidate/></source></get-config>"
LOCK_RUNNING = "<lock><target><running/></target></lock>"

PEERS_MODULE = ('module velorin-peers { yang-version 1.1; namespace "urn:velorin:test:peers";'
                ' prefix vp; revision 2026-12-14; list peer { key name; leaf name { type string; }'
                ' leaf address { type string; mandatory true; } leaf port { type uint16; } } }')


class TessorConfigMode(ServersCase):
    PREFIX = "e2e_tessor_cfg_"

    def client(self, mode=None, *settings, server=()):
        self.port = self.start_netconf(ssh=False, tls=False, extra=server)["tcp"]
        child = self.start_tessor(*(MODULES + [self.modpath(), "--module=velorin-test"]))
        self.run_line(child, "$$autoconfig = true")
        if mode is not None:
            self.run_line(child, "$$config-edit-mode = %s" % mode)
        for setting in settings:
            self.run_line(child, setting)
        self.connect(child, self.port, transport="tcp")
        # The first copy of running is fetched once the session is ready.
        self.wait_requests("the first <get-config>", lambda log: "<get-config" in log)
        return child

    def read_back(self, child, path):
        editor_ready(child)
        child.sendline("sget-config source=running target=%s" % path)
        child.expect_exact("RPC Data Reply")
        child.expect(ANY_PROMPT)
        return child.before

    def test_one_line_names_container_entry_and_leaf(self):
        for mode in ("line", "level", "manual"):
            with self.subTest(mode=mode):
                child = self.client(mode)
                self.run_line_any_prompt(child, "config term")
                before = len(edits(self.requests()))
                out = self.run_line_any_prompt(child, "user alice uid 5")
                if mode == "manual":
                    # Kept until apply.
                    self.assertEqual(len(edits(self.requests())), before)
                    self.run_line_any_prompt(child, "apply", "Applying 1 edit")
                log = self.wait_requests("the edit", lambda log: len(edits(log)) > before)
                self.assertIn("<user xmlns=\"%s\"><name>alice</name><uid>5</uid></user>" % VT_NS,
                              edits(log)[-1])
                # The level is the leaf's parent, the entry, shown by the prompt.
                self.assertTrue(out.endswith("@127.0.0.1(user)# "), out)
                self.run_line_any_prompt(child, "return")
                self.assertRegex(self.read_back(child, "/user"), r"user alice \{\s*uid 5")
                self.wait_requests("two commits", lambda log: "<commit" in log)
                close_child(child)
                self.netconf.terminate()
                self.netconf.wait()

    def test_level_mode_sends_when_the_level_is_left(self):
        child = self.client("level")
        self.run_line_any_prompt(child, "config term")
        before = len(edits(self.requests()))
        self.assertIn("(user)#", self.run_line_any_prompt(child, "user alice"))
        self.run_line_any_prompt(child, "uid 5")
        self.run_line_any_prompt(child, "role admin")
        self.assertEqual(len(edits(self.requests())), before, "nothing sent inside the level")
        self.run_line_any_prompt(child, "exit", "Applying 1 edit")
        log = self.wait_requests("the level's edit", lambda log: len(edits(log)) > before)
        self.assertEqual(len(edits(log)), before + 1)
        self.assertIn("<name>alice</name><uid>5</uid><role>admin</role>", edits(log)[-1])

    def test_manual_mode_three_leaves_one_edit(self):
        child = self.client("manual")
        self.run_line_any_prompt(child, "config term")
        before = len(edits(self.requests()))
        self.run_line_any_prompt(child, "user bob uid 7")
        self.run_line_any_prompt(child, "user bob role operator")
        self.run_line_any_prompt(child, "user bob full-name Bob")
        self.run_line_any_prompt(child, "apply", "Applying 1 edit")
        log = self.wait_requests("the edit", lambda log: len(edits(log)) > before)
        self.assertEqual(len(edits(log)), before + 1)
        sent = edits(log)[-1]
        for text in ("<name>bob</name>", "<uid>7</uid>", "<role>operator</role>",
                     "<full-name>Bob</full-name>"):
            self.assertIn(text, sent)

    def test_failed_lines_leave_level_and_pending_edits(self):
        child = self.client("manual")
        self.run_line_any_prompt(child, "config term")
        self.assertIn("(user)#", self.run_line_any_prompt(child, "user carol"))
        self.run_line_any_prompt(child, "uid 9")
        before = len(edits(self.requests()))
        out = self.run_line_any_prompt(child, "no name", "cannot delete key leaf 'name'")
        self.assertTrue(out.endswith("(user)# "), out)
        self.run_line_any_prompt(child, "exit")
        self.assertIn("(settings)#", self.run_line_any_prompt(child, "settings"))
        cases = [
            ("number out of range", "mtu 10", "value not in range"),
            ("string too long", "hostname " + "h" * 70, "wrong length"),
            ("unknown node", "colour blue", "No config object found matching 'colour'"),
        ]
        for name, text, message in cases:
            with self.subTest(case=name):
                out = self.run_line_any_prompt(child, text, message)
                self.assertTrue(out.endswith("(settings)# "), out)
        self.run_line_any_prompt(child, "exit")
        self.assertEqual(len(edits(self.requests())), before, "nothing sent")
        # The pending edit holds carol's uid and nothing of the failed lines.
        self.run_line_any_prompt(child, "apply", "Applying 1 edit")
        log = self.wait_requests("the edit", lambda log: len(edits(log)) > before)
        sent = edits(log)[-1]
        self.assertIn("<name>carol</name><uid>9</uid>", sent)
        self.assertNotIn("hostname", sent)
        self.assertNotIn("mtu", sent)

    def test_refused_apply_keeps_the_edits(self):
        """An apply the server refuses (a leafref to no interface) loses none of the edits:
        they stay pending, a corrected line merges into them and the next apply sends them
        all; leaving the mode afterwards discards them as any pending edits."""
        child = self.client("manual")
        self.run_line_any_prompt(child, "config term")
        self.run_line_any_prompt(child, "user kim uid 4")
        self.run_line_any_prompt(child, "settings uplink nosuch")
        before = len(edits(self.requests()))
        self.run_line_any_prompt(child, "apply", "Applying 2 edits", "rpc-error",
                                 "Config mode 'save' canceled because <edit-config> failed",
                                 "The 2 edits of the refused <edit-config> stay pending")
        self.run_line_any_prompt(child, "settings uplink lo0")
        self.run_line_any_prompt(child, "apply", "Applying 2 edits")
        log = self.wait_requests("the second edit", lambda log: len(edits(log)) >= before + 2)
        sent = edits(log)[before + 1]
        self.assertIn("<name>kim</name><uid>4</uid>", sent)
        self.assertIn("<uplink>lo0</uplink>", sent)
        self.assertNotIn("nosuch", sent)
        self.wait_requests("the commit", lambda log: "<commit" in log.rpartition("<edit-config")[2])
        # Refused again, then left: the kept edits are discarded with the usual warning.
        self.run_line_any_prompt(child, "user lee uid 5")
        self.run_line_any_prompt(child, "settings uplink gone")
        self.run_line_any_prompt(child, "apply", "stay pending")
        self.run_line_any_prompt(child, "exit")
        self.run_line_any_prompt(child, "exit", "Exiting config mode with edits pending",
                                 "Discarding 2 edits")
        users = self.read_back(child, "/user")
        self.assertRegex(users, r"user kim \{\s*uid 4")
        self.assertNotIn("lee", users)

    def test_line_mode_after_a_failed_line(self):
        child = self.client("line")
        self.run_line_any_prompt(child, "config term")
        before = len(edits(self.requests()))
        self.run_line_any_prompt(child, "settings mtu 10", "value not in range")
        self.run_line_any_prompt(child, "settings hostname " + "h" * 70, "wrong length")
        self.assertEqual(len(edits(self.requests())), before)
        self.run_line_any_prompt(child, "settings mtu 1400")
        log = self.wait_requests("the edit", lambda log: len(edits(log)) > before)
        self.assertEqual(len(edits(log)), before + 1)
        self.assertEqual(edits(log)[-1],
                         "<settings xmlns=\"%s\"><mtu>1400</mtu></settings>" % VT_NS)

    def test_manual_merges_of_pending_edits(self):
        child = self.client("manual")
        self.run_line_any_prompt(child, "config term")
        self.run_line_any_prompt(child, "user bob uid 7 role admin")
        self.run_line_any_prompt(child, "apply", "Applying 1 edit")
        self.wait_requests("the edit", lambda log: len(edits(log)) > 0)
        count = len(edits(self.requests()))
        # A no line, then the leaf set again: one edit that replaces the leaf only.
        self.run_line_any_prompt(child, "no user bob uid")
        self.run_line_any_prompt(child, "user bob uid 8")
        self.run_line_any_prompt(child, "apply", "Applying 1 edit")
        log = self.wait_requests("the replace", lambda log: len(edits(log)) > count)
        sent = edits(log)[-1]
        self.assertRegex(sent, r'<uid [^>]*nc:operation="replace"[^>]*>8</uid>')
        self.assertNotRegex(sent, r'<user [^>]*operation', "the entry is not replaced")
        # Another case of a choice takes the place of the one set before.
        self.run_line_any_prompt(child, "settings")
        self.run_line_any_prompt(child, "udp-port 600")
        self.run_line_any_prompt(child, "tcp-port 700")
        self.run_line_any_prompt(child, "exit")
        self.run_line_any_prompt(child, "apply", "Applying 1 edit")
        log = self.wait_requests("the choice edit", lambda log: len(edits(log)) > count + 1)
        self.assertIn("<tcp-port>700</tcp-port>", edits(log)[-1])
        self.assertNotIn("udp-port", edits(log)[-1])
        self.run_line_any_prompt(child, "return")
        out = self.read_back(child, "/user")
        self.assertRegex(out, r"user bob \{\s*uid 8\s*role admin")

    def test_manual_entry_deleted_and_set_again_is_replaced(self):
        """A no line for a whole entry (or container), then the entry set again while the
        delete is pending: the entry goes out with replace, so the leaves it had before are
        gone; a no line for one leaf and the leaf set again replaces that leaf only."""
        child = self.client("manual")
        self.run_line_any_prompt(child, "config term")
        self.run_line_any_prompt(child, "user carol full-name Carol role admin uid 9")
        self.run_line_any_prompt(child, "user dan full-name Dan role admin uid 10")
        self.run_line_any_prompt(child, "user eve full-name Eve role admin uid 11")
        self.run_line_any_prompt(child, "settings hostname edge1 mtu 1400")
        self.run_line_any_prompt(child, "apply", "Applying 4 edits")
        self.wait_requests("the first edit", lambda log: len(edits(log)) > 0)
        count = len(edits(self.requests()))
        # (no line, lines setting it again, pattern of the node carrying replace)
        cases = [
            ("no user carol", ["user carol uid 8"], r'<user [^>]*nc:operation="replace"'),
            ("no settings", ["settings mtu 1300"], r'<settings [^>]*nc:operation="replace"'),
            # The entry entered as a level and set there.
            ("no user eve", ["user eve", "uid 12", "exit"],
             r'<user [^>]*nc:operation="replace"[^>]*><name>eve</name><uid>12<'),
            # Control: only the leaf was deleted, so only the leaf is replaced.
            ("no user dan full-name", ["user dan full-name Daniel"],
             r'<full-name [^>]*nc:operation="replace"[^>]*>Daniel<'),
        ]
        for no_line, again, replaced in cases:
            with self.subTest(line=again[0]):
                self.run_line_any_prompt(child, no_line)
                for line in again:
                    self.run_line_any_prompt(child, line)
                self.run_line_any_prompt(child, "apply", "Applying 1 edit")
                log = self.wait_requests("the edit", lambda log: len(edits(log)) > count)
                count = len(edits(log))
                self.assertRegex(edits(log)[-1], replaced)
        self.assertNotRegex(edits(log)[-1], r'<user [^>]*operation', "dan is not replaced")
        self.run_line_any_prompt(child, "return")
        out = self.read_back(child, "/user")
        # carol holds her name and the new uid only; dan keeps his other leaves.
        entries = dict(re.findall(r"user (\w+) \{(.*?)\}", out, re.S))
        self.assertIn("uid 8", entries.get("carol", ""), out)
        self.assertNotIn("full-name", entries["carol"])
        self.assertNotIn("admin", entries["carol"])
        self.assertIn("uid 12", entries.get("eve", ""), out)
        self.assertNotIn("full-name", entries["eve"])
        for text in ("full-name Daniel", "role admin", "uid 10"):
            self.assertIn(text, entries.get("dan", ""), out)
        out = self.read_back(child, "/settings")
        self.assertIn("mtu 1300", out)
        self.assertNotIn("edge1", out)

    def test_manual_pending_delete_below_the_top_is_kept(self):
        """A no line for a list entry below a top container, then a line naming that
        container again: the delete and the other pending changes stay in the edit, a
        new entry is merged (not replaced), and the deleted entry set again is replaced."""
        child = self.client("manual")
        self.run_line_any_prompt(child, "config term")
        for name in ("eth7", "eth8", "eth9"):
            self.run_line_any_prompt(child, "interfaces interface %s type ianaift:ethernetCsmacd "
                                            "description D-%s" % (name, name))
        self.run_line_any_prompt(child, "apply", "Applying")
        self.wait_requests("the first edit", lambda log: len(edits(log)) > 0)
        count = len(edits(self.requests()))
        self.run_line_any_prompt(child, "interfaces interface eth7 description New7")
        self.run_line_any_prompt(child, "no interfaces interface eth8")
        self.run_line_any_prompt(child, "interfaces interface eth10 type ianaift:ethernetCsmacd")
        # Three entries changed: eth7's description, eth8 deleted, eth10 new.
        self.run_line_any_prompt(child, "apply", "Applying 3 edits")
        log = self.wait_requests("the edit", lambda log: len(edits(log)) > count)
        count = len(edits(log))
        sent = edits(log)[-1]
        self.assertIn("<name>eth10</name>", sent)
        self.assertIn("<description>New7</description>", sent)
        self.assertRegex(sent, r'<interface [^>]*nc:operation="(delete|remove)"[^>]*>'
                               r'<name>eth8</name>')
        self.assertNotIn('"replace"', sent)
        # The entry deleted and set again.
        self.run_line_any_prompt(child, "no interfaces interface eth9")
        self.run_line_any_prompt(child, "interfaces interface eth9 type ianaift:ethernetCsmacd")
        self.run_line_any_prompt(child, "apply", "Applying 1 edit")
        log = self.wait_requests("the replace", lambda log: len(edits(log)) > count)
        self.assertRegex(edits(log)[-1], r'<interface [^>]*nc:operation="replace"[^>]*>'
                                         r'<name>eth9</name>')
        self.run_line_any_prompt(child, "return")
        out = self.read_back(child, "/interfaces")
        entries = dict(re.findall(r"interface (\w+) \{(.*?)\}", out, re.S))
        self.assertIn("description New7", entries.get("eth7", ""), out)
        self.assertNotIn("eth8", entries)
        self.assertIn("eth10", entries)
        self.assertIn("type", entries.get("eth9", ""), out)
        self.assertNotIn("description", entries["eth9"])

    # Manual mode, a node removed and set again at its level (and the reverse): (case,
    # lines, each <edit-config> the case's applies send, whole, text of running after).
    # A node set again is one edit in its place, never a top-level sibling of its entry.
    SET_AGAIN = [
        ("leaf of an entry", ["user dave", "uid 7", "no uid", "uid 8"],
         [r'<user [^>]*><name>dave</name><uid [^>]*nc:operation="replace"[^>]*>8</uid></user>'],
         "<name>dave</name><uid>8</uid></user>"),
        ("entry set on an earlier line", ["user erin uid 7", "no uid", "uid 8"],
         [r'<user [^>]*><name>erin</name><uid [^>]*nc:operation="replace"[^>]*>8</uid></user>'],
         "<name>erin</name><uid>8</uid></user>"),
        ("container", ["settings", "no mtu", "mtu 1300"],
         [r'<settings [^>]*><mtu [^>]*nc:operation="replace"[^>]*>1300</mtu></settings>'],
         "<mtu>1300</mtu>"),
        ("set, then removed", ["user fay", "uid 8", "no uid"],
         [r'<user [^>]*><name>fay</name><uid [^>]*nc:operation="remove"/></user>'],
         "<name>fay</name></user>"),
        ("leaf-list", ["user gus", "group wheel", "no group wheel", "group staff"],
         [r'<user [^>]*><name>gus</name><group [^>]*nc:operation="remove"[^>]*>wheel</group>'
          r'<group [^>]*nc:operation="replace"[^>]*>staff</group></user>'],
         "<name>gus</name><group>staff</group></user>"),
        ("container in an entry", ["interfaces interface eth0", "ipv4", "mtu 1400", "no mtu",
                                   "mtu 1500"],
         [r'<interfaces [^>]*><interface><name>eth0</name><ipv4 [^>]*><mtu [^>]*'
          r'nc:operation="replace"[^>]*>1500</mtu></ipv4></interface></interfaces>'],
         "<mtu>1500</mtu></ipv4>"),
        # An entry or container removed and named again: replaced whole, so what it had
        # before (lo0's description) is gone.
        ("entry", ["interfaces", "no interface lo0", "interface lo0 type softwareLoopback"],
         [r'<interfaces [^>]*><interface [^>]*nc:operation="replace"[^>]*><name>lo0</name>'
          r'<type [^>]*>ianaift:softwareLoopback</type></interface></interfaces>'],
         "<interface><name>lo0</name><type "),
        ("container of a container", ["settings", "no logging", "logging level debug"],
         [r'<settings [^>]*><logging [^>]*nc:operation="replace"[^>]*><level>debug</level>'
          r'</logging></settings>'],
         "<logging><level>debug</level></logging>"),
        ("removal applied at the level", ["settings", "hostname h1", "apply", "no hostname",
                                          "apply", "hostname h2"],
         [r'<settings [^>]*><hostname>h1</hostname></settings>',
          r'<settings [^>]*><hostname [^>]*nc:operation="remove"/></settings>',
          r'<settings [^>]*><hostname>h2</hostname></settings>'],
         "<hostname>h2</hostname>"),
    ]

    def set_again_server(self):
        served = os.path.join(self.root, "served")
        os.makedirs(served, exist_ok=True)
        shutil.copy(os.path.join(self.source_dir(), "yang", "ietf-ip@2018-02-22.yang"), served)
        return ("--serve-modules=" + served,)

    def assert_set_again(self, sent):
        """The edits sent, each one as the table says, and the datastores read back by
        another client."""
        wanted = [edit for _, _, case_edits, _ in self.SET_AGAIN for edit in case_edits]
        self.assertEqual(len(sent), len(wanted), sent)
        for edit, pattern in zip(sent, wanted):
            self.assertRegex(edit, "^%s$" % pattern)
        reader = PlainClient(self.port)
        try:
            for source in ("candidate", "running"):
                data = reader.request("<get-config><source><%s/></source></get-config>" % source)
                for name, _, _, text in self.SET_AGAIN:
                    self.assertIn(text, data, "%s: %s" % (source, name))
        finally:
            reader.close()

    def test_manual_node_removed_and_set_again_stays_in_place(self):
        child = self.client("manual", server=self.set_again_server())
        self.run_line_any_prompt(child, "config term")
        before = len(edits(self.requests()))
        for name, lines, case_edits, _ in self.SET_AGAIN:
            with self.subTest(case=name):
                count = len(edits(self.requests()))
                for line in lines + ["gotop"]:
                    self.run_line_any_prompt(child, line)
                out = self.run_line_any_prompt(child, "apply")
                self.assertIn("Applying 1 edit", out)
                self.wait_requests("the edits",
                                   lambda log: len(edits(log)) >= count + len(case_edits))
        self.assert_set_again(edits(self.requests())[before:])

    def test_manual_node_removed_and_set_again_piped(self):
        self.port = self.start_netconf(ssh=False, tls=False,
                                       extra=self.set_again_server())["tcp"]
        lines = ["$$config-edit-mode = manual",
                 "connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                 % (USER, PASSWORD, self.port), "config term"]
        for _, case_lines, _, _ in self.SET_AGAIN:
            lines += case_lines + ["gotop", "apply"]
        status, out = self.run_piped([self.modpath(), "--module=velorin-test"] + MODULES,
                                     lines + ["return"])
        self.assertEqual(status, 0, out[-3000:])
        self.assert_set_again(edits(self.requests()))

    def test_edits_the_copy_already_holds_are_not_sent(self):
        # The copy is known to be current while the server's change notifications reach
        # the session.
        child = self.client("manual", server=("--config-change-notifs",))
        self.run_line(child, "create-subscription", "RPC OK Reply", prompt="> ")
        self.run_line_any_prompt(child, "config term")
        self.run_line_any_prompt(child, "user hal uid 30")
        self.run_line_any_prompt(child, "apply", "Applying 1 edit")
        self.wait_requests("the edit", lambda log: len(edits(log)) > 0)
        child.expect_exact("netconf-config-change")
        count = len(edits(self.requests()))
        # The next lines wait for the new copy; one of the two edits is in it already.
        self.run_line_any_prompt(child, "user hal uid 30")
        self.run_line_any_prompt(child, "user ida uid 31")
        self.run_line_any_prompt(child, "apply", "Applying 2 edits")
        log = self.wait_requests("the edit", lambda log: len(edits(log)) > count)
        self.assertIn("<name>ida</name>", edits(log)[-1])
        self.assertNotIn("<name>hal</name>", edits(log)[-1])
        child.expect_exact("netconf-config-change")
        # Nothing new at all: nothing is sent, and the user is told.
        self.run_line_any_prompt(child, "user ida uid 31")
        self.run_line_any_prompt(child, "apply", "Nothing to apply")
        self.assertEqual(len(edits(self.requests())), count + 1)

    def test_no_and_leaf_list_values(self):
        child = self.client(None, "$$leaflist-multi-line = true")
        self.run_line_any_prompt(child, "config term")
        before = len(edits(self.requests()))
        self.run_line_any_prompt(child, "user dave group g1 g2 g3 uid 11")
        log = self.wait_requests("the edit", lambda log: len(edits(log)) > before)
        self.assertIn("<uid>11</uid><group>g1</group><group>g2</group><group>g3</group>",
                      edits(log)[-1])
        self.run_line_any_prompt(child, "no user dave uid")
        log = self.wait_requests("the delete", lambda log: len(edits(log)) > before + 1)
        self.assertRegex(log, r"<default-operation>none</default-operation>")
        self.assertRegex(edits(log)[-1], r'<uid [^>]*nc:operation="(remove|delete)"/>')
        self.run_line_any_prompt(child, "no user dave name", "cannot delete key leaf 'name'")

    def test_do_lines_and_leaving_with_pending_edits(self):
        child = self.client("manual")
        self.run_line_any_prompt(child, "config term")
        count = self.requests().count("<get-config")
        # A server operation runs, and its reply is shown in the mode.
        out = self.run_line_any_prompt(child, "do get-config source=running", "RPC Data Reply",
                                       "settings")
        self.assertIn("hostname", out)
        self.wait_requests("the do line's request", lambda log: log.count("<get-config") > count)
        # Of the client's commands only clear, help, quit and show run: a retrieval or an
        # edit command is refused and sends nothing.
        for line in ("do sget /settings", "do xget-config /settings",
                     "do merge /settings/mtu value=1400"):
            with self.subTest(line=line):
                gets = len(re.findall(r"<get[\s>-]", self.requests()))
                out = self.run_line_any_prompt(child, line, "operation not allowed")
                self.assertIn("'do' runs the server's operations and only these client "
                              "commands: clear, help, quit, show", out)
                self.assertTrue(out.endswith("@127.0.0.1# "), out)
                self.assertNotIn("RPC Data Reply", out)
                self.assertEqual(len(re.findall(r"<get[\s>-]", self.requests())), gets)
        self.assertNotIn("1400", "".join(edits(self.requests())))
        out = self.run_line_any_prompt(child, "do show vars", "Read-write system variables")
        self.assertNotIn("Error", out)
        # The leaf's value leaves the level at the entry: one exit to the top first.
        out = self.run_line_any_prompt(child, "user erin uid 12")
        self.assertTrue(out.endswith("(user)# "), out)
        out = self.run_line_any_prompt(child, "exit")
        self.assertTrue(out.endswith("@127.0.0.1# "), out)
        out = self.run_line_any_prompt(child, "exit", "Exiting config mode with edits pending",
                        "Discarding 1 edit for session 'default'")
        self.assertTrue(out.endswith("> "), out)
        self.assertNotIn("erin", "".join(edits(self.requests())))

    def test_containers_named_again_get_no_second_node(self):
        """A container named again in a later line of the same edit (a list entry's
        container, a container holding a list) is entered where it is: the edit holds one
        node of it with everything the lines set."""
        served = os.path.join(self.root, "served")
        os.mkdir(served)
        shutil.copy(os.path.join(self.source_dir(), "yang", "ietf-ip@2018-02-22.yang"), served)
        for mode in ("level", "manual"):
            with self.subTest(mode=mode):
                child = self.client(mode, server=("--serve-modules=" + served,))
                self.run_line_any_prompt(child, "config term")
                before = len(edits(self.requests()))
                self.run_line_any_prompt(child, "interfaces interface eth7 type ianaift:ethernetCsmacd")
                self.run_line_any_prompt(child, "interfaces interface eth8 type ianaift:ethernetCsmacd")
                self.assertIn("(interface)#", self.run_line_any_prompt(child, "interfaces interface eth8"))
                self.run_line_any_prompt(child, "ipv4 mtu 1300")
                self.run_line_any_prompt(child, "ipv4 enabled true")
                self.run_line_any_prompt(child, "ipv4")
                self.run_line_any_prompt(child, "forwarding true")
                self.run_line_any_prompt(child, "exit")
                self.run_line_any_prompt(child, "exit")
                self.run_line_any_prompt(child, "exit")
                if mode == "manual":
                    self.run_line_any_prompt(child, "apply", "Applying")
                log = self.wait_requests("the edits",
                                         lambda log: "<forwarding>" in "".join(edits(log)))
                sent = "".join(edits(log)[before:])
                # Positive control: all that the lines set arrived.
                for text in ("<name>eth8</name>", "<mtu>1300</mtu>", "<enabled>true</enabled>",
                             "<forwarding>true</forwarding>"):
                    self.assertIn(text, sent)
                for edit in edits(log)[before:]:
                    self.assertLessEqual(edit.count("<ipv4 "), 1, edit)
                    self.assertLessEqual(edit.count("<interfaces "), 1, edit)
                self.assertEqual(sent.count("<mtu>"), 1, sent)
                close_child(child)
                self.netconf.terminate()
                self.netconf.wait()

    def test_config_commit(self):
        child = self.client(None, "$$config-commit-mode = true")
        self.run_line_any_prompt(child, "config term")
        before = len(edits(self.requests()))
        self.run_line_any_prompt(child, "user fay uid 13", "no commit done")
        self.wait_requests("the edit", lambda log: len(edits(log)) > before)
        commits = self.requests().count("<commit")
        self.run_line_any_prompt(child, "config-commit", "will be committed")
        self.wait_requests("the commit", lambda log: log.count("<commit") > commits)

    def commit_refusals(self):
        """A server that checks the candidate at <commit> and serves a list whose entries
        need an address: (name, entry key, leaves the lines set, the server's
        error-message, set-up run after connecting that returns its clean-up)."""
        served = os.path.join(self.root, "served")
        os.makedirs(served, exist_ok=True)
        with open(os.path.join(served, "velorin-peers@2026-12-14.yang"), "w") as f:
            f.write(PEERS_MODULE)

        def lock_running():
            locker = PlainClient(self.port)
            locker.ok("<lock><target><running/></target></lock>")
            return locker.close

        return ("--validate-at-commit", "--serve-modules=" + served), [
            ("mandatory leaf missing", "p1", "port 5",
             'Mandatory node \\"address\\" instance does not exist', lambda: (lambda: None)),
            ("running locked by another session", "p2", "address 10.0.0.2",
             "The running datastore is locked by session", lock_running),
        ]

    @staticmethod
    def sending_lines(mode, key, leaves):
        """The lines that make the edit and send it in an edit mode."""
        return {"line": ["peer %s %s" % (key, leaves)],
                "level": ["peer %s" % key, leaves, "exit"],
                "manual": ["peer %s %s" % (key, leaves), "apply"]}[mode]

    def test_refused_commit_shows_the_servers_error(self):
        """Leaving a level commits by default: a <commit> the server refuses prints the
        server's rpc-error in every edit mode, and the <discard-changes> that follows
        leaves the candidate without the refused edit."""
        server, cases = self.commit_refusals()
        for mode in ("line", "level", "manual"):
            for name, key, leaves, message, setup in cases:
                with self.subTest(mode=mode, case=name):
                    child = self.client(mode, server=server)
                    cleanup = setup()
                    self.run_line_any_prompt(child, "config term")
                    commits = self.requests().count("<commit")
                    lines = self.sending_lines(mode, key, leaves)
                    for line in lines[:-1]:
                        self.run_line_any_prompt(child, line)
                    editor_ready(child)
                    child.sendline(lines[-1])
                    child.expect_exact("RPC Error Reply")
                    child.expect_exact(message)
                    child.expect_exact("<discard-changes> will be sent")
                    log = self.wait_requests("the discard", lambda log: "<discard-changes"
                                             in log.rpartition("<commit")[2])
                    self.assertEqual(log.count("<commit"), commits + 1)
                    self.run_line_any_prompt(child, "return")
                    out = self.run_line(child, "get-config source=candidate", "RPC Data Reply")
                    self.assertNotIn("peer " + key, out)
                    cleanup()
                    close_child(child)
                    self.netconf.terminate()
                    self.netconf.wait()

    def test_refused_config_commit_shows_the_servers_error(self):
        """With config-commit-mode the commit is typed (config-commit): its refusal prints
        the server's error the same way and the candidate is discarded."""
        server, cases = self.commit_refusals()
        for name, key, leaves, message, setup in cases:
            with self.subTest(case=name):
                child = self.client(None, "$$config-commit-mode = true", server=server)
                cleanup = setup()
                self.run_line_any_prompt(child, "config term")
                self.run_line_any_prompt(child, "peer %s %s" % (key, leaves), "no commit done")
                self.run_line_any_prompt(child, "config-commit", "RPC Error Reply", message)
                self.wait_requests("the discard", lambda log: "<discard-changes"
                                   in log.rpartition("<commit")[2])
                cleanup()
                close_child(child)
                self.netconf.terminate()
                self.netconf.wait()

    def test_refused_commit_piped(self):
        """From a pipe the refused commit's error is printed and the <discard-changes> goes
        out before the next line runs, so that line reads a candidate without the edit."""
        server, cases = self.commit_refusals()
        for mode in ("line", "level", "manual"):
            for name, key, leaves, message, setup in cases:
                with self.subTest(mode=mode, case=name):
                    self.port = self.start_netconf(ssh=False, tls=False, extra=server)["tcp"]
                    cleanup = setup()
                    lines = ["$$config-edit-mode = %s" % mode,
                             "connect server=127.0.0.1 user=%s password=%s ncport=%d "
                             "transport=tcp" % (USER, PASSWORD, self.port), "config term"]
                    lines += self.sending_lines(mode, key, leaves)
                    lines += ["return", "get-config source=candidate"]
                    _, out = self.run_piped([self.modpath(), "--module=velorin-test"] + MODULES,
                                            lines)
                    cleanup()
                    self.assertIn("RPC Error Reply", out)
                    self.assertIn(message, out.partition("RPC Error Reply")[2])
                    after = self.requests().rpartition("<commit")[2]
                    self.assertIn("<discard-changes", after)
                    # The discard came before the candidate was read.
                    self.assertIn("<candidate", after)
                    self.assertLess(after.index("<discard-changes"), after.index("<candidate"))
                    self.assertNotIn("peer " + key, out.rpartition("get-config")[2])
                    self.netconf.terminate()
                    self.netconf.wait()

    def test_refused_discard_says_the_candidate_keeps_the_edit(self):
        """The server refuses the commit and then the <discard-changes> as well, while
        another session holds running's lock: both errors are printed, and tessor says that
        the candidate still holds the edit, which it does, until 'do discard-changes' clears
        it once the lock is gone."""
        child = self.client("line", server=("--discard-honors-running-lock",))
        locker = PlainClient(self.port)
        try:
            locker.ok(LOCK_RUNNING)
            self.run_line_any_prompt(child, "config term")
            editor_ready(child)
            child.sendline("user fay uid 13")
            child.expect_exact("RPC Error Reply")
            child.expect_exact("The running datastore is locked by session")
            child.expect_exact("<discard-changes> will be sent")
            child.expect_exact("RPC Error Reply")
            child.expect_exact("The running datastore is locked by session")
            child.expect_exact("Error: <discard-changes> refused: " + DISCARD_REFUSED)
            out = self.run_line_any_prompt(child, "do get-config source=candidate",
                                           "RPC Data Reply", "fay")
            self.assertRegex(out, r"user fay \{\s*uid 13")
            locker.ok("<unlock><target><running/></target></unlock>")
            discards = self.requests().count("<discard-changes")
            self.run_line_any_prompt(child, "do discard-changes")
            self.wait_requests("the typed discard",
                               lambda log: log.count("<discard-changes") > discards)
            out = self.run_line_any_prompt(child, "do get-config source=candidate",
                                           "RPC Data Reply")
            self.assertNotIn("fay", out)
            self.assertNotIn("Error", out)
        finally:
            locker.close()

    def test_refused_discard_piped(self):
        """From a pipe too: the refused discard is told, and the candidate, read in the
        mode and by another client after tessor has ended, still holds the edit."""
        self.port = self.start_netconf(ssh=False, tls=False,
                                       extra=("--discard-honors-running-lock",))["tcp"]
        locker = PlainClient(self.port)
        try:
            locker.ok(LOCK_RUNNING)
            lines = ["$$config-edit-mode = line",
                     "connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                     % (USER, PASSWORD, self.port),
                     "config term", "user fay uid 13", "do get-config source=candidate",
                     "return"]
            _, out = self.run_piped([self.modpath(), "--module=velorin-test"] + MODULES, lines)
            refused = out.partition("<discard-changes> will be sent")[2]
            self.assertIn("The running datastore is locked by session", refused)
            self.assertIn("Error: <discard-changes> refused: " +
                          DISCARD_REFUSED.replace("\r\n", "\n"), refused)
            self.assertRegex(refused.partition("RPC Data Reply")[2], r"user fay \{\s*uid 13")
            self.assertIn("<name>fay</name>", locker.request(CANDIDATE))
            locker.ok("<discard-changes/>")
            self.assertNotIn("<name>fay</name>", locker.request(CANDIDATE))
        finally:
            locker.close()

    def test_discard_note_names_edits_made_before_the_mode(self):
        """The note before the discard says that it drops every uncommitted change of the
        candidate, edits made before configuration mode included: a merge typed at the
        prompt and not committed goes with the refused edit, at a terminal and piped."""
        server, _ = self.commit_refusals()
        note = ("<discard-changes> will be sent.\r\nIt drops every uncommitted change of the "
                "candidate, including edits made before configuration mode.")
        merge = "merge target=/user[name='amy']/uid value=7"
        child = self.client("line", server=server)
        self.run_line_any_prompt(child, merge, "RPC OK Reply")
        self.run_line_any_prompt(child, "get-config source=candidate", "RPC Data Reply", "amy")
        self.run_line_any_prompt(child, "config term")
        editor_ready(child)
        child.sendline("peer p1 port 5")
        child.expect_exact("RPC Error Reply")
        child.expect_exact(note)
        self.wait_requests("the discard", lambda log: "<discard-changes"
                           in log.rpartition("<commit")[2])
        self.run_line_any_prompt(child, "return")
        out = self.run_line_any_prompt(child, "get-config source=candidate", "RPC Data Reply")
        self.assertNotIn("amy", out)
        self.assertNotIn("peer p1", out)
        close_child(child)
        self.netconf.terminate()
        self.netconf.wait()

        self.port = self.start_netconf(ssh=False, tls=False, extra=server)["tcp"]
        lines = ["$$config-edit-mode = line",
                 "connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                 % (USER, PASSWORD, self.port), merge, "config term", "peer p1 port 5",
                 "return", "get-config source=candidate"]
        _, out = self.run_piped([self.modpath(), "--module=velorin-test"] + MODULES, lines)
        self.assertIn(note.replace("\r\n", "\n"), out)
        reader = PlainClient(self.port)
        try:
            candidate = reader.request(CANDIDATE)
        finally:
            reader.close()
        self.assertNotIn("<name>amy</name>", candidate)
        self.assertNotIn("<name>p1</name>", candidate)

    def test_server_gone_forces_exit(self):
        child = self.client("level")
        self.run_line_any_prompt(child, "config term")
        self.run_line_any_prompt(child, "user gus")
        self.netconf.kill()
        child.expect_exact("Forced exit from configure mode for session 'default'")


    def test_copy_of_running_follows_other_clients(self):
        fault = os.path.join(self.root, "get-config-fault")
        child = self.client(None, server=("--config-change-notifs", "--get-config-fault", fault))
        self.run_line(child, "create-subscription", "RPC OK Reply", prompt="> ")
        fetched = self.requests().count("<get-config")
        # Positive control: without a change the next line fetches nothing.
        self.run_line(child, "$v = 1", prompt="> ")
        self.assertEqual(self.requests().count("<get-config"), fetched)
        # A change by another session marks the copy stale: the next line waits for one
        # new copy.
        second_client_edit(self.port, 21)
        child.expect_exact("netconf-config-change")
        self.run_line(child, "$v = 2", prompt="> ")
        self.assertEqual(self.requests().count("<get-config"), fetched + 1)
        # An error reply stops the automatic fetches: later changes fetch nothing.
        open(fault, "w").close()
        second_client_edit(self.port, 22)
        child.expect_exact("netconf-config-change")
        self.run_line(child, "$v = 3", prompt="> ")
        self.assertEqual(self.requests().count("<get-config"), fetched + 2)
        second_client_edit(self.port, 23)
        child.expect_exact("netconf-config-change")
        self.run_line(child, "$v = 4", prompt="> ")
        self.run_line(child, "$v = 5", prompt="> ")
        self.assertEqual(self.requests().count("<get-config"), fetched + 2)
        # update-config asks again; once it succeeds the copy follows changes again.
        os.unlink(fault)
        self.run_line(child, "update-config", prompt="> ")
        self.wait_requests("update-config's fetch",
                           lambda log: log.count("<get-config") > fetched + 2)
        second_client_edit(self.port, 24)
        child.expect_exact("netconf-config-change")
        self.run_line(child, "$v = 6", prompt="> ")
        self.assertEqual(self.requests().count("<get-config"), fetched + 4)

    def test_enable_passwords_stay_out_of_history_and_log(self):
        logfile = os.path.join(self.root, "tessor.log")
        child = self.start_tessor("--log-level=debug4", "--log=" + logfile)
        self.run_line(child, "$marker = 1")
        self.run_line(child, "enable password=Secret-Enable-1")
        self.run_line(child, "enable-password Secret-Enable-2")
        child.sendline("quit")
        child.expect(pexpect.EOF)
        hist = read_text(os.path.join(self.home, ".velorin", ".tessor_history"))
        log = read_text(logfile)
        # Positive control: the other line is kept, and the log is the debug one.
        self.assertIn("$marker = 1", hist)
        self.assertIn("marker", log)
        for name, text in (("history", hist), ("log", log)):
            for secret in ("Secret-Enable-1", "Secret-Enable-2"):
                self.assertNotIn(secret, text, name)


    def test_leaf_value_keeps_its_parent_level(self):
        """A leaf set on a line from the top leaves the level at the leaf's parent (the
        prompt shows it), so the next line names a sibling; a line naming no node of that
        level starts from the top as before. A bare identity that one module defines is
        taken with its module's prefix, and TAB offers the identities in that form."""
        for mode in ("line", "level", "manual"):
            with self.subTest(mode=mode):
                child = self.client(mode)
                self.run_line_any_prompt(child, "config term")
                out = self.run_line_any_prompt(
                    child, "interfaces interface nc-x type ianaift:ethernetCsmacd")
                self.assertTrue(out.endswith("@127.0.0.1(interface)# "), out)
                out = self.run_line_any_prompt(child, "description hi")
                self.assertNotIn("Error", out)
                self.assertTrue(out.endswith("(interface)# "), out)
                # A node of the top: the level is left as by exit.
                out = self.run_line_any_prompt(child, "interfaces interface nc-y type softwareLoopback")
                self.assertNotIn("Error", out)
                self.run_line_any_prompt(child, "exit")
                self.run_line_any_prompt(child, "exit")
                if mode == "manual":
                    self.run_line_any_prompt(child, "apply", "Applying")
                log = self.wait_requests("the edits", lambda log: "<name>nc-y</name>" in log and
                                         "<description>hi</description>" in log)
                sent = "".join(edits(log))
                self.assertRegex(sent, r"<name>nc-x</name>.*<description>hi</description>")
                self.assertRegex(sent, r'<name>nc-y</name><type xmlns:ianaift="urn:ietf:params:'
                                       r'xml:ns:yang:iana-if-type">ianaift:softwareLoopback</type>')
                close_child(child)
                self.netconf.terminate()
                self.netconf.wait()

    def test_identity_completion_offers_what_is_accepted(self):
        child = self.client("level")
        self.run_line_any_prompt(child, "config term")
        editor_ready(child)
        child.send("interfaces interface nc-t type ethernetCs\t")
        # The editor completes the bare name in place.
        child.expect_exact("macd")
        child.sendline("")
        child.expect(ANY_PROMPT)
        out = child.before
        self.assertNotIn("Invalid value", out)
        self.assertNotIn("Error", out)
        self.wait_requests("the edit", lambda log: "<name>nc-t</name>" in log)

    def test_identity_keys_offered_once(self):
        """An existing entry whose key is an identity is offered as the identities beside
        it are spelled (bare where unique), not a second time with its prefix."""
        served = os.path.join(self.root, "served")
        os.mkdir(served)
        with open(os.path.join(served, "velorin-hues@2026-12-14.yang"), "w") as f:
            f.write('module velorin-hues { yang-version 1.1; namespace "urn:velorin:test:hues";'
                    ' prefix vh; revision 2026-12-14; identity hue; identity red { base hue; }'
                    ' identity blue { base hue; } list shade { key h; leaf h { type identityref'
                    ' { base hue; } } leaf note { type string; } } }')
        child = self.client("line", server=("--serve-modules=" + served,))
        self.run_line_any_prompt(child, "config term")
        self.run_line_any_prompt(child, "shade red note warm")
        self.wait_requests("the edit", lambda log: "<note>warm</note>" in log)
        # The next line fetches the copy again; its reply comes after the fetch's.
        self.run_line_any_prompt(child, "do get-config source=running", "note warm")
        editor_ready(child)
        child.send("shade \t\t")
        # The list is one line on this wide terminal.
        child.expect(r"blue\s+red[^\r\n]*")
        self.assertNotIn("vh:red", child.after)
        child.expect_exact("(shade)# shade ")
        child.sendcontrol("u")

    def test_piped_lines(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        lines = [
            "connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
            % (USER, PASSWORD, port),
            "$$config-edit-mode = level",
            "config term",
            "do merge target=/settings/mtu value=1400",   # refused, says what do runs
            "user pia",
            "uid 3",
            "settings mtu 10",   # fails: the level and the pending edit stay
            "exit",
            "exit",
            "sget-config source=running target=/user",
        ]
        _, out = self.run_piped([self.modpath(), "--module=velorin-test"] + MODULES, lines)
        self.assertIn("No config object found matching 'settings'", out)
        self.assertIn("Error: operation not allowed\n'do' runs the server's operations and "
                      "only these client commands: clear, help, quit, show", out)
        log = self.requests()
        self.assertEqual(len(edits(log)), 1, out)
        self.assertIn("<name>pia</name><uid>3</uid>", edits(log)[0])
        self.assertRegex(out, r"user pia \{\s*uid 3")

    def test_piped_leaf_level_and_bare_identity(self):
        """From a pipe, too, a leaf set from the top keeps its parent's level for the next
        line, and a bare identity goes out with its module's prefix."""
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        lines = [
            "connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
            % (USER, PASSWORD, port),
            "config term",
            "interfaces interface nc-p type ethernetCsmacd",
            "description piped",
            "exit",
            "exit",
            "return",
        ]
        _, out = self.run_piped([self.modpath(), "--module=velorin-test"] + MODULES, lines)
        self.assertNotIn("No config object found", out)
        self.assertNotIn("Invalid value", out)
        sent = "".join(edits(self.requests()))
        self.assertRegex(sent, r"<name>nc-p</name>.*<description>piped</description>")
        self.assertIn(">ianaift:ethernetCsmacd</type>", sent)

    def test_many_lines_in_every_mode(self):
        """A mixed run of good and bad lines in each edit mode ends cleanly (under the
        sanitizers too) and its last edit arrives."""
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        body = [
            "config term", "user pia", "uid 3", "settings mtu 10", "exit",
            "user bob uid 7 role admin", "no user bob uid", "user bob uid 8",
            "settings", "udp-port 600", "tcp-port 700", "logging", "level debug", "exit",
            "dns-server 10.0.0.1 10.0.0.2", "no dns-server 10.0.0.1", "gotop", "gotop",
            "user q1", "group a b c", "no group b", "full-name 'Q One'", "exit",
            "route 10.0.0.0/8 10.0.0.1 metric 5", "route 10.0.0.0/8 10.0.0.1", "metric 6",
            "exit", "no route 10.0.0.0/8 10.0.0.1", "tag x y", "no tag x", "apply", "do", "no",
            "no settings", "no user q1", "apply", "apply", "user", "user q2 uid",
            "user q2 uid x", "settings hostname", "settings use-tls", "settings use-tls extra",
            "no settings use-tls", "config-commit", "do merge", "exit", "return",
        ]
        for mode in ("line", "level", "manual"):
            with self.subTest(mode=mode):
                lines = ["connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                         % (USER, PASSWORD, port), "$$autoconfig = true",
                         "$$config-edit-mode = %s" % mode] + body
                # The last edit names a user of its own, so no earlier run holds it.
                lines += ["config term", "user last-%s uid 99" % mode, "apply", "return"]
                last = "<name>last-%s</name>" % mode
                code, out = self.run_piped([self.modpath(), "--module=velorin-test"] + MODULES,
                                           lines, timeout=300)
                # Some lines are wrong on purpose: the piped run says a command failed.
                self.assertEqual(code, 1, out[-3000:])
                self.assertNotIn("Sanitizer", out)
                self.assertNotIn("runtime error", out)
                self.assertIn(last, self.requests(), out[-3000:])

    def test_leaves_the_copy_lacks_are_sent(self):
        """An entry the copy of running holds, named again with a leaf it lacks: the edit
        goes out (the copy holds only part of it)."""
        child = self.client("manual")
        self.run_line_any_prompt(child, "config term")
        self.run_line_any_prompt(child, "user kit uid 40")
        self.run_line_any_prompt(child, "apply", "Applying 1 edit")
        self.wait_requests("the first edit", lambda log: len(edits(log)) > 0)
        count = len(edits(self.requests()))
        # The next line waits for the new copy, which holds kit with uid 40 only.
        self.run_line_any_prompt(child, "user kit uid 40 role admin")
        self.run_line_any_prompt(child, "apply", "Applying 1 edit")
        log = self.wait_requests("the role", lambda log: len(edits(log)) > count)
        self.assertIn("<role>admin</role>", edits(log)[-1])
        self.run_line_any_prompt(child, "return")
        out = self.read_back(child, "/user")
        self.assertRegex(out, r"user kit \{\s*uid 40\s*role admin")

    def test_pending_edits_at_the_end_of_piped_input_are_reported(self):
        """Input ends in configuration mode with edits not applied: they are discarded,
        nothing is sent, and the user is told which ones, as when leaving the mode."""
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        lines = ("$$config-edit-mode = manual\n"
                 "connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp\n"
                 "config term\nsettings hostname never-applied\n" % (USER, PASSWORD, port))
        proc = subprocess.run([self.TESSOR, "--no-config"] + MODULES +
                              [self.modpath(), "--module=velorin-test"],
                              input=lines.encode(), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, env=self.env, cwd=self.root,
                              timeout=120)
        out = proc.stdout.decode("utf-8", "replace")
        self.assertIn("Discarding 1 edit for session 'default'", out)
        self.assertIn("hostname never-applied", out)
        self.assertNotIn("<edit-config", self.requests())

    # Lines of each edit mode that give the top-level leaf-list "tag" three values, two of
    # them on one line, and the <edit-config> requests they make.
    TAG_LINES = [
        ("line", ["tag t1 t2 t3"], 1),
        ("level", ["tag t1", "tag t2 t3"], 2),
        ("manual", ["tag t1", "tag t2 t3", "apply"], 1),
    ]
    TAGS = ("t1", "t2", "t3")

    def assert_tags_sent(self, log, before):
        sent = "".join(edits(log)[before:])
        for tag in self.TAGS:
            self.assertRegex(sent, r"<tag[^>]*>%s</tag>" % tag)

    def test_top_level_leaf_list_values_all_sent(self):
        """Every value of a top-level leaf-list reaches the server, several on one line or
        one line after another, in each edit mode; manual mode shows them all pending."""
        for mode, lines, requests in self.TAG_LINES:
            with self.subTest(mode=mode):
                child = self.client(mode)
                self.run_line_any_prompt(child, "config term")
                before = len(edits(self.requests()))
                for line in lines:
                    if line == "apply":
                        pending = self.run_line_any_prompt(child, "do show edit")
                        for tag in self.TAGS:
                            self.assertIn("tag %s" % tag, pending)
                    self.run_line_any_prompt(child, line)
                log = self.wait_requests("the edits",
                                         lambda log: len(edits(log)) >= before + requests)
                self.assert_tags_sent(log, before)
                self.run_line_any_prompt(child, "return")
                out = self.read_back(child, "/tag")
                for tag in self.TAGS:
                    self.assertIn("tag %s" % tag, out)
                close_child(child)
                self.netconf.terminate()
                self.netconf.wait()

    def test_top_level_leaf_list_values_all_sent_piped(self):
        for mode, lines, requests in self.TAG_LINES:
            with self.subTest(mode=mode):
                port = self.start_netconf(ssh=False, tls=False)["tcp"]
                before = len(edits(self.requests()))
                piped = [
                    "$$config-edit-mode = %s" % mode,
                    "connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                    % (USER, PASSWORD, port),
                    "config term"] + lines + [
                    "return",
                    "sget-config source=running target=/tag",
                ]
                _, out = self.run_piped([self.modpath(), "--module=velorin-test"] + MODULES,
                                        piped)
                log = self.requests()
                self.assertEqual(len(edits(log)), before + requests, out)
                self.assert_tags_sent(log, before)
                for tag in self.TAGS:
                    self.assertIn("tag %s" % tag, out)
                self.netconf.terminate()
                self.netconf.wait()

    def other_program_sets_hostname(self, value):
        """Another tessor program sets the hostname in the server's running datastore."""
        lines = [
            "connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
            % (USER, PASSWORD, self.port),
            "merge /settings/hostname value=%s" % value,
            "commit",
        ]
        _, out = self.run_piped([self.modpath(), "--module=velorin-test"] + MODULES, lines)
        self.assertEqual(out.count("RPC OK Reply"), 2, out)

    def wait_own_copy_fetched(self):
        """After an own edit the copy of running is fetched again; waits for that fetch."""
        self.wait_requests("the copy fetched after the edit",
                           lambda log: "<get-config" in log.split("<edit-config")[-1])

    def test_edit_against_a_stale_copy_is_sent(self):
        """Another program changes what this one's copy of running holds; the line that
        sets the value the copy still shows goes out, as nothing says the copy is current
        (no change notifications reach the session)."""
        # The settings as they stand: the mode itself turns the copy of running on.
        self.port = self.start_netconf(ssh=False, tls=False)["tcp"]
        child = self.start_tessor(*(MODULES + [self.modpath(), "--module=velorin-test"]))
        self.connect(child, self.port, transport="tcp")
        self.run_line_any_prompt(child, "config term")
        self.run_line_any_prompt(child, "settings hostname first")
        self.wait_own_copy_fetched()
        self.other_program_sets_hostname("other")
        count = len(edits(self.requests()))
        out = self.run_line_any_prompt(child, "settings hostname first")
        self.assertNotIn("Nothing to apply", out)
        log = self.wait_requests("the edit sent again", lambda log: len(edits(log)) > count)
        self.assertIn("<hostname>first</hostname>", edits(log)[-1])
        self.run_line_any_prompt(child, "return")
        self.assertIn("hostname first", self.read_back(child, "/settings"))

    def test_edit_against_a_stale_copy_is_sent_piped(self):
        self.port = self.start_netconf(ssh=False, tls=False)["tcp"]
        proc = subprocess.Popen([self.TESSOR, "--no-config", self.modpath(),
                                 "--module=velorin-test"] + MODULES,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=self.env, cwd=self.root)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())

        def send(*lines):
            proc.stdin.write("".join(line + "\n" for line in lines).encode())
            proc.stdin.flush()

        send("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
             % (USER, PASSWORD, self.port), "config term", "settings hostname first")
        self.wait_requests("the first edit", lambda log: len(edits(log)) == 1)
        self.wait_own_copy_fetched()
        self.other_program_sets_hostname("other")
        send("settings hostname first", "return", "sget-config source=running target=/settings",
             "quit")
        out, _ = proc.communicate(timeout=120)
        out = out.decode("utf-8", "replace")
        self.assertNotIn("Nothing to apply", out)
        # This program's edit, the other's, and this program's again.
        edits_sent = edits(self.requests())
        self.assertEqual(len(edits_sent), 3, out)
        self.assertRegex(edits_sent[1], r"<hostname[^>]*>other</hostname>")
        self.assertIn("<hostname>first</hostname>", edits_sent[2])
        self.assertIn("hostname first", out)

    # A line naming a node with a prefix no module has, after a line that left the level
    # at a leaf's parent (the level is asked whether it has the node, then the top).
    PREFIX_LINES = ["$$config-edit-mode = level", "config term", "settings hostname q",
                    "velorin-test:mtu 1300"]

    def assert_refused_once(self, out):
        self.assertLessEqual(out.count("could not find a module"), 1, out)
        self.assertEqual(out.count("No config object found matching 'velorin-test:mtu'"), 1,
                         out)

    def test_unknown_prefix_refused_once(self):
        child = self.client()
        for line in self.PREFIX_LINES[:-1]:
            self.run_line_any_prompt(child, line)
        self.assert_refused_once(self.run_line_any_prompt(child, self.PREFIX_LINES[-1],
                                                          "Config Mode Error"))
        self.assertNotIn("<mtu>", "".join(edits(self.requests())))

    def test_unknown_prefix_refused_once_piped(self):
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        _, out = self.run_piped(
            [self.modpath(), "--module=velorin-test"] + MODULES,
            ["connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
             % (USER, PASSWORD, port)] + self.PREFIX_LINES)
        self.assert_refused_once(out)
        self.assertNotIn("<mtu>", "".join(edits(self.requests())))


class ConfigModeOnRestconf(ServersCase):
    PREFIX = "e2e_tessor_cfg_rc_"

    def test_refused_before_lines_are_typed(self):
        """A RESTCONF session has no <edit-config>: the mode is refused at once, with the
        commands that do edit there named, and the next line runs at the normal prompt."""
        port = self.start_restconf()
        child = self.start_tessor(*MODULES)
        self.connect(child, port, transport="tcp", extra="protocols=restconf")
        out = self.run_line(child, "config term", "configuration mode needs a NETCONF session",
                            prompt=CONNECTED)
        self.assertIn("merge, replace, create and delete", out)
        self.assertNotIn("(config)", out)
        self.run_line(child, "sget /interfaces", "interface", prompt=CONNECTED)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
