// Parser control blocks, results and their conversions, and the tree-neutral entry of
// the evaluator. The value-tree binding is in xpath_val.cpp.
#include "xpath/xpath_run.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/xmlns.h"

namespace {

// Turns expression text into a reusable control block, evaluates it against a tree reached through
// a table of node operations, and converts the outcome to boolean, number or string. Creation
// parses at once and stores a syntax error in the pcb, so that a bad expression is reported at
// evaluation. An evaluation fills an EvalEnv with operations, root, context and variable lookup,
// lets prepare_env add the naming rules and step limit, then calls run, which builds the result
// record. Exceptions from parsing and evaluation become null pointers or status codes, since the
// callers use a C interface. Pcbs and results are separate allocations with their own free
// functions.
void compile(xpath_pcb_t *pcb) {
    qxp::ParseError err{};
    std::string text = reinterpret_cast<const char *>(pcb->exprstr);
    pcb->impl->ast = qxp::parse(text, err);
    if (!pcb->impl->ast) {
        pcb->parseres = err.res;
        pcb->errpos = err.pos;
        pcb->impl->errmsg = err.msg;
    }
}

// Returns null just for a null expression or lack of memory. A syntax error still yields a pcb,
// with parseres, errpos and errmsg set, so callers must not take a non-null pcb as proof of a
// valid expression.
xpath_pcb_t *make_pcb(const xmlChar *expr) {
    if (!expr) return nullptr;
    auto *pcb = static_cast<xpath_pcb_t *>(calloc(1, sizeof(xpath_pcb_t)));
    if (!pcb) return nullptr;
    pcb->exprstr = xml_strdup(expr);
    pcb->impl = new (std::nothrow) xpath_impl_t_();
    // Both allocations are checked together because xpath_free_pcb copes with either pointer being
    // null: calloc cleared the record, and delete and free accept null.
    if (!pcb->exprstr || !pcb->impl) {
        xpath_free_pcb(pcb);
        return nullptr;
    }
    try {
        compile(pcb);
    } catch (const std::bad_alloc &) {
        xpath_free_pcb(pcb);
        return nullptr;
    }
    return pcb;
}

// Looks up a prefix as the module's own text would use it: first its own prefix, then its imports.
// A submodule has no namespace of its own here, so the parent module supplies it, and either of
// their prefixes is accepted.
bool module_prefix(const qorv_module_t *mod, const std::string &prefix, std::string &uri) {
    if (!mod) return false;
    auto eq = [&](const xmlChar *s) { return s && prefix == reinterpret_cast<const char *>(s); };
    const qorv_module_t *top = mod->parent ? mod->parent : mod;
    if (eq(mod->prefix) || eq(top->prefix)) {
        const xmlChar *ns = top->ns ? top->ns : xmlns_get_ns_name(top->nsid);
        if (!ns) return false;
        uri = reinterpret_cast<const char *>(ns);
        return true;
    }
    for (auto *imp = static_cast<qorv_import_t *>(dlq_firstEntry(&mod->importQ)); imp;
         imp = static_cast<qorv_import_t *>(dlq_nextEntry(imp))) {
        // The first import with a matching prefix decides. If its namespace can't be found the
        // search ends with false and later imports are not tried.
        if (!eq(imp->prefix)) continue;
        // An import not yet linked to its module is looked up by name, and failing that the
        // namespace registry is asked for the module name.
        const qorv_module_t *im = imp->mod ? imp->mod : qorv_find_module(imp->module, nullptr);
        const xmlChar *ns = im ? (im->ns ? im->ns : xmlns_get_ns_name(im->nsid))
                               : xmlns_get_ns_name(xmlns_find_ns_by_module(imp->module));
        if (!ns) return false;
        uri = reinterpret_cast<const char *>(ns);
        return true;
    }
    return false;
}

}  // namespace

