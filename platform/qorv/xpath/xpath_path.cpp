// YANG paths against the schema: parsing instance identifiers and schema-instance paths,
// resolving them to objects, building their value trees, RESTCONF URL paths, and the
// compiled leafref paths of types.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/val.h"
#include "qorv/val_util.h"
#include "qorv/xpath_yang.h"
#include "xpath/xpath_run.h"
#include "yang/yang_internal.h"

namespace {

struct PathFail {
    status_t res;
    uint32_t pos;
    std::string msg;
};

bool name_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool name_char(unsigned char c) {
    return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

class PathParser {
public:
    PathParser(std::string s, bool schema) : s_(std::move(s)), schema_(schema) {}

    std::vector<qxp::PathStep> run() {
        std::vector<qxp::PathStep> steps;
        ws();
        if (peek() != '/') fail("path must start with '/'");
        if (s_.find_first_not_of(" \t\r\n", i_ + 1) == std::string::npos) return steps;
        while (i_ < s_.size()) {
            ws();
            if (i_ >= s_.size()) break;
            if (peek() != '/') fail("'/' expected");
            ++i_;
            qxp::PathStep st;
            st.pos = static_cast<uint32_t>(i_);
            qname(st.prefix, st.name);
            ws();
            while (peek() == '[') st.preds.push_back(pred());
            steps.push_back(std::move(st));
        }
        return steps;
    }

private:
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    void ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n'))
            ++i_;
    }
    [[noreturn]] void fail(const std::string &msg) {
        throw PathFail{STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX, static_cast<uint32_t>(i_), msg};
    }
    std::string ncname() {
        if (!name_start(static_cast<unsigned char>(peek()))) fail("name expected");
        size_t b = i_;
        while (i_ < s_.size() && name_char(static_cast<unsigned char>(s_[i_]))) ++i_;
        return s_.substr(b, i_ - b);
    }
    void qname(std::string &prefix, std::string &name) {
        name = ncname();
        if (peek() == ':') {
            ++i_;
            prefix = name;
            name = ncname();
        }
    }
    qxp::PathPred pred() {
        qxp::PathPred p;
        ++i_;  // '['
        ws();
        if (peek() >= '0' && peek() <= '9') {
            uint64_t n = 0;
            while (peek() >= '0' && peek() <= '9') {
                n = n * 10 + static_cast<uint64_t>(peek() - '0');
                if (n > 0xFFFFFFFFu) fail("position too large");
                ++i_;
            }
            if (n == 0) fail("position 0");
            p.position = static_cast<uint32_t>(n);
        } else {
            if (peek() == '.') {
                ++i_;
                p.dot = true;
            } else {
                qname(p.prefix, p.name);
            }
            ws();
            if (peek() != '=') fail("'=' expected");
            ++i_;
            ws();
            char q = peek();
            if (q == '\'' || q == '"') {
                size_t end = s_.find(q, i_ + 1);
                if (end == std::string::npos) fail("unterminated value");
                p.value = s_.substr(i_ + 1, end - i_ - 1);
                i_ = end + 1;
            } else if (q == '*') {
                ++i_;
                p.wildcard = true;
            } else {
                fail("quoted value expected");
            }
        }
        ws();
        if (peek() != ']') fail("']' expected");
        ++i_;
        (void)schema_;
        return p;
    }

    std::string s_;
    bool schema_;
    size_t i_ = 0;
};

// Module a path prefix names: the module's own prefix or an import of 'ctx', then the
// prefix or name of any loaded module.
qorv_module_t *module_of_prefix(qorv_module_t *ctx, const std::string &prefix) {
    if (ctx) {
        if (ctx->prefix && prefix == CE(ctx->prefix)) return ctx->parent ? ctx->parent : ctx;
        for (auto *imp = static_cast<qorv_import_t *>(dlq_firstEntry(&ctx->importQ)); imp;
             imp = static_cast<qorv_import_t *>(dlq_nextEntry(imp))) {
            if (imp->prefix && prefix == CE(imp->prefix)) {
                return imp->mod ? imp->mod : qorv_find_module(imp->module, nullptr);
            }
        }
    }
    qorv_module_t *m = qorv_find_module_by_prefix(X(prefix));
    if (!m) m = qorv_find_module(X(prefix), nullptr);
    return m;
}

bool is_gen_root(const obj_template_t *obj) {
    return !obj || obj == qorv_get_gen_root() || obj == qorv_get_gen_container();
}

// An unprefixed top-level name: the node of that name in the first module queue (mount
// point, current, session, temporary, registry) holding one. When two modules of that
// queue have one, the name alone is ambiguous: 381, with every module's node in *cands
// (the path's next steps may tell them apart).
obj_template_t *find_top_exact(const std::string &name, status_t *res,
                               std::vector<obj_template_t *> *cands) {
    for (dlq_hdrT *q : qorv_internal::lookup_queues()) {
        std::vector<std::string> mods;
        std::vector<obj_template_t *> found;
        for (auto *m = static_cast<qorv_module_t *>(dlq_firstEntry(q)); m;
             m = static_cast<qorv_module_t *>(dlq_nextEntry(m))) {
            if (m->name == nullptr ||
                std::find(mods.begin(), mods.end(), CE(m->name)) != mods.end()) {
                continue;
            }
            status_t r = STATUS_OK;
            obj_template_t *o = obj_find_template_top_ex(m, nullptr, X(name), QORV_MATCH_EXACT,
                                                         false, false, &r);
            if (o == nullptr || !obj_is_enabled(o)) continue;  // not the server's
            mods.emplace_back(CE(m->name));
            found.push_back(o);
        }
        if (found.size() > 1) {
            if (cands != nullptr) *cands = found;
            *res = STATUS_MULTIPLE_MATCHES_FOUND;
            return nullptr;
        }
        if (!found.empty()) {
            *res = STATUS_OK;
            return found[0];
        }
    }
    *res = STATUS_DEFINITION_NOT_FOUND;
    return nullptr;
}

// Top-level object 'name' of module 'mod', or of any module in view when mod is NULL.
obj_template_t *find_top(qorv_module_t *mod, const std::string &name, qorv_name_match_t match,
                         bool alt_names, status_t *res,
                         std::vector<obj_template_t *> *cands = nullptr) {
    if (mod) return obj_find_template_top_ex(mod, nullptr, X(name), match, alt_names, false, res);
    if (match == QORV_MATCH_EXACT && !alt_names) {
        return find_top_exact(name, res, cands);
    }
    // Lenient matching: the first module (session modules before the registry) whose
    // top-level node matches.
    for (int pass = 0; pass < 2; ++pass) {
        qorv_module_t *m = pass ? qorv_get_first_module() : qorv_get_first_session_module();
        for (; m; m = pass ? qorv_get_next_module(m) : qorv_get_next_session_module(m)) {
            status_t r = STATUS_OK;
            obj_template_t *o = obj_find_template_top_ex(m, nullptr, X(name), match, alt_names,
                                                         false, &r);
            if (o) {
                *res = STATUS_OK;
                return o;
            }
        }
    }
    *res = STATUS_DEFINITION_NOT_FOUND;
    return nullptr;
}

obj_template_t *find_step(obj_template_t *cur, qorv_module_t *mod, const std::string &name,
                          qorv_name_match_t match, bool alt_names, status_t *res,
                          std::vector<obj_template_t *> *cands = nullptr) {
    obj_template_t *obj = is_gen_root(cur)
                              ? find_top(mod, name, match, alt_names, res, cands)
                              : obj_find_child_ex(cur, mod ? mod->name : nullptr, X(name), match,
                                                  alt_names, false, res);
    // A node under a feature the server does not support is no part of its schema.
    if (obj != nullptr && !obj_is_enabled(obj)) {
        *res = STATUS_DEFINITION_NOT_FOUND;
        return nullptr;
    }
    return obj;
}

std::string pfx_of(const obj_template_t *obj) {
    const xmlChar *p = obj_get_mod_prefix(obj);
    return p ? CE(p) : "";
}

std::string quote(const std::string &v) {
    if (v.find('\'') == std::string::npos) return "'" + v + "'";
    return "\"" + v + "\"";
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool percent_decode(std::string_view in, std::string &out) {
    if (in.find('%') == std::string_view::npos) {
        out.assign(in);
        return true;
    }
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        if (i + 2 >= in.size()) return false;
        int h = hexval(in[i + 1]), l = hexval(in[i + 2]);
        if (h < 0 || l < 0) return false;
        out += static_cast<char>(h * 16 + l);
        i += 2;
    }
    return true;
}

// Calls fn(piece) for each piece of 's' between the separators (one empty piece for an
// empty text); stops at the first piece for which fn returns false, and says so.
template <typename Fn>
bool for_each_piece(std::string_view s, char sep, Fn fn) {
    for (;;) {
        size_t e = s.find(sep);
        if (!fn(s.substr(0, e))) return false;
        if (e == std::string_view::npos) return true;
        s.remove_prefix(e + 1);
    }
}

// Walk a URL resource path; 'keys' false for schema paths (no "=" parts allowed).
// Calls 'emit' per step with the object and the decoded key values. The pieces are read
// in place: a SID reply resolves thousands of paths.
status_t walk_url(std::string_view url, qorv_name_match_t match, bool alt_names, bool keys,
                  const std::function<void(obj_template_t *, const std::vector<std::string> &)> &emit,
                  obj_template_t **last) {
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    if (path.empty() || path[0] != '/') return STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX;
    obj_template_t *cur = qorv_get_gen_root();
    std::string_view steps = path.substr(1);
    std::string modname, dname;
    std::vector<std::string> vals;
    status_t res = STATUS_OK;
    auto step = [&](std::string_view seg) {
        if (seg.empty()) {
            res = STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX;
            return false;
        }
        std::string_view id = seg, valpart;
        bool has_vals = false;
        size_t eq = seg.find('=');
        if (eq != std::string_view::npos) {
            if (!keys) {
                res = STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX;
                return false;
            }
            id = seg.substr(0, eq);
            valpart = seg.substr(eq + 1);
            has_vals = true;
        }
        std::string_view name = id;
        size_t colon = id.find(':');
        modname.clear();
        if (colon != std::string_view::npos) {
            modname.assign(id.substr(0, colon));
            name = id.substr(colon + 1);
        }
        if (!percent_decode(name, dname) || dname.empty()) {
            res = STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX;
            return false;
        }
        qorv_module_t *mod = nullptr;
        if (!modname.empty()) {
            mod = qorv_find_module(X(modname), nullptr);
            if (!mod) {
                res = STATUS_DEFINITION_NOT_FOUND;
                return false;
            }
        }
        obj_template_t *obj = find_step(cur, mod, dname, match, alt_names, &res);
        if (!obj) {
            if (res == STATUS_OK) res = STATUS_DEFINITION_NOT_FOUND;
            return false;
        }
        vals.clear();
        if (has_vals) {
            std::string v;
            bool ok = for_each_piece(valpart, ',', [&](std::string_view raw) {
                if (!percent_decode(raw, v)) return false;
                vals.push_back(v);
                return true;
            });
            if (!ok) {
                res = STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX;
                return false;
            }
            uint32_t want = obj_is_list(obj) ? obj_key_count(obj) : obj_is_leaf_list(obj) ? 1 : 0;
            if (want == 0 || vals.size() != want) {
                res = STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX;
                return false;
            }
        }
        emit(obj, vals);
        cur = obj;
        return true;
    };
    // "/" alone names the root.
    if (!steps.empty() && !for_each_piece(steps, '/', step)) return res;
    if (last) *last = is_gen_root(cur) ? nullptr : cur;
    return STATUS_OK;
}

}  // namespace

