// Module records: construction and destruction, the module queues, lookups of modules
// and of their statements, features and if-feature evaluation, RPC name matching.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "qorv/idref.h"
#include "qorv/log.h"
#include "yang/yang_internal.h"

using namespace qorv_internal;

namespace {

// dlq_firstEntry and dlq_nextEntry, inline: the look-ups here walk every module and
// object for each command word, and a call per step was most of their time.
template <typename T> T *first(const dlq_hdrT *q) { return static_cast<T *>(dlq_first_inline(q)); }
template <typename T> T *next(const T *e) { return static_cast<T *>(dlq_next_inline(e)); }

// Frees malloc-style texts; std::free does nothing for a null pointer, so optional texts that were
// not set may be listed as they are. The caller's fields keep their old values, so the owning
// record must be freed or its fields reset afterwards.
void free_texts(std::initializer_list<xmlChar *> texts) {
    for (xmlChar *t : texts) {
        std::free(t);
    }
}

// Empties an identity but leaves the record itself to the caller. The base entries are owned here;
// the identity that b->identity points to is a record of some module's identityQ and must not be
// freed with them.
void clean_identity(qorv_identity_t *id) {
    while (auto *b = static_cast<qorv_identity_base_t *>(dlq_deque(&id->baseQ))) {
        free_texts({b->prefix, b->name, b->modname});
        std::free(b);
    }
    clean_iffeature_queue(&id->iffeatureQ);
    free_texts({id->name, id->descr, id->ref});
}

// Goes one step up: a submodule gives the module it belongs to, a main module gives itself and
// null stays null, so callers can pass an unchecked pointer. It relies on parent, which
// qorv_collapse_submod_defs sets.
qorv_module_t *main_of(qorv_module_t *mod) { return mod && mod->parent ? mod->parent : mod; }

/* ---- if-feature expressions (RFC 7950 section 7.20.2) ---- */

struct IffParser {
    // A reference, not a copy: the string must outlive the parser. qorv_iffeature_true keeps it in
    // a local for that reason.
    const std::string &s;
    // The one cursor that all methods share. Each grammar method starts at the next unread token
    // and leaves the cursor behind the last one it used.
    size_t pos = 0;
    const qorv_iffeature_t *iff;
    // Counts factor() calls that are open at the same time, whether nested by "not" or by
    // parentheses, to bound the recursion.
    int depth = 0;

    // Cuts the next token off the text. A parenthesis is a token by itself even without spaces
    // around it, so "not(a or b)" gives not, (, a, or, b and ). An empty string means the end of
    // the text, which no real token can be.
    std::string token() {
        // The cast is needed because isspace is undefined for negative values, which a plain char
        // above 127 may have.
        while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) {
            pos++;
        }
        if (pos >= s.size()) {
            return {};
        }
        if (s[pos] == '(' || s[pos] == ')') {
            return std::string(1, s[pos++]);
        }
        size_t start = pos;
        while (pos < s.size() && !std::isspace(static_cast<unsigned char>(s[pos])) &&
               s[pos] != '(' && s[pos] != ')') {
            pos++;
        }
        return s.substr(start, pos - start);
    }
    // Reads a token and puts the cursor back, so that term() and expr() can test for an operator
    // without taking one that belongs to a caller.
    std::string peek() {
        size_t save = pos;
        std::string t = token();
        pos = save;
        return t;
    }
    // Value of one feature name: "p:f" splits at the first colon into prefix p and name f, while
    // "f" has an empty prefix and means the module itself. A prefix or feature that cannot be
    // found counts as false, not as an error.
    bool feature_value(const std::string &qname) {
        size_t colon = qname.find(':');
        std::string prefix = colon == std::string::npos ? "" : qname.substr(0, colon);
        std::string name = colon == std::string::npos ? qname : qname.substr(colon + 1);
        // Always starts from the main module, because a feature named in a submodule may be
        // defined in the main module or in a sibling.
        qorv_module_t *mod = main_of(iff->mod);
        qorv_module_t *target = nullptr;
        if (!mod) {
            return false;
        }
        if (prefix.empty() || streq(mod->prefix, prefix.c_str())) {
            target = mod;
        } else {
            // The expression may be written in a submodule with imports of its own.
            std::vector<qorv_module_t *> texts{mod};
            for (auto *sub = first<qorv_module_t>(&mod->submodQ); sub; sub = next(sub)) {
                // A submodule's own prefix stands for the whole module, so the target is the main
                // module and not the submodule record.
                if (streq(sub->prefix, prefix.c_str())) {
                    target = mod;
                }
                texts.push_back(sub);
            }
            for (qorv_module_t *t : texts) {
                // The !target test ends the search at the first import that leads to a module,
                // also for the texts still to come. An import with the right prefix whose module
                // is not found lets the search go on.
                for (auto *imp = first<qorv_import_t>(&t->importQ); imp && !target; imp = next(imp)) {
                    if (streq(imp->prefix, prefix.c_str())) {
                        // The linked record is preferred; otherwise the module is looked up by
                        // name, and a null revision then accepts any revision.
                        target = imp->mod ? imp->mod : qorv_find_module(imp->module, imp->revision);
                    }
                }
            }
        }
        qorv_feature_t *f = target ? qorv_find_feature_all(target, xs(name.c_str())) : nullptr;
        // This can recurse: the feature's own if-features are evaluated with a parser of their
        // own, whose depth starts at 0 again. What ends a loop between features is the mark set in
        // qorv_feature_enabled, not the depth limit here.
        return f && qorv_feature_enabled(f);
    }
    // Smallest unit of the grammar: "not" with a factor, an expression in parentheses, or a
    // feature name. A missing operand, where token() gives an empty string, is false.
    bool factor() {
        if (++depth > 64) {
            return false;
        }
        std::string t = token();
        bool v = false;
        // "not" takes just the next factor, so "not a and b" means (not a) and b.
        if (t == "not") {
            v = !factor();
        } else if (t == "(") {
            v = expr();
            // The closing parenthesis is taken if it is there; a text that ends without it still
            // gives the value read so far.
            if (peek() == ")") {
                token();
            }
        } else if (!t.empty()) {
            v = feature_value(t);
        }
        depth--;
        return v;
    }
    // Handles "and" one level below "or", which gives "and" the higher precedence: in "a or b and
    // c", expr() reads a as one term and "b and c" as the next.
    bool term() {
        bool v = factor();
        while (peek() == "and") {
            token();
            // The operand is read before the values are combined. Writing v && factor() would skip
            // the call when v is false and leave the operand unread: in "a and b or c" with a off,
            // the cursor would stay on b and the "or c" would never be seen.
            bool w = factor();
            v = v && w;
        }
        return v;
    }
    bool expr() {
        bool v = term();
        while (peek() == "or") {
            token();
            // Read into a variable first for the same reason as in term(): a true left side must
            // not keep the right side from being consumed.
            bool w = term();
            v = v || w;
        }
        return v;
    }
};

