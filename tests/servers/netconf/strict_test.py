#!/usr/bin/python3
"""--strict mode, the request log and RFC 8526 get-data/edit-data of the NETCONF test server.

Talks NETCONF over plain TCP (once also over SSH with the OpenSSH client, and over TLS)
with hand-written requests, so every case puts on the wire exactly what it names. Each
table row is one request and the rpc-error it must get (or none).

usage: strict_test.py SERVER
"""

import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

SERVER = None
NC = "urn:ietf:params:xml:ns:netconf:base:1.0"
IF = 'xmlns="urn:ietf:params:xml:ns:yang:ietf-interfaces"'
VT = 'xmlns="urn:velorin:params:xml:ns:yang:velorin-test"'
NMDA = ('xmlns="urn:ietf:params:xml:ns:yang:ietf-netconf-nmda" '
        'xmlns:ds="urn:ietf:params:xml:ns:yang:ietf-datastores" '
        'xmlns:or="urn:ietf:params:xml:ns:yang:ietf-origin"')


def edit(content, op="edit-config", target="<target><running/></target>"):
    return "<%s>%s<config>%s</config></%s>" % (op, target, content, op)


class Server:
    def __init__(self, *args):
        self.dir = tempfile.mkdtemp(prefix="nc-strict-")
        self.log = os.path.join(self.dir, "requests.log")
        # The clients here are quick, but a busy machine may hold them past the server's
        # own 10 s for a hello.
        self.proc = subprocess.Popen([SERVER, "--request-log", self.log, "--login-timeout", "300"]
                                     + list(args),
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("READY"):
            raise RuntimeError("server did not start: %r" % line)
        self.ports = dict(re.findall(r"(\w+)=(\d+)", line))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=300)  # a ceiling: a sanitizer-built server ends slowly under load
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def requests(self):
        with open(self.log) as f:
            return [r.strip() for r in f.read().split("<!-- request ")[1:]]


class Client:
    """NETCONF 1.1 over plain TCP (or TLS with wrap); replies are returned as text, and
    the server's hello is kept in hello."""

    def __init__(self, port, wrap=lambda sock: sock, timeout=120, opening=b"", hello_first=False):
        self.sock = wrap(socket.create_connection(("127.0.0.1", port), timeout=timeout))
        self.buf = b""
        hello = ('<hello xmlns="%s"><capabilities><capability>'
                 'urn:ietf:params:netconf:base:1.1</capability></capabilities>'
                 '</hello>]]>]]>' % NC).encode()
        if opening or hello_first:
            self.sock.sendall(opening + (hello if hello_first else b""))
        self.hello = self._until(b"]]>]]>").decode()
        if not hello_first:
            self.sock.sendall(hello)
        self.mid = 0

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError("server closed the connection")
        self.buf += data

    def _until(self, token):
        while token not in self.buf:
            self._fill()
        i = self.buf.index(token)
        out, self.buf = self.buf[:i], self.buf[i + len(token):]
        return out

    def rpc(self, body):
        self.mid += 1
        msg = ('<rpc xmlns="%s" message-id="%d">%s</rpc>' % (NC, self.mid, body)).encode()
        self.sock.sendall(b"\n#%d\n" % len(msg) + msg + b"\n##\n")
        out = b""
        while True:
            head = self._until(b"\n")
            if not head:
                continue
            if head == b"##":
                return out.decode()
            size = int(head[1:])
            while len(self.buf) < size:
                self._fill()
            out, self.buf = out + self.buf[:size], self.buf[size:]

    def close(self):
        self.sock.close()


def error_of(reply):
    """(error-type, error-tag, bad-attribute or bad-element) of the first rpc-error, or None."""
    if "<rpc-error>" not in reply:
        return None
    get = lambda tag: (re.search(r"<%s>([^<]*)</%s>" % (tag, tag), reply) or [None, None])[1]
    return (get("error-type"), get("error-tag"), get("bad-attribute") or get("bad-element"))


