"""subscribe, unsubscribe and autonotif of the tessor program against the NETCONF test
server in its subscription modes, checked in its request log: RFC 5277 only
(create-subscription, ended by harvane-system:cancel-subscription), RFC 8639/8641
(establish-subscription for streams and datastores, delete-subscription), the same
without on-change, and a create-subscription of the server's own namespace. A typed
create-subscription is listed with the subscriptions. Each request shape the client builds arrives as the RFCs write it
(identities with their module's prefix bound), the refusals send nothing, notifications
and datastore updates reach the prompt, and autonotif subscribes once per connection.

Usage: test_tessor_subscribe.py <path of tessor>
"""
import os
import re
import xml.etree.ElementTree as ET
import sys
import unittest

import pexpect

from tessor_e2e import PROMPT, ServersCase, editor_ready

SN_NS = "urn:ietf:params:xml:ns:yang:ietf-subscribed-notifications"
YP_NS = "urn:ietf:params:xml:ns:yang:ietf-yang-push"
DS_NS = "urn:ietf:params:xml:ns:yang:ietf-datastores"
RFC5277_NS = "urn:ietf:params:xml:ns:netconf:notification:1.0"
VEV_NS = "urn:velorin:params:xml:ns:yang:velorin-events"
# A subscribe of a stream the session has subscribed already is refused with this.
ALREADY = "stream '%s' is already subscribed on this session"
# "show" names the client's views, not the server's data.
SHOW_VIEWS = ("$$show-builtin = true",)


def rpc_bodies(log):
    """The content of every <rpc> the server received, in order."""
    return re.findall(r"<rpc [^>]*>(.*?)</rpc>", log, re.S)


def ops_named(log, name):
    """The bodies of the requests whose operation element is 'name'."""
    return [b for b in rpc_bodies(log) if re.match(r"\s*<(\w+:)?%s[\s/>]" % re.escape(name), b)]


def identity(body, leaf):
    """(namespace, identity name) of an identityref leaf in a request body: its prefix
    resolved through the xmlns declarations of the body; without a prefix, the default
    namespace in effect, that of the (unprefixed) leaf element itself."""
    m = re.search(r"<(?:\w+:)?%s(?:\s[^>]*)?>\s*(?:(\w+):)?([\w.-]+)\s*</" % leaf, body)
    if not m:
        return None
    if m.group(1) is None:
        for el in ET.fromstring(body).iter():
            if el.tag.endswith("}" + leaf):
                return (el.tag[1:].split("}")[0], m.group(2))
        return None
    decl = re.search(r'xmlns:%s="([^"]+)"' % m.group(1), body)
    return (decl.group(1) if decl else None, m.group(2))


def leaf_text(body, leaf):
    m = re.search(r"<(?:\w+:)?%s(?:\s[^>]*)?>([^<]*)</" % leaf, body)
    return m.group(1) if m else None


