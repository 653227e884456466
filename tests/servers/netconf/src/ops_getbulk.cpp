// harvane-getbulk:get-bulk: one page of a configuration list, continued after the entry
// whose keys come back as last-keys.

#include "ops.h"
#include "more_opts.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>

namespace vts {

namespace {

// Escapes only what element text needs. Quotes pass through unchanged, so the result is not fit
// for an attribute value. A null input gives an empty string.
std::string xml_escape(const char *in) {
    std::string out;
    for (; in && *in; ++in) {
        switch (*in) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        default: out += *in;
        }
    }
    return out;
}

// Decodes in one left-to-right pass and never rescans its output, so "&amp;lt;" becomes the text
// "&lt;" and not "<". Anything outside the table, numeric character references included, is copied
// as it stands.
std::string xml_unescape(const std::string &in) {
    static const std::pair<const char *, char> kEnt[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < in.size();) {
        bool hit = false;
        for (const auto &e : kEnt) {
            size_t n = std::strlen(e.first);
            if (in.compare(i, n, e.first) == 0) {
                out += e.second;
                i += n;
                hit = true;
                break;
            }
        }
        if (!hit) {
            out += in[i++];
        }
    }
    return out;
}

// The key leaves an anyxml last-keys holds, by local name.
std::map<std::string, std::string> read_last_keys(const lyd_node *any) {
    std::map<std::string, std::string> keys;
    char *text = nullptr;
    if (!any || lyd_any_value_str(any, &text) != LY_SUCCESS || !text) {
        return keys;
    }
    // Matches an element that holds only text, dropping its prefix and attributes: <p:name
    // a="b">eth0</p:name> gives name = eth0. A wrapper around child elements does not match,
    // because its text must run straight into a closing tag.
    static const std::regex kLeaf(R"(<(?:[\w.-]+:)?([\w.-]+)(?:\s[^>]*)?>([^<]*)</)");
    std::string s = text;
    std::free(text);
    for (std::sregex_iterator it(s.begin(), s.end(), kLeaf), end; it != end; ++it) {
        keys[(*it)[1].str()] = xml_unescape((*it)[2].str());
    }
    return keys;
}

// Compares the entry's own keys by text. The loop relies on libyang keeping a list's keys as its
// first children, and stops at the first non-key. Names in the map that are not keys are ignored.
bool keys_match(const lyd_node *entry, const std::map<std::string, std::string> &keys) {
    if (keys.empty()) {
        return false;
    }
    for (const lyd_node *c = lyd_child(entry); c && lysc_is_key(c->schema); c = c->next) {
        auto it = keys.find(c->schema->name);
        if (it == keys.end() || it->second != lyd_get_value(c)) {
            return false;
        }
    }
    return true;
}

// The entry with its ancestors, as XML.
std::string entry_xml(const lyd_node *entry) {
    lyd_node *dup = nullptr;
    if (lyd_dup_single(entry, nullptr, LYD_DUP_RECURSIVE | LYD_DUP_WITH_PARENTS, &dup) != LY_SUCCESS) {
        return "";
    }
    // The duplicate returned is the entry itself, below its copied ancestors, so climb to the
    // root: printing must start there, and freeing there releases the whole copy.
    lyd_node *top = dup;
    while (lyd_parent(top)) {
        top = lyd_parent(top);
    }
    char *text = nullptr;
    lyd_print_mem(&text, top, LYD_XML, LYD_PRINT_SHRINK);
    lyd_free_all(top);
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

// Each key declares its own namespace because the elements are printed side by side with no common
// root. read_last_keys parses this form back when the client returns it.
std::string key_xml(const lyd_node *entry) {
    std::string out;
    for (const lyd_node *c = lyd_child(entry); c && lysc_is_key(c->schema); c = c->next) {
        out += std::string("<") + c->schema->name + " xmlns=\"" + c->schema->module->ns + "\">" +
               xml_escape(lyd_get_value(c)) + "</" + c->schema->name + ">";
    }
    return out;
}

}  // namespace

RpcResult Ops::get_bulk(const lyd_node *rpc, const SessionInfo &) {
    const char *target = leaf_value(rpc, "list-target");
    const lysc_node *list = target ? lys_find_path(ctx_, nullptr, target, 0) : nullptr;
    if (!list || list->nodetype != LYS_LIST) {
        return RpcResult::fail("invalid-value", "list-target names no list.");
    }
    const char *ds = leaf_value(rpc, "datastore");
    const char *count_text = leaf_value(rpc, "count");
    const unsigned long count = count_text ? std::strtoul(count_text, nullptr, 10) : 10;
    const lyd_node *tree = store_.tree(ds && !std::strcmp(ds, "candidate") ? Ds::candidate : Ds::running);
    ly_set *set = nullptr;
    if (tree && lyd_find_xpath(tree, target, &set) != LY_SUCCESS) {
        return RpcResult::fail("invalid-value", "list-target cannot be read.");
    }
    const uint32_t total = set ? set->count : 0;
    const lyd_node *given = child_named(rpc, "last-keys");
    uint32_t start = 0;
    if (given) {
        const std::map<std::string, std::string> keys = read_last_keys(given);
        // Keys that match no entry leave start at the end, giving an empty page instead of
        // restarting the list.
        start = total;
        for (uint32_t i = 0; i < total; ++i) {
            if (keys_match(set->dnodes[i], keys)) {
                start = i + 1;
                break;
            }
        }
    }
    // Comparing with the remainder avoids overflow in start + count, and start never exceeds
    // total. With 25 entries, start 10 and count 10, stop is 20; the next page has 5 left, so stop
    // is 25.
    const uint32_t stop = count < total - start ? start + static_cast<uint32_t>(count) : total;
    std::string data;
    for (uint32_t i = start; i < stop; ++i) {
        data += entry_xml(set->dnodes[i]);
    }
    // last-keys is sent only when entries remain after a non-empty page, so its absence marks the
    // end. With count 0 the page is empty and carries none.
    std::string last = stop < total && stop > start ? key_xml(set->dnodes[stop - 1]) : "";
    ly_set_free(set, nullptr);

    lyd_node *out = nullptr;
    lyd_node *bulk = nullptr;
    if (lyd_new_inner(nullptr, rpc->schema->module, rpc->schema->name, 0, &out) != LY_SUCCESS ||
        lyd_new_inner(out, nullptr, "bulk", 1, &bulk) != LY_SUCCESS ||
        lyd_new_any(bulk, nullptr, "data", data.c_str(), 0, LYD_ANYDATA_XML, 1, nullptr) != LY_SUCCESS ||
        (!last.empty() &&
         lyd_new_any(bulk, nullptr, "last-keys", last.c_str(), 0, LYD_ANYDATA_XML, 1, nullptr) != LY_SUCCESS)) {
        // bulk hangs under out, so freeing out covers a partly built reply.
        lyd_free_all(out);
        return RpcResult::fail("operation-failed", "Could not build the reply.");
    }
    RpcResult r;
    r.kind = RpcResult::data;
    r.output = out;
    return r;
}

}  // namespace vts
