#!/usr/bin/python3
"""What the NETCONF test server tells a client about its modules: the YANG-library modes,
the hello, /netconf-state/schemas, the lab modules, --serve-modules, the faults and
counters of the YANG-library and get-schema options, and the term-msg and capability-change
notifications of send-notifications.

Talks NETCONF over plain TCP with hand-written requests (the helpers of strict_test.py).

usage: schema_test.py SERVER
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import strict_test
from strict_test import Client, Server, error_of

YL = 'xmlns="urn:ietf:params:xml:ns:yang:ietf-yang-library"'
NCM = 'xmlns="urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring"'
LAB = 'xmlns="urn:velorin:params:xml:ns:yang:velorin-lab-base"'
LIBRARY = "<get><filter type=\"subtree\"><yang-library %s/><modules-state %s/></filter></get>" % (YL, YL)
SCHEMAS = "<get><filter type=\"subtree\"><netconf-state %s><schemas/></netconf-state></filter></get>" % NCM


def get_schema(name, version=None):
    v = "" if version is None else "<version>%s</version>" % version
    return "<get-schema %s><identifier>%s</identifier>%s</get-schema>" % (NCM, name, v)


class HelloClient(Client):
    """A client that keeps the server's hello capabilities."""

    def __init__(self, port):
        super().__init__(port, timeout=120)
        self.caps = [c.replace("&amp;", "&")
                     for c in re.findall(r"<capability>([^<]*)</capability>", self.hello)]

    def cap(self, prefix):
        return [c for c in self.caps if c.startswith(prefix)]


def module_entry(reply, name):
    """The <module> entry of /modules-state for name, as text ('' when absent)."""
    state = re.search(r"<modules-state .*?</modules-state>", reply, re.S)
    for m in re.findall(r"<module>.*?</module>", state.group(0) if state else "", re.S):
        if "<name>%s</name>" % name in m:
            return m
    return ""


class Session:
    def __init__(self, *args):
        self.srv = Server("--tcp", "127.0.0.1:0", *args)
        self.nc = HelloClient(int(self.srv.ports["tcp"]))

    def close(self):
        self.nc.close()
        self.srv.stop()