class TessorSubscribe(ServersCase):
    PREFIX = "e2e_tessor_sub_"

    def client(self, *server_extra, settings=()):
        port = self.start_netconf(ssh=False, tls=False, extra=server_extra)["tcp"]
        child = self.start_tessor("--module=velorin-test", self.modpath())
        for line in settings:
            self.run_line(child, line)
        self.connect(child, port, transport="tcp")
        self.run_line(child, "")
        return child

    def refused(self, child, line, text):
        """line is refused with 'text'; nothing reaches the server."""
        sent = len(rpc_bodies(self.requests()))
        out = self.run_line(child, line, text)
        self.assertIn("Error", out)
        self.assertEqual(len(rpc_bodies(self.requests())), sent, line)
        return out

    def notify(self, child, *until):
        """send-notifications count=1; the output after its reply up to the texts."""
        out = self.run_line(child, "send-notifications count=1", "RPC OK Reply", *until)
        return out.split("RPC OK Reply", 1)[1]

    def sent(self, child, line, name, count):
        """line makes the request 'name' the count-th of its kind in the request log (the
        reply of a start or stop is silent; the log shows it went out)."""
        self.run_line(child, line)
        log = self.wait_requests("%d <%s>" % (count, name),
                                 lambda log: len(ops_named(log, name)) >= count)
        bodies = ops_named(log, name)
        self.assertEqual(len(bodies), count, line)
        return bodies[-1]

    def test_rfc5277_server(self):
        child = self.client()
        body = self.sent(child, "subscribe stream=NETCONF", "create-subscription", 1)
        # The NETCONF stream is the default: the request is empty.
        self.assertRegex(body, r"^\s*<(\w+:)?create-subscription[^>]*/>\s*$")
        # Notifications reach the prompt.
        out = self.notify(child, "Incoming notification", "test-event")
        self.assertIn("test event 1", out)
        # One RFC 5277 subscription per session, said with the one there is.
        self.refused(child, "subscribe stream=NETCONF filter=/x", ALREADY % "NETCONF")
        self.refused(child, "subscribe stream=OTHER", "this session is already subscribed to "
                     "stream 'NETCONF', and an RFC 5277 subscription is the only one of its "
                     "session")
        # Stopping sends harvane-system's cancel-subscription.
        body = self.sent(child, "unsubscribe stream=NETCONF", "cancel-subscription", 1)
        self.assertIn("urn:velorin:params:xml:ns:yang:harvane-system", body)
        # A filter for this kind is shown, never sent: the warning says so.
        self.run_line(child, "subscribe stream=NETCONF filter=/velorin-test:test-event",
                      "without the filter")
        body = self.wait_requests("second <create-subscription>", lambda log: len(
            ops_named(log, "create-subscription")) == 2)
        self.assertNotIn("filter", ops_named(body, "create-subscription")[-1])
        out = self.notify(child, "Incoming notification", "test-event")
        # Datastore subscriptions need YANG Push: refused, nothing sent.
        self.refused(child, "subscribe data=/ietf-interfaces:interfaces",
                     "operation not supported")
        self.sent(child, "unsubscribe stream=NETCONF filter=/velorin-test:test-event",
                  "cancel-subscription", 2)
        # Another stream goes out as the stream leaf; the server's refusal leaves nothing.
        out = self.run_line(child, "subscribe stream=OTHER", "start subscription request failed")
        body = ops_named(self.requests(), "create-subscription")[-1]
        self.assertEqual(leaf_text(body, "stream"), "OTHER")
        self.sent(child, "subscribe stream=NETCONF", "create-subscription", 4)

    def test_rfc8639_request_shapes(self):
        child = self.client("--subscribed-notifications")
        # (command, checks of the establish-subscription body)
        rows = [
            ("subscribe stream=NETCONF",
             {"stream": "NETCONF"}),
            ("subscribe stream=NETCONF filter=/velorin-test:test-event encoding=xml",
             {"stream-xpath-filter": "/velorin-test:test-event",
              "encoding": (SN_NS, "encode-xml")}),
            ("subscribe stream=NETCONF filter=test-events encoding=json",
             {"stream-filter-name": "test-events", "encoding": (SN_NS, "encode-json")}),
            ("subscribe data=/ietf-interfaces:interfaces datastore=running on-change=false "
             "refresh-rate=50",
             {"datastore": (DS_NS, "running"),
              "datastore-xpath-filter": "/ietf-interfaces:interfaces", "period": "50"}),
            ("subscribe data=interfaces datastore=running",
             {"datastore": (DS_NS, "running"), "selection-filter-ref": "interfaces",
              "dampening-period": "1000"}),
            # An XPath filter's double quotes are taken as typed.
            ('subscribe stream=NETCONF filter=/velorin-test:test-event[message!="none"]',
             {"stream-xpath-filter": '/velorin-test:test-event[vt:message!="none"]'}),
        ]
        ids = []
        for number, (line, checks) in enumerate(rows, 1):
            with self.subTest(line=line):
                out = self.run_line(child, line, "started OK")
                m = re.search(r"Subscription '(\d+)' started OK", out)
                self.assertIsNotNone(m, out)
                ids.append(m.group(1))
                bodies = ops_named(self.requests(), "establish-subscription")
                self.assertEqual(len(bodies), number)
                body = bodies[-1]
                self.assertIn(SN_NS, body)
                for leaf, want in checks.items():
                    got = identity(body, leaf) if isinstance(want, tuple) else leaf_text(body, leaf)
                    self.assertEqual(got, want, (leaf, body))
                if "data=" not in line:
                    self.assertNotIn("datastore", body)
        # The refusals send nothing.
        refusals = [
            ("subscribe stream=NETCONF",
             "stream 'NETCONF' with no filter is already subscribed on this session"),
            ("subscribe stream=NETCONF filter=test-events",
             "stream 'NETCONF' with filter 'test-events' is already subscribed on this session"),
            ("subscribe data=/ietf-interfaces:interfaces datastore=startup", "invalid value"),
            ("subscribe stream=NETCONF filter=/x encoding=cbor", "encode-cbor"),
        ]
        for line, text in refusals:
            with self.subTest(refused=line):
                self.refused(child, line, text)
        # A periodic update reaches the prompt.
        child.expect_exact("push-update")
        # A committed edit brings an on-change update with the new value.
        self.run_line(child, "merge target=/interfaces/interface[name='lo0']/description "
                      "value=changed-by-test", "RPC OK Reply")
        # The update may come out with the commit's reply, before the prompt returns.
        out = self.run_line(child, "commit", "RPC OK Reply")
        if "push-change-update" not in out:
            child.expect_exact("push-change-update")
            out = child.before + child.after
            child.expect_exact(PROMPT)
            out += child.before
        self.assertIn("changed-by-test", out)
        # unsubscribe stops by id, by stream and by data with delete-subscription.
        for number, (how, sub_id) in enumerate((
                ("id=%s" % ids[0], ids[0]),
                ("stream=NETCONF filter=test-events", ids[2]),
                ("data=interfaces datastore=running", ids[4])), 1):
            with self.subTest(unsubscribe=how):
                body = self.sent(child, "unsubscribe " + how, "delete-subscription", number)
                self.assertEqual(leaf_text(body, "id"), sub_id)
        self.refused(child, "unsubscribe id=999", "not found")

    def test_server_errors_leave_nothing_behind(self):
        child = self.client("--subscribed-notifications")
        out = self.run_line(child, "subscribe stream=OTHER", "start subscription request failed")
        self.assertIn("No stream", out)
        out = self.run_line(child, "subscribe stream=NETCONF filter=nosuchfilter",
                            "start subscription request failed")
        self.assertIn("filter-unsupported", out)
        # Nothing pending or kept: the same stream subscribes now.
        self.run_line(child, "subscribe stream=OTHER filter=/a", "start subscription request failed")
        self.run_line(child, "subscribe stream=NETCONF", "started OK")

    def test_without_on_change_falls_back_to_periodic(self):
        child = self.client("--no-on-change")
        out = self.run_line(child, "subscribe data=/ietf-interfaces:interfaces refresh-rate=20",
                            "started OK")
        self.assertIn("on-change not supported by the server", out)
        body = ops_named(self.requests(), "establish-subscription")[-1]
        self.assertIsNone(leaf_text(body, "dampening-period"))
        self.assertEqual(leaf_text(body, "period"), "20")
        self.assertEqual(identity(body, "datastore"), (DS_NS, "operational"))
        child.expect_exact("push-update")

    def test_autonotif_once_per_connection(self):
        child = self.client(settings=("$$autonotif = true",))
        # Positive control first: a later request arrives, the subscription is there once.
        self.run_line(child, "get-config source=running", "uplink eth0")
        self.assertEqual(len(ops_named(self.requests(), "create-subscription")), 1)
        # It is a subscription of the session like any other.
        self.refused(child, "subscribe stream=NETCONF", ALREADY % "NETCONF")
        out = self.notify(child, "Incoming notification", "test-event")
        self.assertIn("test event 1", out)
        self.run_line(child, "get-config source=running", "uplink eth0")
        self.assertEqual(len(ops_named(self.requests(), "create-subscription")), 1)

    def test_own_create_subscription(self):
        # The server defines create-subscription in a module of its own and refuses RFC
        # 5277's: the one its modules hold is sent.
        child = self.client("--own-create-subscription", settings=SHOW_VIEWS)
        body = self.sent(child, "subscribe stream=NETCONF", "create-subscription", 1)
        self.assertIn(VEV_NS, body)
        self.assertNotIn(RFC5277_NS, body)
        out = self.notify(child, "Incoming notification", "test-event")
        self.assertIn("test event 1", out)
        out = self.run_line(child, "show subscriptions", "State:")
        self.assertIn("Stream NETCONF", out)
        self.assertIn("State: active", out)
        self.sent(child, "unsubscribe stream=NETCONF", "cancel-subscription", 1)
        # Typed, the command is the server's operation too, and is listed.
        out = self.run_line(child, "create-subscription", "RPC OK Reply")
        self.assertIn(VEV_NS, ops_named(self.requests(), "create-subscription")[-1])
        out = self.run_line(child, "show subscriptions", "State:")
        self.assertIn("Stream NETCONF", out)
        self.assertIn("State: active", out)
        self.refused(child, "subscribe stream=NETCONF", ALREADY % "NETCONF")

    def test_typed_create_subscription_is_listed(self):
        child = self.client(settings=SHOW_VIEWS)
        self.run_line(child, "create-subscription", "RPC OK Reply")
        out = self.run_line(child, "show subscriptions", "State:")
        self.assertIn("Stream NETCONF", out)
        self.assertIn("Type: Old Dynamic (RFC 5277)", out)
        self.assertIn("State: active", out)
        # One refused by the server is not kept.
        out = self.run_line(child, "create-subscription stream=OTHER", "RPC Error Reply")
        out = self.run_line(child, "show subscriptions", "Subscriptions:")
        self.assertEqual(len(re.findall(r"Subscription \d+:", out)), 1, out)
        self.sent(child, "unsubscribe stream=NETCONF", "cancel-subscription", 1)
        out = self.run_line(child, "show subscriptions", "Subscriptions:")
        self.assertIn("Subscriptions: none", out)

    def test_event_log_goes_with_its_connection(self):
        # The log's entries are read against the connection's modules, which a closed
        # connection no longer holds: each way a connection ends empties the log, and
        # the next connection's log holds its own notifications only.
        endings = (("close-session", lambda child: self.run_line(child, "close-session")),
                   ("server killed", lambda child: self.kill_server(child)))
        for name, end in endings:
            with self.subTest(ending=name):
                child = self.client()
                self.subscribe(child)
                self.run_line(child, "send-notifications count=2", "test event 2")
                out = self.run_line(child, "eventlog", "[1]")
                self.assertIn("test-event", out)
                end(child)
                for line in ("eventlog", "eventlog full", "eventlog brief"):
                    out = self.run_line(child, line)
                    self.assertNotIn("[0]", out, line)
                    self.assertNotIn("Sanitizer", out, line)
                # A new connection keeps what it receives.
                self.connect(child, self.start_netconf(ssh=False, tls=False)["tcp"],
                             transport="tcp")
                self.run_line(child, "")
                self.subscribe(child)
                self.notify(child, "Incoming notification", "test-event")
                out = self.run_line(child, "eventlog full", "[0]")
                self.assertIn("test event 1", out)
                self.assertNotIn("[1]", out)
                editor_ready(child)
                child.sendline("quit")
                child.expect(pexpect.EOF)
                child.close()
                self.assertEqual(child.exitstatus, 0, child.before)

    def subscribe(self, child):
        """subscribe stream=NETCONF, once its request is in the log (the servers of one
        test share it)."""
        count = len(ops_named(self.requests(), "create-subscription")) + 1
        self.sent(child, "subscribe stream=NETCONF", "create-subscription", count)

    def kill_server(self, child):
        self.netconf.kill()
        self.netconf.wait()
        child.expect_exact("closed")
        self.run_line(child, "")


if __name__ == "__main__":
    TessorSubscribe.TESSOR = sys.argv.pop(1)
    unittest.main()
