// `when` conditions on value trees, the XPath block of XPath-typed values, and the
// hooks through which the value layer reaches both (installed when the library loads,
// so no start-up call can be forgotten).
#include <string>

#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/val.h"
#include "qorv/xpath.h"
#include "qorv/xpath1.h"
#include "qorv/xpath_val.h"
#include "val/val_internal.h"

namespace {

val_value_t *top_of(val_value_t *v) {
    while (v && v->parent) v = v->parent;
    return v;
}

// A node of 'obj' hung into 'parent' for the time of one evaluation, so that a `when`
// of a node that does not exist yet sees itself as the context node (RFC 7950 7.21.5).
struct StandIn {
    val_value_t *node = nullptr;
    StandIn(val_value_t *parent, obj_template_t *obj) {
        node = val_new_value();
        if (!node) return;
        val_init_from_template(node, obj);
        val_add_child(node, parent);
    }
    ~StandIn() {
        if (node) {
            val_remove_child(node);
            val_free_value(node);
        }
    }
    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;
};

// The `when` conditions that decide whether 'node' (of object 'obj', child of
// 'parent') may exist: its own, with the node as context, and those of the choices and
// cases it sits in, with the parent as context (their closest data ancestor).
status_t node_when(val_value_t *node, obj_template_t *obj, val_value_t *parent,
                   val_value_t *root, bool logerrors, bool *result) {
    *result = true;
    if (obj->when) {
        status_t res = xpath_eval_bool(obj->when, obj_get_mod(obj), node, root, logerrors, result);
        if (res != STATUS_OK || !*result) return res;
    }
    for (obj_template_t *p = obj->parent; p && (p->objtype == OBJ_TYP_CHOICE || p->objtype == OBJ_TYP_CASE);
         p = p->parent) {
        if (!p->when) continue;
        status_t res = xpath_eval_bool(p->when, obj_get_mod(p), parent, root, logerrors, result);
        if (res != STATUS_OK || !*result) return res;
    }
    return STATUS_OK;
}

bool has_when(const obj_template_t *obj) {
    if (!obj) return false;
    if (obj->when) return true;
    for (const obj_template_t *p = obj->parent;
         p && (p->objtype == OBJ_TYP_CHOICE || p->objtype == OBJ_TYP_CASE); p = p->parent) {
        if (p->when) return true;
    }
    return false;
}

struct RemoveCtx {
    val_value_t *root;
    const char *msgname;   // NULL: no reporting
    bool errmode;
    bool isrequest;
    status_t first = STATUS_OK;
};

void remove_walk(val_value_t *parent, RemoveCtx &cx) {
    val_value_t *next = nullptr;
    for (val_value_t *child = val_get_first_child(parent); child; child = next) {
        next = val_get_next_child(child);
        if (has_when(child->obj)) {
            bool ok = true;
            status_t res = node_when(child, child->obj, parent, cx.root, false, &ok);
            if (res != STATUS_OK) {
                // Kept: an expression we cannot evaluate must not delete data.
                if (!cx.msgname || (cx.errmode && cx.isrequest)) {
                    if (cx.first == STATUS_OK) cx.first = res;
                }
            } else if (!ok) {
                if (cx.msgname) {
                    if (cx.errmode) {
                        log_error("\nError: %s node '%s' removed: when-stmt tested false", cx.msgname,
                                  reinterpret_cast<const char *>(val_name(child)));
                        if (cx.first == STATUS_OK) cx.first = STATUS_WHEN_STMT_TESTED_FALSE;
                    } else {
                        log_warn("\nWarning: %s node '%s' removed: when-stmt tested false",
                                 cx.msgname, reinterpret_cast<const char *>(val_name(child)));
                    }
                }
                val_remove_child(child);
                val_free_value(child);
                continue;
            }
        }
        remove_walk(child, cx);
    }
}

status_t when_hook(val_value_t *parent, obj_template_t *obj, val_value_t *root, bool *condresult) {
    return val_check_obj_when(parent, obj, root, condresult);
}

struct HookInstaller {
    HookInstaller() { xpath_val_init(); }
} g_installer;

}  // namespace

extern "C" {

void xpath_val_init(void) {
    val_set_xpath_hooks(xpath_free_pcb, xpath_clone_pcb);
    val_set_when_hook(when_hook);
}

status_t xpath_eval_bool(const xmlChar *expr, struct qorv_module_t_ *mod, val_value_t *context,
                         val_value_t *root, bool logerrors, bool *result) {
    if (!expr || !result || (!context && !root)) return STATUS_INTERNAL_PTR;
    *result = false;
    xpath_pcb_t *pcb = xpath_new_pcb(expr, nullptr);
    if (!pcb) return STATUS_INTERNAL_MEM;
    pcb->mod = mod;
    status_t res = STATUS_OK;
    xpath_result_t *r = xpath1_eval_expr(pcb, context, root, logerrors, false, &res);
    if (r) *result = xpath_cvt_boolean(r);
    xpath_free_result(r);
    xpath_free_pcb(pcb);
    return res;
}

status_t val_check_obj_when(val_value_t *valset, obj_template_t *obj, val_value_t *valroot,
                            bool *condresult) {
    if (!valset || !obj || !condresult) return STATUS_INTERNAL_PTR;
    *condresult = true;
    if (!has_when(obj)) return STATUS_OK;
    if (!valroot) valroot = top_of(valset);
    val_value_t *existing = val_child_find(valset, obj_get_nsid(obj), obj_get_name(obj));
    status_t res;
    if (existing && existing->obj == obj) {
        res = node_when(existing, obj, valset, valroot, false, condresult);
    } else {
        StandIn tmp(valset, obj);
        if (!tmp.node) return STATUS_INTERNAL_MEM;
        res = node_when(tmp.node, obj, valset, valroot, false, condresult);
    }
    if (res != STATUS_OK) *condresult = true;
    return res;
}

status_t val_remove_false_when(val_value_t *valset) {
    if (!valset) return STATUS_INTERNAL_PTR;
    RemoveCtx cx{top_of(valset), nullptr, false, false};
    remove_walk(valset, cx);
    return cx.first;
}

status_t val_remove_false_when_error(const xmlChar *msgname, val_value_t *val,
                                     obj_template_t *obj, bool errmode, bool isrequest) {
    (void)obj;  // the nodes carry their own objects
    if (!val) return STATUS_INTERNAL_PTR;
    RemoveCtx cx{top_of(val), msgname ? reinterpret_cast<const char *>(msgname) : "message",
                 errmode, isrequest};
    remove_walk(val, cx);
    return errmode ? cx.first : static_cast<status_t>(STATUS_OK);
}

xpath_pcb_t *val_get_xpathpcb(val_value_t *val) {
    if (!val) return nullptr;
    if (!val_get_extra(val)->xpathpcb && val->str) {
        val_extra_t *x = qorv_val::need_extra(val);
        if (!x) return nullptr;
        x->xpathpcb = xpath_new_pcb(val->str, nullptr);
    }
    return val_get_extra(val)->xpathpcb;
}

}  // extern "C"