class StrictMode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = Server("--tcp", "127.0.0.1:0", "--strict")
        cls.nc = Client(int(cls.srv.ports["tcp"]))

    @classmethod
    def tearDownClass(cls):
        cls.nc.close()
        cls.srv.stop()

    def test_requests_get_the_errors_a_libyang_server_gives(self):
        # Each request is a test-only edit or a read, so the rows do not depend on each other.
        T = "<target><running/></target><test-option>test-only</test-option>"
        cases = [
            # Attributes in edit content: only nc:operation, yang:insert/value/key and
            # known annotations, each in its own namespace.
            ("operation without namespace",
             edit('<interfaces %s><interface operation="delete"><name>eth0</name></interface></interfaces>' % IF,
                  target=T), ("application", "unknown-attribute", "operation")),
            ("operation in a wrong namespace",
             edit('<interfaces %s xmlns:x="urn:x"><interface x:operation="delete"><name>eth0</name>'
                  '</interface></interfaces>' % IF, target=T), ("application", "unknown-attribute", "operation")),
            ("unknown attribute",
             edit('<interfaces %s><interface foo="1"><name>eth0</name></interface></interfaces>' % IF, target=T),
             ("application", "unknown-attribute", "foo")),
            ("insert without the YANG namespace",
             edit('<settings %s><dns-server insert="first">192.0.2.9</dns-server></settings>' % VT, target=T),
             ("application", "unknown-attribute", "insert")),
            ("nc:operation accepted",
             edit('<interfaces %s xmlns:nc="%s"><interface nc:operation="merge"><name>eth0</name></interface>'
                  '</interfaces>' % (IF, NC), target=T), None),
            ("yang:insert accepted",
             edit('<settings %s xmlns:yang="urn:ietf:params:xml:ns:yang:1"><dns-server yang:insert="first">'
                  '192.0.2.9</dns-server></settings>' % VT, target=T), None),
            ("unknown attribute in edit-data",
             edit('<settings %s><hostname foo="1">h</hostname></settings>' % VT, op="edit-data",
                  target="<datastore>ds:running</datastore>").replace("<edit-data>", "<edit-data %s>" % NMDA),
             ("application", "unknown-attribute", "foo")),
            # Elements and namespaces.
            ("unknown element in config",
             edit('<interfaces %s><interface><name>eth0</name><bogus/></interface></interfaces>' % IF, target=T),
             ("application", "unknown-element", "bogus")),
            ("unknown namespace in config",
             edit('<interfaces xmlns="urn:example:nope"><interface><name>eth0</name></interface></interfaces>',
                  target=T), ("application", "unknown-namespace", "interfaces")),
            ("unknown parameter of the operation",
             "<get-config><source><running/></source><bogus/></get-config>",
             ("application", "operation-failed", None)),
            ("with-defaults in the base namespace",
             "<get><with-defaults>report-all</with-defaults></get>", ("application", "operation-failed", None)),
            # Identityref values need a prefix bound in the request.
            ("identityref without prefix",
             edit('<interfaces %s><interface><name>x1</name><type>ethernetCsmacd</type></interface>'
                  '</interfaces>' % IF, target=T), ("application", "invalid-value", None)),
            ("identityref with an unbound prefix",
             edit('<interfaces %s><interface><name>x1</name><type>ianaift:ethernetCsmacd</type></interface>'
                  '</interfaces>' % IF, target=T), ("application", "invalid-value", None)),
            ("identityref with a bound prefix",
             edit('<interfaces %s xmlns:ianaift="urn:ietf:params:xml:ns:yang:iana-if-type"><interface>'
                  '<name>x1</name><type>ianaift:ethernetCsmacd</type></interface></interfaces>' % IF, target=T),
             None),
            # Instance-identifier values too, down to the key predicates.
            ("instance-identifier with bound prefixes",
             edit('<settings %s xmlns:if="urn:ietf:params:xml:ns:yang:ietf-interfaces"><watched>'
                  "/if:interfaces/if:interface[if:name='eth0']</watched></settings>" % VT, target=T), None),
            ("instance-identifier without prefixes",
             edit("<settings %s><watched>/interfaces/interface[name='eth0']</watched></settings>" % VT,
                  target=T), ("application", "invalid-value", None)),
            ("instance-identifier with an unbound prefix",
             edit("<settings %s><watched>/if:interfaces/if:interface[if:name='eth0']</watched></settings>" % VT,
                  target=T), ("application", "invalid-value", None)),
            ("get-data datastore without prefix",
             '<get-data xmlns="urn:ietf:params:xml:ns:yang:ietf-netconf-nmda"><datastore>running</datastore>'
             '</get-data>', ("application", "operation-failed", None)),
            # XPath names must use prefixes bound on <filter>.
            ("xpath prefix not bound",
             '<get-config><source><running/></source><filter type="xpath" select="/if:interfaces"/></get-config>',
             ("application", "operation-failed", None)),
            ("xpath prefix bound",
             '<get-config><source><running/></source><filter type="xpath" '
             'xmlns:if="urn:ietf:params:xml:ns:yang:ietf-interfaces" select="/if:interfaces"/></get-config>', None),
            ("get-data xpath prefix not bound",
             '<get-data %s><datastore>ds:running</datastore><xpath-filter>/if:interfaces</xpath-filter></get-data>'
             % NMDA, ("application", "operation-failed", None)),
            # The extension parameters of the Harvane modules are known.
            ("harvane-system depth on get-config",
             '<get-config><source><running/></source><depth xmlns="urn:velorin:params:xml:ns:yang:harvane-system">'
             '2</depth></get-config>', None),
            ("harvane-nmda with-etag on get-data",
             '<get-data %s><datastore>ds:running</datastore><with-etag '
             'xmlns="urn:velorin:params:xml:ns:yang:harvane-nmda"/></get-data>' % NMDA, None),
        ]
        for name, body, want in cases:
            with self.subTest(name):
                reply = self.nc.rpc(body)
                got = error_of(reply)
                if want is None:
                    self.assertIsNone(got, reply)
                else:
                    self.assertEqual(got, want, reply)

    def test_get_data_parameters(self):
        def data(params):
            reply = self.nc.rpc("<get-data %s>%s</get-data>" % (NMDA, params))
            self.assertNotIn("<rpc-error>", reply)
            return reply
        sel = ('<xpath-filter xmlns:vt="urn:velorin:params:xml:ns:yang:velorin-test">/vt:%s</xpath-filter>')
        running = data("<datastore>ds:running</datastore>" + sel % "settings")
        self.assertIn("<hostname>velorin-test</hostname>", running)
        self.assertNotIn("<interfaces", running)
        sub = data('<datastore>ds:running</datastore><subtree-filter><interfaces %s><interface><name>lo0</name>'
                   '</interface></interfaces></subtree-filter>' % IF)
        self.assertIn("<name>lo0</name>", sub)
        self.assertNotIn("eth0", sub)
        # operational = configuration + state; config-filter picks one side.
        oper = data("<datastore>ds:operational</datastore>" + sel % "stats")
        self.assertIn("<rpc-count>", oper)
        self.assertNotIn("<rpc-count>", data("<datastore>ds:running</datastore>" + sel % "stats"))
        self.assertNotIn("<rpc-count>", data("<datastore>ds:operational</datastore><config-filter>true"
                                             "</config-filter>" + sel % "stats"))
        self.assertNotIn("<hostname>", data("<datastore>ds:operational</datastore><config-filter>false"
                                            "</config-filter>" + sel % "settings"))
        # Origins: configuration comes from intended, state from the system.
        self.assertIn("<hostname>", data("<datastore>ds:operational</datastore>" + sel % "settings" +
                                         "<origin-filter>or:intended</origin-filter>"))
        self.assertNotIn("<hostname>", data("<datastore>ds:operational</datastore>" + sel % "settings" +
                                            "<negated-origin-filter>or:intended</negated-origin-filter>"))
        tagged = data("<datastore>ds:operational</datastore>" + sel % "settings" + "<with-origin/>")
        self.assertRegex(tagged, r'<settings [^>]*:origin="\w+:intended"')
        # max-depth 1 keeps the list entry's key only.
        shallow = data('<datastore>ds:running</datastore><subtree-filter><user %s/></subtree-filter>'
                       '<max-depth>1</max-depth>' % VT)
        self.assertIn("<name>admin</name>", shallow)
        self.assertNotIn("<full-name>", shallow)
        self.assertEqual(error_of(self.nc.rpc("<get-data %s><datastore>ds:dynamic</datastore></get-data>" % NMDA)),
                         ("application", "invalid-value", None))

    def test_edit_data_changes_the_datastore(self):
        body = edit('<settings %s><hostname>nmda-host</hostname></settings>' % VT, op="edit-data",
                    target="<datastore>ds:candidate</datastore>").replace("<edit-data>", "<edit-data %s>" % NMDA)
        self.assertIn("<ok/>", self.nc.rpc(body))
        got = self.nc.rpc('<get-config><source><candidate/></source><filter type="subtree"><settings %s>'
                          '<hostname/></settings></filter></get-config>' % VT)
        self.assertIn("<hostname>nmda-host</hostname>", got)
        self.nc.rpc("<discard-changes/>")
        refused = body.replace("ds:candidate", "ds:operational")
        self.assertEqual(error_of(self.nc.rpc(refused)), ("application", "invalid-value", None))


