"""The edit commands and the retrievals over RESTCONF against the libyang test server,
each checked twice: in the server's request log (method, module-qualified path with
percent-encoded keys, media type, body) and in the server's own data (its "dump"
control); the edits RESTCONF cannot carry are refused with nothing sent and nothing
changed; creating what exists shows the 409 with its fields; a bad identityref shows
the server's error.

Usage: test_tessor_restconf_edits.py <path of tessor>
"""
import base64
import json
import os
import sys
import unittest
import urllib.error
import urllib.request

from tessor_e2e import CONNECTED, PASSWORD, USER, ServersCase

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type"]
DATA = "/restconf/data/ietf-interfaces:interfaces"
ETH = "/interfaces/interface[name='eth1/0']"
XML = "application/yang-data+xml"
NS = 'xmlns="urn:ietf:params:xml:ns:yang:ietf-interfaces"'
RC_NS = 'xmlns="urn:ietf:params:xml:ns:yang:ietf-restconf"'
PATCH_DATA = "PATCH /restconf/data HTTP/1.1"


def logged_requests(text):
    """The requests of a part of the test server's request log: (request line, headers,
    body) each."""
    out = []
    for block in text.split("<!-- request -->\n")[1:]:
        head, _, body = block.partition("\n\n")
        lines = head.splitlines()
        headers = dict(l.split(": ", 1) for l in lines[1:])
        out.append((lines[0], headers, body.strip()))
    return out


class RestconfLogCase(ServersCase):
    """A tessor session on the RESTCONF test server, whose request log the test reads."""
    PREFIX = "e2e_tessor_rcedits_"
    SERVER_EXTRA = ()

    def server_args(self):
        """The test server's options beyond the request log."""
        return self.SERVER_EXTRA

    def setUp(self):
        super().setUp()
        self.log = os.path.join(self.root, "restconf-requests.log")
        self.port = self.start_restconf(extra=("--request-log", self.log) + self.server_args())
        self.child = self.start_tessor(*MODULES)
        self.connect(self.child, self.port, transport="tcp", extra="protocols=restconf")
        self.seen = 0
        self.requests()

    def requests(self):
        """The requests the server logged since the last call: (request line, headers,
        body) each."""
        with open(self.log, encoding="utf-8") as f:
            text = f.read()
        new, self.seen = text[self.seen:], len(text)
        return logged_requests(new)

    def interfaces(self):
        """The server's ietf-interfaces entries by name, from its datastore."""
        url = "http://127.0.0.1:%d/test-control/dump" % self.port
        with urllib.request.urlopen(url, timeout=60) as reply:
            line = reply.read().decode()
        self.assertTrue(line.startswith("ok "), line)
        data = json.loads(line[3:])
        return {e["name"]: e for e in data["ietf-interfaces:interfaces"]["interface"]}

    def line(self, line, *expect):
        return self.run_line_tail(self.child, line, *expect, prompt=CONNECTED)


