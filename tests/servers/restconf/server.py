#!/usr/bin/python3
"""RESTCONF server for tests (RFC 8040), built on Python's standard library only.

What it is for: giving the manager library's HTTP sessions a real peer on a loopback
port: entry-point discovery (RFC 6415 host-meta), the data resource over an in-memory
JSON datastore (RFC 7951 names), operations, the YANG library module list, the
restconf-state capabilities and streams, server-sent event streams, RESTCONF errors
in XML and JSON, basic authentication, HTTPS, and injected faults.

What it is not, by default: a schema-driven server. It knows the few node kinds of its
test module (tests/servers/restconf/yang/rctest) and of ietf-interfaces that XML-to-JSON
conversion cannot guess (lists, leaf-lists, numbers, booleans) and nothing else. With
--strict it checks resource paths, media types and bodies against tables of those two
modules (restconf_strict.py) and refuses with 400 or 415 what a libyang-based server
refuses; its datastore then defaults to data/strict-sample.json (rctest and
ietf-interfaces). --request-log FILE appends every request (line, headers, body).

Start-up prints "ready <port>" on stdout once it listens; SIGTERM ends it cleanly.
Tests steer it through /test-control/<command>?k=v (no authentication, no faults)
or, with --stdin-control, by lines "<command> k=v ..." on stdin, each answered by one
"ok ..." or "error ..." line on stdout; end of stdin then ends the server too, so a
crashed test never leaves it behind. Commands:
  fault mode=none|slow|bad-status|malformed-body|close-mid-body [arg=A] [times=N] [match=S]
  notify [count=N] [interval=SECONDS] [message=TEXT] [end=1]
  drop-streams | wait-streams [count=N] [timeout=SECONDS] | reset | dump
"""

import argparse
import base64
import binascii
import copy
import datetime
import http.server
import json
import os
import queue
import shlex
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape, quoteattr

import restconf_strict

RESTCONF_NS = "urn:ietf:params:xml:ns:yang:ietf-restconf"
XRD_NS = "http://docs.oasis-open.org/ns/xri/xrd-1.0"
NOTIF_NS = "urn:ietf:params:xml:ns:netconf:notification:1.0"
JSON_TYPE = "application/yang-data+json"
XML_TYPE = "application/yang-data+xml"
YANG_LIBRARY_REVISION = "2016-06-21"
MAX_BODY = 16 * 1024 * 1024
# The datastore of --strict without --datastore: the test module and ietf-interfaces.
STRICT_SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "strict-sample.json")
STREAM_NAME = "NETCONF"

# name: (revision, namespace, prefix, conformance-type)
MODULES = {
    "ietf-yang-library": (YANG_LIBRARY_REVISION,
                          "urn:ietf:params:xml:ns:yang:ietf-yang-library", "yanglib", "implement"),
    "ietf-restconf": ("2017-01-26", RESTCONF_NS, "rc", "implement"),
    "ietf-restconf-monitoring": ("2017-01-26",
                                 "urn:ietf:params:xml:ns:yang:ietf-restconf-monitoring",
                                 "rcmon", "implement"),
    "ietf-yang-types": ("2013-07-15", "urn:ietf:params:xml:ns:yang:ietf-yang-types",
                        "yang", "import"),
    "ietf-inet-types": ("2013-07-15", "urn:ietf:params:xml:ns:yang:ietf-inet-types",
                        "inet", "import"),
    "rctest": ("2026-12-01", "urn:velorin:test:rctest", "rt", "implement"),
    "ietf-interfaces": ("2018-02-20", "urn:ietf:params:xml:ns:yang:ietf-interfaces", "if", "implement"),
    "iana-if-type": ("2014-05-08", "urn:ietf:params:xml:ns:yang:iana-if-type", "ianaift", "implement"),
}
NS_TO_MODULE = {info[1]: name for name, info in MODULES.items()}

# What XML cannot tell by itself about the nodes we serve (keyed by local name).
LIST_KEYS = {"interface": ("name",), "module": ("name", "revision"),
             "stream": ("name",), "access": ("encoding",)}
LEAF_LISTS = {"tag", "address", "capability", "feature"}
NUMBERS = {"mtu", "count", "sequence"}
BOOLEANS = {"enabled", "replay-support"}
CONTAINERS = {"settings", "interfaces", "input", "output", "data", "statistics"}
IDENTITY_LEAVES = {"type"}  # identityref values: "module:identity" in JSON, prefixed in XML

# Top-level state nodes: computed on every GET, never edited.
STATE_NODES = ("ietf-yang-library:modules-state", "ietf-restconf-monitoring:restconf-state")

BASE_CAPABILITIES = [
    "urn:ietf:params:restconf:capability:defaults:1.0?basic-mode=explicit",
    "urn:ietf:params:restconf:capability:depth:1.0",
    "urn:ietf:params:restconf:capability:with-defaults:1.0",
]

# RFC 8040 section 7: HTTP status for each error-tag (first choice where several fit).
TAG_STATUS = {
    "in-use": 409, "invalid-value": 400, "too-big": 413, "missing-attribute": 400,
    "bad-attribute": 400, "unknown-attribute": 400, "bad-element": 400,
    "unknown-element": 400, "unknown-namespace": 400, "access-denied": 403,
    "lock-denied": 409, "resource-denied": 409, "rollback-failed": 500,
    "data-exists": 409, "data-missing": 409, "operation-not-supported": 501,
    "operation-failed": 500, "partial-operation": 500, "malformed-message": 400,
}

FAULT_MODES = ("none", "slow", "bad-status", "malformed-body", "close-mid-body")