// Clears both flags in the objects of the queue and, through datadefQ, in all their descendants.
// They go together, so that no enabled bit remains from an earlier check.
void clr_obj_checks(dlq_hdrT *que) {
    for (auto *o = first<obj_template_t>(que); o; o = next(o)) {
        o->flags &= ~(OBJ_FL_ENABLE_CHK | OBJ_FL_ENABLED);
        clr_obj_checks(&o->datadefQ);
    }
}

// Climbs from id through its bases, depth first, until it meets base. Only the bases are compared,
// never id itself, so an identity does not count as derived from itself. The depth limit of 64
// ends the climb if the base links form a circle.
bool derived_from(const qorv_identity_t *id, const qorv_identity_t *base, int depth) {
    if (!id || depth > 64) {
        return false;
    }
    for (auto *b = first<qorv_identity_base_t>(&id->baseQ); b; b = next(b)) {
        const qorv_identity_t *bi = b->identity;
        // A base that is not linked to a record offers nothing to compare or climb, so the next
        // one is tried.
        if (!bi) {
            continue;
        }
        // Records may have been re-imported: compare by module and name as well.
        if (bi == base || (streq(bi->name, base->name) && bi->mod && base->mod &&
                           streq(main_of(bi->mod)->name, main_of(base->mod)->name))) {
            return true;
        }
        if (derived_from(bi, base, depth + 1)) {
            return true;
        }
    }
    return false;
}

bool rpc_kind(const obj_template_t *o) { return o->objtype == OBJ_TYP_RPC; }

}  // namespace

namespace qorv_internal {

// Empties the queue and frees its entries; the header stays and belongs to the identity or feature
// it sits in.
void clean_iffeature_queue(dlq_hdrT *que) {
    while (auto *iff = static_cast<qorv_iffeature_t *>(dlq_deque(que))) {
        free_texts({iff->expr, iff->prefix, iff->name});
        std::free(iff);
    }
}

// Frees what a module or submodule owns, but not the record, which both callers here free right
// after. Modules reached through imports are only referenced, so just the import entries go. A new
// owned field or queue in the record needs its release added here.
void free_module_contents(qorv_module_t *mod) {
    while (auto *imp = static_cast<qorv_import_t *>(dlq_deque(&mod->importQ))) {
        free_texts({imp->module, imp->prefix, imp->revision, imp->descr, imp->ref});
        std::free(imp);
    }
    while (auto *inc = static_cast<qorv_include_t *>(dlq_deque(&mod->includeQ))) {
        free_texts({inc->submodule, inc->revision, inc->descr, inc->ref});
        std::free(inc);
    }
    while (auto *rev = static_cast<qorv_revision_t *>(dlq_deque(&mod->revisionQ))) {
        free_texts({rev->version, rev->descr, rev->ref});
        std::free(rev);
    }
    while (auto *id = static_cast<qorv_identity_t *>(dlq_deque(&mod->identityQ))) {
        clean_identity(id);
        std::free(id);
    }
    while (auto *ext = static_cast<qorv_extension_t *>(dlq_deque(&mod->extensionQ))) {
        free_texts({ext->name, ext->arg, ext->descr, ext->ref});
        std::free(ext);
    }
    while (auto *f = static_cast<qorv_feature_t *>(dlq_deque(&mod->featureQ))) {
        clean_iffeature_queue(&f->iffeatureQ);
        free_texts({f->name, f->descr, f->ref});
        std::free(f);
    }
    clean_obj_queue(&mod->datadefQ);
    clean_grouping_queue(&mod->groupingQ);
    clean_typedef_queue(&mod->typedefQ);
    // Submodule records are owned through submodQ, so each is emptied by the same function and
    // then freed. They do not go through qorv_free_module, which handles the module set as well.
    while (auto *sub = static_cast<qorv_module_t *>(dlq_deque(&mod->submodQ))) {
        free_module_contents(sub);
        std::free(sub);
    }
    while (auto *m = static_cast<qorv_lmem_t *>(dlq_deque(&mod->deviationQ))) {
        std::free(m->str);
        std::free(m);
    }
    free_texts({mod->name, mod->version, mod->prefix, mod->ns, mod->source, mod->sourcefn,
                mod->belongsto, mod->organization, mod->contact_info, mod->descr, mod->ref,
                mod->ocversion});
    // Just these two are cleared; the other text fields still hold freed pointers, so the record
    // must not be read for them after this point.
    mod->name = nullptr;
    mod->version = nullptr;
}

}  // namespace qorv_internal

