// Namespace registry: ids are indexes into one table, handed out in registration order
// and never reused, so ids stored in values stay valid for the life of the process.
#include "qorv/xmlns.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <deque>

namespace {

// Modules whose nodes go out in a namespace other than their own. libyang will not hold
// two modules of one namespace, and a server's ietf-netconf may be loaded beside our
// quib-netconf, so quib-netconf declares a URI of its own for the compiler; everything
// we read or write uses the NETCONF base namespace for it. 'std_module' is the module
// that really defines the namespace: it is still found by name and names JSON members.
struct WireNs {
    const char *module;
    const char *uri;
    const char *std_module;
};
const WireNs kWireNs[] = {
    {"quib-netconf", "urn:ietf:params:xml:ns:netconf:base:1.0", "ietf-netconf"},
    // The action wrapper belongs to the YANG namespace, which libyang keeps for its
    // built-in module "yang".
    {"yang-attributes", "urn:ietf:params:xml:ns:yang:1", "yang"},
};

const WireNs *wire_of_module(const char *modname) {
    for (const WireNs &w : kWireNs) {
        if (std::strcmp(w.module, modname) == 0) {
            return &w;
        }
    }
    return nullptr;
}

struct NsEntry {
    std::string uri;
    std::string prefix;
    std::string modname;
    bool has_prefix = false;
    bool has_mod = false;
};

struct Registry {
    std::mutex mtx;
    std::deque<NsEntry> entries;   // id = index + 1; a deque never moves its entries
    std::unordered_map<std::string, xmlns_id_t> by_uri;
    bool inited = false;
    xmlns_id_t nc = 0, ncn = 0, xsi = 0, xml = 0, yang = 0, wildcard = 0;
};

Registry &reg() {
    static Registry r;
    return r;
}

const char *c(const xmlChar *s) { return reinterpret_cast<const char *>(s); }

status_t register_locked(Registry &r, const xmlChar *ns, const xmlChar *prefix,
                         const xmlChar *modname, xmlns_id_t *nsid) {
    auto it = r.by_uri.find(c(ns));
    if (it != r.by_uri.end()) {
        NsEntry &e = r.entries[it->second - 1];
        if (!e.has_mod && modname && *modname) {
            e.modname = c(modname);
            e.has_mod = true;
        }
        if (!e.has_prefix && prefix && *prefix) {
            e.prefix = c(prefix);
            e.has_prefix = true;
        }
        if (nsid) {
            *nsid = it->second;
        }
        return STATUS_OK;
    }
    if (r.entries.size() >= 0xfffe) {
        return STATUS_INTERNAL_TOO_MANY_ENTRIES;
    }
    NsEntry e;
    e.uri = c(ns);
    if (prefix && *prefix) {
        e.prefix = c(prefix);
        e.has_prefix = true;
    }
    if (modname && *modname) {
        e.modname = c(modname);
        e.has_mod = true;
    }
    r.entries.push_back(std::move(e));
    auto id = static_cast<xmlns_id_t>(r.entries.size());
    r.by_uri.emplace(c(ns), id);
    if (nsid) {
        *nsid = id;
    }
    return STATUS_OK;
}

void init_locked(Registry &r) {
    if (r.inited) {
        return;
    }
    r.inited = true;
    // The module of the NETCONF base namespace is the one that speaks it here (kWireNs).
    register_locked(r, NC_URN, NC_PREFIX, reinterpret_cast<const xmlChar *>("quib-netconf"), &r.nc);
    register_locked(r, NCN_URN, NCN_PREFIX, reinterpret_cast<const xmlChar *>("notifications"),
                    &r.ncn);
    register_locked(r, XSI_URN, XSI_PREFIX, nullptr, &r.xsi);
    register_locked(r, XML_URN, XML_PREFIX, nullptr, &r.xml);
    register_locked(r, YANG_URN, YANG_PREFIX, reinterpret_cast<const xmlChar *>("yang"), &r.yang);
    register_locked(r, WILDCARD_URN, reinterpret_cast<const xmlChar *>("wc"), nullptr,
                    &r.wildcard);
}

const NsEntry *entry_locked(Registry &r, xmlns_id_t nsid) {
    init_locked(r);
    if (nsid == 0 || nsid > r.entries.size()) {
        return nullptr;
    }
    return &r.entries[nsid - 1];
}

}  // namespace

extern "C" {

status_t xmlns_init(void) {
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mtx);
    init_locked(r);
    return STATUS_OK;
}

