// RFC 8525 yang-library to the RFC 7895 modules-state record (see tessor_yanglib_convert.h).
//
// The record is written as XML and read back against the modules-state object, exactly
// as the YANG library cache reads its file, so every reader downstream sees one form.

#include "pemb/tessor_yanglib_convert.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qorv/dlq.h"
#include "qorv/qorv.h"
#include "qorv/val.h"
#include "qorv/xml_rd.h"

namespace {

// Declared on the generated modules-state element, from which the elements inside inherit it, so
// leaf() can write bare names.
constexpr const char kYangLibNs[] = "urn:ietf:params:xml:ns:yang:ietf-yang-library";

// Cuts at the last colon, so 'yanglib:module' and 'module' both give 'module'. A null value or one
// without a name gives an empty string, which matches none of the names looked for here.
std::string local_name(const val_value_t *v) {
    if (v == nullptr || val_name(v) == nullptr) {
        return {};
    }
    const char *name = reinterpret_cast<const char *>(val_name(v));
    const char *colon = std::strrchr(name, ':');
    return colon != nullptr ? colon + 1 : name;
}

// A null value and a failed conversion both give empty text, so callers cannot tell them from an
// empty leaf.
std::string text_of(const val_value_t *v) {
    if (v == nullptr) {
        return {};
    }
    xmlChar *s = val_make_sprintf_string(v);
    std::string out = s != nullptr ? reinterpret_cast<const char *>(s) : "";
    std::free(s);
    return out;
}

// Children of 'parent' by local name (content read without its schema keeps prefixes).
std::vector<const val_value_t *> children(const val_value_t *parent, const char *name) {
    std::vector<const val_value_t *> out;
    for (val_value_t *c = parent != nullptr ? val_get_first_child(parent) : nullptr; c != nullptr;
         c = val_get_next_child(c)) {
        if (local_name(c) == name) {
            out.push_back(c);
        }
    }
    return out;
}

// Takes the first child of that name. A missing child and an empty one look the same, which is how
// the converter detects an absent content-id or module name.
std::string child_text(const val_value_t *parent, const char *name) {
    std::vector<const val_value_t *> found = children(parent, name);
    return found.empty() ? std::string() : text_of(found.front());
}

// Each input character is looked at once and the output is not scanned again, so an ampersand is
// escaped exactly once. Quotes pass unchanged, so the result fits element text but not an
// attribute value.
std::string escaped(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    return out;
}

void leaf(std::string &xml, const char *name, const std::string &value) {
    xml += std::string("<") + name + ">" + escaped(value) + "</" + name + ">";
}

// One module taken from a module-set. node points into the caller's yang-library tree, so an entry
// must not outlive that tree. implement is true for 'module' and false for 'import-only-module'.
struct Entry {
    std::string name;
    std::string revision;
    const val_value_t *node;
    bool implement;
};

// Checks the form only: ten characters, dashes at indexes 4 and 7, digits elsewhere. '2019-13-99'
// passes.
bool is_date(const std::string &s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') {
        return false;
    }
    for (size_t i = 0; i < s.size(); ++i) {
        if (i != 4 && i != 7 && !std::isdigit(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns 2 for a revision date of 2019-01-04 or later and 1 for anything else. White space at
// both ends is dropped first: ' 2019-01-04 ' gives 2, '2016-06-21' gives 1, and null or undated
// text gives 1.
int yanglib_first_choice(const char *version) {
    std::string v = version != nullptr ? version : "";
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) {
        v.pop_back();
    }
    size_t b = 0;
    while (b < v.size() && std::isspace(static_cast<unsigned char>(v[b]))) {
        ++b;
    }
    v = v.substr(b);
    // Dates of one form compare as text.
    return is_date(v) && v >= "2019-01-04" ? 2 : 1;
}

// Works in two stages: body collects the module elements as text while entries remembers what was
// written, then the whole text is parsed into a new tree that the caller owns. The input is only
// read. With a null res the status goes to a local, so a null return is then the only sign of
// failure.
val_value_t *yanglib_convert_to_modules_state(const val_value_t *yang_library, status_t *res) {
    status_t dummy = STATUS_OK;
    status_t &st = res != nullptr ? *res : dummy;
    if (yang_library == nullptr) {
        st = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    // The content-id becomes the record's module-set-id, so a library without one cannot be
    // converted.
    const std::string content_id = child_text(yang_library, "content-id");
    if (content_id.empty()) {
        st = STATUS_DATA_MISSING;
        return nullptr;
    }
    std::vector<Entry> entries;
    // Per module-set: the implemented modules, then the import-only ones; a deviation
    // names a module of its own set.
    std::string body;
    for (const val_value_t *set : children(yang_library, "module-set")) {
        std::vector<Entry> of_set;
        // Implemented modules are collected before import-only ones. The duplicate test keeps the
        // first entry and the deviation lookup stops at the first matching name, so within a set
        // the implemented module wins.
        for (const char *kind : {"module", "import-only-module"}) {
            for (const val_value_t *m : children(set, kind)) {
                Entry e{child_text(m, "name"), child_text(m, "revision"), m,
                        std::strcmp(kind, "module") == 0};
                if (e.name.empty()) {
                    st = STATUS_INVALID_VALUE;
                    return nullptr;
                }
                of_set.push_back(e);
            }
        }
        // The set is collected in full before any of it is written, since a deviation may name a
        // module listed later in the same set.
        for (const Entry &e : of_set) {
            bool seen = false;
            for (const Entry &k : entries) {
                // Name and revision together identify a module. Revisions 2020-01-01 and
                // 2021-01-01 of one name are both written, while the same pair from a later set is
                // passed over.
                seen = seen || (k.name == e.name && k.revision == e.revision);
            }
            if (seen) {
                continue;
            }
            entries.push_back(e);
            body += "<module>";
            leaf(body, "name", e.name);
            leaf(body, "revision", e.revision);
            // The source may list several locations; the first one becomes the schema element, and
            // without a location none is written.
            std::vector<const val_value_t *> loc = children(e.node, "location");
            if (!loc.empty()) {
                leaf(body, "schema", text_of(loc.front()));
            }
            leaf(body, "namespace", child_text(e.node, "namespace"));
            for (const val_value_t *f : children(e.node, "feature")) {
                leaf(body, "feature", text_of(f));
            }
            for (const val_value_t *d : children(e.node, "deviation")) {
                const std::string dname = text_of(d);
                // Stays empty when the set has no module of that name; the revision element is
                // then written empty.
                std::string drev;
                for (const Entry &o : of_set) {
                    if (o.name == dname) {
                        drev = o.revision;
                        break;
                    }
                }
                body += "<deviation>";
                leaf(body, "name", dname);
                leaf(body, "revision", drev);
                body += "</deviation>";
            }
            leaf(body, "conformance-type", e.implement ? "implement" : "import");
            for (const val_value_t *s : children(e.node, "submodule")) {
                body += "<submodule>";
                leaf(body, "name", child_text(s, "name"));
                leaf(body, "revision", child_text(s, "revision"));
                std::vector<const val_value_t *> sloc = children(s, "location");
                if (!sloc.empty()) {
                    leaf(body, "schema", text_of(sloc.front()));
                }
                body += "</submodule>";
            }
            body += "</module>";
        }
    }
    if (entries.empty()) {
        st = STATUS_NOT_FOUND;
        return nullptr;
    }
    qorv_module_t *mod = qorv_find_module(reinterpret_cast<const xmlChar *>("ietf-yang-library"), nullptr);
    obj_template_t *obj =
        mod != nullptr ? qorv_find_object(mod, reinterpret_cast<const xmlChar *>("modules-state")) : nullptr;
    if (obj == nullptr) {
        st = STATUS_MODULE_NOT_FOUND;
        return nullptr;
    }
    std::string xml = std::string("<modules-state xmlns=\"") + kYangLibNs + "\">";
    leaf(xml, "module-set-id", content_id);
    xml += body + "</modules-state>";
    dlq_hdrT resQ;
    dlq_createSQue(&resQ);
    st = xml_parse_buffer(reinterpret_cast<const xmlChar *>(xml.c_str()), obj, &resQ);
    auto *value = static_cast<val_value_t *>(dlq_deque(&resQ));
    val_clean_valQ(&resQ);
    if (st == STATUS_OK && value == nullptr) {
        st = STATUS_OPERATION_FAILED;
    }
    if (st != STATUS_OK) {
        val_free_value(value);
        return nullptr;
    }
    return value;
}

// Searches in document order: a module's own schema entry, then its submodules, then the next
// module. With a null name the first non-empty URL of any entry is returned. Otherwise name and
// revision must both match, and a null revision matches an entry whose revision is empty or
// absent. The string is not copied here, so the caller must not free it.
const xmlChar *yanglib_schema_url(const val_value_t *modules_state, const xmlChar *name,
                                  const xmlChar *revision) {
    const std::string want_name = name != nullptr ? reinterpret_cast<const char *>(name) : "";
    const std::string want_rev = revision != nullptr ? reinterpret_cast<const char *>(revision) : "";
    auto url_of = [&](const val_value_t *entry) -> const xmlChar * {
        if (name != nullptr &&
            (child_text(entry, "name") != want_name || child_text(entry, "revision") != want_rev)) {
            return nullptr;
        }
        for (const val_value_t *u : children(entry, "schema")) {
            const xmlChar *s = val_get_str(u);
            if (s != nullptr && *s != 0) {
                return s;
            }
        }
        return nullptr;
    };
    for (const val_value_t *m : children(modules_state, "module")) {
        if (const xmlChar *u = url_of(m)) {
            return u;
        }
        for (const val_value_t *sub : children(m, "submodule")) {
            if (const xmlChar *u = url_of(sub)) {
                return u;
            }
        }
    }
    return nullptr;
}

// Compares names only, so any revision of the module counts.
bool yanglib_lists_module(const val_value_t *modules_state, const xmlChar *name) {
    const std::string want = name != nullptr ? reinterpret_cast<const char *>(name) : "";
    for (const val_value_t *m : children(modules_state, "module")) {
        if (child_text(m, "name") == want) {
            return true;
        }
    }
    return false;
}