class RestconfError(Exception):
    """One RESTCONF error: becomes an ietf-restconf:errors reply."""

    def __init__(self, status, tag, message, etype="protocol", app_tag=None,
                 path=None, info=None, headers=()):
        super().__init__(message)
        self.status, self.tag, self.message, self.etype = status, tag, message, etype
        self.app_tag, self.path, self.info = app_tag, path, info
        self.headers = list(headers)


class Answered(Exception):
    """Raised after a reply went out early (OPTIONS): nothing more to do."""


class Segment:
    """One step of a resource path: module (or None: the parent's), name, key values."""

    def __init__(self, module, name, keys):
        self.module, self.name, self.keys = module, name, keys


# ---------------------------------------------------------------- encodings

def leaf_text(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if value is None:
        return ""
    return str(value)


def split_name(name, parent_module):
    if ":" in name:
        module, local = name.split(":", 1)
        return module, local
    return parent_module, name


def namespace_of(module):
    info = MODULES.get(module)
    # Unknown modules only reach us through a --datastore file; give them a stable URN.
    return info[1] if info else "urn:velorin:test:unknown:" + module


def to_xml(name, value, parent_module):
    """RFC 7951 member -> XML text; namespaces are declared where the module changes."""
    if isinstance(value, list):
        return "".join(to_xml(name, item, parent_module) for item in value)
    module, local = split_name(name, parent_module)
    attr = " xmlns=%s" % quoteattr(namespace_of(module)) if module != parent_module else ""
    if isinstance(value, dict):
        inner = "".join(to_xml(k, v, module) for k, v in value.items())
        return "<%s%s>%s</%s>" % (local, attr, inner, local)
    if value is None:
        return "<%s%s/>" % (local, attr)
    if local in IDENTITY_LEAVES and isinstance(value, str) and value.split(":")[0] in MODULES:
        ident_module, ident = value.split(":", 1)
        info = MODULES[ident_module]
        return "<%s%s xmlns:%s=%s>%s:%s</%s>" % (local, attr, info[2], quoteattr(info[1]), info[2],
                                                escape(ident), local)
    return "<%s%s>%s</%s>" % (local, attr, escape(leaf_text(value)), local)


def typed_leaf(local, text):
    if local in NUMBERS:
        try:
            return int(text)
        except ValueError:
            raise RestconfError(400, "invalid-value", "'%s' is not a number" % text) from None
    if local in BOOLEANS:
        if text not in ("true", "false"):
            raise RestconfError(400, "invalid-value", "'%s' is not a boolean" % text)
        return text == "true"
    return text


def from_xml(elem, parent_module):
    """XML element -> (RFC 7951 member name, value)."""
    if not elem.tag.startswith("{"):
        raise RestconfError(400, "unknown-namespace", "element '%s' has no namespace" % elem.tag)
    ns, local = elem.tag[1:].split("}", 1)
    module = NS_TO_MODULE.get(ns)
    if module is None:
        raise RestconfError(400, "unknown-namespace", "unknown namespace '%s'" % ns)
    name = local if module == parent_module else module + ":" + local
    children = list(elem)
    if not children:
        if local in CONTAINERS:
            return name, {}
        if local in LIST_KEYS:
            raise RestconfError(400, "missing-element", "list entry '%s' has no keys" % local)
        return name, typed_leaf(local, elem.text or "")
    obj = {}
    for child in children:
        cname, cvalue = from_xml(child, module)
        clocal = cname.split(":")[-1]
        if clocal in LIST_KEYS or clocal in LEAF_LISTS:
            obj.setdefault(cname, []).append(cvalue)
        elif cname in obj:
            raise RestconfError(400, "bad-element", "'%s' given twice" % clocal)
        else:
            obj[cname] = cvalue
    return name, obj


def parse_body(body, encoding):
    """Request body -> (module-qualified name, value) of its one top-level node."""
    if encoding == "json":
        try:
            doc = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as exc:
            raise RestconfError(400, "malformed-message", "invalid JSON: %s" % exc) from None
        if not isinstance(doc, dict) or len(doc) != 1:
            raise RestconfError(400, "malformed-message",
                                "the body must hold exactly one top-level node")
        name, value = next(iter(doc.items()))
        if ":" not in name:
            raise RestconfError(400, "malformed-message",
                                "top-level node '%s' is not module-qualified" % name)
        return name, value
    try:
        root = ET.fromstring(body)
    except ET.ParseError as exc:
        raise RestconfError(400, "malformed-message", "invalid XML: %s" % exc) from None
    name, value = from_xml(root, None)
    if name.split(":")[-1] in LIST_KEYS or name.split(":")[-1] in LEAF_LISTS:
        value = [value]
    return name, value


def render(name, value, encoding):
    if encoding == "json":
        return (json.dumps({name: value}, indent=2) + "\n").encode("utf-8")
    return ('<?xml version="1.0" encoding="UTF-8"?>\n' + to_xml(name, value, None)
            + "\n").encode("utf-8")


# ---------------------------------------------------------------- paths

def parse_path(raw):
    """'/mod:a/b=k1,k2' (after {+restconf}/data) -> segments; RFC 8040 section 3.5.3."""
    segments = []
    parts = raw.strip("/").split("/") if raw.strip("/") else []
    for part in parts:
        if not part:
            raise RestconfError(400, "invalid-value", "empty path segment")
        name, eq, keys = part.partition("=")
        name = urllib.parse.unquote(name)
        module, local = (name.split(":", 1) if ":" in name else (None, name))
        if not local or (module is not None and not module):
            raise RestconfError(400, "invalid-value", "bad path segment '%s'" % part)
        keyvals = [urllib.parse.unquote(k) for k in keys.split(",")] if eq else None
        segments.append(Segment(module, local, keyvals))
    if segments and segments[0].module is None:
        raise RestconfError(400, "invalid-value", "top-level node '%s' is not module-qualified"
                            % segments[0].name)
    return segments


def instance_id(segments, xml):
    """Error path of a resource: JSON form with module names, XML form with prefixes."""
    out, parent = [], None
    for seg in segments:
        module = seg.module or parent
        prefix = MODULES.get(module, (0, 0, module))[2]
        if xml:
            step = "/%s:%s" % (prefix, seg.name)
        else:
            step = "/%s" % seg.name if module == parent else "/%s:%s" % (module, seg.name)
        if seg.keys is not None:
            keynames = LIST_KEYS.get(seg.name) or ["."] * len(seg.keys)
            for key, val in zip(keynames, seg.keys):
                if key != "." and xml:
                    key = "%s:%s" % (prefix, key)
                step += "[%s=%s]" % (key, "'%s'" % val if "'" not in val else '"%s"' % val)
        out.append(step)
        parent = module
    return "".join(out) or "/"


def entry_keys(local, entries):
    if local in LIST_KEYS:
        return LIST_KEYS[local]
    first = entries[0]
    return (next(iter(first)),) if isinstance(first, dict) and first else ()


def find_entry(seg, entries):
    """Index of the list or leaf-list entry that the segment's keys select, or None."""
    if entries and not isinstance(entries[0], dict):
        if len(seg.keys) != 1:
            raise RestconfError(400, "invalid-value", "a leaf-list entry takes one value")
        matches = [i for i, v in enumerate(entries) if leaf_text(v) == seg.keys[0]]
        return matches[0] if matches else None
    keys = entry_keys(seg.name, entries) if entries else LIST_KEYS.get(seg.name, ())
    if entries and len(keys) != len(seg.keys):
        raise RestconfError(400, "invalid-value", "list '%s' needs %d key value(s)"
                            % (seg.name, len(keys)))
    for i, entry in enumerate(entries):
        if all(leaf_text(entry.get(k)) == v for k, v in zip(keys, seg.keys)):
            return i
    return None


class Target:
    """Where a resource lives: its container, member name, index in a list, value."""

    def __init__(self, container, member, index, value, module):
        self.container, self.member, self.index = container, member, index
        self.value, self.module = value, module


def resolve(root, segments, missing_tag="invalid-value"):
    """Walk the datastore; a missing node gives 404 with the path of what was asked."""
    node, parent_module, target = root, None, None
    for i, seg in enumerate(segments):
        module = seg.module or parent_module
        member = seg.name if module == parent_module else module + ":" + seg.name
        if not isinstance(node, dict) or member not in node:
            raise RestconfError(404, missing_tag, "resource not found",
                                path=segments[:i + 1])
        value, index = node[member], None
        if isinstance(value, list) and value != [None]:
            if seg.keys is None:
                raise RestconfError(400, "invalid-value",
                                    "'%s' is a list: key values are required" % seg.name,
                                    path=segments[:i + 1])
            index = find_entry(seg, value)
            if index is None:
                raise RestconfError(404, missing_tag, "resource not found",
                                    path=segments[:i + 1])
            target = Target(node, member, index, value[index], module)
        elif seg.keys is not None:
            raise RestconfError(400, "invalid-value", "'%s' is not a list" % seg.name,
                                path=segments[:i + 1])
        else:
            target = Target(node, member, None, value, module)
        node, parent_module = target.value, module
    return target


def check_body_names(segments, name, value):
    """A PUT or PATCH body must name the target node (and the same list entry)."""
    last = segments[-1]
    parent_module = None
    for seg in segments:
        parent_module = seg.module or parent_module
    if name != "%s:%s" % (parent_module, last.name):
        raise RestconfError(400, "invalid-value", "body node '%s' does not match the target"
                            % name, path=segments)
    if last.keys is None:
        return value
    if not isinstance(value, list) or len(value) != 1:
        raise RestconfError(400, "invalid-value", "the body must hold exactly one entry",
                            path=segments)
    if find_entry(last, value) is None:
        raise RestconfError(400, "invalid-value", "key values in the body differ from the URI",
                            path=segments)
    return value[0]


def merge(old, new, local=""):
    """Plain PATCH (RFC 8040 section 4.6.1): merge containers, lists by key."""
    if isinstance(old, dict) and isinstance(new, dict):
        for k, v in new.items():
            old[k] = merge(old[k], v, k.split(":")[-1]) if k in old else v
        return old
    if isinstance(old, list) and isinstance(new, list) and old != [None]:
        for item in new:
            if isinstance(item, dict) and old and isinstance(old[0], dict):
                keys = entry_keys(local, old)
                seg = Segment(None, local, [leaf_text(item.get(k)) for k in keys])
                found = find_entry(seg, old) if keys else None
                if found is None:
                    old.append(item)
                else:
                    old[found] = merge(old[found], item)
            elif item not in old:
                old.append(item)
        return old
    return new


def prune(value, depth):
    """RFC 8040 section 4.8.2: nodes deeper than 'depth' are left out."""
    if isinstance(value, list):
        return [prune(v, depth) for v in value]
    if isinstance(value, dict):
        if depth <= 1:
            return {}
        return {k: prune(v, depth - 1) for k, v in value.items()}
    return value


# ---------------------------------------------------------------- shared state

class Fault:
    """An injected fault: applies to the next 'times' requests (0: until cleared)
    whose path contains 'match'."""

    def __init__(self, mode="none", arg=None, times=0, match=None):
        if mode not in FAULT_MODES:
            raise ValueError("unknown fault mode '%s'" % mode)
        self.mode, self.arg, self.times, self.match = mode, arg, int(times), match


class Subscriber:
    def __init__(self, encoding):
        self.encoding = encoding
        self.queue = queue.Queue()


class State:
    def __init__(self, initial):
        self.lock = threading.Lock()
        self.initial = initial
        self.store = copy.deepcopy(initial)
        self.fault = Fault()
        self.subscribers = []
        self.pending = []        # stream items waiting for the first subscriber
        self.sequence = 0
        self.changed = threading.Condition(self.lock)

    def take_fault(self, path):
        with self.lock:
            fault = self.fault
            if fault.mode == "none" or (fault.match and fault.match not in path):
                return None
            if fault.times:
                fault.times -= 1
                if fault.times == 0:
                    self.fault = Fault()
            return fault

    def broadcast(self, item, keep=True):
        """Hand a stream item to every subscriber; without any, keep it for the next."""
        with self.lock:
            for sub in self.subscribers:
                sub.queue.put(item)
            if not self.subscribers and keep:
                self.pending.append(item)
            return len(self.subscribers)

    def subscribe(self, sub):
        with self.lock:
            self.subscribers.append(sub)
            for item in self.pending:
                sub.queue.put(item)
            self.pending = []
            self.changed.notify_all()

    def unsubscribe(self, sub):
        with self.lock:
            if sub in self.subscribers:
                self.subscribers.remove(sub)
            self.changed.notify_all()


def control(state, command, params):
    """Test-only commands; returns the answer text or raises ValueError."""
    if command == "fault":
        fault = Fault(params.get("mode", "none"), params.get("arg"),
                      params.get("times", 0), params.get("match"))
        with state.lock:
            state.fault = fault
        return "fault %s" % fault.mode
    if command == "notify":
        count = int(params.get("count", 1))
        interval = float(params.get("interval", 0))
        message = params.get("message", "test event")
        delivered = 0
        for i in range(count):
            if i:
                # Keep-alive comments between events, as a quiet server sends them.
                state.broadcast(("keepalive",))
                time.sleep(interval)
            with state.lock:
                state.sequence += 1
                seq = state.sequence
            delivered = state.broadcast(("event", seq, message, now_text()))
        if params.get("end") in ("1", "true"):
            state.broadcast(("end",))
        return "notify %d subscribers=%d" % (count, delivered)
    if command == "drop-streams":
        return "drop-streams %d" % state.broadcast(("drop",), keep=False)
    if command == "wait-streams":
        count, deadline = int(params.get("count", 1)), time.time() + float(
            params.get("timeout", 10))
        with state.lock:
            while len(state.subscribers) < count:
                left = deadline - time.time()
                if left <= 0:
                    raise ValueError("only %d stream(s)" % len(state.subscribers))
                state.changed.wait(left)
            return "wait-streams %d" % len(state.subscribers)
    if command == "reset":
        with state.lock:
            state.store = copy.deepcopy(state.initial)
            state.fault = Fault()
            state.pending = []
        return "reset"
    if command == "dump":
        with state.lock:
            return json.dumps(state.store, separators=(",", ":"), sort_keys=True)
    raise ValueError("unknown command '%s'" % command)


def now_text():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def event_text(seq, message, event_time, encoding):
    """One notification as SSE 'data:' lines (RFC 8040 section 6.4)."""
    module_ns = MODULES["rctest"][1]
    if encoding == "json":
        doc = {"ietf-restconf:notification": {
            "eventTime": event_time,
            "rctest:test-event": {"sequence": seq, "message": message}}}
        text = json.dumps(doc, indent=2)
    else:
        text = ('<notification xmlns="%s">\n  <eventTime>%s</eventTime>\n'
                '  <test-event xmlns="%s">\n    <sequence>%d</sequence>\n'
                '    <message>%s</message>\n  </test-event>\n</notification>'
                % (NOTIF_NS, event_time, module_ns, seq, escape(message)))
    return "".join("data: %s\n" % line for line in text.split("\n")) + "\n"


# ---------------------------------------------------------------- HTTP

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "velorin-restconf-test/1.0"
    timeout = 30

    # ---- plumbing

    def setup(self):
        self.request.settimeout(self.timeout)
        if isinstance(self.request, ssl.SSLSocket):
            # Handshake here, in the connection's own thread, not in the accept loop.
            self.request.do_handshake()
        super().setup()

    def log_message(self, fmt, *args):
        if self.server.options.verbose:
            sys.stderr.write("restconf-server: %s\n" % (fmt % args))

    def do_GET(self):
        self.dispatch("GET")

    def do_HEAD(self):
        self.dispatch("HEAD")

    def do_POST(self):
        self.dispatch("POST")

    def do_PUT(self):
        self.dispatch("PUT")

    def do_PATCH(self):
        self.dispatch("PATCH")

    def do_DELETE(self):
        self.dispatch("DELETE")

    def do_OPTIONS(self):
        self.dispatch("OPTIONS")

    def read_body(self):
        """The request body (Content-Length or chunked). Until it has been read whole the
        connection is marked for closing: after a bad body its bytes cannot be trusted."""
        keep_open = not self.close_connection
        self.close_connection = True
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            data = b""
            while True:
                line = self.rfile.readline(1024)
                try:
                    size = int(line.split(b";")[0].strip(), 16)
                except ValueError:
                    raise RestconfError(400, "malformed-message", "bad chunk header") from None
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    break
                if len(data) + size > MAX_BODY:
                    raise RestconfError(413, "too-big", "request body too large")
                data += self.rfile.read(size)
                self.rfile.readline(16)
        else:
            try:
                length = int(self.headers.get("Content-Length", "0"))
            except ValueError:
                raise RestconfError(400, "malformed-message", "bad Content-Length") from None
            if length < 0 or length > MAX_BODY:
                raise RestconfError(413, "too-big", "request body too large")
            data = self.rfile.read(length) if length else b""
            if len(data) != length:
                return data
        self.close_connection = not keep_open
        return data

    def body_encoding(self):
        ctype = self.headers.get("Content-Type", "").split(";")[0].strip().lower()
        if ctype in (JSON_TYPE, "application/json"):
            return "json"
        if ctype in (XML_TYPE, "application/xml", "text/xml"):
            return "xml"
        raise RestconfError(415, "invalid-value", "unsupported media type '%s'" % ctype)

    def reply_encoding(self, request_encoding=None):
        """RFC 8040 section 5.2: the Accept header, else the request's, else ours."""
        fallback = request_encoding or self.server.options.default_encoding
        accept = self.headers.get("Accept", "").strip()
        if not accept:
            return fallback
        for item in accept.split(","):
            media = item.split(";")[0].strip().lower()
            if media in (JSON_TYPE, "application/json"):
                return "json"
            if media in (XML_TYPE, "application/xml", "text/xml"):
                return "xml"
            if media in ("*/*", "application/*"):
                return fallback
        raise RestconfError(406, "invalid-value", "cannot answer in '%s'" % accept)

    # ---- replies

    def send_reply(self, status, body=b"", ctype=None, headers=()):
        fault = self.fault
        if fault and fault.mode == "bad-status":
            self.close_connection = True
            if fault.arg in (None, "garbage"):
                self.wfile.write(b"HTTP/1.1 abc Garbage\r\nConnection: close\r\n\r\n")
                self.wfile.flush()
                return
            status, body, ctype, headers = int(fault.arg), b"injected fault\n", "text/plain", ()
        if fault and fault.mode in ("malformed-body", "close-mid-body"):
            if not body:
                status = 200
                body = (b'{"ietf-restconf:data": {"rctest:settings": {}}}\n'
                        if ctype != XML_TYPE else
                        b'<data xmlns="%s"><settings/></data>\n' % RESTCONF_NS.encode())
                ctype = ctype or JSON_TYPE
        if fault and fault.mode == "malformed-body":
            body = body[:max(1, len(body) // 2)]
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if ctype and body:
            self.send_header("Content-Type", ctype)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if fault and fault.mode == "close-mid-body":
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if self.command != "HEAD" and status not in (204, 304):
            self.wfile.write(body)

    def send_data(self, status, name, value, encoding, headers=()):
        self.send_reply(status, render(name, value, encoding),
                        JSON_TYPE if encoding == "json" else XML_TYPE, headers)

    def send_error_reply(self, err):
        try:
            encoding = self.reply_encoding(getattr(self, "req_encoding", None))
        except RestconfError:
            encoding = self.server.options.default_encoding
        error = {"error-type": err.etype, "error-tag": err.tag}
        if err.app_tag:
            error["error-app-tag"] = err.app_tag
        if err.path is not None:
            error["error-path"] = instance_id(err.path, encoding == "xml")
        error["error-message"] = err.message
        if err.info:
            error["error-info"] = err.info
        if encoding == "json":
            body = render("ietf-restconf:errors", {"error": [error]}, "json")
        else:
            # Hand-written so that error-path can declare the prefixes it uses.
            parts = []
            for key, value in error.items():
                if key == "error-path":
                    decls = "".join(' xmlns:%s="%s"' % (info[2], info[1])
                                    for info in MODULES.values()
                                    if "/%s:" % info[2] in value)
                    parts.append("<error-path%s>%s</error-path>" % (decls, escape(value)))
                elif key == "error-info":
                    inner = "".join(to_xml(k, v, None) for k, v in value.items())
                    parts.append("<error-info>%s</error-info>" % inner)
                else:
                    parts.append("<%s>%s</%s>" % (key, escape(value), key))
            body = ('<?xml version="1.0" encoding="UTF-8"?>\n<errors xmlns="%s"><error>%s'
                    '</error></errors>\n' % (RESTCONF_NS, "".join(parts))).encode("utf-8")
        self.send_reply(err.status, body, JSON_TYPE if encoding == "json" else XML_TYPE,
                        err.headers)

    # ---- dispatch

    def dispatch(self, method):
        self.fault, self.req_encoding = None, None
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        if path.startswith("/test-control/"):
            return self.handle_control(path[len("/test-control/"):], url.query)
        self.fault = self.server.state.take_fault(path)
        if self.fault and self.fault.mode == "slow":
            time.sleep(float(self.fault.arg or 3))
        entry = self.server.options.entry
        try:
            # Read the body before any check can fail, so that an early error reply
            # leaves the keep-alive connection clean for the next request.
            self.body = self.read_body()
            self.record_request()
            self.check_auth()
            self.query = self.parse_query(url.query)
            if path == "/.well-known/host-meta":
                self.only(method, "GET", "HEAD")
                self.host_meta()
            elif path in (entry, entry + "/"):
                self.only(method, "GET", "HEAD")
                self.send_data(200, "ietf-restconf:restconf",
                               {"data": {}, "operations": {},
                                "yang-library-version": YANG_LIBRARY_REVISION},
                               self.reply_encoding())
            elif path == entry + "/yang-library-version":
                self.only(method, "GET", "HEAD")
                self.send_data(200, "ietf-restconf:yang-library-version",
                               YANG_LIBRARY_REVISION, self.reply_encoding())
            elif path == entry + "/data" or path.startswith(entry + "/data/"):
                self.data(method, path[len(entry) + 5:], path)
            elif path == entry + "/operations" or path.startswith(entry + "/operations/"):
                self.operations(method, path[len(entry) + 11:].strip("/"))
            elif path.startswith(entry + "/streams/"):
                self.stream(method, path[len(entry) + 9:])
            else:
                raise RestconfError(404, "invalid-value", "no resource at '%s'" % path)
        except Answered:
            pass
        except RestconfError as err:
            self.send_error_reply(err)
        except OSError:
            # The client went away (or a fault closed the connection under us).
            self.close_connection = True

    def record_request(self):
        """--request-log: the request line, headers and body, as received."""
        path = self.server.options.request_log
        if not path:
            return
        head = "%s %s %s\n%s" % (self.command, self.path, self.request_version,
                                 "".join("%s: %s\n" % kv for kv in self.headers.items()))
        with self.server.log_lock, open(path, "a", encoding="utf-8") as f:
            f.write("<!-- request -->\n%s\n%s\n" % (head, self.body.decode("utf-8", "replace")))

    def only(self, method, *allowed):
        allowed = allowed + ("OPTIONS",)
        if method == "OPTIONS":
            self.send_reply(200, headers=[("Allow", ", ".join(allowed))] + (
                [("Accept-Patch", "%s, %s" % (XML_TYPE, JSON_TYPE))] if "PATCH" in allowed
                else []))
            raise Answered()
        if method not in allowed:
            raise RestconfError(405, "operation-not-supported", "method %s not allowed" % method,
                                headers=[("Allow", ", ".join(allowed))])

    def check_auth(self):
        opts = self.server.options
        if opts.user is None:
            return
        header = self.headers.get("Authorization", "")
        scheme, _, token = header.partition(" ")
        try:
            given = base64.b64decode(token.strip(), validate=True).decode("utf-8")
        except (binascii.Error, UnicodeDecodeError):
            given = None
        if scheme.lower() != "basic" or given != "%s:%s" % (opts.user, opts.password or ""):
            raise RestconfError(401, "access-denied", "authentication failed",
                                headers=[("WWW-Authenticate", 'Basic realm="restconf"')])

    def parse_query(self, query):
        params = {}
        for key, value in urllib.parse.parse_qsl(query, keep_blank_values=True):
            if key in params:
                raise RestconfError(400, "invalid-value", "query parameter '%s' repeated" % key)
            params[key] = value
        return params

    def check_query(self, allowed):
        for key, value in self.query.items():
            if key not in allowed:
                raise RestconfError(400, "invalid-value", "unsupported query parameter '%s'"
                                    % key)
            ok = {"depth": value == "unbounded" or (value.isdigit()
                                                    and 1 <= int(value) <= 65535),
                  "content": value in ("config", "nonconfig", "all"),
                  "with-defaults": value in ("report-all", "trim", "explicit",
                                             "report-all-tagged")}.get(key, True)
            if not ok:
                raise RestconfError(400, "invalid-value", "bad value '%s' for '%s'"
                                    % (value, key))

    def host_meta(self):
        if self.server.options.no_host_meta:
            raise RestconfError(404, "invalid-value", "no host-meta here")
        body = ('<?xml version="1.0" encoding="UTF-8"?>\n<XRD xmlns="%s">\n'
                '  <Link rel="restconf" href=%s/>\n</XRD>\n'
                % (XRD_NS, quoteattr(self.server.options.entry)))
        self.send_reply(200, body.encode("utf-8"), "application/xrd+xml")

    # ---- data resource

    def state_nodes(self):
        opts = self.server.options
        modules = [{"name": name, "revision": info[0], "namespace": info[1],
                    "conformance-type": info[3]} for name, info in MODULES.items()]
        scheme = "https" if opts.tls_cert else "http"
        host = self.headers.get("Host") or "127.0.0.1:%d" % self.server.server_address[1]
        base = "%s://%s%s/streams/%s" % (scheme, host, opts.entry, STREAM_NAME)
        return {
            "ietf-yang-library:modules-state": {
                "module-set-id": "velorin-rctest-1", "module": modules},
            "ietf-restconf-monitoring:restconf-state": {
                "capabilities": {"capability": BASE_CAPABILITIES + opts.capability},
                "streams": {"stream": [{
                    "name": STREAM_NAME,
                    "description": "default event stream of the test server",
                    "replay-support": False,
                    "access": [{"encoding": "xml", "location": base + "/xml"},
                               {"encoding": "json", "location": base + "/json"}]}]}},
        }

    def data(self, method, raw, full_path):
        self.only(method, "GET", "HEAD", "POST", "PUT", "PATCH", "DELETE")
        segments = parse_path(raw)
        state = self.server.state
        strict = self.server.checker
        target_node = strict.check_path(segments) if strict else None
        if method in ("GET", "HEAD"):
            self.check_query(("depth", "content", "with-defaults"))
            encoding = self.reply_encoding()
            content = self.query.get("content", "all")
            depth = self.query.get("depth", "unbounded")
            depth = 65536 if depth == "unbounded" else int(depth)
            with state.lock:
                view = {}
                if content != "nonconfig":
                    view.update(copy.deepcopy(state.store))
                if content != "config":
                    view.update(self.state_nodes())
            if not segments:
                value = {k: prune(v, depth) for k, v in view.items()}
                return self.send_data(200, "ietf-restconf:data", value, encoding)
            target = resolve(view, segments)
            value = prune(target.value, depth)
            if target.index is not None:
                value = [value]
            name = "%s:%s" % (target.module, segments[-1].name)
            return self.send_data(200, name, value, encoding)

        self.check_query(())
        if segments and ":".join((segments[0].module, segments[0].name)) in STATE_NODES:
            raise RestconfError(405, "operation-not-supported", "state data cannot be edited",
                                path=segments[:1])
        if method != "DELETE":
            if strict:
                strict.check_media_type(self.headers.get("Content-Type"))
            self.req_encoding = self.body_encoding()
            if strict and self.req_encoding == "xml" and segments:
                context = target_node if method == "POST" else strict.check_path(segments[:-1])
                name, value = strict.xml_body(self.body, context)
                if name.split(":")[-1] in LIST_KEYS or name.split(":")[-1] in LEAF_LISTS:
                    value = [value]
            else:
                name, value = parse_body(self.body, self.req_encoding)
            if strict:
                strict.check_body(method, target_node, name, value)
        with state.lock:
            store = state.store
            if method == "DELETE":
                if not segments:
                    raise RestconfError(405, "operation-not-supported",
                                        "the datastore cannot be deleted")
                target = resolve(store, segments, "data-missing")
                if target.index is None:
                    del target.container[target.member]
                else:
                    del target.container[target.member][target.index]
                    if not target.container[target.member]:
                        del target.container[target.member]
                return self.send_reply(204)
            if method == "POST":
                return self.post_data(store, segments, name, value, full_path)
            if not segments:
                if name != "ietf-restconf:data" or not isinstance(value, dict):
                    raise RestconfError(400, "invalid-value",
                                        "the datastore body must be ietf-restconf:data")
                if method == "PUT":
                    store.clear()
                    store.update(value)
                else:
                    merge(store, value)
                return self.send_reply(204)
            value = check_body_names(segments, name, value)
            if method == "PATCH":
                target = resolve(store, segments)
                merged = merge(target.value, value, segments[-1].name)
                if target.index is None:
                    target.container[target.member] = merged
                else:
                    target.container[target.member][target.index] = merged
                return self.send_reply(204)
            # PUT: replace the target or create it under an existing parent.
            try:
                target = resolve(store, segments)
            except RestconfError as err:
                if err.status != 404 or len(err.path) < len(segments):
                    raise
                target = None
            if target is not None:
                if target.index is None:
                    target.container[target.member] = value
                else:
                    target.container[target.member][target.index] = value
                return self.send_reply(204)
            parent = resolve(store, segments[:-1]).value if len(segments) > 1 else store
            last = segments[-1]
            parent_module = self.module_of(segments[:-1])
            member = last.name if (last.module or parent_module) == parent_module \
                else "%s:%s" % (last.module, last.name)
            if not isinstance(parent, dict):
                raise RestconfError(400, "invalid-value", "parent is not a container",
                                    path=segments)
            if last.keys is None:
                parent[member] = value
            else:
                parent.setdefault(member, []).append(value)
            return self.send_reply(201)

    @staticmethod
    def module_of(segments):
        module = None
        for seg in segments:
            module = seg.module or module
        return module

    def post_data(self, store, segments, name, value, full_path):
        """RFC 8040 section 4.4.1: create a child of the target; 409 when it exists."""
        parent = resolve(store, segments).value if segments else store
        if not isinstance(parent, dict):
            raise RestconfError(400, "invalid-value", "target cannot have children",
                                path=segments)
        parent_module = self.module_of(segments)
        module, local = name.split(":", 1)
        member = local if module == parent_module else name
        step = urllib.parse.quote(member, safe=":")
        new_segments = segments + [Segment(module if module != parent_module else None,
                                           local, None)]
        if isinstance(value, list) and value != [None]:
            if len(value) != 1:
                raise RestconfError(400, "invalid-value", "POST creates exactly one entry")
            entry = value[0]
            entries = parent.get(member, [])
            if isinstance(entry, dict):
                keys = LIST_KEYS.get(local) or entry_keys(local, value)
                keyvals = [leaf_text(entry.get(k)) for k in keys]
            else:
                keyvals = [leaf_text(entry)]
            new_segments[-1].keys = keyvals
            if entries and find_entry(new_segments[-1], entries) is not None:
                raise RestconfError(409, "data-exists", "entry already exists",
                                    path=new_segments)
            parent.setdefault(member, []).append(entry)
            step += "=" + ",".join(urllib.parse.quote(k, safe="") for k in keyvals)
        else:
            if member in parent:
                raise RestconfError(409, "data-exists", "node already exists",
                                    path=new_segments)
            parent[member] = value
        location = full_path.rstrip("/") + "/" + step
        self.send_reply(201, headers=[("Location", location)])

    # ---- operations

    def operations(self, method, name):
        ops = {"rctest:echo": self.op_echo, "rctest:fail": self.op_fail}
        if not name:
            self.only(method, "GET", "HEAD")
            return self.send_data(200, "ietf-restconf:operations",
                                  {k: [None] for k in ops}, self.reply_encoding())
        name = urllib.parse.unquote(name)
        if name not in ops:
            raise RestconfError(404, "invalid-value", "unknown operation '%s'" % name)
        self.only(method, "POST")
        self.check_query(())
        input_value = {}
        if self.body.strip():
            self.req_encoding = self.body_encoding()
            bname, input_value = parse_body(self.body, self.req_encoding)
            if bname != name.split(":")[0] + ":input" or not isinstance(input_value, dict):
                raise RestconfError(400, "invalid-value",
                                    "the body must be the operation's input")
        output = ops[name](input_value)
        if not output:
            return self.send_reply(204)
        self.send_data(200, name.split(":")[0] + ":output", output,
                       self.reply_encoding(self.req_encoding))

    def op_echo(self, input_value):
        return dict(input_value)

    def op_fail(self, input_value):
        reason = str(input_value.get("reason", "requested"))
        tag = input_value.get("error-tag", "operation-failed")
        raise RestconfError(TAG_STATUS.get(tag, 500), tag, "forced failure: %s" % reason,
                            etype="application", app_tag="rctest:forced-failure",
                            path=[Segment("rctest", "fail", None)],
                            info={"rctest:reason": reason})

    # ---- event stream

    def stream(self, method, rest):
        self.only(method, "GET")
        name, _, encoding = rest.partition("/")
        if name != STREAM_NAME or encoding not in ("xml", "json"):
            raise RestconfError(404, "invalid-value", "no stream '%s'" % rest)
        # RFC 8040 section 6.3 query parameters: accepted, replay is not supported.
        self.check_query(("start-time", "stop-time", "filter"))
        if self.fault and self.fault.mode == "bad-status":
            return self.send_reply(200)
        fault, self.fault = self.fault, None
        sub = Subscriber(encoding)
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        state = self.server.state
        state.subscribe(sub)
        try:
            while True:
                try:
                    item = sub.queue.get(timeout=self.server.options.keepalive)
                except queue.Empty:
                    item = ("keepalive",)
                if item[0] == "keepalive":
                    self.write_chunk(b":keep-alive\n")
                elif item[0] == "event":
                    text = event_text(item[1], item[2], item[3], encoding).encode("utf-8")
                    if fault and fault.mode == "malformed-body":
                        text = text[:len(text) // 2] + b"\n\n"
                    if fault and fault.mode == "close-mid-body":
                        self.write_chunk(text[:len(text) // 2])
                        self.connection.shutdown(socket.SHUT_RDWR)
                        return
                    self.write_chunk(text)
                elif item[0] == "end":
                    # Leave the subscriber list before the client can see the end, so a
                    # test that opens the next stream never counts this one.
                    state.unsubscribe(sub)
                    self.wfile.write(b"0\r\n\r\n")
                    self.wfile.flush()
                    return
                elif item[0] == "drop":
                    state.unsubscribe(sub)
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
        except (OSError, ValueError):
            return
        finally:
            state.unsubscribe(sub)

    def write_chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    # ---- test control

    def handle_control(self, command, query):
        params = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        try:
            if self.headers.get("Content-Length"):
                self.rfile.read(int(self.headers["Content-Length"]))
            status, text = 200, "ok " + control(self.server.state, command, params)
        except (ValueError, TypeError) as exc:
            status, text = 400, "error %s" % exc
        self.fault = None
        self.send_reply(status, (text + "\n").encode("utf-8"), "text/plain")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that vanish (the point of several tests) are not errors here.
        if self.options.verbose:
            super().handle_error(request, client_address)


def stdin_control(state, stop):
    out_lock = threading.Lock()
    for line in sys.stdin:
        words = shlex.split(line)
        if not words:
            continue
        try:
            params = dict(w.split("=", 1) for w in words[1:])
            answer = "ok " + control(state, words[0], params)
        except ValueError as exc:
            answer = "error %s" % exc
        with out_lock:
            sys.stdout.write(answer.replace("\n", " ") + "\n")
            sys.stdout.flush()
    stop.set()


def load_datastore(path):
    if not path:
        return {}
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    if not isinstance(doc, dict):
        raise ValueError("%s: the datastore must be a JSON object" % path)
    if list(doc) == ["ietf-restconf:data"]:
        doc = doc["ietf-restconf:data"]
    for name in doc:
        if ":" not in name:
            raise ValueError("%s: top-level node '%s' is not module-qualified" % (path, name))
    return doc


def main():
    parser = argparse.ArgumentParser(description="RESTCONF server for tests")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0: any free port")
    parser.add_argument("--entry", default="/restconf", help="RESTCONF entry point")
    parser.add_argument("--user", help="require HTTP basic authentication as this user")
    parser.add_argument("--password", default="")
    parser.add_argument("--tls-cert", help="serve HTTPS with this certificate (PEM)")
    parser.add_argument("--tls-key", help="private key of --tls-cert (PEM)")
    parser.add_argument("--datastore", help="JSON file with the initial datastore")
    parser.add_argument("--default-encoding", choices=("json", "xml"), default="json")
    parser.add_argument("--keepalive", type=float, default=1.0,
                        help="seconds between keep-alive lines on an idle event stream")
    parser.add_argument("--fault", default="none",
                        help="fault from the start: MODE or MODE=ARG")
    parser.add_argument("--fault-times", type=int, default=0)
    parser.add_argument("--fault-match")
    parser.add_argument("--capability", action="append", default=[],
                        help="extra capability URI for restconf-state")
    parser.add_argument("--no-host-meta", action="store_true",
                        help="answer /.well-known/host-meta with 404")
    parser.add_argument("--stdin-control", action="store_true")
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--strict", action="store_true",
                        help="check paths and bodies against the served modules")
    parser.add_argument("--request-log", help="append every request, as received, to this file")
    opts = parser.parse_args()
    if opts.strict and not opts.datastore:
        opts.datastore = STRICT_SAMPLE
    opts.entry = "/" + opts.entry.strip("/")

    mode, _, arg = opts.fault.partition("=")
    try:
        state = State(load_datastore(opts.datastore))
        state.fault = Fault(mode, arg or None, opts.fault_times, opts.fault_match)
    except (OSError, ValueError) as exc:
        sys.stderr.write("restconf-server: %s\n" % exc)
        return 2

    server = Server((opts.host, opts.port), Handler)
    server.options, server.state = opts, state
    server.log_lock = threading.Lock()
    server.checker = restconf_strict.Checker(RestconfError, NS_TO_MODULE) if opts.strict else None
    if opts.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(opts.tls_cert, opts.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    serving = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                               daemon=True)
    serving.start()
    if opts.stdin_control:
        threading.Thread(target=stdin_control, args=(state, stop), daemon=True).start()
    sys.stdout.write("ready %d\n" % server.server_address[1])
    sys.stdout.flush()
    while not stop.wait(0.5):
        pass
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