def qorv_connect_hello(declaration):
    """The hello a front end writes to a management server before the NETCONF hello."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                          "../../../subagent/include/subagent/qorv_connect.h")
    with open(header) as f:
        text = f.read()
    define = lambda name: re.search(r'#define %s\s*\\?\s*"([^"]*)"' % name, text).group(1)
    return (('<?xml version="1.0" encoding="UTF-8"?>\n' if declaration else "")
            + '<qorv-connect xmlns="%s" version="1" user="demo" address="localhost" magic="%s" '
              'protocol="netconf" transport="netconf-tcp-qorv" port="2023" />\n]]>]]>'
            % (define("QORV_CONNECT_NAMESPACE"), define("QORV_CONNECT_MAGIC"))).encode()


class TcpOpening(unittest.TestCase):
    """The plain TCP port serves clients that open with the qorv-connect hello, as a
    management server's port does, and NETCONF clients that send or wait for the hello."""

    def test_each_opening_gets_replies(self):
        srv = Server("--tcp", "127.0.0.1:0", "--strict")
        try:
            for name, opening, hello_first in (
                    ("qorv-connect with declaration", qorv_connect_hello(True), False),
                    ("qorv-connect without declaration, hello behind it", qorv_connect_hello(False), True),
                    ("NETCONF hello first", b"", True),
                    ("waits for the server's hello", b"", False)):
                with self.subTest(name):
                    nc = Client(int(srv.ports["tcp"]), opening=opening, hello_first=hello_first)
                    try:
                        self.assertIn("urn:ietf:params:netconf:base:1.1", nc.hello)
                        reply = nc.rpc("<get/>")
                        self.assertIn("<data", reply)
                        self.assertIsNone(error_of(reply))
                    finally:
                        nc.close()
        finally:
            srv.stop()