class TessorRestconfEdits(RestconfLogCase):

    def test_edits_in_the_log_and_the_data(self):
        # (line, shown, request line or None, body text, eth1/0 description after)
        cases = [
            # create posts the new node to its parent.
            ("create target=%s/description value=made" % ETH, "REST OK Reply POST",
             "POST %s/interface=eth1%%2F0 HTTP/1.1" % DATA,
             "<description %s>made</description>" % NS, "made"),
            # A plain PATCH creates nothing at its target: merge patches the datastore
            # with the path down to the value inside ietf-restconf's "data".
            ("merge target=%s/description value=merged" % ETH, "REST OK Reply PATCH",
             PATCH_DATA,
             "<data %s><interfaces %s><interface><name>eth1/0</name><description>merged"
             "</description></interface></interfaces></data>" % (RC_NS, NS), "merged"),
            ("replace target=%s/description value=replaced" % ETH, "REST OK Reply PUT",
             "PUT %s/interface=eth1%%2F0/description HTTP/1.1" % DATA,
             "<description %s>replaced</description>" % NS, "replaced"),
            # The three below have no RESTCONF form: refused, nothing sent.
            ("insert target=/interfaces/interface[name='eth9'] order=first nofill",
             "Error: the server has no writable datastore for <edit-config>", None, None,
             "replaced"),
            ("delete-all target=/interfaces/interface",
             "Error: delete-all needs a NETCONF session; this one speaks RESTCONF", None,
             None, "replaced"),
            ("remove-all target=/interfaces/interface",
             "Error: remove-all needs a NETCONF session; this one speaks RESTCONF", None,
             None, "replaced"),
            # remove is a DELETE; the node already gone counts as removed (the server's
            # 409 data-missing is no error for it) ...
            ("remove target=%s/description" % ETH, "REST OK Reply DELETE",
             "DELETE %s/interface=eth1%%2F0/description HTTP/1.1" % DATA, "", None),
            ("remove target=%s/description" % ETH, "Nothing to remove",
             "DELETE %s/interface=eth1%%2F0/description HTTP/1.1" % DATA, "", None),
            # ... and so does an entry that is not there (404).
            ("remove target=/interfaces/interface[name='eth7']", "REST OK Reply DELETE",
             "DELETE %s/interface=eth7 HTTP/1.1" % DATA, "", None),
            ("create target=%s/description value=again" % ETH, "REST OK Reply POST",
             "POST %s/interface=eth1%%2F0 HTTP/1.1" % DATA,
             "<description %s>again</description>" % NS, "again"),
            ("delete target=%s/description" % ETH, "REST OK Reply DELETE",
             "DELETE %s/interface=eth1%%2F0/description HTTP/1.1" % DATA, "", None),
            # ... while for delete it is the error it is.
            ("delete target=%s/description" % ETH, "data-missing",
             "DELETE %s/interface=eth1%%2F0/description HTTP/1.1" % DATA, "", None),
        ]
        before = self.interfaces()
        self.assertNotIn("description", before["eth1/0"])
        for line, shown, request, body, description in cases:
            with self.subTest(line=line):
                self.line(line, shown)
                sent = self.requests()
                if request is None:
                    self.assertEqual(sent, [])
                else:
                    self.assertEqual([s[0] for s in sent], [request])
                    _, headers, got = sent[0]
                    self.assertEqual(headers.get("Content-Type"), XML if body else None)
                    self.assertEqual(got, body)
                now = self.interfaces()
                self.assertEqual(now["eth1/0"].get("description"), description)
                # Nothing else moved.
                for name in ("lo0", "eth0"):
                    self.assertEqual(now[name], before[name])
        # An identity goes out bound to its module and lands in the data as such.
        self.line("merge target=/interfaces/interface[name='eth0']/type value=ianaift:fastEther",
                  "REST OK Reply PATCH")
        sent = self.requests()
        self.assertEqual([s[0] for s in sent], [PATCH_DATA])
        self.assertIn('xmlns:ianaift="urn:ietf:params:xml:ns:yang:iana-if-type">'
                      'ianaift:fastEther</type>', sent[0][2])
        self.assertEqual(self.interfaces()["eth0"]["type"], "iana-if-type:fastEther")

    def test_commands_say_what_they_do_on_restconf(self):
        # After an edit that took effect, save, commit, discard-changes and a validate of
        # the candidate say why they send nothing; rawrpc, nvsave and action name the
        # protocol they need. Nothing reaches the server.
        self.line("merge target=/interfaces/interface[name='eth0']/description value=kept",
                  "REST OK Reply PATCH")
        self.requests()
        rows = [
            ("save", "Nothing to save: on RESTCONF each edit takes effect when it is sent, "
                     "and the server keeps its startup configuration up to date itself"),
            ("nvsave", "Error: nvsave needs a NETCONF session: on RESTCONF the server keeps "
                       "its startup configuration up to date itself"),
            ("rawrpc rpc='<discard-changes/>'",
             "Error: rawrpc needs a NETCONF session; this one speaks RESTCONF"),
            # As for a RESTCONF member of a group: nothing to commit, discard or check.
            ("commit", "session 'default' (RESTCONF): edits already took effect; nothing to "
                       "commit"),
            ("discard-changes", "session 'default' (RESTCONF): edits already took effect; "
                                "nothing to discard"),
            ("validate source=candidate", "session 'default' (RESTCONF): edits already took "
                                          "effect; nothing to validate"),
        ]
        for line, shown in rows:
            with self.subTest(line=line):
                out = self.line(line, shown)
                self.assertNotIn("No writable targets", out)
                self.assertNotIn("protocol not supported", out)
                self.assertEqual(self.requests(), [])
        self.assertEqual(self.interfaces()["eth0"].get("description"), "kept")

    def test_merge_creates_what_is_missing(self):
        # The manual's first edit: a leaf the entry does not have yet. On NETCONF a merge
        # creates it; here too, and nothing else moves.
        before = self.interfaces()
        self.assertNotIn("description", before["eth0"])
        self.line("merge target=/interfaces/interface[name='eth0']/description value=uplink",
                  "REST OK Reply PATCH")
        self.assertEqual([s[0] for s in self.requests()], [PATCH_DATA])
        now = self.interfaces()
        self.assertEqual(now["eth0"].get("description"), "uplink")
        for name in ("lo0", "eth1/0"):
            self.assertEqual(now[name], before[name])
        # A new entry with its leaves, from the path alone.
        self.line("merge target=/interfaces/interface[name='eth 9/1']/type "
                  "value=ianaift:ethernetCsmacd", "REST OK Reply PATCH")
        self.assertEqual([s[0] for s in self.requests()], [PATCH_DATA])
        self.assertEqual(self.interfaces()["eth 9/1"]["type"], "iana-if-type:ethernetCsmacd")
        # Merged again: changed in place, still one entry.
        self.line("merge target=/interfaces/interface[name='eth 9/1']/description value=again",
                  "REST OK Reply PATCH")
        self.requests()
        now = self.interfaces()
        self.assertEqual(now["eth 9/1"].get("description"), "again")
        self.assertEqual(sorted(now), sorted(list(before) + ["eth 9/1"]))

    def test_list_entry_from_a_file_is_addressed_by_its_key(self):
        # The content of a list entry from a file: replace puts it at its URI, the key of
        # the target path percent-encoded; merge patches the datastore with the entry and
        # its key inside.
        path = os.path.join(self.root, "if.xml")
        # (operation, method, resource, description written)
        cases = [("replace", "PUT", DATA + "/interface=eth1%2F0", "replaced from a file"),
                 ("merge", "PATCH", "/restconf/data", "merged from a file")]
        for op, method, resource, text in cases:
            with self.subTest(op=op):
                with open(path, "w") as f:
                    f.write('<interface %s><name>eth1/0</name><description>%s</description>'
                            '<type xmlns:ianaift="urn:ietf:params:xml:ns:yang:iana-if-type">'
                            'ianaift:ethernetCsmacd</type></interface>\n' % (NS, text))
                self.line("%s target=%s value=@%s" % (op, ETH, path),
                          "REST OK Reply " + method)
                self.assertEqual([s[0] for s in self.requests()],
                                 ["%s %s HTTP/1.1" % (method, resource)])
                self.assertEqual(self.interfaces()["eth1/0"].get("description"), text)
        # A file naming another entry than the target: refused, nothing sent.
        with open(path, "w") as f:
            f.write('<interface %s><name>eth9</name><description>other</description>'
                    '</interface>\n' % NS)
        self.line("merge target=%s value=@%s" % (ETH, path),
                  "Error: key 'name' of the value ('eth9') is not the target's ('eth1/0')")
        self.assertEqual(self.requests(), [])
        self.assertNotIn("eth9", self.interfaces())

    def test_conflict_and_bad_identity_show_the_server_error(self):
        before = self.interfaces()
        # Creating what exists: the 409 with every field the server gave.
        out = self.line("create target=/interfaces/interface[name='lo0']/description "
                        "value=again", "REST Error Reply POST", "HTTP Status: 409")
        for field in ("error-type application", "error-tag data-exists",
                      "error-severity error", "error-message \"the resource already exists\"",
                      "error-path /if:interfaces/if:interface[if:name='lo0']/if:description"):
            self.assertIn(field, out)
        self.assertEqual([s[0] for s in self.requests()],
                         ["POST %s/interface=lo0 HTTP/1.1" % DATA])
        self.assertEqual(self.interfaces(), before)
        # An identity iana-if-type lacks: the client refuses it by default ...
        self.line("merge target=/interfaces/interface[name='eth0']/type "
                  "value=ianaift:noSuchType", "Script value 'ianaift:noSuchType' invalid")
        self.assertEqual(self.requests(), [])
        # ... and with bad-data at warn it goes out and the server's error is shown.
        self.line("$$bad-data = warn", "System variable set")
        out = self.line("merge target=/interfaces/interface[name='eth0']/type "
                        "value=ianaift:noSuchType", "REST Error Reply PATCH", "HTTP Status: 400")
        self.assertIn("error-tag invalid-value", out)
        self.assertIn("noSuchType", out)
        sent = self.requests()
        self.assertEqual([s[0] for s in sent], [PATCH_DATA])
        # The value goes out as typed: its prefix once, bound to its module.
        self.assertIn('xmlns:ianaift="urn:ietf:params:xml:ns:yang:iana-if-type">'
                      'ianaift:noSuchType</type>', sent[0][2])
        self.assertEqual(self.interfaces(), before)

    def test_operations_with_and_without_input(self):
        # An operation is POSTed with its input; with none, no body and no media type
        # (a form type would be refused by a server that checks it: 415).
        ops = "/restconf/operations/rctest:"
        # (line, shown, request line, Content-Type, body)
        cases = [
            ("echo message='a \"b\"' count=2", 'message "a \\"b\\""',
             "POST %secho HTTP/1.1" % ops, XML,
             '<input xmlns="urn:velorin:test:rctest"><message>a "b"</message>'
             '<count>2</count></input>'),
            ("echo", "REST OK Reply echo", "POST %secho HTTP/1.1" % ops, None, ""),
            ("fail", "error-tag operation-failed", "POST %sfail HTTP/1.1" % ops, None, ""),
        ]
        for line, shown, request, ctype, body in cases:
            with self.subTest(line=line):
                self.line(line, shown)
                sent = self.requests()
                self.assertEqual([s[0] for s in sent], [request])
                self.assertEqual(sent[0][1].get("Content-Type"), ctype)
                self.assertEqual(sent[0][1].get("Accept"), XML)
                self.assertEqual(sent[0][2], body)

    def test_the_whole_datastore_is_read_typed_in_both_encodings(self):
        # The datastore's body wraps its top-level nodes in ietf-restconf's "data", which
        # no schema node is: each node inside is read by its own module, no warning.
        connect = ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp "
                   "protocols=restconf" % (USER, PASSWORD, self.port))
        for encoding, media in (("xml", XML), ("json", "application/yang-data+json")):
            with self.subTest(encoding=encoding):
                status, out = self.run_piped(
                    MODULES, [connect + " encoding=" + encoding, "xget select=/"])
                self.assertEqual(status, 0, out)
                sent = [s for s in self.requests() if s[0].startswith("GET /restconf/data?")]
                self.assertEqual([(s[0], s[1].get("Accept")) for s in sent],
                                 [("GET /restconf/data?content=all HTTP/1.1", media)])
                reply = out[out.index("REST Data Reply"):]
                for shown in ("data {", "interface eth1/0 {", "type ianaift:ethernetCsmacd",
                              "hostname router-1"):
                    self.assertIn(shown, reply)
                self.assertNotIn("Warning", out)
                self.assertNotIn("unknown", out)

    def test_replies_assigned_to_files_and_variables(self):
        # A RESTCONF reply is the resource itself: a container of several children is
        # assigned whole, to a file as to a variable, and an operation's output too.
        files = [os.path.join(self.root, name) for name in ("settings.xml", "ifs.xml", "echo.xml")]
        connect = ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp "
                   "protocols=restconf" % (USER, PASSWORD, self.port))
        status, out = self.run_piped(MODULES, [
            connect, "@%s = sget target=/settings" % files[0],
            "$ifs = sget target=/interfaces", "@%s = $ifs" % files[1],
            "$out = echo message=kept count=2", "@%s = $out" % files[2]])
        self.assertEqual(status, 0, out)
        # (file, texts it holds)
        cases = [(files[0], ['<settings xmlns="urn:velorin:test:rctest">',
                             "<hostname>router-1</hostname>", "<tag>core</tag>", "<tag>lab</tag>"]),
                 (files[1], ['<interfaces %s>' % NS, "<name>lo0</name>", "<name>eth0</name>",
                             "<name>eth1/0</name>"]),
                 (files[2], ["<message>kept</message>", "<count>2</count>"])]
        for path, texts in cases:
            with self.subTest(path=os.path.basename(path)):
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for want in texts:
                    self.assertIn(want, text)

    def test_retrievals_one_request_each(self):
        self.line("$$bad-data = warn", "System variable set")
        # (line, shown, request line or None)
        cases = [
            ("sget target=/interfaces", "REST Data Reply",
             "GET %s?content=all HTTP/1.1" % DATA),
            ("sget-config source=running target=%s" % ETH, "REST Data Reply",
             "GET %s/interface=eth1%%2F0?content=config HTTP/1.1" % DATA),
            ("sget target=%s depth=2 with-defaults=report-all" % ETH, "REST Data Reply",
             "GET %s/interface=eth1%%2F0?content=all&with-defaults=report-all&depth=2 "
             "HTTP/1.1" % DATA),
            # No NMDA module in this session: refused before anything is sent.
            ("sget-data target=/interfaces datastore=running",
             "Error: The ietf-netconf-nmda module is not supported by the server", None),
            ("xget-data select=/interfaces",
             "Error: The ietf-netconf-nmda module is not supported by the server", None),
        ]
        for line, shown, request in cases:
            with self.subTest(line=line):
                out = self.line(line, shown)
                sent = self.requests()
                self.assertEqual([s[0] for s in sent], [request] if request else [])
                if request:
                    self.assertEqual(sent[0][1].get("Accept"), XML)
                    self.assertIn("interface eth1/0", out)
        # A URI names instances alone: a path through a list without its keys (or to a
        # leaf-list without a value) reads the node above it, the rest in "fields", as
        # the subtree filter of NETCONF selects every entry.
        cases = [
            ("sget target=/interfaces/interface",
             "GET %s?content=all&fields=interface HTTP/1.1" % DATA, "interface eth1/0"),
            ("sget-config source=running target=/interfaces/interface/name",
             "GET %s?content=config&fields=interface/name HTTP/1.1" % DATA, "interface eth0"),
            ("sget target=/settings/tag",
             "GET /restconf/data/rctest:settings?content=all&fields=tag HTTP/1.1", "tag lab"),
            ("xget select=/settings/tag",
             "GET /restconf/data/rctest:settings?content=all&fields=tag HTTP/1.1", "tag lab"),
        ]
        for line, request, shown in cases:
            with self.subTest(line=line):
                out = self.line(line, "REST Data Reply")
                self.assertEqual([s[0] for s in self.requests()], [request])
                self.assertIn(shown, out)
                self.assertNotIn("Error", out)
        # RESTCONF has no XPath filter: a select naming data nodes is a GET of the data
        # resource, the part below a list without keys in "fields"; the internal module
        # of the NETCONF operations never reaches the wire.
        cases = [
            ("xget select=/interfaces/interface/name",
             "GET %s?content=all&fields=interface/name HTTP/1.1" % DATA, "eth1/0"),
            ("xget select=\"/interfaces/interface[name='eth1/0']/enabled\"",
             "GET %s/interface=eth1%%2F0/enabled?content=all HTTP/1.1" % DATA, "enabled"),
            ("xget-config source=running select=/interfaces/interface",
             "GET %s?content=config&fields=interface HTTP/1.1" % DATA, "interface eth1/0"),
            ("xget select=/", "GET /restconf/data?content=all HTTP/1.1", "interface eth1/0 {"),
        ]
        for line, request, shown in cases:
            with self.subTest(line=line):
                out = self.line(line, "REST Data Reply")
                self.assertEqual([s[0] for s in self.requests()], [request])
                self.assertIn(shown, out)
        # What no GET can say is refused, nothing sent.
        for line in ("xget select=//name",
                     "xget select=\"/interfaces/interface[enabled='true']\"",
                     "xget-config source=candidate select=/interfaces"):
            with self.subTest(line=line):
                self.line(line, "RESTCONF has no XPath filter")
                self.assertEqual(self.requests(), [])
        # The operation still goes out where the user asks for it: under the standard
        # module's name, never the client's own stand-in.
        self.line("sget-config source=candidate target=/interfaces", "REST Error Reply")
        sent = self.requests()
        self.assertEqual([s[0] for s in sent],
                         ["POST /restconf/operations/ietf-netconf:get-config HTTP/1.1"])


