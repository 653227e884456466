#!/usr/bin/python3
"""Strictness and the request log of the RESTCONF test server (libyang decides).

Usage: strict_test.py SERVER-BINARY. One table row per rule: a request (method, path, media type, body) and the status and
ietf-restconf error-tag it must get. The rows run in order against one server; the few
that change data say so and later rows rely on it.
"""

import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SERVER = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("VELORIN_TEST_RESTCONF_SERVER", "")
J, X = "application/yang-data+json", "application/yang-data+xml"
IFNS = "urn:ietf:params:xml:ns:yang:ietf-interfaces"
IANA = "urn:ietf:params:xml:ns:yang:iana-if-type"
IFS = "/restconf/data/ietf-interfaces:interfaces"


class StrictServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="rc-strict-")
        cls.log = os.path.join(cls.dir, "requests.log")
        cls.proc = subprocess.Popen([SERVER, "--port", "0", "--strict",
                                     "--request-log", cls.log, "--stdin-control"],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = cls.proc.stdout.readline().split()
        assert line and line[0] == "ready", line
        cls.port = int(line[1])

    @classmethod
    def tearDownClass(cls):
        cls.proc.stdin.close()  # end of stdin ends the server
        cls.proc.wait(timeout=30)
        cls.proc.stdout.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def request(self, method, path, ctype=None, body=None, accept=J):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        headers = {"Accept": accept}
        if ctype:
            headers["Content-Type"] = ctype
        data = body if body is None or isinstance(body, str) else json.dumps(body)
        conn.request(method, path, body=data, headers=headers)
        rsp = conn.getresponse()
        text = rsp.read().decode()
        conn.close()
        return rsp.status, text

    def tag_of(self, text):
        try:
            return json.loads(text)["ietf-restconf:errors"]["error"][0]["error-tag"]
        except (ValueError, KeyError, IndexError, TypeError):
            return None

    def test_rules(self):
        eth9 = {"ietf-interfaces:interface": [{"name": "eth9", "type": "iana-if-type:ethernetCsmacd"}]}
        xml_if = ('<interface xmlns="%s" xmlns:ift="%s"><name>eth8</name><type>ift:l2vlan</type></interface>'
                  % (IFNS, IANA))
        cases = [
            # (what, method, path, content type, body, status, error-tag)
            ("ietf-interfaces is served", "GET", IFS, None, None, 200, None),
            ("key percent-encoded", "GET", IFS + "/interface=eth1%2F0", None, None, 200, None),
            ("key with a raw slash", "GET", IFS + "/interface=eth1/0", None, None, 400, "unknown-element"),
            ("top level not qualified", "GET", "/restconf/data/interfaces", None, None, 400, "invalid-value"),
            ("unknown node", "GET", IFS + "/bogus", None, None, 400, "unknown-element"),
            ("node of the wrong module", "GET", IFS + "/rctest:interface=eth0", None, None, 400,
             "unknown-element"),
            ("too many keys", "GET", IFS + "/interface=eth0,x", None, None, 400, "invalid-value"),
            ("keys on a container", "GET", IFS + "=x", None, None, 400, "invalid-value"),
            ("identity without module", "POST", IFS, J,
             {"ietf-interfaces:interface": [{"name": "e1", "type": "ethernetCsmacd"}]}, 400, "invalid-value"),
            ("unknown identity", "POST", IFS, J,
             {"ietf-interfaces:interface": [{"name": "e1", "type": "iana-if-type:nope"}]}, 400, "invalid-value"),
            # libyang does not take the qualified name for the key: an entry without its key.
            ("member qualified in its parent's module", "POST", IFS, J,
             {"ietf-interfaces:interface": [{"ietf-interfaces:name": "e1"}]}, 400, "missing-element"),
            ("unknown member", "POST", IFS, J,
             {"ietf-interfaces:interface": [{"name": "e1", "colour": "red"}]}, 400, "unknown-element"),
            ("list entry without its key", "POST", IFS, J,
             {"ietf-interfaces:interface": [{"description": "x"}]}, 400, "missing-element"),
            ("number as a string", "PATCH", "/restconf/data/rctest:settings", J,
             {"rctest:settings": {"mtu": "1500"}}, 400, "invalid-value"),
            ("number out of range", "PATCH", "/restconf/data/rctest:settings", J,
             {"rctest:settings": {"mtu": 70000}}, 400, "invalid-value"),
            ("state data edited", "PATCH", IFS + "/interface=eth0", J,
             {"ietf-interfaces:interface": [{"name": "eth0", "oper-status": "up"}]}, 400, "invalid-value"),
            ("plain JSON media type", "POST", IFS, "application/json", eth9, 415, "invalid-value"),
            ("no media type", "POST", IFS, None, eth9, 415, "invalid-value"),
            ("XML identity with an unbound prefix", "POST", IFS, X,
             '<interface xmlns="%s"><name>e2</name><type>ift:l2vlan</type></interface>' % IFNS, 400,
             "invalid-value"),
            ("XML identity without prefix", "POST", IFS, X,
             '<interface xmlns="%s"><name>e2</name><type>l2vlan</type></interface>' % IFNS, 400,
             "invalid-value"),
            ("XML unknown element", "POST", IFS, X,
             '<interface xmlns="%s"><name>e2</name><colour/></interface>' % IFNS, 400, "unknown-element"),
            # Accepted: these create eth9 and eth8.
            ("JSON create", "POST", IFS, J, eth9, 201, None),
            ("XML create with a bound prefix", "POST", IFS, X, xml_if, 201, None),
            ("JSON merge", "PATCH", "/restconf/data/rctest:settings", J,
             {"rctest:settings": {"mtu": 1400, "tag": ["x"]}}, 204, None),
        ]
        for what, method, path, ctype, body, status, tag in cases:
            with self.subTest(what):
                got_status, text = self.request(method, path, ctype, body)
                self.assertEqual((got_status, self.tag_of(text)), (status, tag), text)
        # The XML entry was stored in RFC 7951 form and goes out prefixed in XML.
        status, text = self.request("GET", IFS + "/interface=eth8")
        self.assertEqual(json.loads(text)["ietf-interfaces:interface"][0]["type"], "iana-if-type:l2vlan")
        status, text = self.request("GET", IFS + "/interface=eth8", accept=X)
        self.assertIn('xmlns:ianaift="%s">ianaift:l2vlan</type>' % IANA, text)

    def test_request_log(self):
        self.request("OPTIONS", "/restconf")
        self.request("PATCH", "/restconf/data/rctest:settings", J, '{"rctest:settings":{"hostname":"logged"}}')
        with open(self.log, encoding="utf-8") as f:
            reqs = f.read().split("<!-- request -->\n")[1:]
        self.assertTrue(any(r.startswith("OPTIONS /restconf HTTP/1.1\n") for r in reqs), reqs)
        patch = [r for r in reqs if r.startswith("PATCH /restconf/data/rctest:settings ")]
        self.assertTrue(patch, reqs)
        self.assertIn("Content-Type: %s\n" % J, patch[-1])
        self.assertIn('{"rctest:settings":{"hostname":"logged"}}', patch[-1])


if __name__ == "__main__":
    unittest.main()