namespace qxp {

bool resolve_pcb_prefix(const xpath_pcb_t *pcb, const std::string &prefix, std::string &uri) {
    // Bindings are searched from newest to oldest, so a repeated prefix takes its latest value:
    // after adding a=urn:1 and then a=urn:2, "a" gives urn:2. They also come before the built-in
    // "xml" binding.
    for (auto it = pcb->impl->bindings.rbegin(); it != pcb->impl->bindings.rend(); ++it) {
        if (it->first == prefix) {
            uri = it->second;
            return true;
        }
    }
    if (prefix == "xml") {
        uri = "http://www.w3.org/XML/1998/namespace";
        return true;
    }
    // With plain XML names just the caller's bindings and "xml" count. Without this stop, an
    // unbound prefix could pick up the namespace of some loaded module.
    if (pcb->flags & XP_FL_XML_NAMES) return false;
    if (module_prefix(pcb->mod, prefix, uri)) return true;
    // Typed expressions carry no module: a loaded module's prefix or name will do.
    const xmlChar *p = reinterpret_cast<const xmlChar *>(prefix.c_str());
    // This is also reached when the pcb has a module but the prefix is neither its own nor a
    // usable import. The order is registered prefix, then module name, then the prefix of a loaded
    // module.
    xmlns_id_t id = xmlns_find_ns_by_prefix(p);
    if (!id) id = xmlns_find_ns_by_module(p);
    if (!id) {
        qorv_module_t *m = qorv_find_module_by_prefix(p);
        if (m) id = m->nsid;
    }
    const xmlChar *ns = id ? xmlns_get_ns_name(id) : nullptr;
    if (!ns) return false;
    uri = reinterpret_cast<const char *>(ns);
    return true;
}

// Fills just the parts that depend on the pcb; the caller sets ops, cookie, root, context and, if
// wanted, get_var.
void prepare_env(xpath_pcb_t *pcb, EvalEnv &env) {
    env.max_steps = pcb->max_steps ? pcb->max_steps : XP_DEFAULT_MAX_STEPS;
    // XML names win when both flags are set. The default namespace for unprefixed names is used
    // just when there is a module, no any-namespace flag and a namespace that can be found;
    // otherwise unprefixed names match in any namespace.
    if (pcb->flags & XP_FL_XML_NAMES) {
        env.name_mode = NameMode::Xml;
    } else if ((pcb->flags & XP_FL_ANY_NS) || !pcb->mod) {
        env.name_mode = NameMode::AnyNs;
    } else {
        const qorv_module_t *top = pcb->mod->parent ? pcb->mod->parent : pcb->mod;
        const xmlChar *ns = top->ns ? top->ns : xmlns_get_ns_name(top->nsid);
        env.name_mode = ns ? NameMode::DefaultNs : NameMode::AnyNs;
        if (ns) env.default_ns = reinterpret_cast<const char *>(ns);
    }
    // The lambda keeps the bare pcb pointer, so the pcb must outlive the environment.
    env.resolve_prefix = [pcb](const std::string &prefix, std::string &uri) {
        return resolve_pcb_prefix(pcb, prefix, uri);
    };
}

xpath_result_t *run(xpath_pcb_t *pcb, EvalEnv &env, bool logerrors, bool valnodes,
                    status_t *res) {
    status_t dummy;
    if (!res) res = &dummy;
    *res = STATUS_OK;
    if (!pcb || !env.ops) {
        *res = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    const char *text = reinterpret_cast<const char *>(pcb->exprstr);
    // A missing tree whose parseres still reads OK is reported as STATUS_INTERNAL_VAL, so that the
    // null result does not come with a success status.
    if (pcb->parseres != STATUS_OK || !pcb->impl->ast) {
        *res = pcb->parseres != STATUS_OK ? pcb->parseres : static_cast<status_t>(STATUS_INTERNAL_VAL);
        if (logerrors) {
            // Stored positions count from zero and the message counts from one, so an error at the
            // first character is shown as position 1.
            log_error("\nError: invalid XPath expression '%s' at position %u: %s", text,
                      pcb->errpos + 1, pcb->impl->errmsg.c_str());
        }
        return nullptr;
    }
    xpath_result_t *result = nullptr;
    try {
        Evaluator ev(env);
        Value v = ev.evaluate(*pcb->impl->ast);
        switch (v.t) {
        case Value::Nodes:
            // An empty node-set is still a result record, with nodecount 0 and a null str. Null is
            // kept for failure.
            result = xpath_new_result(XPATH_RESULT_NODESET);
            if (!result) break;
            if (!v.nodes.empty()) {
                // Kept so that conversions of the result need no tree walk later.
                std::string first = ev.string_value(v.nodes[0]);
                result->str = xml_strdup(reinterpret_cast<const xmlChar *>(first.c_str()));
                if (!result->str) {
                    xpath_free_result(result);
                    result = nullptr;
                    break;
                }
            }
            for (Node n : v.nodes) {
                auto *rn = static_cast<xpath_resnode_t *>(calloc(1, sizeof(xpath_resnode_t)));
                // This break leaves just the for loop; the break after the loop then leaves the
                // switch with result null, which is turned into a memory error below.
                if (!rn) {
                    xpath_free_result(result);
                    result = nullptr;
                    break;
                }
                // The record holds the node reference and not a copy of the node, so the tree must
                // stay alive while the caller uses the result's nodes.
                rn->gnode = n;
                if (valnodes) {
                    // The text node of a leaf (sub 1) reports the leaf itself: callers
                    // of value trees always get a value node.
                    rn->node = static_cast<struct val_value_t_ *>(const_cast<void *>(n.ptr));
                }
                dlq_enque(rn, &result->nodeQ);
                ++result->nodecount;
            }
            break;
        case Value::Bool:
            result = xpath_new_result(XPATH_RESULT_BOOLEAN);
            if (result) result->boo = v.b;
            break;
        case Value::Num:
            result = xpath_new_result(XPATH_RESULT_NUMBER);
            if (result) result->num = v.n;
            break;
        case Value::Str:
            result = xpath_new_result(XPATH_RESULT_STRING);
            if (result) {
                // xpath_new_result already put an allocated empty string here, which would leak if
                // it were simply overwritten.
                free(result->str);
                result->str = xml_strdup(reinterpret_cast<const xmlChar *>(v.s.c_str()));
                if (!result->str) {
                    xpath_free_result(result);
                    result = nullptr;
                }
            }
            break;
        }
        // Each case leaves result null when an allocation fails, so this one test covers them all.
        if (!result) *res = STATUS_INTERNAL_MEM;
    } catch (const EvalError &err) {
        *res = err.res;
        if (logerrors) {
            log_error("\nError: XPath evaluation of '%s' failed at position %u: %s", text,
                      err.pos + 1, err.msg.c_str());
        }
    } catch (const std::bad_alloc &) {
        *res = STATUS_INTERNAL_MEM;
    }
    return result;
}

}  // namespace qxp

extern "C" {

xpath_pcb_t *xpath_new_pcb(const xmlChar *expr, xpath_getvar_fn_t getvar_fn) {
    xpath_pcb_t *pcb = make_pcb(expr);
    if (pcb) pcb->getvar_fn = getvar_fn;
    return pcb;
}

xpath_pcb_t *xpath_new_pcb_ex(const xmlChar *expr, xpath_getvar_fn_t getvar_fn,
                              void *runstack_context) {
    xpath_pcb_t *pcb = xpath_new_pcb(expr, getvar_fn);
    if (pcb) pcb->runstack_context = runstack_context;
    return pcb;
}

// The expression text is parsed again instead of sharing the tree, so both pcbs can be freed in
// any order. The module and runstack context are copied as pointers and still refer to the same
// objects.
xpath_pcb_t *xpath_clone_pcb(const xpath_pcb_t *pcb) {
    if (!pcb) return nullptr;
    xpath_pcb_t *copy = make_pcb(pcb->exprstr);
    if (!copy) return nullptr;
    copy->getvar_fn = pcb->getvar_fn;
    copy->runstack_context = pcb->runstack_context;
    copy->mod = pcb->mod;
    copy->flags = pcb->flags;
    copy->max_steps = pcb->max_steps;
    try {
        copy->impl->bindings = pcb->impl->bindings;
    } catch (const std::bad_alloc &) {
        xpath_free_pcb(copy);
        return nullptr;
    }
    return copy;
}

void xpath_free_pcb(xpath_pcb_t *pcb) {
    if (!pcb) return;
    delete pcb->impl;
    free(pcb->exprstr);
    free(pcb);
}

// Both strings are copied, so the caller may release its own. The parser is given only the
// expression text, so bindings may be added after the pcb is made, as long as it is before
// evaluation.
status_t xpath_pcb_add_prefix(xpath_pcb_t *pcb, const xmlChar *prefix, const xmlChar *ns) {
    if (!pcb || !prefix || !ns) return STATUS_INTERNAL_PTR;
    try {
        pcb->impl->bindings.emplace_back(reinterpret_cast<const char *>(prefix),
                                         reinterpret_cast<const char *>(ns));
    } catch (const std::bad_alloc &) {
        return STATUS_INTERNAL_MEM;
    }
    return STATUS_OK;
}

// The returned text belongs to the pcb and is gone once the pcb is freed.
const xmlChar *xpath_get_exprstr(const xpath_pcb_t *pcb) { return pcb ? pcb->exprstr : nullptr; }

void *xpath_get_runstack_context(const xpath_pcb_t *pcb) {
    return pcb ? pcb->runstack_context : nullptr;
}

xpath_result_t *xpath_new_result(xpath_result_kind_t restype) {
    auto *r = static_cast<xpath_result_t *>(calloc(1, sizeof(xpath_result_t)));
    if (!r) return nullptr;
    r->restype = restype;
    dlq_createSQue(&r->nodeQ);
    // String results start with an allocated empty string, so str is non-null even before a value
    // is stored. For the other kinds it stays null until a non-empty node-set fills it.
    if (restype == XPATH_RESULT_STRING) {
        r->str = xml_strdup(reinterpret_cast<const xmlChar *>(""));
        if (!r->str) {
            free(r);
            return nullptr;
        }
    }
    return r;
}

// Frees the queue entries but not the tree nodes they refer to, which belong to the tree's owner.
void xpath_free_result(xpath_result_t *result) {
    if (!result) return;
    while (void *rn = dlq_deque(&result->nodeQ)) free(rn);
    free(result->str);
    free(result);
}

xpath_result_kind_t xpath_get_restype(const xpath_result_t *result) {
    return result ? result->restype : XPATH_RESULT_NONE;
}

bool xpath_cvt_boolean(const xpath_result_t *result) {
    if (!result) return false;
    switch (result->restype) {
    case XPATH_RESULT_NODESET: return !dlq_empty(&result->nodeQ);
    // The comparison with itself fails just for NaN, which XPath counts as false, as it does zero.
    case XPATH_RESULT_NUMBER: return result->num != 0 && result->num == result->num;
    // Any non-empty string is true, including "0" and "false".
    case XPATH_RESULT_STRING: return result->str && result->str[0];
    case XPATH_RESULT_BOOLEAN: return result->boo;
    default: return false;
    }
}

double xpath_cvt_number(const xpath_result_t *result) {
    if (!result) return NAN;
    switch (result->restype) {
    case XPATH_RESULT_NODESET:
        // The number comes from the text of the first node, saved by run: nodes with texts "5" and
        // "7" give 5. An empty set gives NaN and not 0.
        if (dlq_empty(&result->nodeQ) || !result->str) return NAN;
        return qxp::str_to_number(reinterpret_cast<const char *>(result->str));
    case XPATH_RESULT_NUMBER: return result->num;
    case XPATH_RESULT_STRING: return qxp::str_to_number(reinterpret_cast<const char *>(result->str));
    case XPATH_RESULT_BOOLEAN: return result->boo ? 1 : 0;
    default: return NAN;
    }
}

// The result is a new string that the caller must free, also for a null result or an empty
// node-set, which give an empty string. Null is returned just when memory runs out.
xmlChar *xpath_cvt_string(const xpath_result_t *result, status_t *res) {
    status_t dummy;
    if (!res) res = &dummy;
    *res = STATUS_OK;
    std::string s;
    try {
        if (result) {
            switch (result->restype) {
            case XPATH_RESULT_NODESET: case XPATH_RESULT_STRING:
                if (result->str) s = reinterpret_cast<const char *>(result->str);
                break;
            case XPATH_RESULT_NUMBER: s = qxp::number_to_str(result->num); break;
            case XPATH_RESULT_BOOLEAN: s = result->boo ? "true" : "false"; break;
            default: break;
            }
        }
    } catch (const std::bad_alloc &) {
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    xmlChar *out = xml_strdup(reinterpret_cast<const xmlChar *>(s.c_str()));
    if (!out) *res = STATUS_INTERNAL_MEM;
    return out;
}

xpath_resnode_t *xpath_get_first_resnode(const xpath_result_t *result) {
    if (!result || result->restype != XPATH_RESULT_NODESET) return nullptr;
    return static_cast<xpath_resnode_t *>(dlq_firstEntry(&result->nodeQ));
}

xpath_resnode_t *xpath_get_next_resnode(const xpath_resnode_t *resnode) {
    return resnode ? static_cast<xpath_resnode_t *>(dlq_nextEntry(resnode)) : nullptr;
}

struct val_value_t_ *xpath_first_resnode_valptr(const xpath_resnode_t *resnode) {
    return resnode ? resnode->node : nullptr;
}

uint32_t xpath1_res_get_count(const xpath_result_t *result) {
    if (!result || result->restype != XPATH_RESULT_NODESET) return 0;
    return result->nodecount;
}

// With no buffer the return value is the full length without the terminator, so a caller can
// measure first and allocate one more byte. With a buffer it is the number of characters stored:
// 12345 in a 4-byte buffer becomes "123" and returns 3.
uint32_t xpath1_format_number(double num, char *buf, uint32_t bufsize) {
    std::string s;
    try {
        s = qxp::number_to_str(num);
    } catch (const std::bad_alloc &) {
        s.clear();
    }
    if (!buf || bufsize == 0) return static_cast<uint32_t>(s.size());
    size_t n = std::min<size_t>(s.size(), bufsize - 1);
    memcpy(buf, s.data(), n);
    buf[n] = '\0';
    return static_cast<uint32_t>(n);
}

xpath_result_t *xpath1_eval_expr_ops(xpath_pcb_t *pcb, const xpath_node_ops_t *ops,
                                     void *cookie, xpath_node_t context, xpath_node_t docroot,
                                     bool logerrors, status_t *res) {
    // Either node may be missing but not both, since each is derived from the other below.
    if (!pcb || !ops || (!context.ptr && !docroot.ptr)) {
        if (res) *res = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    try {
        qxp::EvalEnv env;
        env.ops = ops;
        env.cookie = cookie;
        env.context = context.ptr ? context : docroot;
        env.root = docroot;
        if (!env.root.ptr) {
            // No root given: the top of the context node's tree.
            env.root = context;
            // Starting from the context itself makes a node without a parent its own root.
            for (xpath_node_t p = ops->parent(cookie, context); p.ptr; p = ops->parent(cookie, p))
                env.root = p;
        }
        qxp::prepare_env(pcb, env);
        env.get_var = [pcb](const std::string &name, qxp::Value &out) {
            // The null third argument says that this tree isn't made of value nodes, so a variable
            // holding a complex value is refused, while simple ones still work.
            return qxp::var_to_value(pcb, name, nullptr, out);
        };
        // Passing false for valnodes leaves the node pointer of each entry null, so callers must
        // read gnode.
        return qxp::run(pcb, env, logerrors, false, res);
    } catch (const std::bad_alloc &) {
        if (res) *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
}

}  // extern "C"