extern "C" {

// Returns null when memory runs out. The record starts zeroed, so texts are null, flags are off
// and parent is null, which makes it a main module until a parent is set. The caller releases it
// with qorv_free_module.
qorv_module_t *qorv_new_module(void) {
    auto *mod = static_cast<qorv_module_t *>(std::calloc(1, sizeof(qorv_module_t)));
    if (!mod) {
        return nullptr;
    }
    // Zeroed memory is not yet a usable queue, so each header is set up by hand. The list matches
    // the queues that free_module_contents drains: a queue added to the record belongs in both
    // places.
    dlq_hdrT *ques[] = {&mod->importQ,   &mod->includeQ, &mod->revisionQ, &mod->identityQ,
                        &mod->extensionQ, &mod->featureQ, &mod->typedefQ,  &mod->groupingQ,
                        &mod->datadefQ,  &mod->submodQ,  &mod->deviationQ};
    for (dlq_hdrT *q : ques) {
        dlq_createSQue(q);
    }
    mod->ismod = true;
    // YANG 1 is the language version of a module that has no yang-version statement.
    mod->langver = 1;
    return mod;
}

// Takes the module out of its queue and its module set before freeing anything, so that neither
// can lead to a half-freed record. A null module is ignored.
void qorv_free_module(qorv_module_t *mod) {
    if (!mod) {
        return;
    }
    // The mutex is recursive because qorv_clean_modQ and qorv_clean_deadmodQ already hold it when
    // they call this function.
    std::lock_guard<std::recursive_mutex> guard(load_mutex());
    dlq_remove(mod);
    // Read now because the set is still needed after the record is gone.
    auto *set = static_cast<ModSet *>(mod->modset);
    if (set) {
        modset_forget_module(set, mod);
    }
    free_module_contents(mod);
    std::free(mod);
    // Comes last, as giving up the module's hold on the set may end the set too, and nothing here
    // uses it afterwards.
    if (set) {
        modset_release(set);
    }
}

// With a revision, only an exact match is returned and null if there is none. Without one, all
// modules of that name are compared. A pointer that is not a queue header gives null instead of
// being walked.
qorv_module_t *qorv_find_module_que(dlq_hdrT *modQ, const xmlChar *modname,
                                    const xmlChar *revision) {
    if (!modQ || !modname || !dlq_is_header(modQ)) {
        return nullptr;
    }
    qorv_module_t *best = nullptr;
    // Returns true when the search can stop, which happens only for an exact revision. Otherwise
    // it keeps the best so far: an older implemented revision beats a newer one that is not
    // implemented, and between two of equal state the newer wins. On equal dates the earlier one
    // in the queue stays.
    auto consider = [&](qorv_module_t *m) {
        if (revision) {
            return streq(m->version, revision);
        }
        // Any revision: an implemented one first, then the newest.
        if (!best || (m->implemented && !best->implemented) ||
            (m->implemented == best->implemented &&
             yang_compare_revision_dates(m->version, best->version) > 0)) {
            best = m;
        }
        return false;
    };
    // A queue that a module set fills has an index by name, in queue order.
    if (const std::vector<qorv_module_t *> *named = modset_modules_named(modQ, cs(modname))) {
        // Same test in the same order as the walk below, so both ways give the same answer.
        // Without an index for this queue the pointer is null and the walk does the work.
        for (qorv_module_t *m : *named) {
            if (consider(m)) {
                return m;
            }
        }
        return best;
    }
    for (auto *m = first<qorv_module_t>(modQ); m; m = next(m)) {
        // Comparing the first character here saves a string comparison for most modules. It also
        // works for an empty name, whose first character is the terminator.
        if (!m->name || m->name[0] != modname[0] || !streq(m->name, modname)) {
            continue;
        }
        if (consider(m)) {
            return m;
        }
    }
    return best;
}

// The order of the queues decides before the revision does: the first queue with a match ends the
// search, even if a later one holds a newer or implemented revision.
qorv_module_t *qorv_find_module(const xmlChar *modname, const xmlChar *revision) {
    for (dlq_hdrT *q : lookup_queues()) {
        if (qorv_module_t *m = qorv_find_module_que(q, modname, revision)) {
            return m;
        }
    }
    return nullptr;
}

qorv_module_t *qorv_find_module_by_nsid(xmlns_id_t nsid) {
    // 0 stands for no namespace; without this test it would match any module whose nsid was never
    // set.
    if (!nsid) {
        return nullptr;
    }
    // Two revisions of a module share a namespace: the implemented one has the objects.
    // The NETCONF base namespace is shared by ietf-netconf and quib-netconf, which speaks
    // it here (xmlns.h): the registry's module for a namespace wins over the others.
    const xmlChar *owner = xmlns_get_module(nsid);
    for (dlq_hdrT *q : lookup_queues()) {
        qorv_module_t *found = nullptr;
        int best = -1;
        for (auto *m = first<qorv_module_t>(q); m; m = next(m)) {
            if (m->nsid != nsid) {
                continue;
            }
            // The rank runs from 0 to 3. Being the registered owner weighs 2 and being implemented
            // weighs 1, so an owner that is not implemented (2) still beats another implemented
            // module (1).
            int rank = (owner && streq(m->name, owner) ? 2 : 0) + (m->implemented ? 1 : 0);
            // Strictly greater, so the first module of a rank is kept. Starting from -1 lets a
            // module of rank 0 be found when there is nothing better.
            if (rank > best) {
                best = rank;
                found = m;
            }
        }
        // As in qorv_find_module, a hit in an earlier queue hides better ranks in later ones.
        if (found) {
            return found;
        }
    }
    return nullptr;
}

// YANG does not make prefixes unique across modules, so the answer is the first match in queue
// order. To resolve a prefix as one module sees it, its imports have to be followed, as
// feature_value does.
qorv_module_t *qorv_find_module_by_prefix(const xmlChar *prefix) {
    if (!prefix) {
        return nullptr;
    }
    for (dlq_hdrT *q : lookup_queues()) {
        for (auto *m = first<qorv_module_t>(q); m; m = next(m)) {
            if (streq(m->prefix, prefix)) {
                return m;
            }
        }
    }
    return nullptr;
}

qorv_module_t *qorv_get_first_module(void) { return first<qorv_module_t>(&qstate().registryQ); }
qorv_module_t *qorv_get_next_module(qorv_module_t *mod) { return mod ? next(mod) : nullptr; }

// There may be no session queue, unlike the registry, which is part of the state; hence the null
// test.
qorv_module_t *qorv_get_first_session_module(void) {
    dlq_hdrT *q = qstate().sessionQ;
    return q ? first<qorv_module_t>(q) : nullptr;
}
qorv_module_t *qorv_get_next_session_module(qorv_module_t *mod) { return mod ? next(mod) : nullptr; }

dlq_hdrT *qorv_get_registry_modQ(void) { return &qstate().registryQ; }

dlq_hdrT *qorv_get_session_modQ(void) { return qstate().sessionQ; }
// Stores the pointer and nothing more, as do the setters for the temporary and current queue. The
// queue must live as long as it is set here; qorv_clean_modQ drops the pointers to a queue that it
// empties.
void qorv_set_session_modQ(dlq_hdrT *modQ) { qstate().sessionQ = modQ; }
void qorv_clear_session_modQ(void) { qstate().sessionQ = nullptr; }
dlq_hdrT *qorv_get_temp_modQ(void) { return qstate().tempQ; }
void qorv_set_temp_modQ(dlq_hdrT *modQ) { qstate().tempQ = modQ; }
void qorv_clear_temp_modQ(void) { qstate().tempQ = nullptr; }
dlq_hdrT *qorv_get_cur_modQ(void) { return qstate().curQ; }
void qorv_set_cur_modQ(dlq_hdrT *modQ) { qstate().curQ = modQ; }
void qorv_reset_modQ(void) { qstate().curQ = nullptr; }
void qorv_set_search_modQ_ok(void) { qstate().search_ok = true; }
void qorv_set_use_deadmodQ(void) { qstate().use_deadmodQ = true; }
dlq_hdrT *qorv_get_deadmodQ(void) { return &qstate().deadmodQ; }
void qorv_set_mod_stable(bool stable) { qstate().mod_stable = stable; }
bool qorv_is_mod_stable(void) { return qstate().mod_stable; }

void qorv_clean_deadmodQ(void) {
    std::lock_guard<std::recursive_mutex> guard(load_mutex());
    // The entry is looked at rather than dequeued, because qorv_free_module unlinks it itself.
    // That removal is also what makes the loop end.
    while (auto *m = static_cast<qorv_module_t *>(dlq_firstEntry(&qstate().deadmodQ))) {
        qorv_free_module(m);
    }
}

// Frees the modules in a queue and makes the state forget the queue. The header itself is not
// freed and stays with the caller.
void qorv_clean_modQ(dlq_hdrT *modQ) {
    if (!modQ || !dlq_is_header(modQ)) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(load_mutex());
    ModSet *set = modset_for_queue(modQ, false);
    // Dead records of this set go too: nobody can reach them once the queue is gone.
    if (set) {
        for (auto *m = first<qorv_module_t>(&qstate().deadmodQ); m;) {
            // The successor has to be read first, since m may be freed in this step.
            auto *nx = next(m);
            if (m->modset == set) {
                qorv_free_module(m);
            }
            m = nx;
        }
    }
    // Noted before the loop below, after which the queue is empty in either case.
    bool had_modules = !dlq_empty(modQ);
    while (auto *m = static_cast<qorv_module_t *>(dlq_firstEntry(modQ))) {
        qorv_free_module(m);   // the last one takes the set along
    }
    if (set && !had_modules) {
        modset_destroy(set);
    }
    QueueState &qs = qstate();
    // Any of the three may point to this queue, even at the same time. Clearing them keeps later
    // look-ups away from a header that its owner may now release.
    if (qs.sessionQ == modQ) {
        qs.sessionQ = nullptr;
    }
    if (qs.tempQ == modQ) {
        qs.tempQ = nullptr;
    }
    if (qs.curQ == modQ) {
        qs.curQ = nullptr;
    }
}

/* ---- statements ---- */

obj_template_t *qorv_find_object(qorv_module_t *mod, const xmlChar *name) {
    // The search covers the module's own top level; neither child objects nor the queues of
    // submodules are entered.
    if (!mod || !name) {
        return nullptr;
    }
    // Any top-level object: the client looks its commands up this way ("run"), and
    // data nodes, RPCs and notifications share one name space at the top of a module.
    for (auto *o = first<obj_template_t>(&mod->datadefQ); o; o = next(o)) {
        if (o->name && o->name[0] == name[0] && streq(o->name, name)) {
            return o;
        }
    }
    return nullptr;
}

// Needs the whole name and ignores OBJ_FL_DISABLED, so it also finds an RPC that match_rpc_in
// would pass over.
obj_template_t *qorv_find_rpc(qorv_module_t *mod, const xmlChar *name) {
    if (!mod || !name) {
        return nullptr;
    }
    for (auto *o = first<obj_template_t>(&mod->datadefQ); o; o = next(o)) {
        if (rpc_kind(o) && streq(o->name, name)) {
            return o;
        }
    }
    return nullptr;
}

obj_template_t *qorv_find_notif(qorv_module_t *mod, const xmlChar *name) {
    if (!mod || !name) {
        return nullptr;
    }
    for (auto *o = first<obj_template_t>(&mod->datadefQ); o; o = next(o)) {
        if (o->objtype == OBJ_TYP_NOTIF && streq(o->name, name)) {
            return o;
        }
    }
    return nullptr;
}

// The module's own groupings come first, then those of each submodule in turn, so on equal names
// the main module's grouping wins.
grp_template_t *qorv_find_grouping(qorv_module_t *mod, const xmlChar *name) {
    if (!mod || !name) {
        return nullptr;
    }
    for (auto *g = first<grp_template_t>(&mod->groupingQ); g; g = next(g)) {
        if (streq(g->name, name)) {
            return g;
        }
    }
    for (auto *sub = first<qorv_module_t>(&mod->submodQ); sub; sub = next(sub)) {
        if (grp_template_t *g = qorv_find_grouping(sub, name)) {
            return g;
        }
    }
    return nullptr;
}

// Same order as qorv_find_grouping: own typedefs first, then the submodules, depth first.
typ_template_t *qorv_find_type(qorv_module_t *mod, const xmlChar *name) {
    if (!mod || !name) {
        return nullptr;
    }
    for (auto *t = first<typ_template_t>(&mod->typedefQ); t; t = next(t)) {
        if (streq(t->name, name)) {
            return t;
        }
    }
    for (auto *sub = first<qorv_module_t>(&mod->submodQ); sub; sub = next(sub)) {
        if (typ_template_t *t = qorv_find_type(sub, name)) {
            return t;
        }
    }
    return nullptr;
}

// Without useall the submodules are left out, and an identity defined in one of them is reported
// as missing.
qorv_identity_t *qorv_find_identity(qorv_module_t *mod, const xmlChar *name, bool useall) {
    if (!mod || !name) {
        return nullptr;
    }
    for (auto *id = first<qorv_identity_t>(&mod->identityQ); id; id = next(id)) {
        if (streq(id->name, name)) {
            return id;
        }
    }
    if (useall) {
        for (auto *sub = first<qorv_module_t>(&mod->submodQ); sub; sub = next(sub)) {
            if (qorv_identity_t *id = qorv_find_identity(sub, name, true)) {
                return id;
            }
        }
    }
    return nullptr;
}

// Looks at this one record only; qorv_find_feature_all adds the submodules.
qorv_feature_t *qorv_find_feature(qorv_module_t *mod, const xmlChar *name) {
    if (!mod || !name) {
        return nullptr;
    }
    for (auto *f = first<qorv_feature_t>(&mod->featureQ); f; f = next(f)) {
        if (streq(f->name, name)) {
            return f;
        }
    }
    return nullptr;
}

// Goes one level down: submodules are searched with qorv_find_feature, which does not descend
// further.
qorv_feature_t *qorv_find_feature_all(qorv_module_t *mod, const xmlChar *name) {
    if (qorv_feature_t *f = qorv_find_feature(mod, name)) {
        return f;
    }
    if (!mod) {
        return nullptr;
    }
    for (auto *sub = first<qorv_module_t>(&mod->submodQ); sub; sub = next(sub)) {
        if (qorv_feature_t *f = qorv_find_feature(sub, name)) {
            return f;
        }
    }
    return nullptr;
}

qorv_extension_t *qorv_find_extension(qorv_module_t *mod, const xmlChar *name) {
    if (!mod || !name) {
        return nullptr;
    }
    for (auto *e = first<qorv_extension_t>(&mod->extensionQ); e; e = next(e)) {
        if (streq(e->name, name)) {
            return e;
        }
    }
    return nullptr;
}

// True for direct and indirect derivation. An identity compared with itself gives false, so
// callers that accept the base too must test for it separately.
bool qorv_identity_is_derived(const qorv_identity_t *identity, const qorv_identity_t *base) {
    return identity && base && derived_from(identity, base, 0);
}

// Calls cb for each identity derived from base, at any distance, but not for base itself. When cb
// returns false the whole walk ends, not just the current module.
void qorv_find_all_identities(qorv_identity_t *base, qorv_identity_fn_t cb, void *cookie) {
    if (!base || !cb || !base->mod) {
        return;
    }
    // The module set is taken from the main module's record, since the base may be defined in a
    // submodule.
    qorv_module_t *bmod = main_of(base->mod);
    auto *set = static_cast<ModSet *>(bmod->modset);
    // Every live module of the base's module set, in the set's load order, whichever
    // queue holds it now.
    std::vector<qorv_module_t *> mods;
    if (set && set->ctx) {
        uint32_t idx = 0;
        while (const lys_module *lm = ly_ctx_get_module_iter(set->ctx, &idx)) {
            // The context can hold modules that have no record in this set; those are passed over.
            auto it = set->imported.find(lm);
            if (it != set->imported.end()) {
                mods.push_back(it->second);
            }
        }
    } else {
        // Without a set or its context there is no list of related modules, so only identities in
        // the base's own module can be found.
        mods.push_back(bmod);
    }
    for (qorv_module_t *m : mods) {
        // Identities stay in the queue of the text that defines them, so the module and its
        // submodules are walked one by one.
        std::vector<qorv_module_t *> texts{m};
        for (auto *sub = first<qorv_module_t>(&m->submodQ); sub; sub = next(sub)) {
            texts.push_back(sub);
        }
        for (qorv_module_t *t : texts) {
            for (auto *id = first<qorv_identity_t>(&t->identityQ); id; id = next(id)) {
                // The order matters: cb runs only for an identity that really derives from base,
                // and its result counts only then.
                if (derived_from(id, base, 0) && !cb(id, cookie)) {
                    return;
                }
            }
        }
    }
}

// Resolves an identity name without a prefix, and only if exactly one identity derived from the
// type's bases has that name. If two modules each define such an "x", the result is null rather
// than a guess. A name with a colon is refused because it already names its module.
qorv_identity_t *qorv_find_bare_identity(const typ_def_t *typdef, const xmlChar *name) {
    if (!typdef || !name || !*name || std::strchr(reinterpret_cast<const char *>(name), ':')) {
        return nullptr;
    }
    // The callback gets its state through the cookie, so the lambda captures nothing and can be
    // passed as a plain function.
    struct walk_t {
        const xmlChar *name;
        std::vector<qorv_identity_t *> found;
    } walk{name, {}};
    // Two bases may reach the same identity: it counts once.
    auto collect = [](qorv_identity_t *id, void *cookie) {
        auto *w = static_cast<walk_t *>(cookie);
        if (streq(id->name, w->name) &&
            std::find(w->found.begin(), w->found.end(), id) == w->found.end()) {
            w->found.push_back(id);
        }
        // Two different hits already settle that the name is ambiguous, so the walk stops there;
        // the loop below tests the same limit before it goes to the next base.
        return w->found.size() < 2;
    };
    for (typ_idref_t *b = typ_first_idref(typdef); b && walk.found.size() < 2;
         b = typ_next_idref(b)) {
        if (b->identity) {
            qorv_find_all_identities(b->identity, collect, &walk);
        }
    }
    return walk.found.size() == 1 ? walk.found.front() : nullptr;
}

// True if at least one identity allowed by the type names this one as a direct base, and none that
// does so has a second base. With children {it} and {it} the result is true; one child with {it,
// other} makes it false, and so does having no children.
bool qorv_identity_only_groups(const typ_def_t *typdef, const qorv_identity_t *identity) {
    if (!typdef || !identity || !identity->name || !identity->mod) {
        return false;
    }
    struct walk_t {
        const qorv_identity_t *identity;
        const xmlChar *modname;
        bool derived;
        bool beside;   // an identity derives from it and from another base
    } walk{identity, main_of(identity->mod)->name, false, false};
    auto check = [](qorv_identity_t *other, void *cookie) {
        auto *w = static_cast<walk_t *>(cookie);
        uint32_t bases = 0;
        bool from_it = false;
        // Looks at direct bases only. All of them are counted even after a match, because the
        // number decides whether there is another base beside this one.
        for (auto *b = first<qorv_identity_base_t>(&other->baseQ); b; b = next(b)) {
            ++bases;
            // Records may be imported again: the name and module tell as well.
            from_it = from_it || b->identity == w->identity ||
                      (streq(b->name, w->identity->name) && streq(b->modname, w->modname));
        }
        w->derived = w->derived || from_it;
        w->beside = w->beside || (from_it && bases > 1);
        // One identity with a further base fixes the result as false, so the walk can end early.
        return !w->beside;
    };
    for (typ_idref_t *b = typ_first_idref(typdef); b && !walk.beside; b = typ_next_idref(b)) {
        if (b->identity) {
            qorv_find_all_identities(b->identity, check, &walk);
        }
    }
    return walk.derived && !walk.beside;
}

// All if-features must hold. An identity without any is enabled, as the loop then finds nothing
// against it.
bool qorv_identity_enabled(const qorv_identity_t *identity) {
    if (!identity) {
        return false;
    }
    for (auto *iff = first<qorv_iffeature_t>(&identity->iffeatureQ); iff; iff = next(iff)) {
        if (!qorv_iffeature_true(iff)) {
            return false;
        }
    }
    return true;
}

qorv_identity_base_t *qorv_first_identity_base(qorv_identity_t *identity) {
    return identity ? first<qorv_identity_base_t>(&identity->baseQ) : nullptr;
}
qorv_identity_base_t *qorv_next_identity_base(qorv_identity_base_t *base) {
    return base ? next(base) : nullptr;
}

// Features of submodules are reported with the main module as their module. A false result from cb
// ends everything, including the submodules not yet visited.
void qorv_for_all_features(qorv_module_t *mod, qorv_feature_fn_t cb, void *cookie,
                           bool skipsubmods) {
    if (!mod || !cb) {
        return;
    }
    for (auto *f = first<qorv_feature_t>(&mod->featureQ); f; f = next(f)) {
        if (!cb(mod, f, cookie)) {
            return;
        }
    }
    if (!skipsubmods) {
        for (auto *sub = first<qorv_module_t>(&mod->submodQ); sub; sub = next(sub)) {
            for (auto *f = first<qorv_feature_t>(&sub->featureQ); f; f = next(f)) {
                if (!cb(mod, f, cookie)) {
                    return;
                }
            }
        }
    }
}

void qorv_set_feature_enabled(qorv_feature_t *feature, bool enabled) {
    if (feature) {
        feature->enabled = enabled;
        // Drops the cached answer of this feature alone. Features whose if-features name it keep
        // theirs until qorv_clr_enable_chk has run on their modules, so that call belongs after a
        // change.
        feature->flags &= ~(QORV_FEATURE_FL_CHECKED | QORV_FEATURE_FL_DEEP_ON);
    }
}

// The feature's own switch combined with all its if-features. The result is kept in two flags:
// CHECKED says that an answer exists, DEEP_ON is the answer and means nothing without CHECKED.
bool qorv_feature_enabled(qorv_feature_t *feature) {
    if (!feature) {
        return false;
    }
    if (feature->flags & QORV_FEATURE_FL_CHECKED) {
        return (feature->flags & QORV_FEATURE_FL_DEEP_ON) != 0;
    }
    // Mark first: a feature whose if-features come back to it counts as off.
    feature->flags |= QORV_FEATURE_FL_CHECKED;
    // Has to be off while the if-features are evaluated. If a depends on b and b on a, asking for
    // a marks a, then b asks for a, finds it checked but not on, and is off; so a is off as well.
    feature->flags &= ~QORV_FEATURE_FL_DEEP_ON;
    bool on = feature->enabled;
    for (auto *iff = first<qorv_iffeature_t>(&feature->iffeatureQ); iff && on; iff = next(iff)) {
        on = qorv_iffeature_true(iff);
    }
    if (on) {
        feature->flags |= QORV_FEATURE_FL_DEEP_ON;
    }
    return on;
}

// A missing expression is false, so whatever depends on it stays disabled.
bool qorv_iffeature_true(const qorv_iffeature_t *iff) {
    if (!iff || !iff->expr) {
        return false;
    }
    // Held in a local so that the parser's reference stays valid until expr() returns.
    std::string s(cs(iff->expr));
    IffParser p{s, 0, iff, 0};
    return p.expr();
}

// Makes the next checks evaluate again: clears the cached flags of features in the module and its
// submodules, and those of the objects. It does not touch feature->enabled.
void qorv_clr_enable_chk(qorv_module_t *mod) {
    if (!mod) {
        return;
    }
    for (auto *f = first<qorv_feature_t>(&mod->featureQ); f; f = next(f)) {
        f->flags &= ~(QORV_FEATURE_FL_CHECKED | QORV_FEATURE_FL_DEEP_ON);
    }
    for (auto *sub = first<qorv_module_t>(&mod->submodQ); sub; sub = next(sub)) {
        qorv_clr_enable_chk(sub);
    }
    clr_obj_checks(&mod->datadefQ);
}

// Moves no definitions: they stay in the submodules' own queues, which is why look-ups walk
// submodQ. It links each submodule to its main module, as main_of needs, and gives it the same
// namespace id.
void qorv_collapse_submod_defs(qorv_module_t *mod) {
    if (!mod) {
        return;
    }
    for (auto *sub = first<qorv_module_t>(&mod->submodQ); sub; sub = next(sub)) {
        sub->parent = mod;
        sub->nsid = mod->nsid;
    }
}

/* ---- rpc matching ---- */

namespace {

// The RPCs of one module that 'word' (of 'len' bytes) names or abbreviates: the exact one
// (count 1) or the first partial one and their count. Inline so that the walk over all
// modules measures the word once and calls nothing per module.
inline obj_template_t *match_rpc_in(qorv_module_t *mod, const char *word, size_t len,
                                    uint32_t *count) {
    obj_template_t *partial = nullptr;
    uint32_t hits = 0;
    // Every command word walks every module: the first character sorts out most names
    // before any comparison of the rest.
    for (auto *o = first<obj_template_t>(&mod->datadefQ); o; o = next(o)) {
        const char *name = cs(o->name);
        // The cheap tests come first. With an empty word the first-character test is skipped and
        // strncmp over 0 bytes is equal, so each enabled RPC counts as a partial match.
        if (!name || (len > 0 && name[0] != word[0]) || !rpc_kind(o) ||
            (o->flags & OBJ_FL_DISABLED) || std::strncmp(name, word, len) != 0) {
            continue;
        }
        // The first len bytes are equal here, so a terminator at len means the whole name is the
        // word. For "get", the RPC "get" is exact, while "get-config" has '-' at index 3 and is
        // partial. An exact match discards the partial ones counted before it.
        if (name[len] == 0) {
            *count = 1;
            return o;
        }
        if (!partial) {
            partial = o;
        }
        hits++;
    }
    *count = hits;
    return partial;
}

}  // namespace

// The count tells the caller how to read the result: 1 is a clear match, more means that the
// returned RPC is just the first of several. retcount may be null, and is 0 on bad input.
obj_template_t *qorv_match_any_rpc_mod(qorv_module_t *mod, const xmlChar *rpcname,
                                       uint32_t *retcount) {
    if (retcount) {
        *retcount = 0;
    }
    if (!mod || !rpcname) {
        return nullptr;
    }
    const char *word = cs(rpcname);
    uint32_t count = 0;
    obj_template_t *found = match_rpc_in(mod, word, std::strlen(word), &count);
    if (retcount) {
        *retcount = count;
    }
    return found;
}

obj_template_t *qorv_match_any_rpc(qorv_module_t *mod, const xmlChar *rpcname,
                                   uint32_t *retcount) {
    if (mod) {
        return qorv_match_any_rpc_mod(mod, rpcname, retcount);
    }
    if (retcount) {
        *retcount = 0;
    }
    if (!rpcname) {
        return nullptr;
    }
    // A module that sits in several queues is counted once; with one queue there is
    // nothing to tell apart (module names are unique within a queue).
    const char *word = cs(rpcname);
    // Measured once here, since the same length serves for every module.
    const size_t len = std::strlen(word);
    const QueueList queues = lookup_queues();
    // The views point into the module records, so no name is copied; the modules must stay alive
    // during the walk.
    std::unordered_set<std::string_view> seen;
    obj_template_t *exact = nullptr, *partial = nullptr;
    uint32_t nexact = 0, npartial = 0;
    for (dlq_hdrT *q : queues) {
        for (auto *m = first<qorv_module_t>(q); m; m = next(m)) {
            // Skipping goes by name, not by record: a second module of the same name in a later
            // queue is ignored, even if it is another revision. So the earlier queue's module
            // decides.
            if (!m->name || (queues.n > 1 && !seen.insert(cs(m->name)).second)) {
                continue;
            }
            uint32_t cnt = 0;
            obj_template_t *o = match_rpc_in(m, word, len, &cnt);
            if (!o) {
                continue;
            }
            // match_rpc_in returns exact and partial hits alike, so the name is compared again to
            // tell them apart.
            if (streq(o->name, rpcname)) {
                if (!exact) {
                    exact = o;
                }
                nexact++;
            } else {
                if (!partial) {
                    partial = o;
                }
                // Adds all partial hits of the module, although only the first RPC overall is
                // returned.
                npartial += cnt;
            }
        }
    }
    // An exact match anywhere outranks partial ones in other modules. With "lock" in one module
    // and two longer names in another, the answer is "lock" with count 1, not 3.
    if (exact) {
        if (retcount) {
            *retcount = nexact;
        }
        return exact;
    }
    if (retcount) {
        *retcount = npartial;
    }
    return partial;
}

obj_template_t *qorv_find_object_or_match_rpc(const xmlChar *name, uint32_t *objcount,
                                              obj_template_t **rpc, uint32_t *rpccount) {
    *objcount = 0;
    *rpc = nullptr;
    *rpccount = 0;
    // An empty word finds nothing here, whereas qorv_match_any_rpc would take it as a prefix of
    // every name. The first-character test further down also relies on the word not being empty.
    if (!name || name[0] == 0) {
        return nullptr;
    }
    const char *word = cs(name);
    const size_t len = std::strlen(word);
    dlq_hdrT *registry = &qstate().registryQ;
    const QueueList queues = lookup_queues();
    obj_template_t *found = nullptr;
    if (queues.n != 1 || queues.q[0] != registry) {
        // Other queues in view: the RPC match walks them on its own.
        for (auto *m = first<qorv_module_t>(registry); m; m = next(m)) {
            if (obj_template_t *o = qorv_find_object(m, name)) {
                // Overwritten on each hit, so with several modules the last one's object is
                // returned; objcount tells the caller that there were more.
                found = o;
                ++*objcount;
            }
        }
        if (*objcount == 0) {
            *rpc = qorv_match_any_rpc(nullptr, name, rpccount);
        }
        return found;
    }
    // One walk: a name that starts with the word is the object itself when it ends
    // there, else a partial RPC match (an exact RPC is an exact object, so the RPC
    // answer only counts partial ones, as qorv_match_any_rpc does when no RPC is exact).
    obj_template_t *partial = nullptr;
    uint32_t npartial = 0;
    for (auto *m = first<qorv_module_t>(registry); m; m = next(m)) {
        for (auto *o = first<obj_template_t>(&m->datadefQ); o; o = next(o)) {
            const char *oname = cs(o->name);
            if (!oname || oname[0] != word[0] || std::strncmp(oname, word, len) != 0) {
                continue;
            }
            if (oname[len] == 0) {
                found = o;
                ++*objcount;
                // At most one object per module is counted, as qorv_find_object would do. Partial
                // matches noted before this no longer matter, because an exact object suppresses
                // the RPC answer.
                break;
            }
            // Data nodes and notifications must be named in full; only an enabled RPC may be
            // abbreviated.
            if (rpc_kind(o) && !(o->flags & OBJ_FL_DISABLED)) {
                if (!partial) {
                    partial = o;
                }
                npartial++;
            }
        }
    }
    // The partial RPCs are handed out only if no object had the exact name, so a caller never gets
    // both answers.
    if (*objcount == 0) {
        *rpc = partial;
        *rpccount = npartial;
    }
    return found;
}

// Logs the RPCs that a word could mean, one line each. A given mod takes precedence over modname,
// and without either all modules in view are listed. firstmsg lets a caller print the heading once
// and add more lists below it.
void qorv_match_rpc_error(qorv_module_t *mod, const xmlChar *modname, const xmlChar *rpcname,
                          bool match, bool firstmsg) {
    if (!rpcname) {
        return;
    }
    if (firstmsg) {
        log_write("\nError: Ambiguous command '%s'; matching commands:", cs(rpcname));
    }
    std::vector<qorv_module_t *> mods;
    if (mod) {
        mods.push_back(mod);
    } else if (modname) {
        if (qorv_module_t *m = qorv_find_module(modname, nullptr)) {
            mods.push_back(m);
        }
    } else {
        std::set<std::string> seen;
        for (dlq_hdrT *q : lookup_queues()) {
            for (auto *m = first<qorv_module_t>(q); m; m = next(m)) {
                // Each module name is taken once, from the first queue that has it, so commands
                // are not listed twice.
                if (m->name && seen.insert(cs(m->name)).second) {
                    mods.push_back(m);
                }
            }
        }
    }
    size_t len = std::strlen(cs(rpcname));
    for (qorv_module_t *m : mods) {
        for (auto *o = first<obj_template_t>(&m->datadefQ); o; o = next(o)) {
            if (!rpc_kind(o)) {
                continue;
            }
            // With match the word is a prefix of the name; without it the whole name must be
            // equal, which lists the modules that share one command.
            bool hit = match ? std::strncmp(cs(o->name), cs(rpcname), len) == 0
                             : streq(o->name, rpcname);
            if (hit) {
                log_write("\n   %s:%s", cs(m->name), cs(o->name));
            }
        }
    }
}

/* ---- module facts ---- */

bool qorv_mod_has_data_nodes(qorv_module_t *mod, bool dataonly, bool configonly) {
    // One suitable top-level object is enough. The two switches narrow the search together: with
    // both set, the same object must carry both flags. RPCs and notifications never count,
    // whatever their flags say.
    if (!mod) {
        return false;
    }
    for (auto *o = first<obj_template_t>(&mod->datadefQ); o; o = next(o)) {
        if (o->objtype == OBJ_TYP_RPC || o->objtype == OBJ_TYP_NOTIF) {
            continue;
        }
        if (dataonly && !(o->flags & OBJ_FL_DATA_DB)) {
            continue;
        }
        if (configonly && !(o->flags & OBJ_FL_CONFIG)) {
            continue;
        }
        return true;
    }
    return false;
}

bool qorv_mod_has_rpcs(qorv_module_t *mod) {
    if (!mod) {
        return false;
    }
    for (auto *o = first<obj_template_t>(&mod->datadefQ); o; o = next(o)) {
        if (rpc_kind(o)) {
            return true;
        }
    }
    return false;
}

bool qorv_mod_has_notifs(qorv_module_t *mod) {
    if (!mod) {
        return false;
    }
    for (auto *o = first<obj_template_t>(&mod->datadefQ); o; o = next(o)) {
        if (o->objtype == OBJ_TYP_NOTIF) {
            return true;
        }
    }
    return false;
}

bool qorv_is_yangmap_type(const qorv_module_t *mod, uint32_t kind) {
    // yangmap_set is needed because a new record is zeroed: without it, a module that was never
    // given a type would look like kind 0.
    return mod && mod->yangmap_set && mod->yangmap_type == kind;
}

void qorv_set_yangmap_type(qorv_module_t *mod, uint32_t kind) {
    if (mod) {
        mod->yangmap_set = true;
        // Stored in 8 bits but compared with the full kind, so values must stay within 0 to 255
        // for qorv_is_yangmap_type to find them again.
        mod->yangmap_type = static_cast<uint8_t>(kind);
    }
}

void qorv_set_module_supported(qorv_module_t *mod, bool implement) {
    if (mod) {
        mod->supported = implement;
    }
}

bool qorv_get_module_supported(const qorv_module_t *mod) { return mod && mod->supported; }
// This getter and the ones below hand out the module's own text, not a copy; it must not be freed
// and is gone once the module is freed.
const xmlChar *qorv_get_modname(const qorv_module_t *mod) { return mod ? mod->name : nullptr; }
const xmlChar *qorv_get_modversion(const qorv_module_t *mod) { return mod ? mod->version : nullptr; }
const xmlChar *qorv_get_modnamespace(const qorv_module_t *mod) { return mod ? mod->ns : nullptr; }
const xmlChar *qorv_get_modsource(const qorv_module_t *mod) { return mod ? mod->source : nullptr; }
const xmlChar *qorv_get_modprefix(const qorv_module_t *mod) { return mod ? mod->prefix : nullptr; }
// 0 for a null module, the same value that qorv_find_module_by_nsid takes as no namespace.
xmlns_id_t qorv_get_mod_nsid(const qorv_module_t *mod) { return mod ? mod->nsid : 0; }

}  // extern "C"