class RequestLog(unittest.TestCase):
    def test_tcp_requests_are_logged_as_sent(self):
        srv = Server("--tcp", "127.0.0.1:0")
        try:
            nc = Client(int(srv.ports["tcp"]))
            odd = '<get-config><source><running/></source><filter   type="subtree"><x:settings ' \
                  'xmlns:x="urn:velorin:params:xml:ns:yang:velorin-test"/></filter></get-config>'
            nc.rpc(odd)
            nc.rpc("<get/>")  # a large reply must not disturb the log
            nc.rpc("<bogus/>")  # refused requests are logged too
            nc.close()
            reqs = srv.requests()
            self.assertEqual(len(reqs), 4, reqs)
            self.assertIn("<hello", reqs[0])
            self.assertIn(odd, reqs[1])  # byte for byte, whitespace and prefixes kept
            self.assertIn('message-id="2"><get/>', reqs[2])
            self.assertIn("<bogus/>", reqs[3])
        finally:
            srv.stop()

    @unittest.skipUnless(shutil.which("ssh") and shutil.which("ssh-keygen"), "needs the OpenSSH client")
    def test_ssh_requests_are_logged(self):
        keys = tempfile.mkdtemp(prefix="nc-keys-")
        try:
            for name in ("host", "user"):
                subprocess.run(["ssh-keygen", "-q", "-t", "ecdsa", "-b", "256", "-m", "PEM", "-N", "",
                                "-f", os.path.join(keys, name)], check=True)
            srv = Server("--ssh", "127.0.0.1:0", "--host-key", os.path.join(keys, "host"), "--user", "demo",
                         "--authorized-key", os.path.join(keys, "user.pub"), "--auth-methods", "publickey")
            try:
                hello = '<hello xmlns="%s"><capabilities><capability>urn:ietf:params:netconf:base:1.0' \
                        '</capability></capabilities></hello>]]>]]>' % NC
                rpc = '<rpc xmlns="%s" message-id="7"><get-config><source><running/></source>' \
                      '</get-config></rpc>]]>]]>' % NC
                close = '<rpc xmlns="%s" message-id="8"><close-session/></rpc>]]>]]>' % NC
                out = subprocess.run(
                    ["ssh", "-p", srv.ports["ssh"], "-i", os.path.join(keys, "user"), "-F", "/dev/null",
                     "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                     "-o", "LogLevel=ERROR", "-s", "demo@127.0.0.1", "netconf"],
                    input=hello + rpc + close, capture_output=True, text=True, timeout=60)
                self.assertIn("<data>", out.stdout, out.stderr)
                reqs = srv.requests()
                self.assertEqual([bool(re.search('message-id="%d"' % i, r)) for r, i in zip(reqs[1:], (7, 8))],
                                 [True, True], reqs)
            finally:
                srv.stop()
        finally:
            shutil.rmtree(keys, ignore_errors=True)

    @unittest.skipUnless(shutil.which("openssl"), "needs the openssl tool")
    def test_tls_requests_are_logged_and_checked(self):
        pki = tempfile.mkdtemp(prefix="nc-pki-")
        try:
            f = lambda name: os.path.join(pki, name)
            quiet = dict(check=True, capture_output=True)
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-nodes", "-keyout", f("ca.key"), "-out", f("ca.pem"), "-days", "2", "-subj", "/CN=ca"],
                           **quiet)
            for name in ("server", "client"):
                subprocess.run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                "-keyout", f(name + ".key"), "-out", f(name + ".csr"), "-subj", "/CN=" + name],
                               **quiet)
                subprocess.run(["openssl", "x509", "-req", "-in", f(name + ".csr"), "-CA", f("ca.pem"), "-CAkey",
                                f("ca.key"), "-CAcreateserial", "-out", f(name + ".pem"), "-days", "2"], **quiet)
            srv = Server("--tls", "127.0.0.1:0", "--tls-cert", f("server.pem"), "--tls-key", f("server.key"),
                         "--tls-ca", f("ca.pem"), "--strict")
            try:
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
                ctx.load_verify_locations(f("ca.pem"))
                ctx.check_hostname = False
                ctx.load_cert_chain(f("client.pem"), f("client.key"))
                nc = Client(int(srv.ports["tls"]), lambda sock: ctx.wrap_socket(sock))
                reply = nc.rpc(edit('<interfaces %s><interface operation="delete"><name>eth0</name></interface>'
                                    '</interfaces>' % IF))
                nc.close()
                self.assertEqual(error_of(reply), ("application", "unknown-attribute", "operation"))
                self.assertIn('<interface operation="delete">', srv.requests()[-1])
            finally:
                srv.stop()
        finally:
            shutil.rmtree(pki, ignore_errors=True)


if __name__ == "__main__":
    SERVER = sys.argv.pop(1)
    unittest.main()