void xmlns_cleanup(void) {
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mtx);
    r.entries.clear();
    r.by_uri.clear();
    r.inited = false;
}

status_t xmlns_register_ns(const xmlChar *ns, const xmlChar *prefix, const xmlChar *modname,
                           xmlns_id_t *nsid) {
    if (!ns || !nsid) {
        return STATUS_INTERNAL_PTR;
    }
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mtx);
    init_locked(r);
    return register_locked(r, ns, prefix, modname, nsid);
}

xmlns_id_t xmlns_find_ns_by_name(const xmlChar *ns) {
    if (!ns) {
        return 0;
    }
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mtx);
    init_locked(r);
    auto it = r.by_uri.find(c(ns));
    return it == r.by_uri.end() ? 0 : it->second;
}

xmlns_id_t xmlns_find_ns_by_prefix(const xmlChar *prefix) {
    if (!prefix) {
        return 0;
    }
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mtx);
    init_locked(r);
    for (size_t i = 0; i < r.entries.size(); i++) {
        if (r.entries[i].has_prefix && r.entries[i].prefix == c(prefix)) {
            return static_cast<xmlns_id_t>(i + 1);
        }
    }
    return 0;
}

xmlns_id_t xmlns_find_ns_by_module(const xmlChar *modname) {
    if (!modname) {
        return 0;
    }
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mtx);
    init_locked(r);
    for (size_t i = 0; i < r.entries.size(); i++) {
        if (r.entries[i].has_mod && r.entries[i].modname == c(modname)) {
            return static_cast<xmlns_id_t>(i + 1);
        }
    }
    // A standard module whose namespace a stand-in took over (ietf-netconf).
    for (const WireNs &w : kWireNs) {
        if (std::strcmp(w.std_module, c(modname)) == 0) {
            auto it = r.by_uri.find(w.uri);
            return it == r.by_uri.end() ? 0 : it->second;
        }
    }
    return 0;
}

const xmlChar *xmlns_get_wire_ns(const xmlChar *modname) {
    const WireNs *w = modname ? wire_of_module(c(modname)) : nullptr;
    return w ? reinterpret_cast<const xmlChar *>(w->uri) : nullptr;
}

const xmlChar *xmlns_get_json_module(xmlns_id_t nsid) {
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mtx);
    const NsEntry *e = entry_locked(r, nsid);
    if (!e || !e->has_mod) {
        return nullptr;
    }
    const WireNs *w = wire_of_module(e->modname.c_str());
    if (w && e->uri == w->uri) {
        return reinterpret_cast<const xmlChar *>(w->std_module);
    }
    return reinterpret_cast<const xmlChar *>(e->modname.c_str());
}

// The returned texts point into entries that are never erased or moved (deque), so they
// stay valid until xmlns_cleanup.
const xmlChar *xmlns_get_ns_name(xmlns_id_t nsid) {
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mtx);
    const NsEntry *e = entry_locked(r, nsid);
    return e ? reinterpret_cast<const xmlChar *>(e->uri.c_str()) : nullptr;
}

const xmlChar *xmlns_get_ns_prefix(xmlns_id_t nsid) {
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mtx);
    const NsEntry *e = entry_locked(r, nsid);
    return (e && e->has_prefix) ? reinterpret_cast<const xmlChar *>(e->prefix.c_str()) : nullptr;
}

const xmlChar *xmlns_get_module(xmlns_id_t nsid) {
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mtx);
    const NsEntry *e = entry_locked(r, nsid);
    return (e && e->has_mod) ? reinterpret_cast<const xmlChar *>(e->modname.c_str()) : nullptr;
}

#define XMLNS_FIXED(fn, field)                     \
    xmlns_id_t fn(void) {                          \
        Registry &r = reg();                       \
        std::lock_guard<std::mutex> g(r.mtx);      \
        init_locked(r);                            \
        return r.field;                            \
    }
XMLNS_FIXED(xmlns_nc_id, nc)
XMLNS_FIXED(xmlns_ncn_id, ncn)
XMLNS_FIXED(xmlns_xsi_id, xsi)
XMLNS_FIXED(xmlns_xml_id, xml)
XMLNS_FIXED(xmlns_yang_id, yang)
XMLNS_FIXED(xmlns_wildcard_id, wildcard)

xmlns_id_t xmlns_count(void) {
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.mtx);
    init_locked(r);
    return static_cast<xmlns_id_t>(r.entries.size());
}

}  // extern "C"
