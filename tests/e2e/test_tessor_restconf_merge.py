"""merge over RESTCONF where nodes of its path do not exist yet, the top-level one too.
The RESTCONF test server refuses a PATCH of a missing target (409 data-missing, RFC 8040
4.6) as real servers do, so merge patches the datastore resource {+restconf}/data with
the path in ietf-restconf's "data": a deleted top container, a module whose top node is a
list with no entries, content from a file, in both encodings, typed and piped; and a group
of a NETCONF and a RESTCONF member, typed and in configuration mode, where both members get
the edit. Each checked in the server's request log and its data.

Usage: test_tessor_restconf_merge.py <path of tessor>
"""
import base64
import json
import os
import pathlib
import re
import sys
import unittest
import urllib.request

from tessor_e2e import (ANY_PROMPT, CONNECTED, PASSWORD, USER, ServersCase, echo_pattern,
                        editor_ready, wait_for)
from test_tessor_restconf_edits import logged_requests

RC_NS = 'xmlns="urn:ietf:params:xml:ns:yang:ietf-restconf"'
IF_NS = 'xmlns="urn:ietf:params:xml:ns:yang:ietf-interfaces"'
IANA = 'xmlns:ianaift="urn:ietf:params:xml:ns:yang:iana-if-type"'
PATCH_DATA = "PATCH /restconf/data HTTP/1.1"
XML = "application/yang-data+xml"
JSON = "application/yang-data+json"

PEERS_MODULE = """module rcpeers {
  yang-version 1.1;
  namespace "urn:velorin:test:rcpeers";
  prefix rp;
  revision 2026-12-01;
  list peer {
    key name;
    leaf name { type string; }
    leaf note { type string; }
    container opts {
      leaf mtu { type uint16; }
    }
  }
}
"""


def write_file(path, text):
    pathlib.Path(path).write_text(text, encoding="utf-8")
    return path


class RestconfMergeCase(ServersCase):
    """The RESTCONF test server with its request log, read and changed over HTTP."""
    PREFIX = "e2e_tessor_rcmerge_"

    def start_logged_restconf(self, *extra):
        self.log = os.path.join(self.root, "restconf-requests.log")
        self.seen = 0
        self.port = self.start_restconf(extra=("--request-log", self.log) + extra)
        return self.port

    def rc_requests(self):
        """The RESTCONF requests logged since the last call: (request line, headers, body)."""
        try:
            with open(self.log, encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            text = ""
        new, self.seen = text[self.seen:], len(text)
        return logged_requests(new)

    def control(self, command):
        url = "http://127.0.0.1:%d/test-control/%s" % (self.port, command)
        with urllib.request.urlopen(url, timeout=60) as reply:
            line = reply.read().decode()
        self.assertTrue(line.startswith("ok"), line)
        return line

    def dump(self):
        """The server's datastore (RFC 7951 JSON)."""
        return json.loads(self.control("dump")[3:])

    def interfaces(self):
        """The server's ietf-interfaces entries by name ({} without the container)."""
        ifs = self.dump().get("ietf-interfaces:interfaces", {})
        return {e["name"]: e for e in ifs.get("interface", [])}

    def delete_resource(self, path):
        """DELETE of a data resource straight to the server, as another client would."""
        auth = base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
        req = urllib.request.Request("http://127.0.0.1:%d/restconf/data/%s" % (self.port, path),
                                     method="DELETE", headers={"Authorization": "Basic " + auth})
        with urllib.request.urlopen(req, timeout=60) as reply:
            self.assertEqual(reply.status, 204)
        self.rc_requests()

    def connect_line(self, encoding="xml"):
        return ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp "
                "protocols=restconf encoding=%s" % (USER, PASSWORD, self.port, encoding))