KEYS_MODULE = """module rckeys {
  yang-version 1.1;
  namespace "urn:velorin:test:rckeys";
  prefix rk;
  revision 2026-12-01;
  identity medium;
  identity copper { base medium; }
  identity radio { base medium; }
  container ports {
    list port {
      key "medium name";
      leaf medium { type identityref { base medium; } }
      leaf name { type string; }
      leaf note { type string; }
    }
    list log {
      config false;
      leaf line { type string; }
    }
    list slot {
      key id;
      leaf id { type union { type int32; type identityref { base medium; } type string; } }
      leaf note { type string; }
    }
  }
}
"""


class TessorRestconfKeys(RestconfLogCase):
    """Key values of every kind in the target URI (RFC 8040 section 3.5.3): an identity
    by its module's name, as RFC 7951 writes it (alone or as a union's member), a union,
    and text that needs percent-encoding; each request found by the server, each change in its data."""
    PREFIX = "e2e_tessor_rckeys_"

    def server_args(self):
        folder = os.path.join(self.root, "modules")
        os.makedirs(folder)
        with open(os.path.join(folder, "rckeys@2026-12-01.yang"), "w") as f:
            f.write(KEYS_MODULE)
        return ("--modules", folder)

    def ports(self):
        url = "http://127.0.0.1:%d/test-control/dump" % self.port
        with urllib.request.urlopen(url, timeout=60) as reply:
            line = reply.read().decode()
        self.assertTrue(line.startswith("ok "), line)
        return json.loads(line[3:]).get("rckeys:ports", {})

    def test_key_values_in_the_uri(self):
        data = "/restconf/data/rckeys:ports"
        odd = "a b,c/d%"
        odd_uri = "a%20b%2Cc%2Fd%25"
        entry = "/ports/port[medium='rk:copper'][name='%s']" % odd
        # (line, shown, request line, port notes by (medium, name), slot notes by id after)
        cases = [
            ("merge target=%s/note value=first" % entry, "REST OK Reply PATCH", PATCH_DATA,
             {("rckeys:copper", odd): "first"}, {}),
            ("sget target=%s" % entry, "note first",
             "GET %s/port=rckeys%%3Acopper,%s?content=all HTTP/1.1" % (data, odd_uri),
             {("rckeys:copper", odd): "first"}, {}),
            ("replace target=%s/note value=second" % entry, "REST OK Reply PUT",
             "PUT %s/port=rckeys%%3Acopper,%s/note HTTP/1.1" % (data, odd_uri),
             {("rckeys:copper", odd): "second"}, {}),
            ("merge target=/ports/slot[id='-5']/note value=number", "REST OK Reply PATCH",
             PATCH_DATA,
             {("rckeys:copper", odd): "second"}, {-5: "number"}),
            ("merge target=\"/ports/slot[id='x y']/note\" value=text", "REST OK Reply PATCH",
             PATCH_DATA,
             {("rckeys:copper", odd): "second"}, {-5: "number", "x y": "text"}),
            # An identity among a union's members is written as one.
            ("merge target=/ports/slot[id='rk:radio']/note value=identity",
             "REST OK Reply PATCH", PATCH_DATA,
             {("rckeys:copper", odd): "second"},
             {-5: "number", "x y": "text", "rckeys:radio": "identity"}),
            ("sget target=/ports/slot[id='rk:radio']", "note identity",
             "GET %s/slot=rckeys%%3Aradio?content=all HTTP/1.1" % data,
             {("rckeys:copper", odd): "second"},
             {-5: "number", "x y": "text", "rckeys:radio": "identity"}),
            ("delete target=/ports/slot[id='rk:radio']", "REST OK Reply DELETE",
             "DELETE %s/slot=rckeys%%3Aradio HTTP/1.1" % data,
             {("rckeys:copper", odd): "second"}, {-5: "number", "x y": "text"}),
            ("delete target=/ports/slot[id='-5']", "REST OK Reply DELETE",
             "DELETE %s/slot=-5 HTTP/1.1" % data,
             {("rckeys:copper", odd): "second"}, {"x y": "text"}),
            ("delete target=\"/ports/slot[id='x y']\"", "REST OK Reply DELETE",
             "DELETE %s/slot=x%%20y HTTP/1.1" % data,
             {("rckeys:copper", odd): "second"}, {}),
            ("delete target=%s" % entry, "REST OK Reply DELETE",
             "DELETE %s/port=rckeys%%3Acopper,%s HTTP/1.1" % (data, odd_uri), {}, {}),
            # A list without keys has no entry a URI can name: all of it, in "fields".
            ("sget target=/ports/log", "REST ", "GET %s?content=all&fields=log HTTP/1.1" % data,
             {}, {}),
        ]
        for line, shown, request, ports, slots in cases:
            with self.subTest(line=line):
                self.line(line, shown)
                self.assertEqual([s[0] for s in self.requests()], [request])
                now = self.ports()
                self.assertEqual({(p["medium"], p["name"]): p.get("note")
                                  for p in now.get("port", [])}, ports)
                self.assertEqual({p["id"]: p.get("note") for p in now.get("slot", [])}, slots)

    def test_non_ascii_key_from_a_pipe(self):
        # UTF-8 text goes out as its percent-encoded bytes.
        entry = "/ports/port[medium='rk:radio'][name='g\u00e9 1']"
        connect = ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp "
                   "protocols=restconf" % (USER, PASSWORD, self.port))
        status, out = self.run_piped(
            MODULES, [connect, "merge target=%s/note value=\u00fcber" % entry,
                      "sget target=%s" % entry])
        self.assertEqual(status, 0, out)
        self.assertIn("note \u00fcber", out)
        uri = "/restconf/data/rckeys:ports"
        sent = [s for s in self.requests() if s[0].split()[0] in ("PATCH", "GET")][-2:]
        self.assertEqual([s[0] for s in sent],
                         [PATCH_DATA,
                          "GET %s/port=rckeys%%3Aradio,g%%C3%%A9%%201?content=all HTTP/1.1" % uri])
        # The key's text in the body as typed.
        self.assertIn("<name>g\u00e9 1</name>", sent[0][2])
        self.assertEqual(self.ports()["port"],
                         [{"medium": "rckeys:radio", "name": "g\u00e9 1", "note": "\u00fcber"}])