extern "C" {

obj_template_t *qorv_get_gen_root(void) { return qorv_get_gen_container(); }

status_t xpath_yang_parse_path_ex2(xpath_pcb_t *pcb, struct qorv_module_t_ *mod, uint32_t source,
                                   bool logerrors) {
    if (!pcb || !pcb->exprstr) return STATUS_INTERNAL_PTR;
    qxp::PathInfo &pi = pcb->impl->path;
    pi = qxp::PathInfo();
    pi.source = source;
    pi.mod = mod;
    try {
        PathParser p(CE(pcb->exprstr), source == XP_SRC_SCHEMA_PATH);
        pi.steps = p.run();
        pi.parsed = true;
        pcb->mod = mod;
        return STATUS_OK;
    } catch (const PathFail &f) {
        if (logerrors) {
            log_error("\nError: invalid path '%s' at position %u: %s", CE(pcb->exprstr), f.pos + 1,
                      f.msg.c_str());
        }
        return f.res;
    } catch (const std::bad_alloc &) {
        return STATUS_INTERNAL_MEM;
    }
}

namespace {

// Resolves the path's steps from 'from' on below 'cur' (errors logged when 'log'); the
// last object in *last. 'cands' (may be NULL) receives the candidates of an ambiguous
// top-level name (381).
status_t walk_steps(qxp::PathInfo &pi, size_t from, obj_template_t *cur, bool schemainst,
                    bool log, const char *text, obj_template_t **last,
                    std::vector<obj_template_t *> *cands) {
    for (size_t i = from; i < pi.steps.size(); ++i) {
        qxp::PathStep &st = pi.steps[i];
        st.mod = nullptr;
        if (!st.prefix.empty()) {
            st.mod = module_of_prefix(pi.mod, st.prefix);
            if (!st.mod) {
                if (log) log_error("\nError: unknown prefix '%s' in path '%s'", st.prefix.c_str(), text);
                return STATUS_UNDEFINED_PREFIX;
            }
        }
        status_t res = STATUS_OK;
        obj_template_t *obj = find_step(cur, st.mod, st.name, QORV_MATCH_EXACT, false, &res, cands);
        if (!obj && res == STATUS_MULTIPLE_MATCHES_FOUND) return res;
        if (!obj) {
            if (log) log_error("\nError: no object '%s' in path '%s'", st.name.c_str(), text);
            return STATUS_DEFINITION_NOT_FOUND;
        }
        st.obj = obj;
        if (!schemainst) {
            for (const qxp::PathPred &p : st.preds) {
                bool ok;
                if (p.position) {
                    ok = obj_is_list(obj) || obj_is_leaf_list(obj);
                } else if (p.dot) {
                    ok = obj_is_leaf_list(obj) || obj_is_leaf(obj);
                } else {
                    obj_template_t *k = obj_is_list(obj) ? obj_find_child(obj, nullptr, X(p.name)) : nullptr;
                    ok = k && obj_is_key(k);
                }
                if (!ok) {
                    if (log) {
                        log_error("\nError: invalid predicate for '%s' in path '%s'",
                                  st.name.c_str(), text);
                    }
                    return STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX;
                }
            }
        }
        cur = obj;
    }
    *last = cur;
    return STATUS_OK;
}

}  // namespace

status_t xpath_yang_validate_path_ex(xpath_pcb_t *pcb, obj_template_t *rootobj, bool schemainst,
                                     bool logerrors, obj_template_t **targobj) {
    if (targobj) *targobj = nullptr;
    if (!pcb || !pcb->impl->path.parsed) return STATUS_INTERNAL_PTR;
    qxp::PathInfo &pi = pcb->impl->path;
    const char *text = CE(pcb->exprstr);
    obj_template_t *cur = rootobj;
    std::vector<obj_template_t *> cands;
    status_t res = walk_steps(pi, 0, rootobj, schemainst, logerrors, text, &cur, &cands);
    if (res == STATUS_MULTIPLE_MATCHES_FOUND) {
        // Modules of the session with a top-level node of the first step's name: the
        // one under which the rest of the path exists is meant; none or several of them
        // cannot be told apart.
        std::vector<obj_template_t *> fits;
        for (obj_template_t *top : cands) {
            obj_template_t *last = nullptr;
            if (walk_steps(pi, 1, top, schemainst, false, text, &last, nullptr) == STATUS_OK) {
                fits.push_back(top);
            }
        }
        if (fits.size() == 1) {
            pi.steps[0].obj = fits[0];
            res = walk_steps(pi, 1, fits[0], schemainst, logerrors, text, &cur, nullptr);
        } else {
            std::string clash;
            for (size_t i = 0; i < cands.size(); ++i) {
                const xmlChar *pfx = obj_get_mod_prefix(cands[i]);
                clash += (i == 0 ? "'" : i + 1 == cands.size() ? " and '" : ", '") +
                         std::string(pfx != nullptr ? CE(pfx) : CE(obj_get_mod_name(cands[i]))) + "'";
            }
            // Said even to a caller that retries quietly: no other reading will help.
            log_error("\nError: '%s' in path '%s' is ambiguous: modules with prefixes %s "
                      "have it at the top; add the prefix",
                      pi.steps[0].name.c_str(), text, clash.c_str());
            return res;
        }
    }
    if (res != STATUS_OK) return res;
    pi.validated = true;
    pi.target = is_gen_root(cur) ? nullptr : cur;
    if (targobj) *targobj = pi.target ? pi.target : rootobj;
    return STATUS_OK;
}

val_value_t *xpath_yang_make_instanceid_val(xpath_pcb_t *pcb, status_t *res, val_value_t **targval) {
    status_t dummy;
    if (!res) res = &dummy;
    if (targval) *targval = nullptr;
    if (!pcb || !pcb->impl->path.validated) {
        *res = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    const qxp::PathInfo &pi = pcb->impl->path;
    if (pi.steps.empty()) {
        *res = STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX;
        return nullptr;
    }
    val_value_t *top = nullptr, *parent = nullptr, *node = nullptr;
    *res = STATUS_OK;
    for (const qxp::PathStep &st : pi.steps) {
        node = val_new_value();
        if (!node) {
            *res = STATUS_INTERNAL_MEM;
            break;
        }
        val_init_from_template(node, st.obj);
        if (parent) val_add_child(node, parent);
        else top = node;
        if (obj_is_list(st.obj)) {
            // Key leaves in key order, whatever order the predicates used.
            for (obj_key_t *k = obj_first_key(st.obj); k && *res == STATUS_OK; k = obj_next_key(k)) {
                for (const qxp::PathPred &p : st.preds) {
                    if (p.wildcard || p.dot || p.position || p.name != CE(obj_get_name(k->keyobj)))
                        continue;
                    status_t kres = STATUS_OK;
                    val_value_t *kv = val_make_simval_obj(k->keyobj, X(p.value), &kres);
                    if (!kv) {
                        *res = STATUS_INTERNAL_MEM;
                    } else {
                        val_add_child(kv, node);
                        if (kres != STATUS_OK) *res = STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX;
                    }
                    break;
                }
            }
            if (*res == STATUS_OK) (void)val_gen_index_chain(st.obj, node);
        } else if (obj_is_leafy(st.obj)) {
            for (const qxp::PathPred &p : st.preds) {
                if (p.dot && !p.wildcard) {
                    if (val_set_simval(node, X(p.value)) != STATUS_OK) {
                        *res = STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX;
                    }
                }
            }
        }
        if (*res != STATUS_OK) break;
        parent = node;
    }
    if (*res != STATUS_OK) {
        val_free_value(top);
        return nullptr;
    }
    if (targval) *targval = node;
    return top;
}

xmlChar *xpath_convert_url_to_path(const xmlChar *urlpath, qorv_name_match_t match, bool alt_names,
                                   uint32_t protocol, status_t *res) {
    status_t dummy;
    if (!res) res = &dummy;
    (void)protocol;  // both protocols use the same resource form
    if (!urlpath) {
        *res = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    try {
        std::string out;
        *res = walk_url(CE(urlpath), match, alt_names, true,
                        [&out](obj_template_t *obj, const std::vector<std::string> &vals) {
                            std::string pfx = pfx_of(obj);
                            std::string lead = pfx.empty() ? "" : pfx + ":";
                            out += "/" + lead + CE(obj_get_name(obj));
                            if (vals.empty()) return;
                            if (obj_is_leaf_list(obj)) {
                                out += "[.=" + quote(vals[0]) + "]";
                                return;
                            }
                            size_t i = 0;
                            for (obj_key_t *k = obj_first_key(obj); k; k = obj_next_key(k), ++i) {
                                out += "[" + lead + CE(obj_get_name(k->keyobj)) + "=" + quote(vals[i]) + "]";
                            }
                        },
                        nullptr);
        if (*res != STATUS_OK) return nullptr;
        if (out.empty()) out = "/";
        xmlChar *r = xml_strdup(X(out));
        if (!r) *res = STATUS_INTERNAL_MEM;
        return r;
    } catch (const std::bad_alloc &) {
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
}

status_t xpath_find_schema_target_restconf(const xmlChar *path, obj_template_t **targobj) {
    if (targobj) *targobj = nullptr;
    if (!path || !targobj) return STATUS_INTERNAL_PTR;
    try {
        obj_template_t *last = nullptr;
        status_t res = walk_url(CE(path), QORV_MATCH_EXACT, false, false,
                                [](obj_template_t *, const std::vector<std::string> &) {}, &last);
        if (res != STATUS_OK) return res;
        if (!last) return STATUS_DEFINITION_NOT_FOUND;
        *targobj = last;
        return STATUS_OK;
    } catch (const std::bad_alloc &) {
        return STATUS_INTERNAL_MEM;
    }
}

xpath_pcb_t *typ_get_leafref_pcb(const typ_def_t *typdef) {
    if (!typdef) return nullptr;
    const typ_def_t *lr = nullptr;
    if (typ_get_basetype(typdef) == QORV_BT_LEAFREF) {
        lr = typdef;
    } else if (typ_get_basetype(typdef) == QORV_BT_UNION) {
        for (typ_def_t *m = typ_first_unionmember(typdef); m && !lr; m = typ_next_unionmember(m)) {
            if (typ_get_basetype(m) == QORV_BT_LEAFREF) lr = m;
        }
    }
    const xmlChar *path = lr ? typ_get_leafref_path(lr) : nullptr;
    if (!path) return nullptr;
    static std::mutex mu;
    static auto *cache = new std::unordered_map<const typ_def_t *, xpath_pcb_t *>();
    std::lock_guard<std::mutex> guard(mu);
    qorv_module_t *mod = lr->typmodname ? qorv_find_module(lr->typmodname, nullptr) : nullptr;
    auto it = cache->find(lr);
    // A freed type may leave its address to a new one, and modules come and go: the
    // text and the module must still be the ones the block was made for.
    if (it != cache->end() && xml_strcmp(it->second->exprstr, path) == 0 && it->second->mod == mod)
        return it->second;
    xpath_pcb_t *pcb = xpath_new_pcb(path, nullptr);
    if (!pcb) return nullptr;
    pcb->mod = mod;
    if (it != cache->end()) {
        xpath_free_pcb(it->second);
        it->second = pcb;
    } else {
        (*cache)[lr] = pcb;
    }
    return pcb;
}

}  // extern "C"