class TessorRestconfMerge(RestconfMergeCase):

    def write(self, name, text):
        return write_file(os.path.join(self.root, name), text)

    def merge_rows(self):
        """(line, what the server holds of the interfaces after it, the XML body, the
        JSON body); each starts from a server whose interfaces container is gone."""
        entry = self.write("f1.xml", '<interface %s><name>f1</name><type %s>ianaift:other'
                                     '</type></interface>\n' % (IF_NS, IANA))
        whole = self.write("ifs.xml", '<interfaces %s><interface><name>w1</name>'
                                      '<description>whole</description><type %s>'
                                      'ianaift:other</type></interface></interfaces>\n'
                                      % (IF_NS, IANA))
        return [
            # The entry and its leaf from the path alone.
            ("merge target=/interfaces/interface[name='r1']/type value=ianaift:ethernetCsmacd",
             {"r1": {"name": "r1", "type": "iana-if-type:ethernetCsmacd"}},
             '<data %s><interfaces %s><interface><name>r1</name><type %s>'
             'ianaift:ethernetCsmacd</type></interface></interfaces></data>' % (RC_NS, IF_NS, IANA),
             {"ietf-restconf:data": {"ietf-interfaces:interfaces": {"interface": [
                 {"name": "r1", "type": "iana-if-type:ethernetCsmacd"}]}}}),
            # A list entry from a file.
            ("merge target=/interfaces/interface[name='f1'] value=@%s" % entry,
             {"f1": {"name": "f1", "type": "iana-if-type:other"}},
             '<data %s><interfaces %s><interface><name>f1</name><type %s>ianaift:other</type>'
             '</interface></interfaces></data>' % (RC_NS, IF_NS, IANA),
             {"ietf-restconf:data": {"ietf-interfaces:interfaces": {"interface": [
                 {"name": "f1", "type": "iana-if-type:other"}]}}}),
            # The top container itself from a file.
            ("merge target=/interfaces value=@%s" % whole,
             {"w1": {"name": "w1", "description": "whole", "type": "iana-if-type:other"}},
             '<data %s><interfaces %s><interface><name>w1</name><description>whole'
             '</description><type %s>ianaift:other</type></interface></interfaces></data>'
             % (RC_NS, IF_NS, IANA),
             {"ietf-restconf:data": {"ietf-interfaces:interfaces": {"interface": [
                 {"name": "w1", "description": "whole", "type": "iana-if-type:other"}]}}}),
        ]

    def check_sent(self, sent, encoding, xml_body, json_body):
        self.assertEqual([s[0] for s in sent], [PATCH_DATA])
        _, headers, body = sent[0]
        if encoding == "xml":
            self.assertEqual(headers.get("Content-Type"), XML)
            self.assertEqual(body, xml_body)
        else:
            self.assertEqual(headers.get("Content-Type"), JSON)
            self.assertEqual(json.loads(body), json_body)

    def test_merge_creates_a_deleted_top_container_typed(self):
        self.start_logged_restconf()
        child = self.start_tessor("--module=ietf-interfaces", "--module=iana-if-type")
        self.connect(child, self.port, transport="tcp", extra="protocols=restconf")
        for line, after, xml_body, json_body in self.merge_rows():
            with self.subTest(line=line):
                # Gone by the user's own delete: its 404-free DELETE, then the merge.
                self.run_line(child, "delete target=/interfaces", "REST OK Reply DELETE",
                              prompt=CONNECTED)
                self.assertNotIn("ietf-interfaces:interfaces", self.dump())
                self.rc_requests()
                out = self.run_line(child, line, "REST OK Reply PATCH", prompt=CONNECTED)
                self.assertNotIn("Error", out)
                self.check_sent(self.rc_requests(), "xml", xml_body, json_body)
                self.assertEqual(self.interfaces(), after)
        # Merged into what now exists: the same form, the entry changed in place.
        out = self.run_line(child, "merge target=/interfaces/interface[name='w1']/description "
                                   "value=again", "REST OK Reply PATCH", prompt=CONNECTED)
        self.assertEqual([s[0] for s in self.rc_requests()], [PATCH_DATA])
        self.assertEqual(self.interfaces(), {"w1": {"name": "w1", "description": "again",
                                                    "type": "iana-if-type:other"}})
        # A variable holding the entry alone: its ancestors go with it, the container
        # made again.
        self.run_line(child, "$e = sget target=/interfaces/interface[name='w1']",
                      "REST Data Reply", prompt=CONNECTED)
        self.run_line(child, "delete target=/interfaces", "REST OK Reply DELETE",
                      prompt=CONNECTED)
        self.rc_requests()
        self.run_line(child, "merge varref=e", "REST OK Reply PATCH", prompt=CONNECTED)
        sent = self.rc_requests()
        self.assertEqual([s[0] for s in sent], [PATCH_DATA])
        self.assertTrue(sent[0][2].startswith("<data %s><interfaces %s><interface><name>w1"
                                              "</name>" % (RC_NS, IF_NS)), sent[0][2])
        self.assertEqual(self.interfaces(), {"w1": {"name": "w1", "description": "again",
                                                    "type": "iana-if-type:other"}})

    def test_merge_creates_a_deleted_top_container_piped(self):
        """In both encodings: in JSON the identities of an XML file go by their modules'
        names (RFC 7951 6.8), not by the file's prefixes, which the server refuses."""
        self.start_logged_restconf()
        rows = self.merge_rows()
        for encoding in ("xml", "json"):
            with self.subTest(encoding=encoding):
                self.control("reset")
                self.rc_requests()
                lines = [self.connect_line(encoding)]
                for number, (line, _, _, _) in enumerate(rows):
                    after = os.path.join(self.root, "after-%s%d.xml" % (encoding, number))
                    lines += ["delete target=/interfaces", "log-info msg=merge-row-%d" % number,
                              line, "$ifs%d = sget target=/interfaces" % number,
                              "@%s = $ifs%d" % (after, number)]
                status, out = self.run_piped(["--module=ietf-interfaces",
                                              "--module=iana-if-type"], lines)
                self.assertEqual(status, 0, out[-3000:])
                self.assertNotIn("Error", out)
                patches = [s for s in self.rc_requests() if s[0].startswith("PATCH")]
                self.assertEqual(len(patches), len(rows), patches)
                for number, ((line, after, xml_body, json_body), sent) in enumerate(
                        zip(rows, patches)):
                    with self.subTest(line=line):
                        part = out.split("merge-row-%d\n" % number, 1)[1]
                        self.assertIn("REST OK Reply PATCH", part.split("merge-row-", 1)[0])
                        self.check_sent([sent], encoding, xml_body, json_body)
                        # Read back by the client itself after the merge.
                        with open(os.path.join(self.root, "after-%s%d.xml" % (encoding, number)),
                                  encoding="utf-8") as f:
                            read = f.read()
                        for name in after:
                            self.assertIn("<name>%s</name>" % name, read)

    def test_replace_from_an_xml_file(self):
        """replace from an XML file, of the top container and of a list entry, in both
        encodings: the server takes the body and holds the file's entry, its identity by
        module name in JSON."""
        self.start_logged_restconf()
        entry = '<interface %s><name>p1</name><type %s>ianaift:other</type></interface>' % (
            IF_NS, IANA)
        rows = [
            # (target, file text, the resource PUT, the JSON body)
            ("/interfaces", "<interfaces %s>%s</interfaces>" % (IF_NS, entry.replace(IF_NS, "")),
             "/restconf/data/ietf-interfaces:interfaces",
             {"ietf-interfaces:interfaces": {"interface": [
                 {"name": "p1", "type": "iana-if-type:other"}]}}),
            ("/interfaces/interface[name='p1']", entry,
             "/restconf/data/ietf-interfaces:interfaces/interface=p1",
             {"ietf-interfaces:interface": [{"name": "p1", "type": "iana-if-type:other"}]}),
        ]
        for encoding in ("xml", "json"):
            child = self.start_tessor("--module=ietf-interfaces", "--module=iana-if-type")
            self.connect(child, self.port, transport="tcp",
                         extra="protocols=restconf encoding=" + encoding)
            for number, (target, text, resource, json_body) in enumerate(rows):
                with self.subTest(encoding=encoding, target=target):
                    self.control("reset")
                    path = self.write("put%d.xml" % number, text + "\n")
                    self.rc_requests()
                    out = self.run_line(child, "replace target=\"%s\" value=@%s"
                                        % (target, path), "REST OK Reply PUT", prompt=CONNECTED)
                    self.assertNotIn("Error", out)
                    sent = self.rc_requests()
                    self.assertEqual([s[0] for s in sent], ["PUT %s HTTP/1.1" % resource])
                    if encoding == "json":
                        self.assertEqual(json.loads(sent[0][2]), json_body)
                    self.assertEqual(self.interfaces()["p1"],
                                     {"name": "p1", "type": "iana-if-type:other"})
            child.sendline("quit")

    def test_read_of_a_deleted_container_is_empty_data(self):
        """The server answers a JSON read of the deleted container with {}: no data, shown
        and assigned as such, no error; typed and piped."""
        self.start_logged_restconf()
        saved = os.path.join(self.root, "empty.xml")
        child = self.start_tessor("--module=ietf-interfaces", "--module=iana-if-type")
        self.connect(child, self.port, transport="tcp",
                     extra="protocols=restconf encoding=json")
        self.run_line(child, "delete target=/interfaces", "REST OK Reply DELETE",
                      prompt=CONNECTED)
        self.rc_requests()
        for line in ("sget target=/interfaces", "$ifs = sget target=/interfaces"):
            with self.subTest(line=line):
                out = self.run_line(child, line, prompt=CONNECTED)
                self.assertNotIn("Error", out)
                sent = self.rc_requests()
                self.assertEqual(len(sent), 1, sent)
                self.assertTrue(sent[0][0].startswith(
                    "GET /restconf/data/ietf-interfaces:interfaces"), sent[0][0])
        out = self.run_line(child, "@%s = $ifs" % saved, prompt=CONNECTED)
        self.assertNotIn("Error", out)
        with open(saved, encoding="utf-8") as f:
            self.assertNotIn("<interface", f.read())
        child.sendline("quit")
        status, out = self.run_piped(["--module=ietf-interfaces", "--module=iana-if-type"],
                                     [self.connect_line("json"), "sget target=/interfaces",
                                      "$v = sget target=/interfaces",
                                      "@%s = $v" % os.path.join(self.root, "piped.xml")])
        self.assertEqual(status, 0, out[-3000:])
        self.assertNotIn("Error", out)


