"""--strict mode of the RESTCONF test server: paths and bodies checked against the schema of
the modules it serves (RFC 8040 paths, RFC 7951 JSON, RFC 7950 XML), as a server that
parses with libyang checks them.

The schema is a table, written from the modules (rctest, ietf-interfaces with the
iana-if-type identities a client is likely to send); state-data resources of the server
(the YANG library, restconf-state) are taken as they are. Every refusal is a RestconfError
that the server sends as an ietf-restconf:errors reply with status 400 (415 for media
types).
"""

import xml.etree.ElementTree as ET


class Node:
    """kind: container, list, leaf, leaf-list or any (not looked into)."""

    def __init__(self, kind, module, children=None, keys=(), ltype=None, config=True):
        self.kind, self.module, self.keys, self.type, self.config = kind, module, keys, ltype, config
        self.children = children or {}


def C(module, children, config=True):
    return Node("container", module, children, config=config)


def L(module, keys, children, config=True):
    return Node("list", module, children, keys=keys, config=config)


def T(module, ltype, config=True):
    return Node("leaf", module, ltype=ltype, config=config)


def LL(module, ltype):
    return Node("leaf-list", module, ltype=ltype)


IANAIFT = {"iana-if-type": {"other", "ethernetCsmacd", "softwareLoopback", "ieee8023adLag", "l2vlan",
                            "l3ipvlan", "tunnel", "bridge", "ieee80211", "propVirtual", "atm", "sonet"}}
IF = "ietf-interfaces"
RT = "rctest"

SCHEMA = {
    "ietf-interfaces:interfaces": C(IF, {
        "interface": L(IF, ("name",), {
            "name": T(IF, "string"),
            "description": T(IF, "string"),
            "type": T(IF, ("identityref", IANAIFT)),
            "enabled": T(IF, "boolean"),
            "link-up-down-trap-enable": T(IF, ("enum", {"enabled", "disabled"})),
            "admin-status": T(IF, ("enum", {"up", "down", "testing"}), config=False),
            "oper-status": T(IF, ("enum", {"up", "down", "testing", "unknown", "dormant",
                                           "not-present", "lower-layer-down"}), config=False),
            "if-index": T(IF, "int32", config=False),
            "phys-address": T(IF, "string", config=False),
            "speed": T(IF, "uint64", config=False),
            "statistics": C(IF, {name: T(IF, "uint64", config=False) for name in (
                "in-octets", "in-unicast-pkts", "in-discards", "in-errors", "out-octets",
                "out-unicast-pkts", "out-discards", "out-errors")}, config=False),
        }),
    }),
    "rctest:settings": C(RT, {
        "hostname": T(RT, "string"), "mtu": T(RT, "uint16"), "enabled": T(RT, "boolean"),
        "tag": LL(RT, "string"),
    }),
    "rctest:interfaces": C(RT, {
        "interface": L(RT, ("name",), {
            "name": T(RT, "string"), "description": T(RT, "string"), "mtu": T(RT, "uint16"),
            "enabled": T(RT, "boolean"), "address": LL(RT, "string"),
        }),
    }),
    "ietf-yang-library:modules-state": Node("any", "ietf-yang-library", config=False),
    "ietf-restconf-monitoring:restconf-state": Node("any", "ietf-restconf-monitoring", config=False),
}

MEDIA_TYPES = ("application/yang-data+json", "application/yang-data+xml")
RANGES = {"uint16": (0, 65535), "uint32": (0, 4294967295), "int32": (-2147483648, 2147483647)}
WIDE = {"uint64": (0, 18446744073709551615), "int64": (-9223372036854775808, 9223372036854775807)}


def _error(error_class, tag, message, status=400):
    return error_class(status, tag, message, etype="application" if tag != "malformed-message" else "protocol")


