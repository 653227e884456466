// Variable store of a run-stack context: lookup, set, unset, references.
#include "qorv/var.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "qorv/log.h"
#include "runstack/runstack_internal.h"

namespace {

// Stores named variables in queues of a run-stack context and resolves $ references to them.
// Locals have their own queue; global, setting and system variables share another and are told
// apart by vartype, and a session queue is searched ahead of it for globals. Lookups scan a queue
// through find_in, while the setters validate the name and end in store, which takes over the
// value. Pointers returned by lookups stay owned by the variable. Apart from the queues, one
// process-wide callback and its cookie are kept as a pair under cb_lock.
std::mutex cb_lock;
var_getvar_cb_t getvar_cb = nullptr;
void *getvar_cookie = nullptr;

bool is_name_ch(xmlChar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

bool is_digit(xmlChar c) { return c >= '0' && c <= '9'; }

// A variable name: a YANG identifier, or digits ("$1".."$9" of scripts).
bool valid_var_name(const xmlChar *name, uint32_t len) {
    // Exactly VAR_MAX_NAME characters are still accepted.
    if (!name || len == 0 || len > VAR_MAX_NAME) return false;
    // Stays true only if every character is a digit. So 12 is a valid name, while 1a fails the
    // check of the first character below.
    bool digits = true;
    for (uint32_t i = 0; i < len; ++i) digits = digits && is_digit(name[i]);
    if (digits) return true;
    if (!((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z') || name[0] == '_')) {
        return false;
    }
    for (uint32_t i = 1; i < len; ++i) {
        if (!is_name_ch(name[i])) return false;
    }
    return true;
}

// 'name' need not end after 'len' characters, as it may point into a longer line. Comparing
// lengths first keeps ab from matching abc and keeps memcmp inside the stored name.
bool name_is(const qorv_var_t *var, const xmlChar *name, uint32_t len) {
    return std::strlen(reinterpret_cast<const char *>(var->name)) == len &&
           std::memcmp(var->name, name, len) == 0;
}

// VAR_TYP_NONE matches a variable of any kind; otherwise the kind must match as well as the name,
// so one queue can hold the same name once per kind.
qorv_var_t *find_in(dlq_hdrT *que, const xmlChar *name, uint32_t len, var_type_t vartype) {
    if (!que) return nullptr;
    for (auto *var = static_cast<qorv_var_t *>(dlq_firstEntry(que)); var;
         var = static_cast<qorv_var_t *>(dlq_nextEntry(var))) {
        if ((vartype == VAR_TYP_NONE || var->vartype == vartype) && name_is(var, name, len)) {
            return var;
        }
    }
    return nullptr;
}

runstack_context_t *ctx_or_default(runstack_context_t *rcxt) {
    return rcxt ? rcxt : runstack_get_default_context();
}

// Every kind except VAR_TYP_LOCAL maps to the global queue, VAR_TYP_NONE included.
dlq_hdrT *queue_for(runstack_context_t *rcxt, var_type_t vartype) {
    return runstack_get_que(rcxt, vartype == VAR_TYP_LOCAL ? RUNSTACK_QUE_LOCAL : RUNSTACK_QUE_GLOBAL);
}

// "$name" lookup order: locals, session, globals, settings, system variables.
qorv_var_t *lookup_single(runstack_context_t *rcxt, const xmlChar *name, uint32_t len) {
    if (!rcxt) return nullptr;
    qorv_var_t *var = find_in(runstack_get_que(rcxt, RUNSTACK_QUE_LOCAL), name, len, VAR_TYP_LOCAL);
    if (!var) var = find_in(runstack_get_session_varQ(rcxt), name, len, VAR_TYP_NONE);
    dlq_hdrT *gq = runstack_get_que(rcxt, RUNSTACK_QUE_GLOBAL);
    // The same queue is scanned once per kind, so the kind decides which variable wins and not the
    // order in which they were added. A global x is found before a system x that was queued
    // earlier.
    if (!var) var = find_in(gq, name, len, VAR_TYP_GLOBAL);
    if (!var) var = find_in(gq, name, len, VAR_TYP_CONFIG);
    if (!var) var = find_in(gq, name, len, VAR_TYP_SYSTEM);
    return var;
}

// On success the variable holds 'val' itself, not a copy. On failure 'val' is left alone and the
// caller has to free it.
qorv_var_t *new_var(const xmlChar *name, uint32_t len, var_type_t vartype, val_value_t *val) {
    auto *var = static_cast<qorv_var_t *>(calloc(1, sizeof(qorv_var_t)));
    if (!var) return nullptr;
    var->name = xml_strndup(name, len);
    if (!var->name) {
        free(var);
        return nullptr;
    }
    var->vartype = vartype;
    var->val = val;
    return var;
}

// Store into 'que', replacing the value of an existing variable of that name and kind.
status_t store(dlq_hdrT *que, const xmlChar *name, uint32_t len, var_type_t vartype,
               val_value_t *val, bool allow_readonly) {
    // 'val' is consumed on every path: it ends up in a variable or is freed, so the caller must
    // not touch it after a failure either.
    if (!que) {
        val_free_value(val);
        return STATUS_INTERNAL_PTR;
    }
    qorv_var_t *var = find_in(que, name, len, vartype);
    if (var) {
        // Only replacing is refused. A system variable that does not exist yet is created even
        // without allow_readonly.
        if (vartype == VAR_TYP_SYSTEM && !allow_readonly) {
            val_free_value(val);
            return STATUS_VARIABLE_IS_READ_ONLY;
        }
        // Pointers to the old value that were handed out by earlier lookups become invalid here.
        val_free_value(var->val);
        var->val = val;
        return STATUS_OK;
    }
    var = new_var(name, len, vartype, val);
    if (!var) {
        val_free_value(val);
        return STATUS_INTERNAL_MEM;
    }
    // Reached only when find_in saw no variable of this name and kind, which keeps the pair unique
    // in the queue.
    dlq_enque(var, que);
    return STATUS_OK;
}

val_value_t *make_string_val(const xmlChar *name, uint32_t namelen, const xmlChar *text) {
    val_value_t *val = val_new_value();
    if (!val) return nullptr;
    val_init_from_template(val, val_get_gen_string_obj());
    // The copy gives val_set_name a terminated string, which 'name' with its separate length may
    // not be.
    xmlChar *nm = xml_strndup(name, namelen);
    status_t res = nm ? val_set_name(val, nm) : static_cast<status_t>(STATUS_INTERNAL_MEM);
    free(nm);
    if (res == STATUS_OK) res = val_set_string(val, text ? text : reinterpret_cast<const xmlChar *>(""));
    if (res != STATUS_OK) {
        val_free_value(val);
        return nullptr;
    }
    return val;
}

void cvt_generic(val_value_t *val) {
    if (!val) return;
    if (val->obj) {
        // Must come before the template is dropped, while the name can still be taken from it.
        val_force_dname(val);
        val->obj = nullptr;
        val_set_typdef(val, nullptr);
    }
    // The children are visited even if this node had no template, since they may have one of their
    // own.
    for (val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) cvt_generic(ch);
}

}  // namespace

extern "C" {

void var_set_getvar_cb(var_getvar_cb_t cb, void *cookie) {
    // Callback and cookie change under one lock, so a concurrent call cannot pair the new callback
    // with the old cookie.
    std::lock_guard<std::mutex> guard(cb_lock);
    getvar_cb = cb;
    getvar_cookie = cookie;
}

val_value_t *var_call_getvar_cb(const xmlChar *name, uint32_t namelen, status_t *res) {
    var_getvar_cb_t cb;
    void *cookie;
    {
        // The pair is copied under the lock but called after its release, so the callback may
        // itself call var_set_getvar_cb without deadlock. It also means that a call may still be
        // running with the old cookie after a new pair is set.
        std::lock_guard<std::mutex> guard(cb_lock);
        cb = getvar_cb;
        cookie = getvar_cookie;
    }
    status_t dummy = STATUS_OK;
    status_t *r = res ? res : &dummy;
    // Without a callback the result is null with STATUS_OPERATION_FAILED; otherwise the callback
    // reports its own status through 'r'.
    if (!cb) {
        *r = STATUS_OPERATION_FAILED;
        return nullptr;
    }
    *r = STATUS_OK;
    return cb(name, namelen, cookie, r);
}

// Looks only in the default context, first among the session variables and then among the globals.
// Locals, settings and system variables are not considered.
val_value_t *var_find_global(const xmlChar *name, uint32_t namelen) {
    runstack_context_t *rcxt = runstack_get_default_context();
    if (!rcxt || !name) return nullptr;
    qorv_var_t *var = find_in(runstack_get_session_varQ(rcxt), name, namelen, VAR_TYP_NONE);
    if (!var) var = find_in(runstack_get_que(rcxt, RUNSTACK_QUE_GLOBAL), name, namelen, VAR_TYP_GLOBAL);
    return var ? var->val : nullptr;
}

val_value_t *var_find(runstack_context_t *rcxt, const xmlChar *name) {
    if (!name) return nullptr;
    qorv_var_t *var = lookup_single(ctx_or_default(rcxt), name, xml_strlen(name));
    return var ? var->val : nullptr;
}

qorv_var_t *var_get_rec(runstack_context_t *rcxt, const xmlChar *name, uint32_t namelen,
                        var_type_t vartype) {
    rcxt = ctx_or_default(rcxt);
    if (!rcxt || !name) return nullptr;
    // Session variables stand in front of globals, whatever their own kind, so the record returned
    // may have a vartype other than VAR_TYP_GLOBAL.
    if (vartype == VAR_TYP_GLOBAL) {
        qorv_var_t *var = find_in(runstack_get_session_varQ(rcxt), name, namelen, VAR_TYP_NONE);
        if (var) return var;
    }
    return find_in(queue_for(rcxt, vartype), name, namelen, vartype);
}

val_value_t *var_get(runstack_context_t *rcxt, const xmlChar *name, var_type_t vartype) {
    qorv_var_t *var = var_get_rec(rcxt, name, xml_strlen(name), vartype);
    return var ? var->val : nullptr;
}

val_value_t *var_get_local(runstack_context_t *rcxt, const xmlChar *name) {
    return var_get(rcxt, name, VAR_TYP_LOCAL);
}

// The global queue mixes global, setting and system variables, so a caller walking it with
// var_get_next has to look at vartype. Session variables are not part of the walk.
qorv_var_t *var_get_first(runstack_context_t *rcxt, bool local) {
    rcxt = ctx_or_default(rcxt);
    return static_cast<qorv_var_t *>(
        dlq_firstEntry(runstack_get_que(rcxt, local ? RUNSTACK_QUE_LOCAL : RUNSTACK_QUE_GLOBAL)));
}

qorv_var_t *var_get_next(qorv_var_t *var) {
    return var ? static_cast<qorv_var_t *>(dlq_nextEntry(var)) : nullptr;
}

// Takes over 'val' in every case, including the refused ones, where it is freed before the return.
status_t var_set_move(runstack_context_t *rcxt, const xmlChar *name, uint32_t namelen,
                      var_type_t vartype, val_value_t *val) {
    rcxt = ctx_or_default(rcxt);
    if (!rcxt || !name || !val || vartype < VAR_TYP_LOCAL || vartype > VAR_TYP_SYSTEM) {
        val_free_value(val);
        return STATUS_INTERNAL_PTR;
    }
    if (!valid_var_name(name, namelen)) {
        val_free_value(val);
        return STATUS_INVALID_NAME;
    }
    return store(queue_for(rcxt, vartype), name, namelen, vartype, val, false);
}

status_t var_set_from_string(runstack_context_t *rcxt, const xmlChar *name, var_type_t vartype,
                             const xmlChar *valstr) {
    rcxt = ctx_or_default(rcxt);
    if (!rcxt || !name || vartype < VAR_TYP_LOCAL || vartype > VAR_TYP_SYSTEM) return STATUS_INTERNAL_PTR;
    uint32_t len = xml_strlen(name);
    if (!valid_var_name(name, len)) return STATUS_INVALID_NAME;
    val_value_t *val = make_string_val(name, len, valstr);
    if (!val) return STATUS_INTERNAL_MEM;
    // Passes true for allow_readonly, so unlike var_set_move this can replace the value of an
    // existing system variable.
    return store(queue_for(rcxt, vartype), name, len, vartype, val, true);
}

status_t var_set_str(runstack_context_t *rcxt, const xmlChar *name, uint32_t namelen,
                     const val_value_t *val, var_type_t vartype) {
    if (!val) return STATUS_INTERNAL_PTR;
    // The clone is what gets stored or freed, so the caller keeps its own 'val'.
    val_value_t *copy = val_clone(val);
    if (!copy) return STATUS_INTERNAL_MEM;
    return var_set_move(rcxt, name, namelen, vartype, copy);
}

// Stores a global into the queue given by the caller instead of one picked from a context. 'val'
// is consumed as in var_set_move.
status_t var_set_move_que_global(dlq_hdrT *varQ, const xmlChar *name, val_value_t *val) {
    if (!varQ || !name || !val) {
        val_free_value(val);
        return STATUS_INTERNAL_PTR;
    }
    uint32_t len = xml_strlen(name);
    if (!valid_var_name(name, len)) {
        val_free_value(val);
        return STATUS_INVALID_NAME;
    }
    return store(varQ, name, len, VAR_TYP_GLOBAL, val, false);
}

status_t var_unset(runstack_context_t *rcxt, const xmlChar *name, uint32_t namelen, var_type_t vartype) {
    rcxt = ctx_or_default(rcxt);
    if (!rcxt || !name) return STATUS_INTERNAL_PTR;
    if (vartype == VAR_TYP_SYSTEM) return STATUS_VARIABLE_IS_READ_ONLY;
    // The session queue is not searched here, so a variable that var_get_rec finds there is
    // reported as not found unless the context's queue has one too.
    qorv_var_t *var = find_in(queue_for(rcxt, vartype), name, namelen, vartype);
    if (!var) return STATUS_DEFINITION_NOT_FOUND;
    dlq_remove(var);
    var_free(var);
    return STATUS_OK;
}

// Frees the value and name along with the record. A queued variable must be unlinked first, as its
// neighbours would still point at it.
void var_free(qorv_var_t *var) {
    if (!var) return;
    val_free_value(var->val);
    free(var->name);
    free(var);
}

void var_clean_type_from_varQ(dlq_hdrT *varQ, var_type_t vartype) {
    if (!varQ) return;
    auto *var = static_cast<qorv_var_t *>(dlq_firstEntry(varQ));
    while (var) {
        // Read before the record may be freed, because the link to the next one is stored in it.
        auto *next = static_cast<qorv_var_t *>(dlq_nextEntry(var));
        if (var->vartype == vartype) {
            dlq_remove(var);
            var_free(var);
        }
        var = next;
    }
}

void var_clean_varQ(dlq_hdrT *varQ) {
    if (!varQ) return;
    while (auto *var = static_cast<qorv_var_t *>(dlq_deque(varQ))) var_free(var);
}

// Detaches the values in the queue, at every level, from their templates and types. The variables
// keep their names and values.
void var_cvt_generic(dlq_hdrT *varQ) {
    if (!varQ) return;
    for (auto *var = static_cast<qorv_var_t *>(dlq_firstEntry(varQ)); var;
         var = static_cast<qorv_var_t *>(dlq_nextEntry(var))) {
        cvt_generic(var->val);
    }
}

// Parses a reference at the start of 'line'. STATUS_OK with *len 0 means that the text is not a
// reference; a larger *len is the number of characters it takes up, so $$ab gives 4 and a name
// length of 2.
status_t var_check_ref(runstack_context_t *rcxt, const xmlChar *line, var_side_t side, uint32_t *len,
                       var_type_t *vartype, const xmlChar **name, uint32_t *namelen,
                       val_value_t **curval) {
    if (len) *len = 0;
    if (vartype) *vartype = VAR_TYP_NONE;
    if (name) *name = nullptr;
    if (namelen) *namelen = 0;
    if (curval) *curval = nullptr;
    // Only 'curval' is optional. The outputs that were given have already been reset, so they hold
    // defined values on this return too.
    if (!line || !len || !vartype || !name || !namelen) return STATUS_INTERNAL_PTR;
    if (line[0] != '$') return STATUS_OK;
    bool dbl = line[1] == '$';
    const xmlChar *start = line + (dbl ? 2 : 1);
    uint32_t n = 0;
    // Takes the longest run of name characters. Dash and dot belong to it, so $x-1 refers to a
    // variable named x-1.
    while (start[n] && is_name_ch(start[n])) {
        // Reached when one more name character follows a name of full length: too long is an error
        // rather than a cut-off name.
        if (n >= VAR_MAX_NAME) return STATUS_INVALID_NAME;
        ++n;
    }
    // A lone $ or a name such as 1a is treated as ordinary text, not as an error.
    if (n == 0 || !valid_var_name(start, n)) return STATUS_OK;
    rcxt = ctx_or_default(rcxt);
    qorv_var_t *var = nullptr;
    var_type_t kind = VAR_TYP_NONE;
    if (dbl) {
        dlq_hdrT *gq = runstack_get_que(rcxt, RUNSTACK_QUE_GLOBAL);
        // A setting or system variable first; else a global user variable of that name.
        var = find_in(gq, start, n, VAR_TYP_CONFIG);
        if (!var) var = find_in(gq, start, n, VAR_TYP_SYSTEM);
        if (!var) var = find_in(gq, start, n, VAR_TYP_GLOBAL);
        // An unknown $$name is reported as a setting, which tells the caller what kind an
        // assignment would create.
        kind = var ? var->vartype : VAR_TYP_CONFIG;
    } else {
        var = lookup_single(rcxt, start, n);
        if (var) {
            kind = var->vartype;
        } else {
            // An unknown $name becomes a local inside a script level and a global at level 0.
            kind = runstack_level(rcxt) > 0 ? VAR_TYP_LOCAL : VAR_TYP_GLOBAL;
        }
    }
    (void)side;
    *len = static_cast<uint32_t>(start - line) + n;
    *vartype = kind;
    *name = start;
    *namelen = n;
    // The value stays owned by the variable. For an unknown variable *curval remains null although
    // the reference itself is valid.
    if (curval && var) *curval = var->val;
    return STATUS_OK;
}

}  // extern "C"
