// Module file headers (name, revision, namespace) read without a full parse, and the
// search-result records built from them.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "yang/yang_internal.h"

using namespace qorv_internal;

namespace {

// Just enough YANG tokenising for a header: comments, quoted strings (with "+"
// concatenation not needed for names, namespaces and dates) and plain words.
struct Tokens {
    std::string s;
    size_t pos = 0;

    std::string next() {
        for (;;) {
            while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) {
                pos++;
            }
            if (s.compare(pos, 2, "//") == 0) {
                size_t nl = s.find('\n', pos);
                pos = nl == std::string::npos ? s.size() : nl;
                continue;
            }
            if (s.compare(pos, 2, "/*") == 0) {
                size_t end = s.find("*/", pos + 2);
                pos = end == std::string::npos ? s.size() : end + 2;
                continue;
            }
            break;
        }
        if (pos >= s.size()) {
            return {};
        }
        char c = s[pos];
        if (c == '{' || c == '}' || c == ';') {
            pos++;
            return std::string(1, c);
        }
        if (c == '"' || c == '\'') {
            size_t end = pos + 1;
            std::string out;
            while (end < s.size() && s[end] != c) {
                if (c == '"' && s[end] == '\\' && end + 1 < s.size()) {
                    end++;
                }
                out += s[end++];
            }
            pos = end < s.size() ? end + 1 : end;
            return out;
        }
        size_t start = pos;
        while (pos < s.size() && !std::isspace(static_cast<unsigned char>(s[pos])) &&
               s[pos] != '{' && s[pos] != '}' && s[pos] != ';') {
            pos++;
        }
        return s.substr(start, pos - start);
    }
};

// The first bytes of a file the search came across; nothing for what is no regular
// file (a FIFO named like a module would block the search for good).
std::string read_head(const std::string &path, size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    struct stat st;
    std::string buf;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        buf.resize(limit);
        size_t got = 0;
        while (got < limit) {
            const ssize_t n = ::read(fd, &buf[got], limit - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        buf.resize(got);
    }
    ::close(fd);
    return buf;
}

// The value of attribute 'name' of the element that starts at 'from', in either quote
// style; empty when the element has none.
std::string attr(const std::string &text, size_t from, const std::string &name) {
    const size_t close = text.find('>', from);
    for (size_t at = text.find(name + "=", from); at != std::string::npos && at < close;
         at = text.find(name + "=", at + 1)) {
        // A whole attribute name, not the end of another ("xmlns:name").
        if (at == 0 || !std::isspace(static_cast<unsigned char>(text[at - 1]))) {
            continue;
        }
        const size_t open = at + name.size() + 1;
        if (open >= text.size() || (text[open] != '"' && text[open] != '\'')) {
            continue;
        }
        const size_t end = text.find(text[open], open + 1);
        return end == std::string::npos ? std::string() : text.substr(open + 1, end - open - 1);
    }
    return {};
}

// The YIN text with its comments, processing instructions and declarations blanked out
// (same length): words in them are no statements of the module.
std::string yin_markup_only(std::string text) {
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
        const char *end = nullptr;
        if (text.compare(at, 4, "<!--") == 0) {
            end = "-->";
        } else if (text.compare(at, 2, "<?") == 0) {
            end = "?>";
        } else if (text.compare(at, 2, "<!") == 0) {
            end = ">";
        } else {
            continue;
        }
        size_t stop = text.find(end, at + 2);
        stop = stop == std::string::npos ? text.size() : stop + std::strlen(end);
        std::fill(text.begin() + static_cast<std::ptrdiff_t>(at),
                  text.begin() + static_cast<std::ptrdiff_t>(stop), ' ');
        at = stop - 1;
    }
    return text;
}

// A module name as the search records it: a YANG identifier, whole (a NUL byte would
// cut the recorded copy short).
bool module_name_ok(const std::string &name) {
    return name.find('\0') == std::string::npos && qorv_valid_name2(xs(name.c_str()));
}