class TessorRestconfMergeTopList(RestconfMergeCase):
    """A module whose top node is a list: with no entries, no resource of it exists."""
    PREFIX = "e2e_tessor_rcmerge_list_"

    def test_merge_into_a_top_level_list_with_no_entries(self):
        folder = os.path.join(self.root, "peers")
        os.makedirs(folder)
        write_file(os.path.join(folder, "rcpeers@2026-12-01.yang"), PEERS_MODULE)
        self.start_logged_restconf("--modules", folder)
        ns = 'xmlns="urn:velorin:test:rcpeers"'
        # (line, peers after, XML body, JSON body)
        rows = [
            ("merge target=\"/peer[name='p 1']/note\" value=first",
             [{"name": "p 1", "note": "first"}],
             '<data %s><peer %s><name>p 1</name><note>first</note></peer></data>' % (RC_NS, ns),
             {"ietf-restconf:data": {"rcpeers:peer": [{"name": "p 1", "note": "first"}]}}),
            ("merge target=\"/peer[name='p 1']/opts/mtu\" value=1400",
             [{"name": "p 1", "note": "first", "opts": {"mtu": 1400}}],
             '<data %s><peer %s><name>p 1</name><opts><mtu>1400</mtu></opts></peer></data>'
             % (RC_NS, ns),
             {"ietf-restconf:data": {"rcpeers:peer": [{"name": "p 1", "opts": {"mtu": 1400}}]}}),
            ("merge target=/peer[name='p2']/opts/mtu value=9000",
             [{"name": "p 1", "note": "first", "opts": {"mtu": 1400}},
              {"name": "p2", "opts": {"mtu": 9000}}],
             '<data %s><peer %s><name>p2</name><opts><mtu>9000</mtu></opts></peer></data>'
             % (RC_NS, ns),
             {"ietf-restconf:data": {"rcpeers:peer": [{"name": "p2", "opts": {"mtu": 9000}}]}}),
        ]
        for encoding in ("xml", "json"):
            with self.subTest(encoding=encoding):
                self.control("reset")
                self.assertNotIn("rcpeers:peer", self.dump())
                child = self.start_tessor()
                self.connect(child, self.port, transport="tcp",
                             extra="protocols=restconf encoding=" + encoding)
                self.rc_requests()
                for line, after, xml_body, json_body in rows:
                    with self.subTest(line=line):
                        out = self.run_line(child, line, "REST OK Reply PATCH", prompt=CONNECTED)
                        self.assertNotIn("Error", out)
                        sent = self.rc_requests()
                        self.assertEqual([s[0] for s in sent], [PATCH_DATA])
                        body = sent[0][2]
                        if encoding == "xml":
                            self.assertEqual(body, xml_body)
                        else:
                            self.assertEqual(json.loads(body), json_body)
                        self.assertEqual(self.dump()["rcpeers:peer"], after)
                child.sendline("quit")


