#!/usr/bin/python3
"""Self-test of the RESTCONF test server: every feature over HTTP and HTTPS.

Usage: selftest.py SERVER-BINARY. Starts the server on a free loopback port (HTTPS with a throw-away certificate made by
openssl here), talks to it with urllib and, for event streams and faults that break
HTTP on purpose, http.client.
"""

import atexit
import base64
import http.client
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("VELORIN_TEST_RESTCONF_SERVER", "")
SAMPLE = os.path.join(HERE, "data", "sample.json")
RT = "{urn:velorin:test:rctest}"
RC = "{urn:ietf:params:xml:ns:yang:ietf-restconf}"
YL = "{urn:ietf:params:xml:ns:yang:ietf-yang-library}"
RCMON = "{urn:ietf:params:xml:ns:yang:ietf-restconf-monitoring}"
NOTIF = "{urn:ietf:params:xml:ns:netconf:notification:1.0}"
JSON = "application/yang-data+json"
XML = "application/yang-data+xml"
USER, PASSWORD = "admin", "s3cret:pw"
TMP = tempfile.mkdtemp(prefix="restconf-selftest-")
atexit.register(shutil.rmtree, TMP, ignore_errors=True)


def make_certificate():
    cert, key = os.path.join(TMP, "cert.pem"), os.path.join(TMP, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def load_sample():
    with open(SAMPLE, encoding="utf-8") as f:
        return json.load(f)


class ServerProcess:
    """The server as a child process, steered through its stdin."""

    def __init__(self, *args, tls=None):
        cmd = [SERVER, "--stdin-control"] + list(args)
        if tls:
            cmd += ["--tls-cert", tls[0], "--tls-key", tls[1]]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        line = self.proc.stdout.readline().split()
        if len(line) != 2 or line[0] != "ready":
            self.proc.kill()
            raise RuntimeError("server did not start: %r" % line)
        self.port = int(line[1])

    def control(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(10)
        self.proc.stdin.close()
        self.proc.stdout.close()
        return code


class Reply:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def json(self):
        return json.loads(self.body)

    def xml(self):
        return ET.fromstring(self.body)


class ServerTest(unittest.TestCase):
    """Runs against one server; the subclasses choose HTTP or HTTPS."""
    tls = False
    server = None

    @classmethod
    def setUpClass(cls):
        cls.cert = make_certificate() if cls.tls else None
        cls.server = ServerProcess("--datastore", SAMPLE, "--user", USER, "--password",
                                   PASSWORD, "--keepalive", "0.2",
                                   "--capability", "urn:velorin:capability:test:1.0",
                                   tls=cls.cert)
        cls.scheme = "https" if cls.tls else "http"
        cls.context = ssl.create_default_context(cafile=cls.cert[0]) if cls.tls else None

    @classmethod
    def tearDownClass(cls):
        if cls.server:
            assert cls.server.stop() == 0, "server did not exit cleanly on SIGTERM"

    def setUp(self):
        self.assertEqual(self.server.control("reset"), "ok reset")

    # ---- helpers

    def url(self, path):
        return "%s://127.0.0.1:%d%s" % (self.scheme, self.server.port, path)

    def request(self, method, path, body=None, ctype=None, accept=JSON,
                auth=(USER, PASSWORD), timeout=10):
        headers = {}
        if accept:
            headers["Accept"] = accept
        if ctype:
            headers["Content-Type"] = ctype
        if auth:
            token = base64.b64encode(("%s:%s" % auth).encode()).decode()
            headers["Authorization"] = "Basic " + token
        data = body.encode() if isinstance(body, str) else body
        req = urllib.request.Request(self.url(path), data=data, headers=headers,
                                     method=method)
        try:
            with urllib.request.urlopen(req, timeout=timeout, context=self.context) as rsp:
                return Reply(rsp.status, rsp.headers, rsp.read())
        except urllib.error.HTTPError as err:
            return Reply(err.code, err.headers, err.read())

    def connection(self, timeout=10):
        if self.tls:
            return http.client.HTTPSConnection("127.0.0.1", self.server.port,
                                               timeout=timeout, context=self.context)
        return http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=timeout)

    def raw_get(self, path, accept=JSON, timeout=10):
        """GET through http.client; returns the response object (headers read)."""
        conn = self.connection(timeout)
        self.addCleanup(conn.close)
        token = base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
        conn.request("GET", path, headers={"Accept": accept,
                                           "Authorization": "Basic " + token})
        return conn.getresponse()

    def assert_error(self, reply, status, tag, path=None, xml=False):
        self.assertEqual(reply.status, status, reply.body)
        if xml:
            error = reply.xml().find(RC + "error")
            self.assertEqual(reply.xml().tag, RC + "errors")
            self.assertEqual(error.findtext(RC + "error-tag"), tag)
            if path:
                self.assertEqual(error.findtext(RC + "error-path"), path)
            return error
        error = reply.json()["ietf-restconf:errors"]["error"][0]
        self.assertEqual(error["error-tag"], tag)
        if path:
            self.assertEqual(error["error-path"], path)
        return error

    # ---- discovery and top resources

    def test_host_meta_names_the_entry_point(self):
        reply = self.request("GET", "/.well-known/host-meta", accept=None)
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.headers["Content-Type"], "application/xrd+xml")
        links = reply.xml().findall("{http://docs.oasis-open.org/ns/xri/xrd-1.0}Link")
        self.assertEqual([(ln.get("rel"), ln.get("href")) for ln in links],
                         [("restconf", "/restconf")])

    def test_api_root_and_options(self):
        root = self.request("GET", "/restconf").json()["ietf-restconf:restconf"]
        self.assertEqual(root["yang-library-version"], "2019-01-04")
        reply = self.request("GET", "/restconf/yang-library-version", accept=XML)
        self.assertEqual(reply.xml().text, "2019-01-04")
        for path, method in (("/restconf", "GET"), ("/restconf/data", "PATCH"),
                             ("/restconf/operations/rctest:echo", "POST")):
            reply = self.request("OPTIONS", path, accept=None)
            self.assertEqual(reply.status, 200, path)
            self.assertIn(method, reply.headers["Allow"], path)
        self.assertIn(JSON, self.request("OPTIONS", "/restconf/data").headers["Accept-Patch"])
        self.assert_error(self.request("GET", "/nowhere"), 404, "invalid-value")

    def test_modules_state_and_capabilities(self):
        mods = self.request("GET", "/restconf/data/ietf-yang-library:modules-state").json()
        table = {m["name"]: m for m in mods["ietf-yang-library:modules-state"]["module"]}
        self.assertEqual(table["rctest"]["revision"], "2026-12-01")
        self.assertEqual(table["rctest"]["namespace"], "urn:velorin:test:rctest")
        self.assertEqual(table["ietf-yang-types"]["conformance-type"], "import")
        xml = self.request("GET", "/restconf/data/ietf-yang-library:modules-state",
                           accept=XML).xml()
        self.assertEqual(xml.tag, YL + "modules-state")
        self.assertIn("rctest", [m.findtext(YL + "name") for m in xml.findall(YL + "module")])

        path = "/restconf/data/ietf-restconf-monitoring:restconf-state/capabilities"
        caps = self.request("GET", path).json()["ietf-restconf-monitoring:capabilities"]
        self.assertIn("urn:ietf:params:restconf:capability:depth:1.0", caps["capability"])
        self.assertIn("urn:velorin:capability:test:1.0", caps["capability"])
        xml = self.request("GET", path, accept=XML).xml()
        self.assertEqual(xml.tag, RCMON + "capabilities")
        self.assertEqual(len(xml.findall(RCMON + "capability")), len(caps["capability"]))

    # ---- data retrieval

    def test_get_data_in_both_encodings(self):
        sample = load_sample()
        cases = [  # path, JSON reply expected
            ("/restconf/data/rctest:settings", {"rctest:settings": sample["rctest:settings"]}),
            ("/restconf/data/rctest:settings/hostname", {"rctest:hostname": "router-1"}),
            ("/restconf/data/rctest:settings/tag=lab", {"rctest:tag": ["lab"]}),
            ("/restconf/data/rctest:lab-interfaces/interface=eth1%2F0",
             {"rctest:interface": [sample["rctest:lab-interfaces"]["interface"][1]]}),
            ("/restconf/data/rctest:settings?depth=1", {"rctest:settings": {}}),
            # List entries keep their keys at any depth.
            ("/restconf/data/rctest:lab-interfaces?depth=2",
             {"rctest:lab-interfaces": {"interface": [{"name": "eth0"}, {"name": "eth1/0"}]}}),
            # trim leaves out what equals its default (mtu 1500, enabled true).
            ("/restconf/data/rctest:settings?with-defaults=trim&content=all",
             {"rctest:settings": {"hostname": "router-1", "tag": ["core", "lab"]}}),
            ("/restconf/data/rctest:settings?fields=mtu;tag", {"rctest:settings": {
                "mtu": 1500, "tag": ["core", "lab"]}}),
            ("/restconf/data/rctest:lab-interfaces?fields=interface(mtu)", {"rctest:lab-interfaces": {
                "interface": [{"name": "eth0", "mtu": 9000}, {"name": "eth1/0"}]}}),
        ]
        for path, expected in cases:
            with self.subTest(path=path):
                reply = self.request("GET", path)
                self.assertEqual(reply.status, 200)
                self.assertEqual(reply.headers["Content-Type"], JSON)
                self.assertEqual(reply.json(), expected)

        xml = self.request("GET", "/restconf/data/rctest:lab-interfaces/interface=eth0",
                           accept=XML).xml()
        self.assertEqual(xml.tag, RT + "interface")
        self.assertEqual(xml.findtext(RT + "mtu"), "9000")
        self.assertEqual(xml.findtext(RT + "enabled"), "true")
        self.assertEqual([a.text for a in xml.findall(RT + "address")], ["192.0.2.1"])

        data = self.request("GET", "/restconf/data", accept=XML).xml()
        self.assertEqual(data.tag, RC + "data")
        self.assertIsNotNone(data.find(RT + "settings"))
        self.assertIsNotNone(data.find(YL + "modules-state"))
        config = self.request("GET", "/restconf/data?content=config").json()
        self.assertEqual(set(config["ietf-restconf:data"]), {"rctest:settings",
                                                             "rctest:lab-interfaces"})
        state = self.request("GET", "/restconf/data?content=nonconfig").json()
        self.assertNotIn("rctest:settings", state["ietf-restconf:data"])

    def test_with_defaults(self):
        # Only hostname is set: mtu (1500) and enabled (true) exist by default.
        body = '{"rctest:settings": {"hostname": "h9"}}'
        self.assertEqual(self.request("PUT", "/restconf/data/rctest:settings", body, JSON).status, 204)
        tagged = {"ietf-netconf-with-defaults:default": True}
        cases = [  # with-defaults, settings in the reply
            (None, {"hostname": "h9"}),
            ("explicit", {"hostname": "h9"}),
            ("trim", {"hostname": "h9"}),
            ("report-all", {"hostname": "h9", "mtu": 1500, "enabled": True}),
            ("report-all-tagged", {"hostname": "h9", "mtu": 1500, "enabled": True,
                                   "@mtu": tagged, "@enabled": tagged}),
        ]
        for mode, expected in cases:
            with self.subTest(mode=mode):
                query = "?with-defaults=" + mode if mode else ""
                reply = self.request("GET", "/restconf/data/rctest:settings" + query)
                self.assertEqual(reply.json(), {"rctest:settings": expected})

    def test_get_errors(self):
        cases = [  # path, accept, status, tag
            ("/restconf/data/rctest:settings/missing", JSON, 400, "unknown-element"),
            ("/restconf/data/rctest:lab-interfaces/interface=nope", XML, 404, "invalid-value"),
            ("/restconf/data/rctest:lab-interfaces/interface", JSON, 400, "invalid-value"),
            ("/restconf/data/settings", JSON, 400, "invalid-value"),
            ("/restconf/data/rctest:settings?depth=0", JSON, 400, "invalid-value"),
            ("/restconf/data/rctest:settings?content=some", XML, 400, "invalid-value"),
            ("/restconf/data/rctest:settings?fields=mtu(", JSON, 400, "invalid-value"),
            ("/restconf/data/rctest:settings?depth=1&depth=2", JSON, 400, "invalid-value"),
            ("/restconf/data/rctest:settings", "text/plain", 406, "invalid-value"),
            # A NUL in a key must not cut the path libyang looks up.
            ("/restconf/data/rctest:lab-interfaces/interface=eth0%00x", JSON, 400, "invalid-value"),
        ]
        for path, accept, status, tag in cases:
            with self.subTest(path=path, accept=accept):
                reply = self.request("GET", path, accept=accept)
                self.assert_error(reply, status, tag, xml=accept == XML)
        error = self.assert_error(
            self.request("GET", "/restconf/data/rctest:lab-interfaces/interface=nope", accept=XML),
            404, "invalid-value", xml=True).find(RC + "error-path")
        self.assertEqual(error.text, "/rt:lab-interfaces/rt:interface[rt:name='nope']")
        self.assertEqual(self.request("GET", "/restconf/data/rctest:lab-interfaces/interface=x")
                         .json()["ietf-restconf:errors"]["error"][0]["error-path"],
                         "/rctest:lab-interfaces/interface[name='x']")

    def test_encoding_negotiation_and_connection_reuse(self):
        for accept, ctype in ((None, JSON), ("*/*", JSON), ("application/xml", XML),
                              ("text/html, " + XML + ";q=0.9", XML)):
            with self.subTest(accept=accept):
                reply = self.request("GET", "/restconf/data/rctest:settings", accept=accept)
                self.assertEqual(reply.headers["Content-Type"], ctype)
        conn = self.connection()
        self.addCleanup(conn.close)
        token = base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
        for _ in range(3):  # one keep-alive connection, several requests
            conn.request("GET", "/restconf/data/rctest:settings/mtu",
                         headers={"Authorization": "Basic " + token})
            self.assertEqual(json.loads(conn.getresponse().read()), {"rctest:mtu": 1500})

    # ---- edits

    def test_create_replace_merge_delete(self):
        base = "/restconf/data/rctest:lab-interfaces"
        bodies = {  # encoding: body creating interface eth2
            JSON: '{"rctest:interface": [{"name": "eth2", "mtu": 1400, "address": ["a"]}]}',
            XML: '<interface xmlns="urn:velorin:test:rctest"><name>eth2</name>'
                 '<mtu>1400</mtu><address>a</address></interface>',
        }
        for ctype, body in bodies.items():
            with self.subTest(ctype=ctype):
                self.assertEqual(self.server.control("reset"), "ok reset")
                reply = self.request("POST", base, body, ctype)
                self.assertEqual(reply.status, 201, reply.body)
                self.assertEqual(reply.headers["Location"], base + "/interface=eth2")
                got = self.request("GET", reply.headers["Location"]).json()
                self.assertEqual(got, {"rctest:interface": [{"name": "eth2", "mtu": 1400,
                                                             "address": ["a"]}]})
                self.assert_error(self.request("POST", base, body, ctype, accept=ctype),
                                  409, "data-exists", xml=ctype == XML)

        item = base + "/interface=eth2"
        put = '{"rctest:interface": [{"name": "eth2", "description": "new"}]}'
        self.assertEqual(self.request("PUT", item, put, JSON).status, 204)
        self.assertEqual(self.request("GET", item).json(),
                         {"rctest:interface": [{"name": "eth2", "description": "new"}]})
        patch = ('<interface xmlns="urn:velorin:test:rctest"><name>eth2</name>'
                 '<enabled>false</enabled><address>b</address></interface>')
        self.assertEqual(self.request("PATCH", item, patch, XML).status, 204)
        self.assertEqual(self.request("GET", item).json(), {"rctest:interface": [
            {"name": "eth2", "description": "new", "enabled": False, "address": ["b"]}]})
        patch = '{"rctest:interface": [{"name": "eth2", "address": ["c"]}]}'
        self.assertEqual(self.request("PATCH", item, patch, JSON).status, 204)
        self.assertEqual(self.request("GET", item + "/address=c").status, 200)
        self.assertEqual(self.request("GET", item + "/address=b").status, 200)
        self.assertEqual(self.request("DELETE", item).status, 204)
        self.assert_error(self.request("GET", item), 404, "invalid-value")
        self.assert_error(self.request("DELETE", item), 409, "data-missing")

        # PUT creates (201) under an existing parent; the server keeps what it was given.
        new = base + "/interface=eth3"
        self.assertEqual(self.request("PUT", new, '{"rctest:interface": [{"name": "eth3"}]}',
                                      JSON).status, 201)
        dump = json.loads(self.server.control("dump")[3:])
        self.assertIn({"name": "eth3"}, dump["rctest:lab-interfaces"]["interface"])

    def test_datastore_edits(self):
        body = '{"ietf-restconf:data": {"rctest:settings": {"hostname": "h2"}}}'
        self.assertEqual(self.request("PATCH", "/restconf/data", body, JSON).status, 204)
        self.assertEqual(self.request("GET", "/restconf/data/rctest:settings/mtu").status, 200)
        self.assertEqual(self.request("GET", "/restconf/data/rctest:settings/hostname").json(),
                         {"rctest:hostname": "h2"})
        self.assertEqual(self.request("PUT", "/restconf/data", body, JSON).status, 204)
        self.assertEqual(json.loads(self.server.control("dump")[3:]),
                         {"rctest:settings": {"hostname": "h2"}})
        created = self.request("POST", "/restconf/data",
                               '<lab-interfaces xmlns="urn:velorin:test:rctest"/>', XML)
        self.assertEqual(created.status, 201)
        self.assertEqual(created.headers["Location"], "/restconf/data/rctest:lab-interfaces")

    def test_patch_of_a_missing_container_is_refused_the_datastore_takes_it(self):
        # A container gone (only there by default) is no PATCH target: 409 data-missing,
        # nothing made. The datastore resource with the container in its body creates
        # it, in either encoding.
        ifs = "/restconf/data/rctest:lab-interfaces"
        self.assertEqual(self.request("DELETE", ifs).status, 204)
        entry = '{"rctest:lab-interfaces": {"interface": [{"name": "e1", "mtu": 1400}]}}'
        self.assert_error(self.request("PATCH", ifs, entry, JSON), 409, "data-missing",
                          path="/rctest:lab-interfaces")
        self.assertNotIn("rctest:lab-interfaces", json.loads(self.server.control("dump")[3:]))
        cases = [  # body, content type, the entry's name
            ('{"ietf-restconf:data": {"rctest:lab-interfaces": {"interface": '
             '[{"name": "e1", "mtu": 1400}]}}}', JSON, "e1"),
            ('<data xmlns="urn:ietf:params:xml:ns:yang:ietf-restconf">'
             '<lab-interfaces xmlns="urn:velorin:test:rctest"><interface><name>e2</name>'
             '<mtu>1400</mtu></interface></lab-interfaces></data>', XML, "e2"),
        ]
        for body, ctype, name in cases:
            with self.subTest(ctype=ctype):
                self.assertEqual(self.request("PATCH", "/restconf/data", body, ctype).status, 204)
                self.assertEqual(self.request("GET", ifs + "/interface=%s/mtu" % name).json(),
                                 {"rctest:mtu": 1400})

    def test_edit_errors(self):
        item = "/restconf/data/rctest:lab-interfaces/interface=eth0"
        cases = [  # method, path, body, content type, status, tag
            ("PUT", item, '{"rctest:interface": [{"name": "other"}]}', JSON, 400,
             "invalid-value"),
            ("PUT", item, '{"rctest:settings": {}}', JSON, 400, "unknown-element"),
            # A plain PATCH creates nothing at its target (RFC 8040 4.6).
            ("PATCH", "/restconf/data/rctest:lab-interfaces/interface=none",
             '{"rctest:interface": [{"name": "none"}]}', JSON, 409, "data-missing"),
            ("PUT", "/restconf/data/rctest:nothing/x", '{"rctest:x": 1}', JSON, 400,
             "unknown-element"),
            ("PATCH", item, '{"rctest:interface": [', JSON, 400, "malformed-message"),
            ("PATCH", item, '<interface xmlns="urn:other"/>', XML, 400, "unknown-namespace"),
            ("PATCH", item, '<interface><name>eth0</name>', XML, 400, "malformed-message"),
            ("PATCH", item, '{"interface": [{"name": "eth0"}]}', JSON, 400,
             "malformed-message"),
            ("PATCH", item, '<interface xmlns="urn:velorin:test:rctest"><name>eth0</name>'
             '<mtu>big</mtu></interface>', XML, 400, "invalid-value"),
            ("PATCH", item, "x", "text/plain", 415, "invalid-value"),
            ("DELETE", "/restconf/data", None, None, 405, "operation-not-supported"),
            ("DELETE", "/restconf/data/ietf-yang-library:modules-state", None, None, 405,
             "operation-not-supported"),
            ("POST", "/restconf/data?insert=first", '{"rctest:settings": {}}', JSON, 400,
             "invalid-value"),
        ]
        for method, path, body, ctype, status, tag in cases:
            with self.subTest(method=method, path=path, body=body):
                self.assert_error(self.request(method, path, body, ctype), status, tag)
        self.assertEqual(json.loads(self.server.control("dump")[3:]), load_sample())

    # ---- operations

    def test_operations(self):
        ops = self.request("GET", "/restconf/operations").json()
        self.assertEqual(ops["ietf-restconf:operations"]["rctest:echo"], [None])
        self.assertEqual(ops["ietf-restconf:operations"]["rctest:fail"], [None])
        reply = self.request("POST", "/restconf/operations/rctest:echo",
                             '{"rctest:input": {"message": "hi", "count": 3}}', JSON)
        self.assertEqual(reply.json(), {"rctest:output": {"message": "hi", "count": 3}})
        reply = self.request("POST", "/restconf/operations/rctest:echo",
                             '<input xmlns="urn:velorin:test:rctest"><message>a&amp;b</message>'
                             '</input>', XML, accept=None)
        self.assertEqual(reply.headers["Content-Type"], XML)
        self.assertEqual(reply.xml().tag, RT + "output")
        self.assertEqual(reply.xml().findtext(RT + "message"), "a&b")
        self.assertEqual(self.request("POST", "/restconf/operations/rctest:echo").status, 204)
        self.assert_error(self.request("POST", "/restconf/operations/rctest:nope"), 404,
                          "invalid-value")
        self.assert_error(self.request("GET", "/restconf/operations/rctest:echo"), 405,
                          "operation-not-supported")

    def test_failing_operation_reports_every_error_field(self):
        url = "/restconf/operations/rctest:fail"
        error = self.assert_error(self.request("POST", url,
                                               '{"rctest:input": {"reason": "disk"}}', JSON),
                                  500, "operation-failed", "/rctest:fail")
        self.assertEqual(error, {"error-type": "application", "error-tag": "operation-failed",
                                 "error-app-tag": "rctest:forced-failure",
                                 "error-path": "/rctest:fail",
                                 "error-message": "forced failure: disk",
                                 "error-info": {"rctest:reason": "disk"}})
        error = self.assert_error(self.request("POST", url, '<input xmlns="urn:velorin:test:'
                                               'rctest"><reason>x</reason><error-tag>in-use'
                                               '</error-tag></input>', XML, accept=XML),
                                  409, "in-use", "/rt:fail", xml=True)
        self.assertEqual(error.findtext(RC + "error-type"), "application")
        self.assertEqual(error.findtext(RC + "error-app-tag"), "rctest:forced-failure")
        self.assertEqual(error.findtext(RC + "error-message"), "forced failure: x")
        self.assertEqual(error.find(RC + "error-info").findtext(RT + "reason"), "x")

    # ---- authentication

    def test_basic_authentication(self):
        for auth in ((USER, "wrong"), ("nobody", PASSWORD), None):
            with self.subTest(auth=auth):
                reply = self.request("GET", "/restconf/data/rctest:settings", auth=auth)
                self.assert_error(reply, 401, "access-denied")
                self.assertEqual(reply.headers["WWW-Authenticate"], 'Basic realm="restconf"')
        self.assertEqual(self.request("GET", "/restconf/data/rctest:settings").status, 200)

    def test_early_errors_keep_the_connection_usable(self):
        # Replies sent before looking at a request must still consume its body.
        conn = self.connection()
        self.addCleanup(conn.close)
        good = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
        body = '{"rctest:settings": {"hostname": "x"}}' * 100
        for auth, path, status in (("Basic eDp5", "/restconf/data", 401),
                                   (good, "/nowhere", 404),
                                   (good, "/restconf/data/ietf-yang-library:modules-state",
                                    405)):
            conn.request("PUT", path, body, {"Authorization": auth, "Content-Type": JSON})
            rsp = conn.getresponse()
            rsp.read()
            self.assertEqual(rsp.status, status, path)
            conn.request("GET", "/restconf/data/rctest:settings/mtu",
                         headers={"Authorization": good})
            self.assertEqual(json.loads(conn.getresponse().read()), {"rctest:mtu": 1500})

    # ---- event stream

    def stream_location(self, encoding):
        state = self.request("GET", "/restconf/data/ietf-restconf-monitoring:restconf-state/"
                                    "streams").json()
        stream = state["ietf-restconf-monitoring:streams"]["stream"][0]
        self.assertEqual(stream["name"], "NETCONF")
        location = {a["encoding"]: a["location"] for a in stream["access"]}[encoding]
        prefix = "%s://127.0.0.1:%d" % (self.scheme, self.server.port)
        self.assertTrue(location.startswith(prefix), location)
        return location[len(prefix):]

    def read_events(self, rsp):
        """Reads a whole event stream; returns (events as data texts, comment count)."""
        events, data, comments = [], [], 0
        while True:
            line = rsp.readline()
            if not line:
                return events, comments
            line = line.decode().rstrip("\n")
            if line.startswith(":"):
                comments += 1
            elif line.startswith("data: "):
                data.append(line[6:])
            elif line == "" and data:
                events.append("\n".join(data))
                data = []

    def test_event_stream_in_both_encodings(self):
        for encoding in ("json", "xml"):
            with self.subTest(encoding=encoding):
                rsp = self.raw_get(self.stream_location(encoding), accept="text/event-stream")
                self.assertEqual(rsp.status, 200)
                self.assertEqual(rsp.getheader("Content-Type"), "text/event-stream")
                self.assertEqual(self.server.control("wait-streams count=1"),
                                 "ok wait-streams 1")
                self.assertEqual(self.server.control("notify count=3 message='a b' end=1"),
                                 "ok notify 3 subscribers=1")
                events, comments = self.read_events(rsp)
                self.assertEqual(len(events), 3)
                self.assertGreaterEqual(comments, 2)  # keep-alives between events
                if encoding == "json":
                    notes = [json.loads(e)["ietf-restconf:notification"] for e in events]
                    seqs = [n["rctest:test-event"]["sequence"] for n in notes]
                    self.assertEqual(notes[0]["rctest:test-event"]["message"], "a b")
                    self.assertTrue(notes[0]["eventTime"].endswith("Z"))
                else:
                    notes = [ET.fromstring(e) for e in events]
                    self.assertEqual(notes[0].tag, NOTIF + "notification")
                    self.assertIsNotNone(notes[0].findtext(NOTIF + "eventTime"))
                    seqs = [int(n.find(RT + "test-event").findtext(RT + "sequence"))
                            for n in notes]
                self.assertEqual(seqs, [seqs[0], seqs[0] + 1, seqs[0] + 2])

    def test_event_stream_pending_keepalive_and_drop(self):
        # Events sent before anyone listens wait for the first subscriber.
        self.assertEqual(self.server.control("notify count=2"), "ok notify 2 subscribers=0")
        rsp = self.raw_get(self.stream_location("json"))
        seen = []
        while len(seen) < 2:
            line = rsp.readline().decode()
            if line.startswith("data: ") and "sequence" in line:
                seen.append(line)
        # An idle stream still sends keep-alive comment lines (--keepalive 0.2).
        start = time.time()
        while rsp.readline() != b":keep-alive\n":
            self.assertLess(time.time() - start, 5)
        self.assertEqual(self.server.control("drop-streams"), "ok drop-streams 1")
        with self.assertRaises(http.client.IncompleteRead):
            rsp.read()

    # ---- faults

    def set_fault(self, fault):
        """Half of the fault tests use the HTTP control path, half stdin."""
        if "match" in fault:
            query = fault.replace(" ", "&")
            rsp = self.request("POST", "/test-control/fault?" + query, b"", auth=None,
                               accept=None)
            self.assertEqual(rsp.body.decode().split()[0], "ok")
        else:
            self.assertTrue(self.server.control("fault " + fault).startswith("ok fault"))

    def test_fault_modes(self):
        path = "/restconf/data/rctest:settings"

        def read(accept=JSON, timeout=10):
            rsp = self.raw_get(path, accept, timeout)
            return rsp.status, rsp.read()

        cases = [  # fault, what the client sees
            ("mode=bad-status times=1", http.client.BadStatusLine, read),
            ("mode=malformed-body times=1", ValueError, lambda: json.loads(read()[1])),
            ("mode=close-mid-body times=1 match=rctest:settings", http.client.IncompleteRead,
             read),
            ("mode=slow arg=1.0 times=1", TimeoutError, lambda: read(timeout=0.3)),
        ]
        for fault, exc, action in cases:
            with self.subTest(fault=fault):
                self.set_fault(fault)
                with self.assertRaises(exc):
                    action()
                time.sleep(0.05)
                self.assertEqual(read()[0], 200)  # times=1: the next request is served
        self.set_fault("mode=bad-status arg=503 times=1 match=/data")
        self.assertEqual(read(), (503, b"injected fault\n"))

        self.set_fault("mode=malformed-body times=1")
        with self.assertRaises(ET.ParseError):
            ET.fromstring(read(XML)[1])
        self.set_fault("mode=slow arg=0.5 times=1")
        start = time.time()
        self.assertEqual(read()[0], 200)
        self.assertGreaterEqual(time.time() - start, 0.5)
        # A fault limited by 'match' leaves other resources alone until cleared.
        self.set_fault("mode=bad-status arg=500 match=/operations")
        self.assertEqual(read()[0], 200)
        self.assertEqual(self.request("POST", "/restconf/operations/rctest:echo").status, 500)
        self.set_fault("mode=none")
        self.assertEqual(self.request("POST", "/restconf/operations/rctest:echo").status, 204)
        self.assertEqual(self.server.control("fault mode=unknown"),
                         "error unknown fault mode 'unknown'")

    def test_stream_faults(self):
        location = self.stream_location("json")
        self.set_fault("mode=malformed-body times=1 match=/streams/")
        rsp = self.raw_get(location)
        self.server.control("notify count=1 end=1")
        events, _ = self.read_events(rsp)
        with self.assertRaises(ValueError):
            json.loads(events[0])
        self.set_fault("mode=close-mid-body times=1 match=/streams/")
        rsp = self.raw_get(location)
        self.server.control("notify count=1")
        with self.assertRaises(http.client.IncompleteRead):
            rsp.read()
        self.set_fault("mode=bad-status arg=503 times=1")
        self.assertEqual(self.raw_get(location).status, 503)