// A revision date as RFC 7950 writes it (YYYY-MM-DD); anything else in a revision
// statement is no revision the file states (it would never match a date asked for).
bool revision_date(const std::string &text) {
    if (text.size() != 10) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? text[i] != '-' : !std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

struct Header {
    bool ok = false;
    bool ismod = true;
    std::string name, revision, ns, belongsto;
    std::vector<std::string> revisions;   // with all_revisions: every one, in file order
};

// With all_revisions the scan goes on through the block of revision statements (they
// stand together, after the header and meta statements) instead of ending at the first.
Header scan_header(const std::string &path, bool all_revisions = false) {
    Header h;
    std::string text = read_head(path, 256 * 1024);
    if (text.empty()) {
        return h;
    }
    if (yang_fileext_is_yin(xs(path.c_str()))) {
        text = yin_markup_only(std::move(text));
        // The root element, any namespace prefix dropped, must be the module statement.
        const size_t at = text.find('<');
        if (at == std::string::npos) {
            return h;
        }
        size_t end = at + 1;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
               text[end] != '>' && text[end] != '/') {
            ++end;
        }
        std::string element = text.substr(at + 1, end - at - 1);
        element.erase(0, element.rfind(':') == std::string::npos ? 0 : element.rfind(':') + 1);
        if (element != "module" && element != "submodule") {
            return h;
        }
        h.ismod = element == "module";
        h.name = attr(text, at, "name");
        size_t ns = text.find("<namespace", at);
        if (ns != std::string::npos) {
            h.ns = attr(text, ns, "uri");
        }
        size_t bt = text.find("<belongs-to", at);
        if (bt != std::string::npos) {
            h.belongsto = attr(text, bt, "module");
        }
        for (size_t rev = text.find("<revision ", at); rev != std::string::npos;
             rev = all_revisions ? text.find("<revision ", rev + 1) : std::string::npos) {
            const std::string date = attr(text, rev, "date");
            if (!revision_date(date)) {
                continue;
            }
            if (h.revision.empty()) {
                h.revision = date;
            }
            h.revisions.push_back(date);
        }
        h.ok = module_name_ok(h.name);
        return h;
    }
    Tokens t{text, 0};
    std::string kw = t.next();
    if (kw != "module" && kw != "submodule") {
        return h;
    }
    h.ismod = kw == "module";
    h.name = t.next();
    if (!module_name_ok(h.name) || t.next() != "{") {
        return h;
    }
    h.ok = true;
    // Header and linkage statements come before the revisions; the first revision is
    // the newest by convention (RFC 7950 section 7.1.9).
    int depth = 1;
    std::string prev;
    while (depth > 0) {
        std::string tok = t.next();
        if (tok.empty()) {
            break;
        }
        if (tok == "{") {
            depth++;
        } else if (tok == "}") {
            depth--;
        } else if (depth == 1 && tok == "namespace" && h.ns.empty() && prev != "namespace") {
            h.ns = t.next();
        } else if (depth == 1 && tok == "belongs-to" && h.belongsto.empty()) {
            h.belongsto = t.next();
        } else if (depth == 1 && tok == "revision") {
            const std::string date = t.next();
            if (!revision_date(date)) {
                continue;
            }
            h.revisions.push_back(date);
            if (h.revision.empty()) {
                h.revision = date;
            }
            if (!all_revisions) {
                break;
            }
        } else if (depth == 1 && !h.revisions.empty() && tok != ";") {
            break;   // the revision block is over
        } else if (depth == 1 && (tok == "container" || tok == "list" || tok == "leaf" ||
                                  tok == "grouping" || tok == "typedef" || tok == "rpc" ||
                                  tok == "augment" || tok == "identity" || tok == "feature")) {
            break;   // body reached without a revision
        }
        prev = tok;
    }
    return h;
}

}  // namespace

namespace qorv_internal {

std::string scan_file_revision(const std::string &path) { return scan_header(path).revision; }

}  // namespace qorv_internal