class Checker:
    """Bound to the server's RestconfError class and its namespace table."""

    def __init__(self, error_class, ns_to_module):
        self.err, self.ns_to_module = error_class, ns_to_module

    def fail(self, tag, message, status=400):
        return _error(self.err, tag, message, status)

    # ---- media types

    def check_media_type(self, content_type):
        ctype = (content_type or "").split(";")[0].strip().lower()
        if ctype not in MEDIA_TYPES:
            raise self.fail("invalid-value", "unsupported media type '%s'; RESTCONF bodies are %s"
                            % (ctype, " or ".join(MEDIA_TYPES)), 415)

    # ---- paths

    def child(self, parent, module, name, where):
        """Schema node of a child; module None: the parent's (for top level: required)."""
        if parent is None:
            node = SCHEMA.get("%s:%s" % (module, name))
        else:
            node = parent.children.get(name)
            if node is not None and module is not None and module != node.module:
                node = None
        if node is None:
            raise self.fail("unknown-element", "unknown node '%s%s' in %s"
                            % (module + ":" if module else "", name, where))
        return node

    def check_path(self, segments):
        """Schema node the resource path names (None: the datastore itself)."""
        node = None
        for seg in segments:
            if node is not None and node.kind == "any":
                return node
            node = self.child(node, seg.module, seg.name, "the resource path")
            if node.kind in ("list", "leaf-list"):
                want = len(node.keys) if node.kind == "list" else 1
                if seg.keys is not None and len(seg.keys) != want:
                    raise self.fail("invalid-value", "'%s' takes %d key value(s), not %d"
                                    % (seg.name, want, len(seg.keys)))
                if seg.keys is not None and node.kind == "list":
                    for key, value in zip(node.keys, seg.keys):
                        self.scalar(node.children[key], value, key, from_text=True)
            elif seg.keys is not None:
                raise self.fail("invalid-value", "'%s' is not a list" % seg.name)
        return node

    # ---- values

    def scalar(self, node, value, name, from_text=False):
        """A leaf value (JSON form, or the text of XML/URI with from_text) -> JSON form."""
        ltype = node.type
        kind = ltype[0] if isinstance(ltype, tuple) else ltype
        if kind in RANGES or kind in WIDE:
            low, high = RANGES.get(kind) or WIDE[kind]
            if from_text or kind in WIDE:
                # RFC 7951 section 6.1: 64-bit numbers are JSON strings, others numbers.
                if not isinstance(value, str) or not value.lstrip("-").isdigit():
                    raise self.fail("invalid-value", "'%s': %r is not a %s%s" % (
                        name, value, kind, " in a string" if kind in WIDE and not from_text else ""))
                number = int(value)
            else:
                if isinstance(value, bool) or not isinstance(value, int):
                    raise self.fail("invalid-value", "'%s': %r is not a %s number" % (name, value, kind))
                number = value
            if not low <= number <= high:
                raise self.fail("invalid-value", "'%s': %s is out of range for %s" % (name, number, kind))
            return str(number) if kind in WIDE else number
        if kind == "boolean":
            if from_text:
                if value not in ("true", "false"):
                    raise self.fail("invalid-value", "'%s': %r is not a boolean" % (name, value))
                return value == "true"
            if not isinstance(value, bool):
                raise self.fail("invalid-value", "'%s': %r is not a boolean" % (name, value))
            return value
        if kind == "empty":
            if (from_text and value) or (not from_text and value != [None]):
                raise self.fail("invalid-value", "'%s' is of type empty" % name)
            return [None]
        if not isinstance(value, str):
            raise self.fail("invalid-value", "'%s': %r is not a string" % (name, value))
        if kind == "enum" and value not in ltype[1]:
            raise self.fail("invalid-value", "'%s': '%s' is not one of %s" % (name, value, sorted(ltype[1])))
        if kind == "identityref":
            module, sep, ident = value.partition(":")
            if not sep:
                # RFC 7951 section 6.8: an identity of another module is always qualified.
                raise self.fail("invalid-value", "'%s': identity '%s' needs its module name" % (name, value))
            if ident not in ltype[1].get(module, ()):
                raise self.fail("invalid-value", "'%s': unknown identity '%s'" % (name, value))
        return value

    # ---- JSON bodies (RFC 7951)

    def member(self, parent, name, parent_module, where):
        module, sep, local = name.partition(":")
        if not sep:
            module, local = None, name
        elif parent is not None and module == parent_module:
            # RFC 7951 section 4: qualified only where the module changes.
            raise self.fail("invalid-value", "member '%s' must not be namespace-qualified here" % name)
        if parent is None and module is None:
            raise self.fail("invalid-value", "top-level member '%s' must be namespace-qualified" % name)
        return self.child(parent, module, local, where)

    def json_value(self, node, value, name, edit):
        if edit and not node.config:
            raise self.fail("invalid-value", "'%s' is state data and cannot be edited" % name)
        if node.kind == "any":
            return
        if node.kind == "container":
            if not isinstance(value, dict):
                raise self.fail("invalid-value", "'%s' must be a JSON object" % name)
            for key, sub in value.items():
                child = self.member(node, key, node.module, "'%s'" % name)
                self.json_value(child, sub, key, edit)
        elif node.kind == "list":
            if not isinstance(value, list):
                raise self.fail("invalid-value", "list '%s' must be a JSON array" % name)
            for entry in value:
                if not isinstance(entry, dict):
                    raise self.fail("invalid-value", "entries of '%s' must be JSON objects" % name)
                for key, sub in entry.items():
                    child = self.member(node, key, node.module, "'%s'" % name)
                    self.json_value(child, sub, key, edit)
                missing = [k for k in node.keys if k not in entry]
                if missing:
                    raise self.fail("missing-element", "an entry of '%s' lacks key '%s'" % (name, missing[0]))
        elif node.kind == "leaf-list":
            if not isinstance(value, list):
                raise self.fail("invalid-value", "leaf-list '%s' must be a JSON array" % name)
            for item in value:
                self.scalar(node, item, name)
        else:
            self.scalar(node, value, name)

    # ---- XML bodies (RFC 7950 section 7, RFC 8040 section 5.3)

    def xml_body(self, body, context=None):
        """The body's one element -> (module-qualified name, value in JSON form), with
        identityref prefixes resolved against the namespaces in scope. context: the schema
        node the element is a child of (None: top level)."""
        parser = ET.XMLPullParser(events=("start-ns", "start", "end"))
        scopes, pending, scope_of = [{}], {}, {}
        try:
            parser.feed(body)
            parser.close()
        except ET.ParseError as exc:
            raise self.fail("malformed-message", "invalid XML: %s" % exc) from None
        root = None
        for event, item in parser.read_events():
            if event == "start-ns":
                pending[item[0]] = item[1]
            elif event == "start":
                scope = dict(scopes[-1])
                scope.update(pending)
                pending = {}
                scopes.append(scope)
                scope_of[id(item)] = scope
                root = item if root is None else root
            else:
                scopes.pop()
        name, value = self.xml_elem(root, context, scope_of)
        if context is not None and ":" not in name:
            name = "%s:%s" % (context.module, name)
        return name, value

    def xml_elem(self, elem, parent, scope_of):
        if not elem.tag.startswith("{"):
            raise self.fail("unknown-namespace", "element '%s' has no namespace" % elem.tag)
        ns, local = elem.tag[1:].split("}", 1)
        module = self.ns_to_module.get(ns)
        if module is None:
            raise self.fail("unknown-namespace", "unknown namespace '%s'" % ns)
        node = self.child(parent, module, local, "'%s'" % (parent and elem.tag or "the body"))
        name = local if parent is not None and module == parent.module else "%s:%s" % (module, local)
        if node.kind in ("leaf", "leaf-list"):
            if len(elem):
                raise self.fail("invalid-value", "'%s' cannot have child elements" % local)
            text = (elem.text or "").strip() if node.type not in ("string",) else (elem.text or "")
            if isinstance(node.type, tuple) and node.type[0] == "identityref":
                prefix, sep, ident = text.partition(":")
                scope = scope_of[id(elem)]
                uri = scope.get(prefix if sep else "")
                target = self.ns_to_module.get(uri)
                if target is None:
                    raise self.fail("invalid-value", "'%s': prefix of '%s' is not bound to a known module"
                                    % (local, text))
                text = "%s:%s" % (target, ident if sep else text)
                return name, self.scalar(node, text, local)
            return name, self.scalar(node, text, local, from_text=True)
        if node.kind == "any":
            return name, None
        value = {}
        for child in elem:
            cname, cvalue = self.xml_elem(child, node, scope_of)
            cnode = node.children[cname.split(":")[-1]]
            if cnode.kind in ("list", "leaf-list"):
                value.setdefault(cname, []).append(cvalue)
            elif cname in value:
                raise self.fail("invalid-value", "'%s' given twice" % cname)
            else:
                value[cname] = cvalue
        if node.kind == "list":
            missing = [k for k in node.keys if k not in value]
            if missing:
                raise self.fail("missing-element", "an entry of '%s' lacks key '%s'" % (local, missing[0]))
        return name, value

    # ---- whole requests

    def check_body(self, method, target, name, value, edit=True):
        """target: schema node of the resource path (None: the datastore). name/value: the
        parsed body (JSON form)."""
        if target is None:
            if method == "POST":
                node = self.member(None, name, None, "the datastore")
                return self.json_value(node, value, name, edit)
            if name != "ietf-restconf:data" or not isinstance(value, dict):
                raise self.fail("invalid-value", "a datastore body is ietf-restconf:data")
            for key, sub in value.items():
                self.json_value(self.member(None, key, None, "the datastore"), sub, key, edit)
            return None
        if method == "POST":
            module, sep, local = name.partition(":")
            node = self.child(target, module if sep else None, local if sep else name, "the target")
            return self.json_value(node, value, name, edit)
        return self.json_value(target, value if target.kind != "list" or isinstance(value, list)
                               else [value], name, edit)
