"""The UDP-Notif collector from the outside: `collector start` on 127.0.0.1 and a port
the test picked free, notifications in XML, JSON and name-keyed CBOR sent from a plain
UDP socket (one message in segments, out of order, with a duplicate), each shown once at
the prompt; the status lines; a restart refused without restart-ok and done with it;
stopping a stopped collector prints nothing. With the SID information cached for the
publisher's address, a notification in CBOR with SID keys prints as the same notification
sent in XML, and one with a SID the information does not name is dropped naming it.

Usage: test_tessor_collector.py <path of tessor>
"""
import re
import socket
import struct
import sys
import unittest

from autoload_e2e import AutoloadCase
from tessor_e2e import CONNECTED, PROMPT, TessorCase, editor_ready, wait_for

NOTIF_NS = "urn:ietf:params:xml:ns:netconf:notification:1.0"
TIME = "2026-12-12T10:00:00Z"


def datagram(media_type, payload, publisher=7, message=1, segment=None):
    """A UDP-Notif datagram: version 1, the media type, the segmentation option when
    'segment' is (number, last)."""
    options = b""
    if segment is not None:
        number, last = segment
        options = bytes([1, 4]) + struct.pack(">H", (number << 1) | (1 if last else 0))
    header_len = 12 + len(options)
    total = header_len + len(payload)
    return (bytes([(1 << 5) | media_type, header_len]) +
            struct.pack(">HII", total, publisher, message) + options + payload)


def cbor_text(text):
    data = text.encode()
    assert len(data) < 256
    return (bytes([0x60 | len(data)]) if len(data) < 24 else bytes([0x78, len(data)])) + data


def cbor_map(pairs):
    """A map of text keys, or of ready items as keys."""
    out = bytes([0xa0 | len(pairs)])
    for key, value in pairs:
        out += (cbor_text(key) if isinstance(key, str) else key) + value
    return out


def cbor_uint(n):
    """An unsigned integer (a SID or a SID delta)."""
    if n < 24:
        return bytes([n])
    if n < 256:
        return bytes([0x18, n])
    if n < 65536:
        return bytes([0x19]) + struct.pack(">H", n)
    return bytes([0x1a]) + struct.pack(">I", n)


def json_notification(event, body='{"n": 1}'):
    return ('{"ietf-restconf:notification": {"eventTime": "%s", "ex:%s": %s}}'
            % (TIME, event, body)).encode()


def xml_notification(event):
    return ('<notification xmlns="%s"><eventTime>%s</eventTime>'
            '<%s xmlns="urn:example:events"><n>1</n></%s></notification>'
            % (NOTIF_NS, TIME, event, event, )).encode()


