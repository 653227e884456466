"""Session groups of the tessor program against two NETCONF test servers side by side:
a group made by command connects member after member; one get-config reaches both
servers and both replies print; a member alone cannot be started or stopped; the
connected group cannot be deleted; "session set-current" selects the group; the group
is written to the sessions file and read back. A group of a NETCONF and a RESTCONF member
reads and edits both, whichever is current, each in its own protocol.

Usage: test_tessor_groups.py <path of tessor>
"""
import os
import re
import sys
import unittest

import pexpect

from tessor_e2e import PASSWORD, USER, ServersCase, editor_ready, read_text, wait_for


MIXED = ("n1", "r1")   # the members of the mixed group: NETCONF, RESTCONF


class TessorGroups(ServersCase):
    PREFIX = "e2e_tessor_groups_"

    def start_two(self, extra=((), ())):
        """Two servers, each with its own request log and its options from 'extra'; returns
        [(ssh port, log path)]."""
        servers = []
        root = self.root
        for name, options in zip(("one", "two"), extra):
            # start_netconf names its request log after self.root.
            self.root = os.path.join(root, name)
            os.makedirs(self.root)
            try:
                ports = self.start_netconf(tls=False, tcp=False, extra=options)
                servers.append((ports["ssh"], self.request_log))
            finally:
                self.root = root
        return servers

    @staticmethod
    def profile_text(name, port, restconf=False):
        """A saved session of the sessions file: NETCONF over SSH, or RESTCONF over HTTP."""
        return ("  session %s {\n    user %s\n    password %s\n    server 127.0.0.1\n"
                "    ncport %d\n%s  }\n"
                % (name, USER, PASSWORD, port,
                   "    protocols restconf\n    transport http\n" if restconf
                   else "    transport ssh\n"))

    def write_sessions(self, servers, extra=""):
        folder = os.path.join(self.home, ".velorin")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        path = os.path.join(folder, ".tessor_sessions.conf")
        text = "saved-sessions {\n"
        for name, (port, _) in zip(("m1", "m2"), servers):
            text += self.profile_text(name, port)
        text += extra + "}\n"
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o600)
        return path

    def wait_connected(self, child, group):
        """Waits for the group to be fully connected (each probe is one 'group show')."""
        wait_for("group %s fully connected" % group,
                 lambda: "fully connected" in self.run_line(child, "group show=%s brief" % group,
                                                            "Group '%s'" % group))

    def test_group_connects_fans_out_and_guards_its_members(self):
        servers = self.start_two()
        sessions = self.write_sessions(servers)
        child = self.start_tessor()
        # Made by command; a name without a profile is refused, the rest is added.
        self.run_line(child, "group create=g session=m1 session=nosuch session=m2",
                      "session nosuch is not configured in saved list",
                      "Group 'g' created with sessions 'm1', 'm2'")
        out = self.run_line(child, "group list", "Group 'g'")
        self.assertIn("This group is not connected.", out)
        self.assertIn("Session 'm1' connected:false", out)
        self.assertIn("Session 'm2' connected:false", out)
        # One connect command brings up both members, one after the other, and says so.
        child.sendline("group connect=g")
        child.expect_exact("Group 'g': connecting sessions 'm1', 'm2', one after the other; "
                           "the group is now current")
        self.wait_connected(child, "g")
        out = self.run_line(child, "group show=g", "Group 'g'")
        self.assertIn("number_of_sessions: 2", out)
        self.assertIn("Session 'm1' connected:true", out)
        self.assertIn("Session 'm2' connected:true", out)

        # One get-config reaches both servers; both replies print.
        before = [read_text(log, missing="").count("<get-config") for _, log in servers]
        child.sendline("get-config source=running")
        child.expect_exact("on Group of 'g' Session of 'm1'")
        child.expect_exact("on Group of 'g' Session of 'm2'")
        replies = set()
        while len(replies) < 2:
            child.expect(r"RPC Data Reply \S+ for session \d+ \[(m1|m2)\]")
            replies.add(child.match.group(1))
        for (_, log), count in zip(servers, before):
            wait_for("get-config in %s" % log, lambda: read_text(log, missing="").count("<get-config") > count)

        # A member alone: start and stop refused with the group's reason; close-session
        # of one member refused too.
        self.run_line(child, "start-session name=m1", "The session m1 is in the group g.",
                      "Use group connect command for this session.")
        self.run_line(child, "stop-session name=m2", "Session m2 is in the group g.")
        self.run_line(child, "close-session", "The command is not supported in group")
        # The connected group is not deleted.
        self.run_line(child, "group delete=g", "cannot delete group 'g' because it is active")
        self.run_line(child, "group show=g brief", "This group is fully connected.")
        # Nor is a member's profile.
        self.run_line(child, "session-cfg delete=m1", "session m1 is configured in group g")
        # The group is selected by name.
        self.run_line(child, "session set-current=g", "Group 'g' is now active")
        child.sendline("quit")
        child.expect(pexpect.EOF)
        text = read_text(sessions, missing="")
        self.assertIn("group g {\n    missing-connect-ok false\n    missing-ok false\n"
                      "    lost-ok false\n    reconnect-interval 30\n    reconnect-tries 5\n"
                      "    session m1\n    session m2\n  }\n", text)

    def test_a_group_made_of_the_current_session_is_current_at_once(self):
        # The current session named in a new group answers for the group from then on:
        # the create says so, and the prompt shows the group.
        servers = self.start_two()
        self.write_sessions(servers)
        child = self.start_tessor()
        child.sendline("start-session name=m1")
        child.expect_exact("m1> ")
        self.run_line(child, "group create=g session=m1 session=m2",
                      "Group 'g' created with sessions 'm1', 'm2'",
                      "Group 'g' is now current: session 'm1' is a member, and every request "
                      "goes to the whole group", prompt="g> ")
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def test_group_flags_from_the_file(self):
        servers = self.start_two()
        # missing-connect-ok and lost-ok let a member start alone, missing-ok and lost-ok
        # let members go from a connected group; the loader reads all three.
        self.write_sessions(servers, "  group g {\n    missing-connect-ok true\n"
                                     "    missing-ok true\n    lost-ok true\n    session m1\n"
                                     "    session m2\n  }\n")
        child = self.start_tessor()
        out = self.run_line(child, "group show=g", "Group 'g'")
        self.assertIn("missing-connect-ok: true", out)
        self.assertIn("lost-ok: true", out)
        child.sendline("start-session name=m1")
        # A member's prompt shows its group.
        child.expect_exact("g> ")
        out = self.run_line(child, "group show=g", "Group 'g'")
        self.assertIn("This group is partially connected.", out)
        # Removing a member of a connected group, then deleting the group.
        self.run_line(child, "group remove=g session=m2")
        out = self.run_line(child, "group show=g", "Group 'g'")
        self.assertNotIn("Session 'm2'", out)
        self.run_line(child, "group delete=g", "cannot delete group 'g' because it is active")
        child.sendline("quit")
        child.expect(pexpect.EOF)

    # Modules that m1's server has and the client lacks; each <get-schema> of them is
    # answered late, so m1 is still fetching them when m2 is up and current.
    SLOW_MODULES = ("velorin-late-a", "velorin-late-b", "velorin-late-c")
    USER_GET = '<interfaces xmlns="urn:ietf:params:xml:ns:yang:ietf-interfaces"'

    def loading_group(self):
        """Group g of m1 (late module texts) and m2; returns the servers."""
        folder = os.path.join(self.root, "served")
        os.makedirs(folder)
        for name in self.SLOW_MODULES:
            with open(os.path.join(folder, name + "@2026-01-01.yang"), "w") as f:
                f.write("module %s {\n  yang-version 1.1;\n  namespace \"urn:velorin:%s\";\n"
                        "  prefix %s;\n  revision 2026-01-01;\n  container %s {\n"
                        "    leaf note { type string; }\n  }\n}\n"
                        % (name, name, name[-1], name))
        servers = self.start_two((("--serve-modules=" + folder, "--get-schema-delay-ms=1500"),
                                  ()))
        self.write_sessions(servers, "  group g {\n    session m1\n    session m2\n  }\n")
        return servers

    def check_loaded_then_read(self, servers, out):
        """Both members answered the read; m1 got it only after its last module text, and
        each text is saved under its own name."""
        self.assertEqual(self.replies(out, "Data"), ["m1", "m2"], out)
        self.assertNotIn("Error", out)
        for _, log in servers:
            self.assertIn(self.USER_GET, read_text(log), log)
        m1_log = read_text(servers[0][1])
        self.assertEqual(m1_log.count("<get-schema"), len(self.SLOW_MODULES))
        self.assertLess(m1_log.rfind("<get-schema"), m1_log.find(self.USER_GET))
        cache = os.path.join(self.home, ".velorin", ".tessor_cache")
        for name in self.SLOW_MODULES:
            text = read_text(os.path.join(cache, name + "@2026-01-01.yang"))
            self.assertTrue(text.startswith("module %s {" % name), text)

    def test_a_member_loading_its_modules_gets_the_line_when_ready_typed(self):
        servers = self.loading_group()
        child = self.start_tessor(self.modpath(), "--autoload-cache=true")
        child.sendline("group connect=g")
        # m1 fetches its modules while m2 comes up; the read is typed meanwhile.
        wait_for("m1's first get-schema", lambda: "<get-schema" in read_text(servers[0][1], ""))
        wait_for("m2's session", lambda: "<rpc" in read_text(servers[1][1], ""))
        child.sendline("sget /interfaces")
        out = ""
        while len(self.replies(out, "Data")) < 2:
            child.expect(r"RPC \S+ Reply \S+ for session \d+ \[\w+\][^\n]*\n")
            out += child.before + child.after
        child.expect_exact("g> ")
        self.check_loaded_then_read(servers, out + child.before)
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def test_a_member_loading_its_modules_gets_the_line_when_ready_piped(self):
        servers = self.loading_group()
        status, out = self.run_piped([self.modpath(), "--autoload-cache=true",
                                      "--autoload-save-cache=true"],
                                     ["group connect=g", "sget /interfaces"])
        self.assertEqual(status, 0, out[-3000:])
        self.check_loaded_then_read(servers, out)

    # Every command typed while a group is current goes to each member, reads as well as
    # edits: (line, operation each member is sent, reply kind each member shows).
    MEMBER_LINES = [
        ("sget /interfaces", "<get ", "Data"),
        ("xget /interfaces/interface/name", "<get ", "Data"),
        ("sget-config /interfaces source=running", "<get-config", "Data"),
        ("get-config source=running", "<get-config", "Data"),
        ("sget /", "<get ", "Data"),
        ("merge target=/interfaces/interface[name='eth0']/description value=uplink",
         "<edit-config", "OK"),
    ]

    def same_device_group(self):
        """Two saved sessions, m1 and m2, to one NETCONF server, in group g."""
        port = self.start_netconf(tls=False, tcp=False)["ssh"]
        self.write_sessions([(port, None), (port, None)],
                            "  group g {\n    session m1\n    session m2\n  }\n")

    @staticmethod
    def replies(out, kind, members=("m1", "m2")):
        """The members whose reply of this kind (Data, OK) the output shows, sorted."""
        return sorted(re.findall(r"(?:RPC|REST) %s Reply \S+ for session \d+ \[(%s)\]"
                                 % (kind, "|".join(members)), out))

    def group_line(self, child, line, kind, members=("m1", "m2")):
        """Types a line to group g and waits for every member's reply and the prompt;
        returns the output."""
        editor_ready(child)
        child.sendline(line)
        out = ""
        while len(self.replies(out, kind, members)) < len(members):
            child.expect(r"(?:RPC|REST) \S+ Reply \S+ for session \d+ \[\w+\][^\n]*\n")
            out += child.before + child.after
        child.expect_exact("g> ")
        return out + child.before

    def test_every_command_reaches_every_member_typed(self):
        self.same_device_group()
        child = self.start_tessor()
        child.sendline("group connect=g")
        self.wait_connected(child, "g")
        for line, operation, kind in self.MEMBER_LINES:
            with self.subTest(line=line):
                before = self.requests().count(operation)
                out = self.group_line(child, line, kind)
                self.assertEqual(self.replies(out, kind), ["m1", "m2"], out)
                self.assertNotIn("Error", out)
                self.assertIn("on Group of 'g' Session of 'm1'", out)
                self.assertIn("on Group of 'g' Session of 'm2'", out)
                self.assertEqual(self.requests().count(operation) - before, 2)
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def test_every_command_reaches_every_member_piped(self):
        self.same_device_group()
        lines = ["group connect=g"]
        for number, (line, _, _) in enumerate(self.MEMBER_LINES):
            lines += ["log-info msg=member-row-%d" % number, line]
        status, out = self.run_piped([], lines)
        self.assertEqual(status, 0, out[-3000:])
        self.assertNotIn("Error", out)
        for number, (line, _, kind) in enumerate(self.MEMBER_LINES):
            part = out.split("member-row-%d\n" % number, 1)[1].split("member-row-", 1)[0]
            self.assertEqual(self.replies(part, kind), ["m1", "m2"], line + ":\n" + part)

    def test_a_failed_member_ends_the_fan_out(self):
        # m1 and m2 speak NETCONF, rc between them RESTCONF: a NETCONF operation cannot go
        # to rc, so m2 after it is skipped; each is named with the reason.
        port = self.start_netconf(tls=False, tcp=False)["ssh"]
        rc = self.start_restconf()
        self.write_sessions([(port, None), (port, None)],
                            "  session rc {\n    user %s\n    password %s\n"
                            "    server 127.0.0.1\n    ncport %d\n    protocols restconf\n"
                            "    transport http\n  }\n"
                            "  group g {\n    session m1\n    session rc\n    session m2\n  }\n"
                            % (USER, PASSWORD, rc))
        child = self.start_tessor()
        child.sendline("group connect=g")
        self.wait_connected(child, "g")
        before = self.requests().count("<get-config")
        out = self.run_line(child, "get-config source=running",
                            "group 'g' session 'rc': <get-config> not sent (a NETCONF "
                            "operation; the session speaks RESTCONF)",
                            "group 'g' session 'm2': <get-config> not sent (skipped after "
                            "session 'rc' failed)", prompt="g> ")
        self.assertIn("on Group of 'g' Session of 'm1'", out)
        self.assertNotIn("Session of 'm2'", out)
        if not re.search(r"RPC Data Reply \S+ for session \d+ \[m1\]", out):
            child.expect(r"RPC Data Reply \S+ for session \d+ \[m1\]")
        wait_for("m1's get-config", lambda: self.requests().count("<get-config") == before + 1)
        child.sendline("quit")
        child.expect(pexpect.EOF)

    # A group of one NETCONF member (n1) and one RESTCONF member (r1): whichever member is
    # current, each typed read and edit reaches both, n1 by its NETCONF request and r1 by
    # its RESTCONF request. (line, NETCONF operation, RESTCONF request line, reply kind)
    MIXED_LINES = [
        ("sget /interfaces", "<get ", "GET /restconf/data/ietf-interfaces:interfaces?content=all ",
         "Data"),
        ("xget /interfaces/interface/name", "<get ",
         "GET /restconf/data/ietf-interfaces:interfaces?content=all&fields=interface/name ",
         "Data"),
        ("sget-config /interfaces source=running", "<get-config",
         "GET /restconf/data/ietf-interfaces:interfaces?content=config ", "Data"),
        ("merge target=/interfaces/interface[name='eth0']/description value=uplink",
         "<edit-config", "PATCH /restconf/data ", "OK"),
        ("replace target=/interfaces/interface[name='eth0']/description value=core",
         "<edit-config", "PUT /restconf/data/ietf-interfaces:interfaces/interface=eth0/description ",
         "OK"),
    ]

    def mixed_group(self, order=MIXED):
        """Saved sessions n1 (NETCONF) and r1 (RESTCONF) in group g, members in 'order'; the
        RESTCONF server's request log is self.rc_log."""
        nc = self.start_netconf(tls=False, tcp=False)["ssh"]
        self.rc_log = os.path.join(self.root, "restconf-requests.log")
        rc = self.start_restconf(extra=("--request-log", self.rc_log))
        self.write_sessions([], self.profile_text("n1", nc) +
                            self.profile_text("r1", rc, restconf=True) +
                            "  group g {\n%s  }\n"
                            % "".join("    session %s\n" % name for name in order))

    def rc_requests(self):
        return read_text(self.rc_log, missing="")

    def test_mixed_group_reads_and_edits_every_member_typed(self):
        self.mixed_group()
        child = self.start_tessor()
        child.sendline("group connect=g")
        self.wait_connected(child, "g")
        for current in ("n1", "r1"):
            # Selecting a member says that the group still gets every request, and how
            # to leave it; the connected group keeps its members.
            self.run_line(child, "session set-current=" + current,
                          "Note: session '%s' is a member of group 'g': every request still "
                          "goes to the whole group." % current,
                          "To leave the group, make a session outside it current; '%s' stays "
                          "in the connected group" % current, prompt="g> ")
            for line, operation, rc_line, kind in self.MIXED_LINES:
                with self.subTest(current=current, line=line):
                    nc_before = self.requests().count(operation)
                    rc_before = self.rc_requests().count(rc_line)
                    out = self.group_line(child, line, kind, MIXED)
                    self.assertEqual(self.replies(out, kind, MIXED), ["n1", "r1"], out)
                    self.assertNotIn("Error", out)
                    self.assertNotIn("Warning", out)
                    self.assertIn("on Group of 'g' Session of 'n1'", out)
                    self.assertIn("on Group of 'g' Session of 'r1'", out)
                    self.assertEqual(self.requests().count(operation) - nc_before, 1)
                    self.assertEqual(self.rc_requests().count(rc_line) - rc_before, 1)
            # What RESTCONF cannot carry is named with its reason, never anonymous; the
            # NETCONF member before it in the group is still read.
            nc_before = self.requests().count("<get-config")
            out = self.run_line(child, "xget-config /interfaces source=candidate",
                                "group 'g' session 'r1': <get-config> not sent (RESTCONF has no "
                                "XPath filter for a datastore other than running)",
                                "Error: group 'g': <get-config> sent to session 'n1'; not sent "
                                "to session 'r1'", prompt="g> ")
            self.assertIn("on Group of 'g' Session of 'n1'", out)
            # Nothing after it reads as if no member had been sent to.
            self.assertNotIn("send get-config operation failed", out)
            wait_for("n1's get-config", lambda: self.requests().count("<get-config") > nc_before)
            # remove-all reads each NETCONF member's own instances, then edits them.
            nc_before = self.requests().count("<edit-config")
            out = self.run_line(child, "remove-all target=/interfaces/interface/description",
                                "group 'g' session 'r1': <remove-all> not sent (remove-all needs "
                                "NETCONF; the session speaks RESTCONF)", prompt="g> ")
            self.assertIn("about to send <get-config>:on Group of 'g' Session of 'n1'", out)
            wait_for("n1's edit-config",
                     lambda: self.requests().count("<edit-config") > nc_before)
        self.run_line(child, "group remove=g session=r1",
                      "cannot remove a session from group 'g' because it is active", prompt="g> ")
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def test_mixed_group_reads_and_edits_every_member_piped(self):
        self.mixed_group()
        lines = ["group connect=g"]
        rows = []
        for current in ("n1", "r1"):
            lines.append("session set-current=" + current)
            for line, _, _, kind in self.MIXED_LINES:
                rows.append((current, line, kind))
                lines += ["log-info msg=mixed-row-%d" % (len(rows) - 1), line]
        status, out = self.run_piped([], lines)
        self.assertEqual(status, 0, out[-3000:])
        self.assertNotIn("Error", out)
        for number, (current, line, kind) in enumerate(rows):
            part = out.split("mixed-row-%d\n" % number, 1)[1].split("mixed-row-", 1)[0]
            self.assertEqual(self.replies(part, kind, MIXED), ["n1", "r1"],
                             "%s, %s:\n%s" % (current, line, part))

    def commit_and_discard(self, order):
        """A RESTCONF member's edits took effect when sent: commit, discard-changes and a
        validate of the candidate are nothing for it to do, said as information, and the
        NETCONF member gets them wherever it stands in the group."""
        self.mixed_group(order)
        child = self.start_tessor()
        child.sendline("group connect=g")
        self.wait_connected(child, "g")
        for line, operation, nothing in (("commit", "<commit", "commit"),
                                         ("discard-changes", "<discard-changes", "discard"),
                                         ("validate source=candidate", "<validate", "validate")):
            self.group_line(child, "merge target=/interfaces/interface[name='eth0']/description "
                            "value=%s" % nothing, "OK", MIXED)
            before = self.requests().count(operation)
            out = self.run_line(child, line,
                                "group 'g' session 'r1' (RESTCONF): edits already took effect; "
                                "nothing to %s" % nothing, prompt="g> ")
            self.assertNotIn("Error", out)
            self.assertNotIn("skipped after", out)
            if "Session of 'n1'" not in out:
                child.expect_exact("on Group of 'g' Session of 'n1'")
            wait_for("n1's " + line, lambda: self.requests().count(operation) == before + 1)
        # The commit took the candidate's first edit to n1's running, the discard dropped
        # the second; the third is still in the candidate alone.
        out = self.group_line(child, "sget-config /interfaces/interface[name='eth0']/description "
                              "source=running", "Data", MIXED)
        n1_part = out.split("[n1]", 1)[1].split("Reply", 1)[0]
        self.assertIn("commit", n1_part, out)
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def test_mixed_group_commits_its_netconf_member_after_restconf(self):
        self.commit_and_discard(tuple(reversed(MIXED)))

    def test_mixed_group_commits_its_netconf_member_before_restconf(self):
        self.commit_and_discard(MIXED)

    # A line at the top of configuration mode, sent when it ends; what each member gets.
    CONFIG_LINE = "interfaces interface eth0 description via-config"
    CONFIG_ENTERED = ("Configuration mode is entered on session 'n1' (NETCONF) of group 'g'; "
                      "every member still gets the edits")

    def check_config_line_reached_both(self, out):
        self.assertIn(self.CONFIG_ENTERED, out)
        self.assertNotIn("configuration mode needs a NETCONF session", out)
        wait_for("n1's commit", lambda: "<commit" in self.requests())
        self.assertIn("<description>via-config</description>", self.requests())
        wait_for("r1's PATCH", lambda: "via-config" in
                 self.rc_requests().rpartition("PATCH /restconf/data ")[2])

    def test_config_mode_with_the_restconf_member_first_typed(self):
        # r1 is listed first and current after the connect: the mode goes to n1.
        self.mixed_group(tuple(reversed(MIXED)))
        child = self.start_tessor("--module=ietf-interfaces", "--module=iana-if-type")
        child.sendline("group connect=g")
        self.wait_connected(child, "g")
        self.run_line(child, "session set-current=r1", prompt="g> ")
        out = self.run_line_any_prompt(child, "config term", self.CONFIG_ENTERED)
        out += self.run_line_any_prompt(child, self.CONFIG_LINE)
        self.check_config_line_reached_both(out)
        self.run_line(child, "return", prompt="g> ")
        child.sendline("quit")
        child.expect(pexpect.EOF)

    def test_config_mode_with_the_restconf_member_first_piped(self):
        self.mixed_group(tuple(reversed(MIXED)))
        status, out = self.run_piped(["--module=ietf-interfaces", "--module=iana-if-type"],
                                     ["group connect=g", "session set-current=r1",
                                      "config term", self.CONFIG_LINE, "return"])
        self.assertEqual(status, 0, out[-3000:])
        self.check_config_line_reached_both(out)

    def test_a_member_taken_out_of_the_group_is_read_alone(self):
        # Connected with missing-ok and lost-ok, the group lets a member go: the note says
        # how, and once out of the group the member's reads are its own.
        self.mixed_group()
        child = self.start_tessor()
        child.sendline("group connect=g missing-ok=true lost-ok=true")
        self.wait_connected(child, "g")
        self.run_line(child, "session set-current=n1",
                      "take 'n1' out of it: group remove=g session=n1", prompt="g> ")
        self.run_line(child, "group remove=g session=n1", prompt="> ")
        rc_before = self.rc_requests().count("GET /restconf/data/ietf-interfaces")
        out = self.run_line(child, "sget /interfaces", "RPC Data Reply")
        self.assertNotIn("on Group of", out)
        self.assertNotIn("[r1]", out)
        self.assertEqual(self.rc_requests().count("GET /restconf/data/ietf-interfaces"),
                         rc_before)
        child.sendline("quit")
        child.expect(pexpect.EOF)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
