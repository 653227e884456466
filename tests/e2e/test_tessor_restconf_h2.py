"""RESTCONF over TLS with HTTP/2: tessor against Debian's nghttpd (nghttp2-server), which
speaks only HTTP/2 and serves static files, so every answer proves the protocol was
negotiated by ALPN. The files are a RESTCONF server's bring-up: host-meta, the
yang-library-version, an RFC 8525 yang-library (no modules-state at all) and some data.
The connect reads the library (the session report names its content-id), the first
request already carries the credentials, and a GET of the data comes back typed.

Skipped when nghttpd is not installed (scripts/install-deps installs it).

Usage: test_tessor_restconf_h2.py <path of tessor>
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import unittest

from tessor_e2e import CONNECTED, PASSWORD, USER, ServersCase

NGHTTPD = shutil.which("nghttpd") or "/usr/sbin/nghttpd"

HOST_META = ('<XRD xmlns="http://docs.oasis-open.org/ns/xri/xrd-1.0">'
             '<Link rel="restconf" href="/restconf"/></XRD>')

LIBRARY = {"ietf-yang-library:yang-library": {
    "module-set": [{
        "name": "complete",
        "module": [
            {"name": "ietf-interfaces", "revision": "2018-02-20",
             "namespace": "urn:ietf:params:xml:ns:yang:ietf-interfaces"},
        ],
        "import-only-module": [
            {"name": "ietf-yang-types", "revision": "2013-07-15",
             "namespace": "urn:ietf:params:xml:ns:yang:ietf-yang-types"},
        ],
    }],
    "content-id": "h2-content-7",
}}

DATA = {"ietf-interfaces:interfaces": {"interface": [
    {"name": "eth-h2", "type": "iana-if-type:ethernetCsmacd", "enabled": True}]}}


def _listening_port(pid, timeout=30.0):
    """The TCP port process pid listens on (IPv4), from ss; None when it never does."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        out = subprocess.run(["ss", "-H", "-ltnp"], capture_output=True, text=True).stdout
        for line in out.splitlines():
            if "pid=%d," % pid in line:
                m = re.search(r"0\.0\.0\.0:(\d+)\s", line)
                if m:
                    return int(m.group(1))
        time.sleep(0.05)
    return None


@unittest.skipUnless(os.path.exists(NGHTTPD), "nghttpd (nghttp2-server) is not installed")
class RestconfHttp2(ServersCase):
    PREFIX = "e2e_tessor_h2_"

    def write(self, path, text):
        full = os.path.join(self.docroot, path.lstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    def start_nghttpd(self):
        self.docroot = os.path.join(self.root, "htdocs")
        self.write("/.well-known/host-meta", HOST_META)
        self.write("/restconf/yang-library-version",
                   json.dumps({"ietf-restconf:yang-library-version": "2019-01-04"}))
        self.write("/restconf/data/ietf-yang-library:yang-library", json.dumps(LIBRARY))
        self.write("/restconf/data/ietf-interfaces:interfaces", json.dumps(DATA))
        self.log = os.path.join(self.root, "nghttpd.log")
        log = open(self.log, "w")
        self.addCleanup(log.close)
        proc = subprocess.Popen([NGHTTPD, "-v", "-d", self.docroot, "0", self.cred("server.key"),
                                 self.cred("server.pem")], stdout=log, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL)

        def stop():
            proc.terminate()
            proc.wait(timeout=10)
        self.addCleanup(stop)
        port = _listening_port(proc.pid)
        self.assertIsNotNone(port, "nghttpd did not listen")
        return port

    def served(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def test_bring_up_and_get_over_http2(self):
        port = self.start_nghttpd()
        child = self.start_tessor("--module=ietf-interfaces", "--module=iana-if-type")
        child.sendline("connect server=127.0.0.1 user=%s password=%s ncport=%d transport=tls "
                       "protocols=restconf ssl-trust-store=%s"
                       % (USER, PASSWORD, port, self.cred("ca.pem")))
        child.expect_exact("RESTCONF session established for %s on 127.0.0.1" % USER)
        child.expect_exact("YANG library set to: 1.1 (RFC 8525)")
        child.expect_exact("content-id: h2-content-7")
        child.expect_exact(CONNECTED)
        out = self.run_line(child, "sget target=/interfaces", prompt=CONNECTED)
        self.assertIn("eth-h2", out)
        self.assertIn("ethernetCsmacd", out)
        log = self.served()
        # Positive control: the requests arrived as HTTP/2 streams ...
        for path in ("/.well-known/host-meta", "/restconf/yang-library-version",
                     "/restconf/data/ietf-yang-library:yang-library",
                     "/restconf/data/ietf-interfaces:interfaces"):
            self.assertRegex(log, r"recv \(stream_id=\d+\) :path: %s" % re.escape(path))
        # ... the library asked was the one the version named: modules-state never.
        self.assertNotIn("modules-state", log)
        self.assertIn("The negotiated protocol: h2", log)
        # The first request already carried the credentials (nghttpd sends no challenge).
        self.assertRegex(log.split("stream_id=3")[0],
                         r"recv \(stream_id=1(, sensitive)?\) authorization: Basic ")
        child.sendline("quit")


if __name__ == "__main__":
    ServersCase.TESSOR = sys.argv.pop(1)
    unittest.main()