def cbor_notification(event):
    return cbor_map([("ietf-restconf:notification",
                      cbor_map([("eventTime", cbor_text(TIME)),
                                ("ex:" + event, cbor_map([("n", b"\x01")]))]))])


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class TessorCollector(TessorCase):
    PREFIX = "e2e_tessor_collector_"

    def start(self):
        child = self.spawn_args(["--no-config"], dimensions=(40, 200))
        return self.at_prompt(child, "File assignment")

    def line(self, child, line):
        """Output of one line up to the next prompt, without the echo."""
        editor_ready(child)
        child.sendline(line)
        child.expect_exact(line[-12:])
        child.expect_exact(PROMPT)
        return child.before

    def start_collector(self, child, extra=""):
        """Starts the collector on a free port; a port someone took in between is tried
        again. Returns the port."""
        for _ in range(10):
            port = free_udp_port()
            out = self.line(child, "collector start collector-address=127.0.0.1 "
                                   "collector-port=%d %s" % (port, extra))
            if "cannot listen" not in out:
                self.assertIn("UDP-Notif Collector started OK", out)
                return port
        self.fail("no free UDP port")

    def status(self, child):
        out = self.line(child, "collector status")
        found = dict(re.findall(r"Collector (\w+): (\w+)", out))
        return found

    def setUp(self):
        super().setUp()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(self.sock.close)

    def send(self, port, data):
        self.sock.sendto(data, ("127.0.0.1", port))

    def test_notifications_in_each_encoding_shown_once(self):
        child = self.start()
        self.assertEqual(self.status(child), {"Enabled": "false", "Active": "false",
                                              "Publishers": "0", "Messages": "0"})
        port = self.start_collector(child)
        self.assertEqual(self.status(child)["Publishers"], "0")

        seen = []

        def shown(text):
            # Everything printed so far, read without waiting for a prompt.
            try:
                while True:
                    seen.append(child.read_nonblocking(65536, timeout=0.1))
            except Exception:
                pass
            return text in "".join(seen)

        self.send(port, datagram(2, xml_notification("xml-event")))
        wait_for("the XML notification", lambda: shown("xml-event"))
        self.send(port, datagram(1, json_notification("json-event")))
        wait_for("the JSON notification", lambda: shown("json-event"))
        self.send(port, datagram(3, cbor_notification("cbor-event")))
        wait_for("the CBOR notification", lambda: shown("cbor-event"))

        # One message in three segments, out of order, one sent twice; then a late copy.
        whole = json_notification("segmented-event", '{"text": "%s"}' % ("x" * 300))
        parts = [whole[:100], whole[100:250], whole[250:]]
        for number in (2, 0, 0, 1):
            self.send(port, datagram(1, parts[number], message=42,
                                     segment=(number, number == 2)))
        self.send(port, datagram(1, parts[1], message=42, segment=(1, False)))
        # Bad datagrams are dropped quietly: another version, a private media type,
        # a length that does not fit, SID-keyed CBOR.
        self.send(port, bytes([(2 << 5) | 1]) + datagram(1, json_notification("bad"))[1:])
        self.send(port, bytes([(1 << 5) | 0x10 | 1]) + datagram(1, json_notification("bad"))[1:])
        self.send(port, datagram(1, json_notification("bad"))[:-1])
        self.send(port, datagram(3, b"\xa1\x19\x03\xe8\x01"))
        # The marker comes last: once it is shown, everything before it was handled.
        self.send(port, datagram(1, json_notification("marker-event"), message=43))
        wait_for("the marker notification", lambda: shown("marker-event"))
        out = "".join(seen)
        for event in ("xml-event", "json-event", "cbor-event", "segmented-event",
                      "marker-event"):
            self.assertEqual(out.count(event), 1, event)
        self.assertEqual(out.count("x" * 300), 1)
        self.assertNotIn(":bad", out)
        self.assertEqual(out.count("Incoming notification"), 5)

        self.assertEqual(self.status(child), {"Enabled": "true", "Active": "true",
                                              "Publishers": "1", "Messages": "0"})

    def test_restart_and_stop(self):
        child = self.start()
        port = self.start_collector(child)
        out = self.line(child, "collector start collector-address=127.0.0.1 "
                               "collector-port=%d" % port)
        # The command's status (274) is checked by the session tests; here what the user sees.
        self.assertIn("UDP-Notif Collector is running, cannot restart", out)
        self.assertNotIn("stopped OK", out)
        self.assertEqual(self.status(child)["Active"], "true")

        port2 = self.start_collector(child, "restart-ok")
        self.send(port2, datagram(1, json_notification("after-restart")))
        child.expect_exact("after-restart")

        # Positive control: a running collector says that it stopped.
        self.assertIn("UDP-Notif Collector stopped OK", self.line(child, "collector stop"))
        self.assertEqual(self.status(child), {"Enabled": "true", "Active": "false",
                                              "Publishers": "0", "Messages": "0"})
        self.assertEqual(self.line(child, "collector stop").strip(), "")
        # The port is free again.
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(probe.close)
        probe.bind(("127.0.0.1", port2))


# SID items a device's SID file would give the test server's notification.
EVENT_SID = 60100
SID_ITEMS = [("/velorin-test:test-event", EVENT_SID),
             ("/velorin-test:test-event/sequence", EVENT_SID + 1),
             ("/velorin-test:test-event/message", EVENT_SID + 2)]
VT_NS = "urn:velorin:params:xml:ns:yang:velorin-test"


