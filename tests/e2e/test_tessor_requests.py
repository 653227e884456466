"""What the tessor program puts on the wire, read from the test servers' request logs:
the NETCONF retrievals (a subtree of one list entry, XPath select, with-defaults, depth,
the candidate source, get-data with its datastore, filters, max-depth and with-origin),
the RESTCONF URIs (content=config, a key with a slash encoded, the query terms), the
edits (insert first, last, before and after on a list and a leaf-list, an identity with
and without its prefix, creating an entry that exists) and the RESTCONF edits, each read
back; then every display mode on one data reply, and echo-replies off.

Usage: test_tessor_requests.py <path of tessor>
"""
import json
import os
import re
import sys
import unittest

from tessor_e2e import CONNECTED, PASSWORD, USER, ServersCase

MODULES = ["--module=ietf-interfaces", "--module=iana-if-type", "--module=ietf-netconf-nmda",
           "--module=harvane-system"]
IF_NS = 'xmlns="urn:ietf:params:xml:ns:yang:ietf-interfaces"'
SYS_NS = 'xmlns="urn:velorin:params:xml:ns:yang:harvane-system"'
LO0 = "/interfaces/interface[name='lo0']"


class TessorRequests(ServersCase):
    PREFIX = "e2e_tessor_req_"

    def run_line_tail(self, child, line, *expect):
        return super().run_line_tail(child, line, *expect, prompt=CONNECTED)

    def netconf_client(self, *extra):
        ports = self.start_netconf(ssh=False, tls=False)
        self.tcp_port = ports["tcp"]
        child = self.start_tessor(*(MODULES + [self.modpath(), "--module=velorin-test"] + list(extra)))
        self.connect(child, ports["tcp"], transport="tcp")
        return child

    def piped_to_netconf(self, lines):
        """lines piped into a tessor connected to the server of netconf_client; (exit
        status, output, what the server received meanwhile)."""
        mark = len(self.requests())
        connect = ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                   % (USER, PASSWORD, self.tcp_port))
        status, out = self.run_piped(MODULES, [connect] + list(lines))
        return status, out, self.requests()[mark:]

    def sent(self, child, line, *expect):
        """Runs line; returns (screen output, what the server received meanwhile)."""
        mark = len(self.requests())
        out = self.run_line_tail(child, line, *expect)
        return out, self.requests()[mark:]

    def test_netconf_retrievals_on_the_wire(self):
        child = self.netconf_client()
        # (line, shown, not shown, sent, not sent)
        cases = [
            ("sget target=" + LO0, ["interface lo0"], ["eth0"],
             ['<get xmlns="urn:ietf:params:xml:ns:netconf:base:1.0"><filter type="subtree">'
              '<interfaces %s><interface><name>lo0</name></interface></interfaces></filter>'
              '</get>' % IF_NS], ["<depth", "with-defaults"]),
            ("xget select=/interfaces/interface/name with-defaults=report-all depth=3",
             ["interface lo0", "interface eth0"], ["description"],
             ['<filter xmlns:if="urn:ietf:params:xml:ns:yang:ietf-interfaces" type="xpath" '
              'select="/if:interfaces/if:interface/if:name"/>',
              '<with-defaults xmlns="urn:ietf:params:xml:ns:yang:ietf-netconf-with-defaults">'
              'report-all</with-defaults>', '<depth %s>3</depth>' % SYS_NS], []),
            # A module name as a prefix (the JSON form) is bound under that name, and a
            # prefix in a literal (an identity) is bound too.
            ("xget select=/ietf-interfaces:interfaces/interface[name='lo0']/name",
             ["interface lo0"], ["eth0"],
             ['xmlns:ietf-interfaces="urn:ietf:params:xml:ns:yang:ietf-interfaces"',
              'select="/ietf-interfaces:interfaces/if:interface[if:name=\'lo0\']/if:name"'],
             []),
            ("xget /interfaces/interface[type='ianaift:softwareLoopback']/name",
             ["interface lo0"], ["eth0"],
             ['xmlns:ianaift="urn:ietf:params:xml:ns:yang:iana-if-type"',
              'select="/if:interfaces/if:interface[if:type=\'ianaift:softwareLoopback\']'
              '/if:name"'], []),
            ("xget-config /velorin-test:settings/velorin-test:hostname source=running",
             ["hostname"], ["mtu"],
             ['xmlns:velorin-test="urn:velorin:params:xml:ns:yang:velorin-test"'], []),
            ("sget-config source=candidate target=/interfaces depth=2", ["interface eth0"], [],
             ['<get-config xmlns="urn:ietf:params:xml:ns:netconf:base:1.0"><source><candidate/>'
              '</source><filter type="subtree"><interfaces %s/></filter><depth %s>2</depth>'
              % (IF_NS, SYS_NS)], []),
            ("xget-data select=/interfaces/interface/name datastore=running depth=2 "
             "config-filter=true", ["interface lo0"], ["description"],
             ['<datastore xmlns:ds="urn:ietf:params:xml:ns:yang:ietf-datastores">ds:running'
              '</datastore><xpath-filter xmlns:if="urn:ietf:params:xml:ns:yang:ietf-interfaces">'
              '/if:interfaces/if:interface/if:name</xpath-filter><config-filter>true'
              '</config-filter><max-depth>2</max-depth>'], []),
            ("sget-data target=/interfaces/interface[name='eth0'] with-origin",
             ["interface eth0"], ["lo0"],
             ['ds:operational</datastore><subtree-filter><interfaces %s><interface><name>eth0'
              '</name></interface></interfaces></subtree-filter><with-origin/>' % IF_NS],
             ["max-depth"]),
            ("sget-data target=" + LO0 + " datastore=intended", ["interface lo0"], ["eth0"],
             ["ds:intended</datastore>"], []),
        ]
        for line, shown, hidden, wire, not_wire in cases:
            with self.subTest(line=line):
                out, log = self.sent(child, line, "RPC Data Reply")
                for text in shown:
                    self.assertIn(text, out)
                for text in hidden:
                    self.assertNotIn(text, out)
                self.assertEqual(log.count("<rpc "), 1, log)
                for text in wire:
                    self.assertIn(text, log)
                for text in not_wire:
                    self.assertNotIn(text, log)

    def restconf_client(self):
        """A client connected to the RESTCONF server; returns it and a function giving
        the request lines (method, URI, version) the server got since the last call."""
        log = os.path.join(self.root, "restconf-requests.log")
        port = self.start_restconf(extra=("--request-log", log, "--nmda"))
        child = self.start_tessor(*MODULES)
        self.connect(child, port, transport="tcp", extra="protocols=restconf")
        seen = [0]

        def requests():
            with open(log) as f:
                text = f.read()
            new, seen[0] = text[seen[0]:], len(text)
            return [l for l in new.splitlines() if re.match(r"[A-Z]+ /\S* HTTP/", l)]
        requests()
        return child, requests

    def test_restconf_uris(self):
        child, requests = self.restconf_client()
        eth = "/interfaces/interface[name='eth1/0']"
        base = "GET /restconf/data/ietf-interfaces:interfaces"
        # (line, request line sent, shown)
        cases = [
            ("sget-config source=running target=" + eth,
             base + "/interface=eth1%2F0?content=config HTTP/1.1", "interface eth1/0"),
            ("sget target=%s depth=2 with-defaults=trim" % eth,
             base + "/interface=eth1%2F0?content=all&with-defaults=trim&depth=2 HTTP/1.1",
             "interface eth1/0"),
            ("sget target=/interfaces", base + "?content=all HTTP/1.1", "interface lo0"),
            # An NMDA datastore is a resource of its own (RFC 8527).
            ("sget-data target=/interfaces datastore=running",
             "GET /restconf/ds/ietf-datastores:running/ietf-interfaces:interfaces?content=all "
             "HTTP/1.1", "interface eth0"),
        ]
        for line, request, shown in cases:
            with self.subTest(line=line):
                out = self.run_line_tail(child, line, "REST Data Reply")
                self.assertIn(shown, out)
                self.assertEqual(requests(), [request])

    def candidate(self, child, target):
        return self.run_line_tail(child, "sget-config source=candidate target=" + target,
                             "RPC Data Reply")

    def test_netconf_edits_on_the_wire_and_read_back(self):
        child = self.netconf_client()
        yang = 'xmlns:yang="urn:ietf:params:xml:ns:yang:1"'
        # (line, sent) in order; the list and the leaf-list are read back below.
        cases = [
            ("insert target=/user[name='bob'] order=first nofill", ['yang:insert="first"', yang]),
            ("insert target=/user[name='eve'] order=last nofill", ['yang:insert="last"']),
            ("insert target=/user[name='carl'] order=before edit-target=\"[name='admin']\" "
             "nofill", ['yang:insert="before" yang:key="[vt:name=\'admin\']"',
                        'xmlns="urn:velorin:params:xml:ns:yang:velorin-test"']),
            ("insert target=/user[name='dave'] order=after edit-target=\"[name='admin']\" "
             "nofill", ['yang:insert="after" yang:key="[vt:name=\'admin\']"']),
            ("insert target=/settings/dns-server value=192.0.2.1 order=first",
             ['yang:insert="first">192.0.2.1<']),
            ("insert target=/settings/dns-server value=192.0.2.99 order=last",
             ['yang:insert="last">192.0.2.99<']),
            ("insert target=/settings/dns-server value=192.0.2.7 order=before "
             "edit-target=192.0.2.54", ['yang:insert="before" yang:value="192.0.2.54"']),
            ("insert target=/settings/dns-server value=192.0.2.9 order=after "
             "edit-target=192.0.2.53", ['yang:insert="after" yang:value="192.0.2.53"']),
            # An identity with and without its prefix: both go out prefixed and bound.
            ("merge target=/interfaces/interface[name='eth8']/type "
             "value=ianaift:ethernetCsmacd",
             ['xmlns:ianaift="urn:ietf:params:xml:ns:yang:iana-if-type" nc:operation="merge">'
              'ianaift:ethernetCsmacd</type>']),
            ("merge target=/interfaces/interface[name='eth9']/type value=ethernetCsmacd",
             ['xmlns:ianaift="urn:ietf:params:xml:ns:yang:iana-if-type" nc:operation="merge">'
              'ianaift:ethernetCsmacd</type>']),
        ]
        for line, wire in cases:
            with self.subTest(line=line):
                _, log = self.sent(child, line, "RPC OK Reply")
                self.assertIn('xmlns:nc="urn:ietf:params:xml:ns:netconf:base:1.0"', log)
                for text in wire:
                    self.assertIn(text, log)
        users = [l.split()[1] for l in self.candidate(child, "/user").splitlines()
                 if l.strip().startswith("user ")]
        self.assertEqual(users, ["bob", "carl", "admin", "dave", "eve"])
        servers = re.findall(r"dns-server (\S+)", self.candidate(child, "/settings/dns-server"))
        self.assertEqual(servers, ["192.0.2.1", "192.0.2.53", "192.0.2.9", "192.0.2.7",
                                   "192.0.2.54", "192.0.2.99"])
        out = self.candidate(child, "/interfaces")
        for name in ("eth8", "eth9"):
            self.assertRegex(out, r"interface %s \{\s+type ianaift:ethernetCsmacd" % name)

        # Creating an entry that exists: every field of the rpc-error, nothing changed.
        before = self.candidate(child, LO0)
        out = self.run_line_tail(child, "create target=%s nofill" % LO0, "RPC Error Reply")
        for field in ("error-type application", "error-tag data-exists",
                      "error-severity error", "error-message", "error-path",
                      "interface[name='lo0']"):
            self.assertIn(field, out)
        after = self.candidate(child, LO0)
        self.assertEqual(after[after.index("rpc-reply"):], before[before.index("rpc-reply"):])
        self.assertIn("description loopback", after)

    def test_netconf_whole_values_in_the_target_namespace(self):
        """A container or list entry written as XML without xmlns is the target's, as the
        edit names it: it goes out in the target's namespace (no xmlns=""), a child that
        names another namespace keeps it, and the edit is read back."""
        child = self.netconf_client()
        vt = 'xmlns="urn:velorin:params:xml:ns:yang:velorin-test"'
        cases = [
            ("replace target=/settings value=<settings><hostname>rr</hostname>"
             "<mtu>1400</mtu></settings>",
             ["<settings %s" % vt, "<hostname>rr</hostname><mtu>1400</mtu>"],
             "/settings", ["hostname rr", "mtu 1400"]),
            ("merge target=/interfaces/interface[name='eth0'] value=<interface><name>eth0"
             "</name><description>d e</description></interface>",
             ["<interface xmlns:nc=", "<description>d e</description>"],
             "/interfaces/interface[name='eth0']", ["description \"d e\""]),
            ("merge target=/user[name='ann'] value=<user><full-name>Ann</full-name>"
             "<role %s>operator</role></user>" % vt,
             ["<user %s" % vt, "<full-name>Ann</full-name><role>operator</role>"],
             "/user[name='ann']", ["full-name Ann", "role operator"]),
        ]
        for line, wire, path, shown in cases:
            with self.subTest(line=line):
                _, log = self.sent(child, line, "RPC OK Reply")
                self.assertNotIn('xmlns=""', log)
                for text in wire:
                    self.assertIn(text, log)
                back = self.candidate(child, path)
                for text in shown:
                    self.assertIn(text, back)

    def test_netconf_values_in_their_module_namespace(self):
        """A value written in its module's namespace (the default one or a prefix) is the
        target's node, which its schema knows: no "unknown element" for it. An element the
        schema has not at its place is warned of and sent as written. At the prompt and
        piped."""
        eth0 = "target=/interfaces/interface[name='eth0']"
        if_uri = "urn:ietf:params:xml:ns:yang:ietf-interfaces"
        # (line, the reply, the warning or None, what the server received)
        cases = [
            ("merge %s value=<interface %s><name>eth0</name><description>by-default-ns"
             "</description></interface>" % (eth0, IF_NS), "RPC OK Reply", None,
             "<description>by-default-ns</description>"),
            ('merge %s value=<if:interface xmlns:if="%s"><if:name>eth0</if:name>'
             "<if:description>by-prefix</if:description></if:interface>" % (eth0, if_uri),
             "RPC OK Reply", None, "by-prefix</"),
            ("sget %s value=<interface %s><name>eth0</name><description/></interface>"
             % (eth0, IF_NS), "RPC Data Reply", None, "<description/>"),
            ("merge %s value=<interface %s><name>eth0</name><colour>red</colour></interface>"
             % (eth0, IF_NS), "RPC Error Reply",
             "Warning: unknown element 'colour' (namespace '%s') kept" % if_uri,
             "<colour>red</colour>"),
        ]
        child = self.netconf_client()
        for line, reply, warning, wire in cases:
            with self.subTest(line=line):
                mark = len(self.requests())
                out = self.run_line(child, line, reply, prompt=CONNECTED)
                self.assertIn(wire, self.requests()[mark:])
                if warning is None:
                    self.assertNotIn("unknown element", out)
                else:
                    self.assertIn(warning, out)
                    self.assertEqual(out.count("unknown element"), 1, out)
        port = self.start_netconf(ssh=False, tls=False)["tcp"]
        connect = ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                   % (USER, PASSWORD, port))
        marks = []
        for number, (line, _, _, _) in enumerate(cases):
            marks += ["log-info msg=value-case-%d" % number, line]
        status, out = self.run_piped(MODULES + [self.modpath(), "--module=velorin-test"],
                                     [connect] + marks)
        # The server refuses a case's value: a piped run with a failing command exits 1.
        self.assertEqual(status, 1, out[-3000:])
        for number, (line, reply, warning, _) in enumerate(cases):
            part = out.split("value-case-%d\n" % number, 1)[1].split("value-case-", 1)[0]
            self.assertIn(reply, part, line)
            if warning is None:
                self.assertNotIn("unknown element", part, line)
            else:
                self.assertIn(warning, part, line)

    def test_netconf_xml_parameters_as_written(self):
        """XML given for a parameter of a server's own operation: an empty element is a
        filter's selection node or a delete's target, not a value its type refuses, the
        prefixes of an XPath filter's select stay bound, and a choice container written
        without its namespace is the parameter."""
        child = self.netconf_client()
        vt = "xmlns='urn:velorin:params:xml:ns:yang:velorin-test'"
        nc = "xmlns:nc='urn:ietf:params:xml:ns:netconf:base:1.0'"
        self.sent(child, "replace target=/settings/hostname value=before", "RPC OK Reply")
        # (line, expected on the screen, sent)
        cases = [
            ("get-config source=candidate filter=<settings %s><hostname/></settings>" % vt,
             "hostname before",
             ['<filter><settings xmlns="urn:velorin:params:xml:ns:yang:velorin-test">'
              '<hostname/></settings></filter>']),
            ("get filter=<filter type='xpath' xmlns:if='urn:ietf:params:xml:ns:yang:"
             "ietf-interfaces' select='/if:interfaces/if:interface/if:name'/>", "interface lo0",
             ['<filter xmlns:if="urn:ietf:params:xml:ns:yang:ietf-interfaces" type="xpath" '
              'select="/if:interfaces/if:interface/if:name"/>']),
            ("edit-config target=candidate config=<config><settings %s %s><hostname "
             "nc:operation='delete'/></settings></config>" % (vt, nc), "RPC OK Reply",
             ['nc:operation="delete"/></settings></config>']),
            ("copy-config target=candidate source=<config><settings %s><hostname>copied"
             "</hostname></settings></config>" % vt, "RPC OK Reply",
             ["<source><config><settings"]),
            ("copy-config target=startup source=<running/>", "RPC OK Reply",
             ["<source><running/></source>"]),
            ("copy-config target=running source=<source><candidate/></source>", "RPC OK Reply",
             ["<source><candidate/></source>"]),
        ]
        for line, shown, wire in cases:
            with self.subTest(line=line):
                out, log = self.sent(child, line, shown)
                self.assertNotIn("Error", out)
                self.assertNotIn("Warning", out)
                self.assertNotIn('xmlns=""', log)
                for text in wire:
                    self.assertIn(text, log)
            if line.startswith("edit-config"):
                self.assertNotIn("hostname before", self.candidate(child, "/settings"))
        self.assertIn("hostname copied", self.run_line_tail(
            child, "sget-config source=running target=/settings", "RPC Data Reply"))

    def test_restconf_edits_read_back(self):
        child, requests = self.restconf_client()
        uri = "/restconf/data/ietf-interfaces:interfaces/interface="
        eth = "/interfaces/interface[name='eth1/0']"
        # (line, reply, request line, value read back at target or None when gone)
        cases = [
            # create posts to the parent; a plain PATCH creates nothing at its target, so
            # merge patches the datastore.
            ("create target=%s/description value=made" % eth, "REST OK Reply",
             "POST %seth1%%2F0 HTTP/1.1" % uri, eth, "description made"),
            ("merge target=%s/description value=merged" % eth, "REST OK Reply",
             "PATCH /restconf/data HTTP/1.1", eth, "description merged"),
            ("replace target=%s/description value=replaced" % eth, "REST OK Reply",
             "PUT %seth1%%2F0/description HTTP/1.1" % uri, eth, "description replaced"),
            ("delete target=%s/description" % eth, "REST OK Reply",
             "DELETE %seth1%%2F0/description HTTP/1.1" % uri, eth, None),
        ]
        for line, reply, request, target, value in cases:
            with self.subTest(line=line):
                self.run_line_tail(child, line, reply)
                self.assertEqual(requests(), [request])
                out = self.run_line_tail(child, "sget-config source=running target=" + target,
                                    "REST Data Reply")
                requests()
                if value:
                    self.assertIn(value, out)
                else:
                    self.assertNotIn("description", out)
        # Creating what exists: the server's error, the data as it was.
        out = self.run_line_tail(child, "create target=%s/description value=again" % LO0,
                            "REST Error Reply", "HTTP Status: 409")
        self.assertIn("error-tag data-exists", out)
        out = self.run_line_tail(child, "sget-config source=running target=" + LO0,
                            "REST Data Reply")
        self.assertIn("description loopback", out)

    def test_display_modes_and_echo_replies_off(self):
        child = self.netconf_client()
        line = "sget-config source=running target=" + LO0
        # (mode, lines the reply shows)
        cases = [
            ("plain", ["interface lo0 {", "description loopback",
                       "type ianaift:softwareLoopback"]),
            ("prefix", ["nc:rpc-reply {", "if:interface lo0 {", "if:description loopback"]),
            ("module", ["ietf-interfaces:interface lo0 {",
                        "ietf-interfaces:type iana-if-type:softwareLoopback"]),
            ("xml", ['<interfaces xmlns="urn:ietf:params:xml:ns:yang:ietf-interfaces">',
                     "<name>lo0</name>", '<type xmlns:ianaift="urn:ietf:params:xml:ns:yang:'
                     'iana-if-type">ianaift:softwareLoopback</type>']),
            ("xml-nons", ["<interfaces>", "<name>lo0</name>",
                          "<type>ianaift:softwareLoopback</type>"]),
            ("json", ['"ietf-interfaces:interfaces": {', '"name": "lo0",',
                      '"type": "iana-if-type:softwareLoopback"']),
        ]
        for mode, shown in cases:
            with self.subTest(mode=mode):
                self.run_line_tail(child, "$$display-mode = " + mode, "System variable set")
                out = self.run_line_tail(child, line, "RPC Data Reply")
                lines = [l.strip() for l in out.splitlines()]
                for text in shown:
                    self.assertIn(text, lines)
                if mode == "json":
                    body = out[out.index("{"):out.rindex("}") + 1]
                    self.assertEqual(json.loads(body)["ietf-netconf:rpc-reply"]["data"]
                                     ["ietf-interfaces:interfaces"]["interface"][0]["name"],
                                     "lo0")
                if mode == "xml-nons":
                    self.assertNotIn("xmlns", out)
        self.run_line_tail(child, "$$display-mode = plain", "System variable set")
        self.run_line_tail(child, "$$echo-replies = false", "System variable set")
        mark = len(self.requests())
        out = self.run_line_tail(child, line)
        out += self.run_line_tail(child, "merge target=%s/description value=quiet" % LO0)
        self.assertNotIn("Reply", out)
        self.assertNotIn("loopback", out)
        self.run_line_tail(child, "$$echo-replies = true", "System variable set")
        # Both went out and were answered: the merge is in the candidate.
        self.assertIn("description quiet", self.candidate(child, LO0))
        self.assertEqual(self.requests()[mark:].count("<rpc "), 3)

    # The document root "/" names the whole datastore: (line, NETCONF operation sent,
    # RESTCONF request line). Nothing filters the request, and every top-level
    # container of the server's data shows.
    WHOLE = [
        ("sget /", "<get ", "GET /restconf/data?content=all HTTP/1.1"),
        ("sget-config / source=running", "<get-config ",
         "GET /restconf/data?content=config HTTP/1.1"),
        ("xget /", "<get ", "GET /restconf/data?content=all HTTP/1.1"),
        ("sget-data /", "<get-data ",
         "GET /restconf/ds/ietf-datastores:operational?content=all HTTP/1.1"),
    ]
    WHOLE_SHOWN = ["interface eth0", "interface lo0", "settings"]

    def test_whole_datastore_typed(self):
        child = self.netconf_client()
        for line, operation, _ in self.WHOLE:
            with self.subTest(line=line):
                out, log = self.sent(child, line, "RPC Data Reply")
                self.assertNotIn("Error", out)
                for text in self.WHOLE_SHOWN:
                    self.assertIn(text, out)
                self.assertEqual(log.count("<rpc "), 1, log)
                self.assertIn(operation, log)
                self.assertNotIn("filter", log)
        child, requests = self.restconf_client()
        for line, _, request in self.WHOLE:
            with self.subTest(line=line, protocol="restconf"):
                out = self.run_line_tail(child, line, "REST Data Reply")
                self.assertNotIn("Error", out)
                self.assertIn("interface eth0", out)
                self.assertEqual(requests(), [request])

    def test_whole_datastore_piped(self):
        ports = self.start_netconf(ssh=False, tls=False)
        connect = ("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tcp"
                   % (USER, PASSWORD, ports["tcp"]))
        lines = [connect]
        for number, (line, _, _) in enumerate(self.WHOLE):
            lines += ["log-info msg=whole-row-%d" % number, line]
        status, out = self.run_piped(MODULES + [self.modpath(), "--module=velorin-test"], lines)
        self.assertEqual(status, 0, out[-3000:])
        self.assertNotIn("Error", out)
        for number, (line, _, _) in enumerate(self.WHOLE):
            part = out.split("whole-row-%d\n" % number, 1)[1].split("whole-row-", 1)[0]
            for text in self.WHOLE_SHOWN:
                self.assertIn(text, part, line)
        self.assertNotIn('select="/"', self.requests())

    # A select holding double quotes goes out escaped where the request carries it: in the
    # filter's select attribute, as the text of get-data's xpath-filter. (line, shown, not
    # shown, sent)
    QUOTED_SELECTS = [
        ('xget /interfaces/interface[name="eth0"]/type', ["interface eth0"], ["lo0"],
         'select="/if:interfaces/if:interface[if:name=&quot;eth0&quot;]/if:type"'),
        ("xget-config source=running select='/interfaces/interface[name=\"lo0\"]/name'",
         ["interface lo0"], ["eth0"],
         'select="/if:interfaces/if:interface[if:name=&quot;lo0&quot;]/if:name"'),
        ('xget-data /interfaces/interface[name="lo0"]/name datastore=running',
         ["interface lo0"], ["eth0"],
         '<xpath-filter xmlns:if="urn:ietf:params:xml:ns:yang:ietf-interfaces">'
         '/if:interfaces/if:interface[if:name="lo0"]/if:name</xpath-filter>'),
        # Both kinds of quote: the literal keeps its own.
        ("xget /interfaces/interface[name='a\"b']/name", [], ["eth0", "lo0"],
         "select=\"/if:interfaces/if:interface[if:name='a&quot;b']/if:name\""),
    ]

    def test_selects_with_double_quotes(self):
        child = self.netconf_client()
        for line, shown, hidden, wire in self.QUOTED_SELECTS:
            with self.subTest(line=line):
                out, log = self.sent(child, line, "RPC Data Reply")
                self.assertNotIn("Error", out)
                for text in shown:
                    self.assertIn(text, out)
                for text in hidden:
                    self.assertNotIn(text, out)
                self.assertEqual(log.count("<rpc "), 1, log)
                self.assertIn(wire, log)
        # The same lines piped in.
        status, out, log = self.piped_to_netconf(row[0] for row in self.QUOTED_SELECTS)
        self.assertEqual(status, 0, out[-3000:])
        self.assertNotIn("Error", out)
        self.assertIn("interface eth0", out)
        for line, _, _, wire in self.QUOTED_SELECTS:
            self.assertIn(wire, log, line)

    def test_restconf_selects_with_quotes(self):
        """On RESTCONF a select becomes the URI of its resource: a key's quote is
        percent-encoded there."""
        child, requests = self.restconf_client()
        entry = "/interfaces/interface[name='q\"1']"
        self.run_line_tail(child, "merge target=%s/type value=ianaift:other" % entry,
                           "REST OK Reply")
        requests()
        base = "GET /restconf/data/ietf-interfaces:interfaces/interface="
        cases = [
            ('xget /interfaces/interface[name="eth0"]/type', base + "eth0/type", "type"),
            ("xget %s/type" % entry, base + "q%221/type", "type"),
            ("sget %s/type" % entry, base + "q%221/type", "type"),
        ]
        for line, request, shown in cases:
            with self.subTest(line=line):
                out = self.run_line_tail(child, line, "REST Data Reply")
                self.assertNotIn("Error", out)
                self.assertIn(shown, out)
                sent = requests()
                self.assertEqual(len(sent), 1, sent)
                self.assertTrue(sent[0].startswith(request + "?"), sent)

    def test_rawrpc_rpc_parameter_from_a_file(self):
        """rpc=@file sends the file's body as written, with or without a final newline, typed
        and piped; a file that is not there sends nothing."""
        body = "<validate><source><running/></source></validate>"
        files = []
        for name, text in (("plain.xml", body), ("newline.xml", body + "\n"),
                           ("declared.xml", '<?xml version="1.0"?>\n' + body + "\n")):
            path = os.path.join(self.root, name)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            files.append(path)
        # The body as sent: the file's element and what follows it, unchanged.
        sent_body = re.compile(r"<rpc [^>]*>%s\s*</rpc>" % re.escape(body))
        child = self.netconf_client()
        for path in files:
            with self.subTest(file=path):
                out, log = self.sent(child, "rawrpc rpc=@%s" % path, "RPC OK Reply")
                self.assertNotIn("Error", out)
                self.assertEqual(len(sent_body.findall(log)), 1, log)
        missing = os.path.join(self.root, "missing.xml")
        mark = len(self.requests())
        out = self.run_line(child, "rawrpc rpc=@%s" % missing, "not found", prompt=CONNECTED)
        self.assertIn("Error: data file '%s' not found" % missing, out)
        self.assertEqual(self.requests()[mark:], "")
        status, out, log = self.piped_to_netconf("rawrpc rpc=@%s" % p for p in files)
        self.assertEqual(status, 0, out[-3000:])
        self.assertNotIn("Error", out)
        self.assertEqual(len(sent_body.findall(log)), len(files), log)


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