class HttpTest(ServerTest):
    tls = False


class HttpsTest(ServerTest):
    tls = True

    def test_plain_http_client_is_refused(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=5)
        self.addCleanup(conn.close)
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            conn.request("GET", "/restconf")
            conn.getresponse()
        self.assertEqual(self.request("GET", "/restconf").status, 200)


del ServerTest  # only the two concrete flavours run


class OptionsTest(unittest.TestCase):
    """Start-up options that need a server of their own."""

    def get(self, port, path):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        try:
            conn.request("GET", path, headers={"Accept": JSON})
            rsp = conn.getresponse()
            return rsp.status, rsp.read()
        finally:
            conn.close()

    def test_entry_point_and_missing_host_meta(self):
        server = ServerProcess("--entry", "top/rc/", "--default-encoding", "xml")
        try:
            status, body = self.get(server.port, "/.well-known/host-meta")
            self.assertIn(b"href=\"/top/rc\"", body)
            self.assertEqual(self.get(server.port, "/top/rc/data")[0], 200)
            self.assertEqual(self.get(server.port, "/restconf/data")[0], 404)
            self.assertEqual(self.get(server.port, "/top/rc/data/x:y")[0], 400)
            conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=5)
            conn.request("GET", "/top/rc/data")  # no Accept: the server's default encoding
            self.assertEqual(conn.getresponse().getheader("Content-Type"), XML)
            conn.close()
        finally:
            self.assertEqual(server.stop(), 0)
        server = ServerProcess("--no-host-meta")
        try:
            self.assertEqual(self.get(server.port, "/.well-known/host-meta")[0], 404)
        finally:
            self.assertEqual(server.stop(), 0)

    def test_fault_from_the_command_line(self):
        server = ServerProcess("--fault", "close-mid-body", "--fault-times", "1")
        try:
            with self.assertRaises(http.client.IncompleteRead):
                self.get(server.port, "/restconf/data")
            self.assertEqual(self.get(server.port, "/restconf/data")[0], 200)
        finally:
            self.assertEqual(server.stop(), 0)

    def test_end_of_stdin_ends_the_server(self):
        server = ServerProcess()
        server.proc.stdin.close()
        self.assertEqual(server.proc.wait(10), 0)
        server.proc.stdout.close()

    def test_bad_datastore_file_is_refused(self):
        bad = os.path.join(TMP, "bad.json")
        with open(bad, "w") as f:
            f.write('{"settings": {}}')
        proc = subprocess.run([SERVER, "--datastore", bad],
                              capture_output=True, text=True, timeout=20)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("namespace-qualified", proc.stderr)