class CollectorSidKeys(AutoloadCase):
    """The collector against a publisher whose SID information an earlier session to the
    same address cached (the NETCONF test server with --sid-data)."""
    PREFIX = "e2e_tessor_collector_sid_"

    def add_sid_items(self):
        """The device's SID information, as cached, with the notification's items."""
        files = self.yanglib_files("sidinfo.xml")
        self.assertEqual(len(files), 1, files)
        with open(files[0]) as f:
            text = f.read()
        items = "".join("<sid-item><namespace>data</namespace><identifier>%s</identifier>"
                        "<sid>%d</sid><module-name>velorin-test</module-name></sid-item>"
                        % item for item in SID_ITEMS)
        self.assertIn("</data>", text)
        with open(files[0], "w") as f:
            f.write(text.replace("</data>", items + "</data>", 1))

    def notification_block(self, child, marker):
        """The printed notification that holds 'marker', from its first line to its end."""
        child.expect_exact(marker)
        child.expect_exact("</notification>")
        return child.before

    def test_sid_keyed_cbor_prints_as_the_same_notification_in_xml(self):
        port = self.lab_server("7895", "--module-set-id=set-one", "--sid-data", lab=False)
        child = self.start_tessor(self.modpath(), "--with-yanglib-cache=true",
                                  "--module=harvane-yang-cbor", "--log-level=debug")
        self.send_connect(child, port, transport="tcp")
        child.expect_exact("Got YANG SID Data Set")
        child.expect_exact(CONNECTED)
        self.add_sid_items()
        self.run_line(child, "$$display-mode = xml", prompt=CONNECTED)
        for _ in range(10):
            udp = free_udp_port()
            out = self.run_line(child, "collector start collector-address=127.0.0.1 "
                                       "collector-port=%d" % udp, prompt=CONNECTED)
            if "cannot listen" not in out:
                break
        self.assertIn("UDP-Notif Collector started OK", out)
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(sock.close)

        def send(media_type, payload, message):
            sock.sendto(datagram(media_type, payload, message=message), ("127.0.0.1", udp))

        # SID keys: the event by its SID, its leaves by their deltas from it.
        event = cbor_map([(cbor_uint(1), cbor_uint(42)),
                          (cbor_uint(2), cbor_text("link eth0 down"))])
        send(3, cbor_map([("ietf-restconf:notification",
                           cbor_map([("eventTime", cbor_text(TIME)),
                                     (cbor_uint(EVENT_SID), event)]))]), 1)
        from_cbor = self.notification_block(child, "Incoming notification")
        send(2, ('<notification xmlns="%s"><eventTime>%s</eventTime><test-event xmlns="%s">'
                 '<sequence>42</sequence><message>link eth0 down</message></test-event>'
                 '</notification>' % (NOTIF_NS, TIME, VT_NS)).encode(), 2)
        from_xml = self.notification_block(child, "Incoming notification")
        self.assertIn("<sequence>42</sequence>", from_cbor)
        self.assertIn("<message>link eth0 down</message>", from_cbor)

        def value_lines(block):
            return [l.strip() for l in block.splitlines() if l.strip().startswith("<")]

        self.assertEqual(value_lines(from_cbor), value_lines(from_xml))

        # A SID the information does not name drops the message, and the debug log names
        # it. The marker comes last: once it is shown, the message before it was handled.
        send(3, cbor_map([("ietf-restconf:notification",
                           cbor_map([("eventTime", cbor_text(TIME)),
                                     (cbor_uint(EVENT_SID + 50), cbor_map([]))]))]), 3)
        send(2, ('<notification xmlns="%s"><eventTime>%s</eventTime><marker-event xmlns="urn:ex"/>'
                 '</notification>' % (NOTIF_NS, TIME)).encode(), 4)
        child.expect_exact("marker-event")
        self.assertIn("message 3 of publisher 7 from 127.0.0.1 dropped: unknown SID %d"
                      % (EVENT_SID + 50), child.before)


if __name__ == "__main__":
    TessorCase.TESSOR = sys.argv.pop(1)
    unittest.main(verbosity=2)