class TessorRestconfMergeGroup(RestconfMergeCase):
    """A group of a NETCONF member n1 and a RESTCONF member r1 whose interfaces container
    is gone: a merge reaches both, whichever member is current, typed or from a file."""
    PREFIX = "e2e_tessor_rcmerge_group_"
    MEMBERS = ("n1", "r1")

    def setUp(self):
        super().setUp()
        nc = self.start_netconf(tls=False, tcp=False)["ssh"]
        self.start_logged_restconf()
        folder = os.path.join(self.home, ".velorin")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        path = os.path.join(folder, ".tessor_sessions.conf")
        profile = ("  session %s {\n    user %s\n    password %s\n    server 127.0.0.1\n"
                   "    ncport %d\n%s  }\n")
        with open(path, "w") as f:
            f.write("saved-sessions {\n" +
                    profile % ("n1", USER, PASSWORD, nc, "    transport ssh\n") +
                    profile % ("r1", USER, PASSWORD, self.port,
                               "    protocols restconf\n    transport http\n") +
                    "  group g {\n    session n1\n    session r1\n  }\n}\n")
        os.chmod(path, 0o600)
        self.delete_resource("ietf-interfaces:interfaces")

    def replies(self, out):
        return sorted(re.findall(r"(?:RPC|REST) OK Reply \S+ for session \d+ \[(n1|r1)\]", out))

    def group_line(self, child, line, prompt):
        """Types a line to the group and waits for both members' OK and the prompt."""
        editor_ready(child)
        child.sendline(line)
        out = ""
        while len(self.replies(out)) < 2:
            child.expect(r"(?:RPC|REST) \S+ Reply \S+ for session \d+ \[\w+\][^\n]*\n")
            out += child.before + child.after
        child.expect(prompt)
        return out + child.before

    def check_both(self, out, name, nc_before):
        self.assertEqual(self.replies(out), ["n1", "r1"], out)
        self.assertNotIn("Error", out)
        sent = self.rc_requests()
        self.assertEqual([s[0] for s in sent], [PATCH_DATA])
        self.assertIn("<name>%s</name>" % name, sent[0][2])
        self.assertIn(name, self.interfaces())
        log = self.wait_requests("n1's edit-config of %s" % name,
                                 lambda log: log.count("<edit-config") > nc_before)
        self.assertIn("<name>%s</name>" % name, log[log.rindex("<edit-config"):])

    def test_group_merge_reaches_both_members(self):
        child = self.start_tessor()
        child.sendline("group connect=g")
        wait_for("group g fully connected",
                 lambda: "fully connected" in self.run_line(child, "group show=g brief",
                                                            "Group 'g'"))
        self.rc_requests()
        for current in self.MEMBERS:
            with self.subTest(current=current):
                self.run_line(child, "session set-current=" + current, prompt="g> ")
                name = "g-" + current
                nc_before = self.requests().count("<edit-config")
                out = self.group_line(
                    child, "merge target=/interfaces/interface[name='%s']/type "
                           "value=ianaift:ethernetCsmacd" % name, "g> ")
                self.check_both(out, name, nc_before)
        # From a file too.
        path = write_file(os.path.join(self.root, "g-file.xml"),
                          '<interface %s><name>g-file</name><type %s>ianaift:other</type>'
                          '</interface>\n' % (IF_NS, IANA))
        nc_before = self.requests().count("<edit-config")
        out = self.group_line(child, "merge target=/interfaces/interface[name='g-file'] "
                                     "value=@" + path, "g> ")
        self.check_both(out, "g-file", nc_before)
        child.sendline("quit")

    # Configuration mode on the NETCONF member: (lines, whether both members take them;
    # the RESTCONF member holds the entry after each row). Its lines without "no" are
    # an <edit-config> of merges, which the RESTCONF member gets as the merge command's
    # datastore PATCH; a deletion stays NETCONF's and names that member.
    CONFIG_ROWS = [
        (["interfaces", "interface cfg-1", "type ianaift:ethernetCsmacd", "exit", "exit"],
         True),
        (["interfaces", "no interface cfg-1", "exit"], False),
    ]
    REFUSED = "use delete on session 'r1'"

    def check_config_row(self, out, merged, nc_before):
        log = self.wait_requests("n1's edit-config",
                                 lambda log: log.count("<edit-config") > nc_before)
        if merged:
            sent = []
            wait_for("r1's PATCH", lambda: sent.extend(
                s for s in self.rc_requests() if not s[0].startswith("GET")) or sent)
            self.assertEqual([s[0] for s in sent], [PATCH_DATA])
            self.assertIn("<interface><name>cfg-1</name><type", sent[0][2])
            self.assertNotIn("operation", sent[0][2])
            self.assertIn("<name>cfg-1</name>", log[log.rindex("<edit-config"):])
        else:
            self.assertEqual([s for s in self.rc_requests() if not s[0].startswith("GET")], [])
            self.assertIn(self.REFUSED, out)
            self.assertRegex(log[log.rindex("<edit-config"):], r'operation="(delete|remove)"')
        self.assertIn("cfg-1", self.interfaces())

    def test_group_configuration_mode_piped(self):
        """The merge row with every line piped in at once: both members take the edit."""
        lines, _ = self.CONFIG_ROWS[0]
        nc_before = self.requests().count("<edit-config")
        self.rc_requests()
        status, out = self.run_piped([], ["group connect=g", "$$config-edit-mode = level",
                                          "session set-current=n1", "config term"] + lines +
                                     ["return", "log-info msg=after-the-apply"])
        self.assertEqual(status, 0, out[-3000:])
        self.assertIn("after-the-apply", out)
        self.assertNotIn("Error", out)
        self.check_config_row(out, True, nc_before)

    def test_group_configuration_mode_typed(self):
        child = self.start_tessor()
        self.run_line(child, "$$config-edit-mode = level")
        child.sendline("group connect=g")
        wait_for("group g fully connected",
                 lambda: "fully connected" in self.run_line(child, "group show=g brief",
                                                            "Group 'g'"))
        self.run_line(child, "session set-current=n1", prompt="g> ")
        self.rc_requests()
        for lines, merged in self.CONFIG_ROWS:
            with self.subTest(lines=lines):
                nc_before = self.requests().count("<edit-config")
                editor_ready(child)
                child.sendline("config term")
                child.expect(ANY_PROMPT)
                out = ""
                for line in lines:
                    editor_ready(child)
                    child.sendline(line)
                    child.expect(echo_pattern(line))
                    if line.startswith("exit") and not merged:
                        child.expect_exact(self.REFUSED)
                        out += child.before + self.REFUSED
                    child.expect(ANY_PROMPT)
                    out += child.before
                self.check_config_row(out, merged, nc_before)
                editor_ready(child)
                child.sendline("return")
                child.expect("g> ")
        child.sendline("quit")


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