class LibraryTest(unittest.TestCase):
    """The YANG-library modes, module texts at their URLs, the lab modules, a 401 without
    WWW-Authenticate, and insert/point on an ordered-by user leaf-list."""

    AUTH = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()

    def start(self, *args):
        server = ServerProcess("--user", USER, "--password", PASSWORD, *args)
        self.addCleanup(lambda: self.assertEqual(server.stop(), 0, "server did not exit cleanly"))
        return server

    def request(self, port, method, path, body=None, ctype=None, auth=True):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        try:
            headers = {"Accept": JSON}
            if auth:
                headers["Authorization"] = self.AUTH
            if ctype:
                headers["Content-Type"] = ctype
            conn.request(method, path, body=body, headers=headers)
            rsp = conn.getresponse()
            return rsp.status, rsp.headers, rsp.read()
        finally:
            conn.close()

    def fetch_text(self, port, url):
        """A module text URL of the library, fetched with the session's credentials."""
        prefix = "http://127.0.0.1:%d" % port
        self.assertTrue(url.startswith(prefix + "/restconf/yang/"), url)
        self.assertEqual(self.request(port, "GET", url[len(prefix):], auth=False)[0], 401)
        status, headers, body = self.request(port, "GET", url[len(prefix):])
        self.assertEqual((status, headers["Content-Type"]), (200, "application/yang"))
        return body

    def test_yang_library_modes(self):
        with open(os.path.join(HERE, "yang", "rctest@2026-12-01.yang"), "rb") as f:
            rctest = f.read()
        with open(os.path.join(HERE, "..", "netconf", "lab", "velorin-lab-base-ports@2026-11-02.yang"), "rb") as f:
            lab_port = f.read()
        cases = [  # mode, yang-library-version, yang-library status, modules-state status
            ("8525", "2019-01-04", 200, 404),
            ("7895", "2016-06-21", 404, 200),
            ("both", "2019-01-04", 200, 200),
            ("none", None, 404, 404),
        ]
        ids = set()
        for mode, version, lib_status, state_status in cases:
            with self.subTest(mode=mode):
                port = self.start("--yang-library=" + mode).port
                status, _, body = self.request(port, "GET", "/restconf/yang-library-version")
                root = json.loads(self.request(port, "GET", "/restconf")[2])["ietf-restconf:restconf"]
                if version:
                    self.assertEqual(json.loads(body), {"ietf-restconf:yang-library-version": version})
                    self.assertEqual(root["yang-library-version"], version)
                else:
                    self.assertEqual(status, 404)
                    self.assertNotIn("yang-library-version", root)
                status, _, body = self.request(port, "GET", "/restconf/data/ietf-yang-library:yang-library")
                self.assertEqual(status, lib_status, body)
                if status == 200:
                    self.assertNotIn(b"file:", body)
                    lib = json.loads(body)["ietf-yang-library:yang-library"]
                    ids.add(lib["content-id"])
                    mods = {m["name"]: m for m in lib["module-set"][0]["module"]}
                    base = mods["velorin-lab-base"]
                    self.assertEqual((base["feature"], base["deviation"]), (["secure"], ["velorin-lab-deviations"]))
                    self.assertEqual(self.fetch_text(port, mods["rctest"]["location"][0]), rctest)
                    self.assertEqual(self.fetch_text(port, base["submodule"][0]["location"][0]), lab_port)
                    self.assertIn("ietf-inet-types", [m["name"] for m in lib["module-set"][0]["import-only-module"]])
                status, _, body = self.request(port, "GET", "/restconf/data/ietf-yang-library:modules-state")
                self.assertEqual(status, state_status, body)
                if status == 200:
                    state = json.loads(body)["ietf-yang-library:modules-state"]
                    ids.add(state["module-set-id"])
                    mods = {m["name"]: m for m in state["module"]}
                    self.assertEqual(self.fetch_text(port, mods["rctest"]["schema"]), rctest)
                    self.assertEqual(mods["velorin-lab-base"]["feature"], ["secure"])
        # One module set, one id: in every mode and both revisions.
        self.assertEqual(len(ids), 1, ids)

    def test_modules_folder_replaces_the_default_set(self):
        folder = tempfile.mkdtemp(prefix="modules-", dir=TMP)
        text = (b'module tiny {\n  yang-version 1.1;\n  namespace "urn:velorin:test:tiny";\n'
                b'  prefix ty;\n  revision 2026-12-12;\n  feature extra;\n'
                b'  leaf size { type uint8; }\n  leaf more { if-feature extra; type string; }\n}\n')
        with open(os.path.join(folder, "tiny@2026-12-12.yang"), "wb") as f:
            f.write(text)
        port = self.start("--modules", folder).port
        lib = json.loads(self.request(port, "GET", "/restconf/data/ietf-yang-library:yang-library")[2])
        mods = {m["name"]: m for m in lib["ietf-yang-library:yang-library"]["module-set"][0]["module"]}
        self.assertIn("tiny", mods)
        self.assertNotIn("rctest", mods)
        self.assertEqual(mods["tiny"]["feature"], ["extra"])  # every feature on
        self.assertEqual(self.fetch_text(port, mods["tiny"]["location"][0]), text)
        cases = [('{"tiny:size": 7}', 201), ('{"tiny:size": 700}', 400), ('{"rctest:settings": {}}', 400)]
        for body, status in cases:
            with self.subTest(body=body):
                got = self.request(port, "POST", "/restconf/data", body, JSON)
                self.assertEqual(got[0], status, got[2])

    def test_lab_nodes_are_typed_and_deviated(self):
        port = self.start().port
        lab = json.loads(self.request(port, "GET", "/restconf/data/velorin-lab-base:lab")[2])
        self.assertEqual(lab["velorin-lab-base:lab"]["mtu"], 1400)
        cases = [  # body, status: the deviation narrows mtu to 64..1500; legacy-mode is gone
            ('{"velorin-lab-base:lab": {"mtu": 1500}}', 204),
            ('{"velorin-lab-base:lab": {"mtu": 9000}}', 400),
            ('{"velorin-lab-base:lab": {"legacy-mode": true}}', 400),
            ('{"velorin-lab-base:lab": {"turbo": true}}', 400),  # feature fast is off
        ]
        for body, status in cases:
            with self.subTest(body=body):
                got = self.request(port, "PATCH", "/restconf/data/velorin-lab-base:lab", body, JSON)
                self.assertEqual(got[0], status, got[2])

    def test_unauthorized_with_and_without_www_authenticate(self):
        for args, header in (((), 'Basic realm="restconf"'), (("--no-www-authenticate",), None)):
            with self.subTest(args=args):
                port = self.start(*args).port
                status, headers, body = self.request(port, "GET", "/restconf/data", auth=False)
                self.assertEqual(status, 401)
                self.assertEqual(json.loads(body)["ietf-restconf:errors"]["error"][0]["error-tag"],
                                 "access-denied")
                self.assertEqual(headers.get("WWW-Authenticate"), header)
                self.assertEqual(self.request(port, "GET", "/restconf/data")[0], 200)

    def test_insert_and_point(self):
        port = self.start().port
        notes = "/restconf/data/velorin-lab-plain:notes"

        def order():
            return json.loads(self.request(port, "GET", notes)[2])["velorin-lab-plain:notes"]["note"]

        self.assertEqual(order(), ["first", "second"])
        point = "&point=" + urllib.parse.quote("/velorin-lab-plain:notes/note=first", safe="")
        cases = [  # method, query, note, status, order afterwards
            ("POST", "?insert=first", "zero", 201, ["zero", "first", "second"]),
            ("POST", "?insert=after" + point, "mid", 201, ["zero", "first", "mid", "second"]),
            ("PUT", "?insert=before" + point, "early", 201, ["zero", "early", "first", "mid", "second"]),
            ("POST", "?insert=last", "end", 201, ["zero", "early", "first", "mid", "second", "end"]),
            ("POST", "?insert=before", "x", 400, None),  # no point
            ("POST", "?insert=sideways", "x", 400, None),
        ]
        for method, query, note, status, after in cases:
            with self.subTest(method=method, query=query):
                path = notes + ("/note=" + note if method == "PUT" else "") + query
                body = json.dumps({"velorin-lab-plain:note": [note]})
                got = self.request(port, method, path, body, JSON)
                self.assertEqual(got[0], status, got[2])
                if after:
                    self.assertEqual(order(), after)
        # Only entries of ordered-by user lists have a position to choose.
        got = self.request(port, "POST", "/restconf/data/rctest:lab-interfaces?insert=first",
                           '{"rctest:interface": [{"name": "eth7"}]}', JSON)
        self.assertEqual(got[0], 400, got[2])


if __name__ == "__main__":
    unittest.main(verbosity=2)