extern "C" {

qorvmod_search_result_t *qorvmod_new_search_result(void) {
    return static_cast<qorvmod_search_result_t *>(std::calloc(1, sizeof(qorvmod_search_result_t)));
}

qorvmod_search_result_t *qorvmod_new_search_result_str(const xmlChar *modname,
                                                       const xmlChar *revision) {
    qorvmod_search_result_t *sr = qorvmod_new_search_result();
    if (!sr) {
        return nullptr;
    }
    sr->module = modname ? xml_strdup(modname) : nullptr;
    sr->revision = revision ? xml_strdup(revision) : nullptr;
    if ((modname && !sr->module) || (revision && !sr->revision)) {
        qorvmod_free_search_result(sr);
        return nullptr;
    }
    sr->res = STATUS_MODULE_NOT_FOUND;
    sr->ismod = true;
    return sr;
}

qorvmod_search_result_t *qorvmod_clone_search_result(const qorvmod_search_result_t *sr) {
    if (!sr) {
        return nullptr;
    }
    qorvmod_search_result_t *c = qorvmod_new_search_result();
    if (!c) {
        return nullptr;
    }
    const xmlChar *src[] = {sr->module, sr->belongsto, sr->revision, sr->namespacestr, sr->source};
    xmlChar **dst[] = {&c->module, &c->belongsto, &c->revision, &c->namespacestr, &c->source};
    for (int i = 0; i < 5; i++) {
        if (src[i] && !(*dst[i] = xml_strdup(src[i]))) {
            qorvmod_free_search_result(c);
            return nullptr;
        }
    }
    c->mod = sr->mod;
    c->res = sr->res;
    c->cap = sr->cap;
    c->ismod = sr->ismod;
    c->islocal = sr->islocal;
    c->mark = sr->mark;
    return c;
}

void qorvmod_free_search_result(qorvmod_search_result_t *sr) {
    if (!sr) {
        return;
    }
    dlq_remove(sr);
    std::free(sr->module);
    std::free(sr->belongsto);
    std::free(sr->revision);
    std::free(sr->namespacestr);
    std::free(sr->source);
    std::free(sr);
}

void qorvmod_clean_search_result_queue(dlq_hdrT *searchQ) {
    if (!searchQ || !dlq_is_header(searchQ)) {
        return;
    }
    while (auto *sr = static_cast<qorvmod_search_result_t *>(dlq_firstEntry(searchQ))) {
        qorvmod_free_search_result(sr);
    }
}

qorvmod_search_result_t *qorvmod_find_search_result(dlq_hdrT *searchQ, const xmlChar *modname,
                                                    const xmlChar *revision,
                                                    const xmlChar *nsuri) {
    if (!searchQ || !modname || !dlq_is_header(searchQ)) {
        return nullptr;
    }
    for (auto *sr = static_cast<qorvmod_search_result_t *>(dlq_firstEntry(searchQ)); sr;
         sr = static_cast<qorvmod_search_result_t *>(dlq_nextEntry(sr))) {
        if (!streq(sr->module, modname)) {
            continue;
        }
        if (revision && !streq(sr->revision, revision)) {
            continue;
        }
        if (nsuri && sr->namespacestr && !streq(sr->namespacestr, nsuri)) {
            continue;
        }
        return sr;
    }
    return nullptr;
}

bool qorvmod_file_lists_revision(const xmlChar *filespec, const xmlChar *revision) {
    if (!filespec || !revision) {
        return false;
    }
    const Header h = scan_header(cs(filespec), true);
    for (const std::string &r : h.revisions) {
        if (r == cs(revision)) {
            return true;
        }
    }
    return false;
}

qorvmod_search_result_t *qorvmod_scan_file(const xmlChar *filespec, status_t *res) {
    status_t dummy;
    status_t *r = res ? res : &dummy;
    *r = STATUS_OK;
    if (!filespec) {
        *r = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    Header h = scan_header(cs(filespec));
    if (!h.ok) {
        *r = STATUS_INVALID_VALUE;
        return nullptr;
    }
    qorvmod_search_result_t *sr = qorvmod_new_search_result();
    if (!sr) {
        *r = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    try {
        sr->module = dup_text(h.name);
        sr->revision = h.revision.empty() ? nullptr : dup_text(h.revision);
        sr->namespacestr = h.ns.empty() ? nullptr : dup_text(h.ns);
        sr->belongsto = h.belongsto.empty() ? nullptr : dup_text(h.belongsto);
        sr->source = dup_text(filespec);
    } catch (const std::bad_alloc &) {
        qorvmod_free_search_result(sr);
        *r = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    sr->ismod = h.ismod;
    sr->islocal = true;
    sr->res = STATUS_OK;
    return sr;
}

}  // extern "C"