class TessorRestconfNmda(RestconfLogCase):
    """A server with the NMDA datastores as resources (RFC 8527): get-data is a GET of
    {+restconf}/ds/<module-qualified datastore identity>, never an operation."""
    PREFIX = "e2e_tessor_rcnmda_"
    SERVER_EXTRA = ("--nmda",)

    def test_get_data_is_a_get_of_the_datastore_resource(self):
        ds = "/restconf/ds/ietf-datastores:"
        ifs = "/ietf-interfaces:interfaces"
        # (line, request line, text of the reply); the interfaces hold no state data here,
        # so the server finds no nonconfig resource.
        cases = [
            ("sget-data target=/interfaces",
             "GET %soperational%s?content=all HTTP/1.1" % (ds, ifs), "interface eth1/0"),
            ("sget-data target=%s datastore=running config-filter=true depth=2" % ETH,
             "GET %srunning%s/interface=eth1%%2F0?content=config&depth=2 HTTP/1.1" % (ds, ifs),
             "interface eth1/0"),
            ("sget-data target=/interfaces config-filter=false with-defaults=report-all",
             "GET %soperational%s?content=nonconfig&with-defaults=report-all HTTP/1.1"
             % (ds, ifs), "resource not found"),
            ("sget-data target=/interfaces with-origin",
             "GET %soperational%s?content=all&with-origin HTTP/1.1" % (ds, ifs),
             "interface eth1/0"),
            ("xget-data select=/interfaces/interface/name",
             "GET %soperational%s?content=all&fields=interface/name HTTP/1.1" % (ds, ifs),
             "eth1/0"),
            ("xget-data select=/ datastore=intended",
             "GET %sintended?content=all HTTP/1.1" % ds, "interface eth1/0 {"),
        ]
        for line, request, shown in cases:
            with self.subTest(line=line):
                reply = "REST Error Reply" if "not found" in shown else "REST Data Reply"
                out = self.line(line, reply, shown)
                self.assertEqual([s[0] for s in self.requests()], [request])
        # What no datastore resource can say is refused, nothing sent.
        for line, shown in (
                ("sget-data target=/interfaces origin-filter=or:intended",
                 "RESTCONF has no origin filter; nothing sent"),
                ("xget-data select=//name", "RESTCONF has no XPath filter")):
            with self.subTest(line=line):
                self.line(line, shown)
                self.assertEqual(self.requests(), [])

    def test_server_datastore_resources_are_strict(self):
        ds = "http://127.0.0.1:%d/restconf/ds/" % self.port
        auth = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
        # (method, resource, status, error-tag)
        cases = [
            ("GET", "ietf-datastores:operational/ietf-interfaces:interfaces", 200, None),
            ("GET", "operational", 400, "invalid-value"),
            ("GET", "ietf-datastores:candidate", 404, "invalid-value"),
            ("GET", "ietf-datastores:running?with-origin", 400, "invalid-value"),
            ("GET", "ietf-datastores:operational?with-origin=yes", 400, "invalid-value"),
            ("DELETE", "ietf-datastores:running/ietf-interfaces:interfaces", 405,
             "operation-not-supported"),
        ]
        for method, resource, status, tag in cases:
            with self.subTest(method=method, resource=resource):
                req = urllib.request.Request(ds + resource, method=method,
                                             headers={"Authorization": auth})
                try:
                    with urllib.request.urlopen(req, timeout=60) as reply:
                        got, body = reply.status, reply.read().decode()
                except urllib.error.HTTPError as e:
                    got, body = e.code, e.read().decode()
                self.assertEqual(got, status, body)
                if tag:
                    self.assertIn(tag, body)
                else:
                    self.assertIn("eth1/0", body)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