class YangLibraryModes(unittest.TestCase):
    def test_each_mode_announces_and_serves_its_library(self):
        LIB = "urn:ietf:params:netconf:capability:yang-library:"
        base = "urn:velorin:params:xml:ns:yang:velorin-lab-base?module=velorin-lab-base&revision=2026-11-02" \
               "&features=secure&deviations=velorin-lab-deviations"
        # mode: (yang-library capability, /yang-library served, /modules-state served, lab-base in hello)
        cases = [
            ("8525", [LIB + "1.1?revision=2019-01-04&content-id=set-7"], True, True, False),
            ("7895", [LIB + "1.0?revision=2019-01-04&module-set-id=set-7"], False, True, False),
            ("none", [], False, False, True),
        ]
        for mode, cap, lib, state, in_hello in cases:
            with self.subTest(mode):
                s = Session("--lab", "--yang-library=" + mode, "--module-set-id=set-7")
                try:
                    self.assertEqual(s.nc.cap(LIB), cap)
                    # YANG 1.1 modules are announced in the hello only without a library.
                    self.assertEqual(base in s.nc.caps, in_hello, s.nc.caps)
                    reply = s.nc.rpc(LIBRARY)
                    self.assertEqual("<content-id>set-7</content-id>" in reply, lib, reply)
                    self.assertEqual("<module-set-id>set-7</module-set-id>" in reply, state, reply)
                    schemas = s.nc.rpc(SCHEMAS)
                    self.assertIn("<identifier>velorin-lab-base</identifier>", schemas)
                    self.assertEqual("<identifier>ietf-yang-library</identifier>" in schemas, mode != "none")
                    # /netconf-state/capabilities repeats the hello.
                    caps = s.nc.rpc("<get><filter type=\"subtree\"><netconf-state %s><capabilities/>"
                                    "</netconf-state></filter></get>" % NCM)
                    self.assertEqual(sorted(c.replace("&amp;", "&") for c in
                                            re.findall(r"<capability>([^<]*)</capability>", caps)),
                                     sorted(s.nc.caps))
                finally:
                    s.close()

    def test_lab_modules_as_the_library_reports_them(self):
        s = Session("--lab")
        try:
            reply = s.nc.rpc(LIBRARY)
            base = module_entry(reply, "velorin-lab-base")
            self.assertIn("<feature>secure</feature>", base)
            self.assertNotIn("<feature>fast</feature>", base)
            self.assertRegex(base, r"<deviation><name>velorin-lab-deviations</name>")
            self.assertRegex(base, r"<submodule><name>velorin-lab-base-ports</name><revision>2026-11-02")
            self.assertIn("<conformance-type>import</conformance-type>", module_entry(reply, "velorin-lab-types"))
            plain = module_entry(reply, "velorin-lab-plain")
            self.assertIn("<conformance-type>implement</conformance-type>", plain)
            self.assertNotIn("<revision>", plain)
            # The data of the initial configuration, and what the features and deviations refuse.
            data = s.nc.rpc("<get-config><source><running/></source><filter type=\"subtree\"><lab %s/><ports %s/>"
                            "</filter></get-config>" % (LAB, LAB))
            self.assertIn("<mtu>1400</mtu>", data)
            self.assertIn("<port><name>p2</name><vlan>200</vlan><speed>100m</speed><enabled>false</enabled>", data)
            edit = "<edit-config><target><running/></target><config><lab %s>%%s</lab></config></edit-config>" % LAB
            for content, want in [("<mtu>1500</mtu>", None),
                                  ("<mtu>1501</mtu>", "invalid-value"),      # range narrowed by the deviation
                                  ("<legacy-mode>true</legacy-mode>", "unknown-element"),  # not-supported
                                  ("<turbo>true</turbo>", "unknown-element"),              # feature fast off
                                  ("<access-key>k</access-key>", None)]:                   # feature secure on
                with self.subTest(content):
                    got = error_of(s.nc.rpc(edit % content))
                    self.assertEqual(got and got[1], want)
            # get-schema answers with the module file's bytes (XML-escaped on the wire).
            with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "lab",
                                   "velorin-lab-base@2026-11-02.yang")) as f:
                source = f.read()
            reply = s.nc.rpc(get_schema("velorin-lab-base", "2026-11-02"))
            body = re.search(r"<data [^>]*>(.*)</data>", reply, re.S).group(1)
            self.assertEqual(body.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&"), source)
            # Submodules are listed with their module's namespace.
            self.assertRegex(s.nc.rpc(SCHEMAS), r"<schema><identifier>velorin-lab-base-ports</identifier><version>"
                             r"2026-11-02</version><format [^>]*>\w+:yang</format><namespace>urn:velorin:params:xml:ns:yang:"
                             r"velorin-lab-base</namespace>")
            # A module without revision is fetched with an empty version (RFC 6022).
            self.assertIn("module velorin-lab-plain {", s.nc.rpc(get_schema("velorin-lab-plain", "")))
            self.assertIn("submodule velorin-lab-base-ports {", s.nc.rpc(get_schema("velorin-lab-base-ports",
                                                                                    "2026-11-02")))
        finally:
            s.close()

    def test_serve_modules_offers_every_file_of_the_folder(self):
        folder = tempfile.mkdtemp(prefix="nc-serve-")
        try:
            for i in range(3):
                imp = "  import served-%d { prefix p; }\n" % (i - 1) if i else ""
                with open(os.path.join(folder, "served-%d@2024-01-01.yang" % i), "w") as f:
                    f.write('module served-%d {\n  yang-version 1.1;\n  namespace "urn:served:%d";\n  prefix s%d;\n'
                            '%s  revision 2024-01-01;\n  leaf x%d { type string; }\n}\n' % (i, i, i, imp, i))
            s = Session("--serve-modules=" + folder)
            try:
                reply = s.nc.rpc(LIBRARY)
                for i in range(3):
                    self.assertIn("<revision>2024-01-01</revision>", module_entry(reply, "served-%d" % i))
                self.assertIn("leaf x2", s.nc.rpc(get_schema("served-2", "2024-01-01")))
            finally:
                s.close()
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class SchemaMount(unittest.TestCase):
    def test_one_inline_mount_point_with_its_own_library(self):
        VLM = 'xmlns="urn:velorin:params:xml:ns:yang:velorin-lab-mount"'
        VLP = 'xmlns="urn:velorin:params:xml:ns:yang:velorin-lab-plain"'
        s = Session("--schema-mount")
        try:
            mounts = s.nc.rpc('<get><filter type="subtree"><schema-mounts '
                              'xmlns="urn:ietf:params:xml:ns:yang:ietf-yang-schema-mount"/></filter></get>')
            self.assertIn("<mount-point><module>velorin-lab-mount</module><label>lab</label><config>true</config>"
                          "<inline/></mount-point>", mounts)
            # The mounted module is in the mount point's library only, not in the server's.
            top = s.nc.rpc(LIBRARY)
            self.assertTrue(module_entry(top, "velorin-lab-mount"))
            self.assertFalse(module_entry(top, "velorin-lab-plain"))
            inner = s.nc.rpc('<get><filter type="xpath" xmlns:vlm="urn:velorin:params:xml:ns:yang:velorin-lab-mount"'
                             ' xmlns:yl="urn:ietf:params:xml:ns:yang:ietf-yang-library" '
                             'select="/vlm:lab-mount/yl:modules-state"/></get>')
            self.assertIn("<conformance-type>implement</conformance-type>", module_entry(inner, "velorin-lab-plain"))
            self.assertNotIn("<notes", inner)
            self.assertIn("module velorin-lab-plain {", s.nc.rpc(get_schema("velorin-lab-plain", "")))
            # Data inside the mount point is configuration like any other.
            edit = ('<edit-config><target><running/></target><config><lab-mount %s><notes %s><owner>%s</owner>'
                    '</notes></lab-mount></config></edit-config>')
            self.assertIn("<ok/>", s.nc.rpc(edit % (VLM, VLP, "changed")))
            got = s.nc.rpc('<get-config><source><running/></source><filter type="subtree"><lab-mount %s/></filter>'
                           '</get-config>' % VLM)
            self.assertIn("<owner>changed</owner><note>inside the mount point</note>", got)
            self.assertEqual(error_of(s.nc.rpc(edit % (VLM, LAB, "x"))),
                             ("application", "unknown-namespace", "notes"))  # not mounted there
        finally:
            s.close()


class Faults(unittest.TestCase):
    def test_yang_library_and_get_schema_faults_and_counters(self):
        counters = os.path.join(tempfile.mkdtemp(prefix="nc-count-"), "counters")
        s = Session("--lab", "--yanglib-error", "--get-schema-fail=velorin-lab-types",
                    "--get-schema-garbage=velorin-lab-plain", "--counter-file=" + counters)
        try:
            def read():
                with open(counters) as f:
                    return dict((k, int(v)) for k, v in (line.split() for line in f))
            self.assertEqual(read(), {"get-schema": 0, "yang-library": 0})
            cases = [
                (LIBRARY, ("application", "access-denied", None), None),
                ('<get><filter type="xpath" xmlns:yl="urn:ietf:params:xml:ns:yang:ietf-yang-library" '
                 'select="/yl:modules-state"/></get>', ("application", "access-denied", None), None),
                (get_schema("velorin-lab-types"), ("application", "operation-failed", None), None),
                (get_schema("velorin-lab-plain"), None, "%%garbage%%"),
                (get_schema("velorin-lab-base"), None, "module velorin-lab-base {"),
                (get_schema("no-such-module"), ("protocol", "invalid-value", None), None),
            ]
            for body, want, text in cases:
                with self.subTest(body):
                    reply = s.nc.rpc(body)
                    self.assertEqual(error_of(reply), want, reply)
                    if text:
                        self.assertIn(text, reply)
            # An unfiltered get is no library request and leaves the denied library out.
            self.assertNotIn("<modules-state", s.nc.rpc("<get/>"))
            self.assertEqual(read(), {"get-schema": 4, "yang-library": 2})
        finally:
            s.close()
            shutil.rmtree(os.path.dirname(counters), ignore_errors=True)

    def test_delayed_get_schema_holds_back_only_that_reply(self):
        s = Session("--get-schema-delay-ms=1500")
        try:
            other = Client(int(s.srv.ports["tcp"]))
            start = time.monotonic()
            late = []
            t = threading.Thread(target=lambda: late.append(s.nc.rpc(get_schema("velorin-test"))))
            t.start()
            self.assertIn("<data>", other.rpc("<get-config><source><running/></source></get-config>"))
            t.join(60)
            self.assertIn("module velorin-test {", late[0])
            self.assertGreaterEqual(time.monotonic() - start, 1.5)
            other.close()
        finally:
            s.close()

    def test_bad_option_values_are_refused(self):
        for arg in ["--yang-library=9999", "--yang-library=", "--module-set-id=a b", "--module-set-id=x&y",
                    "--get-schema-fail=", "--get-schema-delay-ms=-1", "--get-schema-delay-ms=5s",
                    "--serve-modules=/nonexistent-folder", "--counter-file="]:
            with self.subTest(arg):
                p = subprocess.run([strict_test.SERVER, "--tcp", "127.0.0.1:0", arg], capture_output=True,
                                   text=True, timeout=60)
                self.assertEqual(p.returncode, 2, p.stdout)
                self.assertEqual(p.stdout, "")


class Notifications(unittest.TestCase):
    def test_term_msg_and_capability_change_follow_the_events(self):
        s = Session()
        try:
            self.assertIn("<ok/>", s.nc.rpc('<create-subscription '
                                            'xmlns="urn:ietf:params:xml:ns:netconf:notification:1.0"/>'))
            cap = "urn:velorin:params:xml:ns:yang:velorin-typed?module=velorin-typed&amp;revision=2026-12-12"
            self.assertIn("<ok/>", s.nc.rpc(
                '<send-notifications xmlns="urn:velorin:params:xml:ns:yang:velorin-test"><count>1</count>'
                '<term-msg>restart \\x1b[2J\\x07 at 5 \\x0 \\x00</term-msg><capability-change>%s'
                '</capability-change></send-notifications>' % cap))
            got = b""
            while got.count(b"</notification>") < 3:
                s.nc._fill()
                got, s.nc.buf = got + s.nc.buf, b""
            text = got.decode()
            order = [text.index(t) for t in ("<test-event", "<term-msg", "<netconf-capability-change")]
            self.assertEqual(order, sorted(order))
            # \\xHH becomes the byte, sent as it is; a broken or NUL escape stays text.
            self.assertIn("<data>restart \x1b[2J\x07 at 5 \\x0 \\x00</data>", text)
            self.assertIn("<changed-by><server/></changed-by><added-capability>%s</added-capability>" % cap, text)
        finally:
            s.close()


if __name__ == "__main__":
    strict_test.SERVER = sys.argv.pop(1)
    unittest.main()
