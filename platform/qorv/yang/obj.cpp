// Schema objects: lookups in every match mode, walks, accessors, predicates, table
// parameters and help dumps.
#include <cctype>
#include <string>
#include <string_view>
#include <unordered_set>

#include "qorv/help.h"
#include "qorv/log.h"
#include "yang/yang_internal.h"

using namespace qorv_internal;

namespace {

// Works on the tree of schema objects that hangs off each module: finds nodes by name or path,
// walks them, answers questions about them, prints them as help and frees them. Children sit in
// the datadefQ of their parent, and choices and cases are stepped through, so lookups and deep
// walks see the tree as data has it. A lookup first tries first_exact, which allocates nothing,
// and only then gathers candidates with collect for match_in to rank. Most predicates read the
// flags word, which obj_is_enabled also uses to cache its answer.
template <typename T> T *first(const dlq_hdrT *q) { return static_cast<T *>(dlq_firstEntry(q)); }
template <typename T> T *next(const T *e) { return static_cast<T *>(dlq_nextEntry(e)); }

// These two kinds exist in the schema but not in data, so lookups and deep walks look through them
// to their members.
bool transparent(const obj_template_t *o) {
    return o->objtype == OBJ_TYP_CHOICE || o->objtype == OBJ_TYP_CASE;
}

// OBJ_TYP_RPC is not in this list, so a walk over top-level nodes still yields rpcs. The input and
// output nodes below an rpc are skipped, which means a deep walk started at the rpc itself finds
// none of its parameters; start it at the node from obj_get_input instead.
bool skip_walk(const obj_template_t *o) {
    return (o->flags & (OBJ_FL_DISABLED | OBJ_FL_DELETED)) || o->objtype == OBJ_TYP_RPCIO ||
           o->objtype == OBJ_TYP_ACTION || o->objtype == OBJ_TYP_NOTIF;
}

// Used for the dataonly lookups. It differs from skip_walk in that it includes OBJ_TYP_RPC and
// takes no account of flags.
bool is_op_kind(const obj_template_t *o) {
    return o->objtype == OBJ_TYP_RPCIO || o->objtype == OBJ_TYP_ACTION ||
           o->objtype == OBJ_TYP_NOTIF || o->objtype == OBJ_TYP_RPC;
}

// Candidates of a lookup: children through choices and cases.
void collect(const dlq_hdrT *que, bool dataonly, std::vector<obj_template_t *> &out) {
    for (auto *o = first<obj_template_t>(que); o; o = next(o)) {
        // This test comes before the descent, so a disabled or deleted choice hides everything
        // below it. Only the flags are read; if-feature conditions are not evaluated here.
        if (o->flags & (OBJ_FL_DISABLED | OBJ_FL_DELETED)) {
            continue;
        }
        if (transparent(o)) {
            // Descending on the spot keeps schema order: leaf a, a choice holding leaf b, then
            // leaf c come out as a, b, c. The "first match" modes depend on that order.
            collect(&o->datadefQ, dataonly, out);
            continue;
        }
        if (dataonly && is_op_kind(o)) {
            continue;
        }
        out.push_back(o);
    }
}

// With 'whole' set the lengths must be equal; without it 'b' need only be a prefix of 'a'. The
// text 'b' is 'n' bytes long and need not be terminated.
bool eq_nocase(const xmlChar *a, const char *b, size_t n, bool whole) {
    if (!a) {
        return false;
    }
    size_t la = std::strlen(cs(a));
    // Settling the length first keeps the loop below from reading past the end of 'a'.
    if (whole ? la != n : la < n) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        // The cast matters because tolower is undefined for negative values other than EOF, which
        // a plain char above 127 may be.
        if (std::tolower(a[i]) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool eq_case(const xmlChar *a, const char *b, size_t n, bool whole) {
    if (!a) {
        return false;
    }
    size_t la = std::strlen(cs(a));
    // Same length rule as eq_nocase; it also guarantees that memcmp has 'n' readable bytes in 'a'.
    if (whole ? la != n : la < n) {
        return false;
    }
    return std::memcmp(a, b, n) == 0;
}

// 'a' is exactly the 'len' characters of 'b' (no strlen of 'a': most names differ early).
bool same_name(const xmlChar *a, const char *b, size_t len) {
    // Comparing one byte first rejects most candidates without a library call. A zero 'len' skips
    // it, as 'b' may then have nothing to read.
    if (!a || (len > 0 && a[0] != static_cast<unsigned char>(b[0]))) {
        return false;
    }
    // Equality over 'len' characters shows that 'a' is at least that long, so a[len] may be read.
    // With the text "inter", the name "interval" passes strncmp but fails here because a[5] is
    // 'v'.
    return std::strncmp(cs(a), b, len) == 0 && a[len] == '\0';
}

bool of_module(const obj_template_t *o, const xmlChar *modname) {
    // A null modname accepts every object, while a named one rejects objects without a module.
    // Pointer equality is tried first because callers such as obj_find_template_path pass the
    // module's own name pointer, which saves a string comparison.
    return !modname || (o->mod && (o->mod->name == modname || streq(o->mod->name, modname)));
}

// The first candidate, in the order collect gives them, whose name (or alternate name) is
// exactly 'name': the first step of match_in, without building the candidate lists.
obj_template_t *first_exact(const dlq_hdrT *que, const xmlChar *modname, const char *name,
                            size_t len, bool alt_names, bool dataonly) {
    for (auto *o = first<obj_template_t>(que); o; o = next(o)) {
        // The filters here and below must stay in step with those of collect and with the module
        // filter of match_in. If they drift apart, a node could be found in one match mode and
        // missed in another.
        if (o->flags & (OBJ_FL_DISABLED | OBJ_FL_DELETED)) {
            continue;
        }
        if (transparent(o)) {
            // The module filter is not applied to the choice or case itself, only to the members
            // inside, so a member from another module is still found by its own module name.
            if (obj_template_t *hit = first_exact(&o->datadefQ, modname, name, len, alt_names,
                                                  dataonly)) {
                return hit;
            }
            continue;
        }
        if ((dataonly && is_op_kind(o)) || !of_module(o, modname)) {
            continue;
        }
        // Both names of one object are tried before the next object, so an earlier alternate name
        // beats a later primary name.
        if (same_name(o->name, name, len) || (alt_names && same_name(o->altname, name, len))) {
            return o;
        }
    }
    return nullptr;
}

bool nocase_mode(qorv_name_match_t m) {
    return m == QORV_MATCH_EXACT_NOCASE || m == QORV_MATCH_ONE_NOCASE || m == QORV_MATCH_FIRST_NOCASE;
}

// Ranks candidates from strictest to loosest and stops at the first rule that decides. Take
// "interface" and "interfaces": the text "interface" gives the first by rule 1 even in a partial
// mode. The text "interf" reaches rule 3, where QORV_MATCH_ONE reports kMultipleMatches and
// QORV_MATCH_FIRST returns "interface". A null return always comes with an error in *res.
obj_template_t *match_in(const std::vector<obj_template_t *> &cands, const xmlChar *modname,
                         const char *name, size_t len, qorv_name_match_t mode, bool alt_names,
                         status_t *res) {
    // Tests both names but answers once per object, so an object whose name and alternate name
    // both match does not count as two and cause a false ambiguity.
    auto names_of = [&](obj_template_t *o, auto &&fn) {
        if (fn(o->name)) {
            return true;
        }
        return alt_names && o->altname && fn(o->altname);
    };
    // The range test relies on QORV_MATCH_EXACT being the lowest and QORV_MATCH_FIRST_NOCASE the
    // highest of the modes.
    if (mode < QORV_MATCH_EXACT || mode > QORV_MATCH_FIRST_NOCASE) {
        *res = STATUS_DEFINITION_NOT_FOUND;
        return nullptr;
    }
    // Filtering by module comes before any counting, so a like-named node of another module cannot
    // make the match ambiguous.
    std::vector<obj_template_t *> pool;
    for (obj_template_t *o : cands) {
        if (of_module(o, modname)) {
            pool.push_back(o);
        }
    }
    // 1. An exact, case-sensitive match always wins.
    for (obj_template_t *o : pool) {
        if (names_of(o, [&](const xmlChar *n) { return eq_case(n, name, len, true); })) {
            *res = STATUS_OK;
            return o;
        }
    }
    bool nocase = nocase_mode(mode);
    // 2. Whole name without case.
    if (nocase) {
        obj_template_t *hit = nullptr;
        uint32_t cnt = 0;
        for (obj_template_t *o : pool) {
            if (names_of(o, [&](const xmlChar *n) { return eq_nocase(n, name, len, true); })) {
                hit = hit ? hit : o;
                cnt++;
            }
        }
        // Several names equal but for case are settled only by the "first" mode. The other two
        // modes report the ambiguity and do not go on to partial matches; only a count of zero
        // falls through.
        if (cnt == 1 || (cnt > 1 && mode == QORV_MATCH_FIRST_NOCASE)) {
            *res = STATUS_OK;
            return hit;
        }
        if (cnt > 1) {
            *res = kMultipleMatches;
            return nullptr;
        }
    }
    // The two exact modes end here. What follows is for the "one" and "first" modes.
    if (mode == QORV_MATCH_EXACT || mode == QORV_MATCH_EXACT_NOCASE) {
        *res = STATUS_DEFINITION_NOT_FOUND;
        return nullptr;
    }
    // 3. Partial matches (the name starts with the text).
    obj_template_t *hit = nullptr;
    uint32_t cnt = 0;
    // An empty text is a prefix of every name, so it matches each candidate that has one; the
    // "one" modes then succeed only if there is a single such candidate.
    for (obj_template_t *o : pool) {
        bool m = names_of(o, [&](const xmlChar *n) {
            return nocase ? eq_nocase(n, name, len, false) : eq_case(n, name, len, false);
        });
        if (m) {
            hit = hit ? hit : o;
            cnt++;
        }
    }
    if (cnt == 0) {
        *res = STATUS_DEFINITION_NOT_FOUND;
        return nullptr;
    }
    // Only the "one" modes need a unique hit. The "first" modes keep the earliest in candidate
    // order.
    if (cnt > 1 && (mode == QORV_MATCH_ONE || mode == QORV_MATCH_ONE_NOCASE)) {
        *res = kMultipleMatches;
        return nullptr;
    }
    *res = STATUS_OK;
    return hit;
}

// A module named in a path: the module given, then its own module set, then the
// current view; by name or by prefix.
qorv_module_t *resolve_path_module(qorv_module_t *mod, const std::string &name) {
    const xmlChar *n = xs(name.c_str());
    // The given module is tested by name and prefix before any other, so its own prefix wins even
    // where another module carries that text as its name.
    if (mod && (streq(mod->name, n) || streq(mod->prefix, n))) {
        return mod;
    }
    auto *set = mod ? static_cast<ModSet *>(mod->modset) : nullptr;
    if (set && set->modQ) {
        // Names and prefixes are searched in separate passes. Within the set, a module called "x"
        // is therefore found before one that merely uses "x" as its prefix, whatever their order
        // in the queue.
        for (auto *m = first<qorv_module_t>(set->modQ); m; m = next(m)) {
            if (streq(m->name, n)) {
                return m;
            }
        }
        for (auto *m = first<qorv_module_t>(set->modQ); m; m = next(m)) {
            if (streq(m->prefix, n)) {
                return m;
            }
        }
    }
    // Reached with no module given, no module set, or no match in the set. The same preference of
    // name over prefix holds here.
    qorv_module_t *m = qorv_find_module(n, nullptr);
    return m ? m : qorv_find_module_by_prefix(n);
}

// Returns the first child that data would show. "Deep" means through choices and cases only;
// containers and lists are returned, not entered.
obj_template_t *first_deep(obj_template_t *obj) {
    for (auto *c = first<obj_template_t>(&obj->datadefQ); c; c = next(c)) {
        if (skip_walk(c)) {
            continue;
        }
        if (transparent(c)) {
            // A choice with no usable members must not end the search, so a null result moves on
            // to the next sibling.
            if (obj_template_t *r = first_deep(c)) {
                return r;
            }
            continue;
        }
        return c;
    }
    return nullptr;
}

// Continues a walk begun by first_deep, at the same data level. Take a choice with case c1 holding
// leaf a and case c2 holding leaf b, followed by leaf z. From a there is no sibling, so the walk
// climbs to c1, goes on to c2 and enters it for b. From b it climbs through c2 and the choice to
// reach z.
obj_template_t *next_deep(obj_template_t *cur) {
    while (cur) {
        for (auto *n = next(cur); n; n = next(n)) {
            if (skip_walk(n)) {
                continue;
            }
            if (transparent(n)) {
                if (obj_template_t *r = first_deep(n)) {
                    return r;
                }
                continue;
            }
            return n;
        }
        // Climbing is allowed only out of choices and cases. Stopping at any other parent keeps
        // the walk from leaking into the level above.
        if (cur->parent && transparent(cur->parent)) {
            cur = cur->parent;
        } else {
            return nullptr;
        }
    }
    return nullptr;
}

// Prints one object and then its children by recursion. The flags of the object passed in are not
// tested, so a caller can dump a hidden node by asking for it directly; hidden children are left
// out.
void dump_obj(obj_template_t *obj, help_mode_t mode, uint32_t nestlevel, int32_t indent,
              bool to_stdout) {
    // Two strings are passed whatever the message, so each format needs exactly two %s. Lines with
    // less to say fill the rest with an empty string.
    auto out = [&](const char *fmt, const char *a, const char *b) {
        if (to_stdout) {
            log_stdout(fmt, a, b);
        } else {
            log_write(fmt, a, b);
        }
    };
    auto ind = [&](int32_t n) {
        if (to_stdout) {
            log_stdout_indent(n);
        } else {
            log_indent(n);
        }
    };
    ind(indent);
    out("%s %s", cs(obj_get_typestr(obj)), cs(obj->name));
    if (obj->typdef) {
        out(" [%s]%s", cs(obj_get_type_name(obj)), "");
    }
    // The modes are compared by order, so their enum values have to rise with the amount of
    // detail.
    if (mode >= HELP_MODE_NORMAL) {
        if (const xmlChar *d = obj_get_help_description(obj)) {
            help_write_text_block(indent + 2, cs(d), to_stdout);
        }
    }
    if (mode >= HELP_MODE_FULL) {
        // This may be the default of the type rather than of the leaf. For a leaf-list
        // obj_get_default returns null, so nothing is printed twice.
        if (const xmlChar *dv = obj_get_default(obj)) {
            ind(indent + 2);
            out("default: %s%s", cs(dv), "");
        }
        // A leaf-list has its defaults in a list of their own: one line each.
        const qorv_list_t *defs = obj_get_defaults(obj);
        for (const qorv_lmem_t *m = defs ? qorv_first_lmem(defs) : nullptr; m;
             m = qorv_next_lmem(m)) {
            ind(indent + 2);
            out("default: %s%s", cs(m->str), "");
        }
        if (const xmlChar *u = obj_get_units(obj)) {
            ind(indent + 2);
            out("units: %s%s", cs(u), "");
        }
        if (obj->flags & OBJ_FL_MANDATORY) {
            ind(indent + 2);
            out("mandatory%s%s", "", "");
        }
        if (obj->typdef && obj->typdef->rangestr) {
            ind(indent + 2);
            out("range: %s%s", cs(obj->typdef->rangestr), "");
        }
        for (typ_enum_t *e = typ_first_enumdef(obj->typdef); e; e = typ_next_enumdef(e)) {
            ind(indent + 4);
            out("%s%s", cs(e->name), "");
        }
    }
    // A choice and its cases are no level of the data: their members are shown at the
    // level of the choice itself (else "choice pass" would hide the password parameter).
    const bool schema_only = obj->objtype == OBJ_TYP_CHOICE || obj->objtype == OBJ_TYP_CASE;
    // 'nestlevel' counts the data levels still to show. A schema-only node passes it on unchanged
    // and is opened even at 0. Dumping a container at level 1 with a choice, a case and a leaf
    // inside passes 0 to the choice, and the leaf is still shown.
    if (nestlevel > 0 || schema_only) {
        for (auto *c = first<obj_template_t>(&obj->datadefQ); c; c = next(c)) {
            if (!(c->flags & (OBJ_FL_DISABLED | OBJ_FL_DELETED | OBJ_FL_HIDDEN))) {
                // The subtraction runs only for nodes that are not schema-only, which get here
                // only with a level above 0, so the unsigned value cannot wrap. Indentation grows
                // at every schema level, choices included.
                dump_obj(c, mode, schema_only ? nestlevel : nestlevel - 1, indent + 2, to_stdout);
            }
        }
    }
}

}  // namespace

namespace qorv_internal {

// Each object is taken off the queue before it is freed, so the queue stays consistent and ends up
// empty. It and free_obj_tree call each other to release whole subtrees.
void clean_obj_queue(dlq_hdrT *que) {
    while (auto *o = static_cast<obj_template_t *>(dlq_deque(que))) {
        free_obj_tree(o);
    }
}

// Frees the object whatever its OBJ_FL_OWNED flag says and does not unlink it. The caller must
// have removed it from its queue first, as both clean_obj_queue and obj_free_template do.
void free_obj_tree(obj_template_t *obj) {
    if (!obj) {
        return;
    }
    clean_obj_queue(&obj->datadefQ);
    clean_typedef_queue(&obj->typedefQ);
    clean_grouping_queue(&obj->groupingQ);
    clean_iffeature_queue(&obj->iffeatureQ);
    while (auto *m = static_cast<obj_must_t *>(dlq_deque(&obj->mustQ))) {
        std::free(m->expr);
        std::free(m->errmsg);
        std::free(m->errapptag);
        std::free(m->descr);
        std::free(m->ref);
        std::free(m);
    }
    // Only the record is freed and keyobj is not followed. A key leaf that is a child of this list
    // has already gone with datadefQ above, so the pointer must not be read here.
    while (auto *k = static_cast<obj_key_t *>(dlq_deque(&obj->keyQ))) {
        std::free(k);
    }
    while (auto *u = static_cast<obj_unique_t *>(dlq_deque(&obj->uniqueQ))) {
        std::free(u->xpath);
        std::free(u);
    }
    // The list head is a member of the object, so it is emptied in place rather than freed.
    qorv_clean_list(&obj->defvalQ);
    if (obj->typdef) {
        // The contents go first and the structure after, since the structure is a separate
        // allocation.
        typ_clean_typdef(obj->typdef);
        std::free(obj->typdef);
    }
    // Every text the object owns has to be listed here; a new text field that is left out would
    // leak. Unset entries are null, which free ignores. Borrowed pointers such as parent, mod and
    // defcase are deliberately absent.
    xmlChar *texts[] = {obj->name,      obj->defval,     obj->units,      obj->descr,
                        obj->ref,       obj->alt_descr,  obj->altname,    obj->help_descr,
                        obj->info_descr, obj->presence,  obj->when,       obj->tablabel[0],
                        obj->tablabel[1], obj->tablabel[2], obj->mount_label, obj->main_parm};
    for (xmlChar *t : texts) {
        std::free(t);
    }
    std::free(obj);
}

}  // namespace qorv_internal

extern "C" {

obj_template_t *obj_new_template(obj_type_t objtype) {
    // Zeroed memory leaves all text pointers null, so an object can be freed at any stage of being
    // filled in.
    auto *obj = static_cast<obj_template_t *>(std::calloc(1, sizeof(obj_template_t)));
    if (!obj) {
        return nullptr;
    }
    init_obj_record(obj);
    obj->objtype = objtype;
    obj->status = QORV_YSTATUS_CURRENT;
    // OBJ_FL_OWNED is what later permits obj_free_template to release the object. A new object
    // counts as configuration until the flag is cleared.
    obj->flags = OBJ_FL_OWNED | OBJ_FL_CONFIG;
    return obj;
}

status_t obj_set_name(obj_template_t *obj, const xmlChar *name) {
    if (!obj || !name) {
        return STATUS_INTERNAL_PTR;
    }
    // The copy is made before the old name is freed. A failed allocation thus leaves the old name
    // in place, and passing the object's own name works too.
    xmlChar *copy = xml_strdup(name);
    if (!copy) {
        return STATUS_INTERNAL_MEM;
    }
    std::free(obj->name);
    obj->name = copy;
    return STATUS_OK;
}

void obj_free_template(obj_template_t *obj) {
    // Objects without OBJ_FL_OWNED are silently left alone; the shared container of
    // qorv_get_gen_container is one such.
    if (obj && (obj->flags & OBJ_FL_OWNED)) {
        // Unlinking comes first, because the neighbours in the queue would otherwise keep pointers
        // into freed memory.
        dlq_remove(obj);
        free_obj_tree(obj);
    }
}

// Searches one data level below 'parent'. 'res' may be null; if given, it is set on every path,
// starting from "not found" so that the early returns need not touch it.
obj_template_t *obj_find_child_ex(obj_template_t *parent, const xmlChar *modname,
                                  const xmlChar *name, qorv_name_match_t match, bool alt_names,
                                  bool dataonly, status_t *res) {
    status_t dummy;
    status_t *r = res ? res : &dummy;
    *r = STATUS_DEFINITION_NOT_FOUND;
    if (!parent || !name) {
        return nullptr;
    }
    const size_t len = std::strlen(cs(name));
    // An exact match wins in every mode; only without one are the other modes' lists built.
    if (match >= QORV_MATCH_EXACT && match <= QORV_MATCH_FIRST_NOCASE) {
        if (obj_template_t *hit = first_exact(&parent->datadefQ, modname, cs(name), len,
                                              alt_names, dataonly)) {
            *r = STATUS_OK;
            return hit;
        }
        // An exact search is finished after one pass, so the common case builds no vector.
        if (match == QORV_MATCH_EXACT) {
            return nullptr;
        }
    }
    std::vector<obj_template_t *> cands;
    collect(&parent->datadefQ, dataonly, cands);
    // A mode outside the known range skips the block above and is turned down by match_in. For the
    // other modes, the exact pass in there finds nothing new.
    return match_in(cands, modname, cs(name), len, match, alt_names, r);
}

obj_template_t *obj_find_child(obj_template_t *parent, const xmlChar *modname,
                               const xmlChar *name) {
    status_t res;
    return obj_find_child_ex(parent, modname, name, QORV_MATCH_EXACT, false, false, &res);
}

// 'name' need not be terminated after 'namelen' bytes, so a token inside a longer string can be
// looked up without copying it. Matching is exact, ignores alternate names and accepts any module.
obj_template_t *obj_find_child_str(obj_template_t *parent, const xmlChar *name,
                                   uint32_t namelen) {
    if (!parent || !name) {
        return nullptr;
    }
    return first_exact(&parent->datadefQ, nullptr, cs(name), namelen, false, false);
}

// Resolves an abbreviated name and tells "none" from "several" by the count. With children "mtu"
// and "mtu-max", the text "mtu" returns the first with count 1, while "mt" returns null with count
// 2.
obj_template_t *obj_match_child_str(obj_template_t *parent, const xmlChar *name,
                                    uint32_t namelen, uint32_t *matchcount) {
    if (matchcount) {
        *matchcount = 0;
    }
    if (!parent || !name) {
        return nullptr;
    }
    std::vector<obj_template_t *> cands;
    collect(&parent->datadefQ, false, cands);
    obj_template_t *hit = nullptr;
    uint32_t cnt = 0;
    for (obj_template_t *o : cands) {
        if (eq_case(o->name, cs(name), namelen, true)) {
            // An exact name outranks any partial matches already counted, so the count is
            // overwritten with 1.
            if (matchcount) {
                *matchcount = 1;
            }
            return o;
        }
        if (eq_case(o->name, cs(name), namelen, false)) {
            hit = hit ? hit : o;
            cnt++;
        }
    }
    if (matchcount) {
        *matchcount = cnt;
    }
    return cnt == 1 ? hit : nullptr;
}

// 'mod' takes precedence, and 'modname' is then not looked at. With neither, all modules in view
// are searched together. An unknown 'modname' gives STATUS_MODULE_NOT_FOUND, which callers can
// tell apart from a missing object.
obj_template_t *obj_find_template_top_ex(qorv_module_t *mod, const xmlChar *modname,
                                         const xmlChar *name, qorv_name_match_t match,
                                         bool alt_names, bool dataonly, status_t *res) {
    status_t dummy;
    status_t *r = res ? res : &dummy;
    *r = STATUS_DEFINITION_NOT_FOUND;
    if (!name) {
        return nullptr;
    }
    // The modules searched, in order: the one given or named, else every module in view
    // once (the first of a name).
    std::vector<qorv_module_t *> mods;
    if (mod) {
        mods.push_back(mod);
    } else if (modname) {
        qorv_module_t *m = qorv_find_module(modname, nullptr);
        if (!m) {
            *r = STATUS_MODULE_NOT_FOUND;
            return nullptr;
        }
        mods.push_back(m);
    } else {
        // The set holds views into the modules' own names, so those names must not change during
        // the search.
        std::unordered_set<std::string_view> seen;
        for (dlq_hdrT *q : lookup_queues()) {
            for (auto *m = first<qorv_module_t>(q); m; m = next(m)) {
                if (m->name && seen.insert(cs(m->name)).second) {
                    mods.push_back(m);
                }
            }
        }
    }
    // The module name selects the module; candidates of augments into it keep theirs.
    const size_t len = std::strlen(cs(name));
    if (match >= QORV_MATCH_EXACT && match <= QORV_MATCH_FIRST_NOCASE) {
        // All modules are tried for an exact name before any looser match is considered, so an
        // exact hit in a later module beats a partial one in an earlier module.
        for (qorv_module_t *m : mods) {
            if (obj_template_t *hit = first_exact(&m->datadefQ, nullptr, cs(name), len, alt_names,
                                                  dataonly)) {
                *r = STATUS_OK;
                return hit;
            }
        }
        if (match == QORV_MATCH_EXACT) {
            return nullptr;
        }
    }
    // Candidates of all modules share one list, so the "one" modes also notice an ambiguity that
    // spans two modules.
    std::vector<obj_template_t *> cands;
    for (qorv_module_t *m : mods) {
        collect(&m->datadefQ, dataonly, cands);
    }
    return match_in(cands, nullptr, cs(name), len, match, alt_names, r);
}

obj_template_t *obj_find_template_top(qorv_module_t *mod, const xmlChar *modname,
                                      const xmlChar *name) {
    status_t res;
    return obj_find_template_top_ex(mod, modname, name, QORV_MATCH_EXACT, false, false, &res);
}

// Returns the first top-level object the callback accepts. A null name offers every object to it;
// otherwise it is called only for objects of that name. Unlike obj_find_template_top_ex, this
// search does not drop later modules of a repeated name.
obj_template_t *obj_find_template_callback(qorv_module_t *mod, const xmlChar *name,
                                           obj_test_fn_t cb, void *cookie) {
    if (!cb) {
        return nullptr;
    }
    std::vector<qorv_module_t *> mods;
    if (mod) {
        mods.push_back(mod);
    } else {
        for (dlq_hdrT *q : lookup_queues()) {
            for (auto *m = first<qorv_module_t>(q); m; m = next(m)) {
                mods.push_back(m);
            }
        }
    }
    for (qorv_module_t *m : mods) {
        std::vector<obj_template_t *> cands;
        collect(&m->datadefQ, false, cands);
        for (obj_template_t *o : cands) {
            if ((!name || streq(o->name, name)) && cb(o, cookie)) {
                return o;
            }
        }
    }
    return nullptr;
}

// Follows an absolute path one step at a time. In "/if:interfaces/interface/ip:mtu", the first
// step is looked up at the top of module "if", the second may come from any module, and the third
// must belong to "ip". Choices and cases are not written in the path, as the lookups see through
// them.
obj_template_t *obj_find_template_path(qorv_module_t *mod, const xmlChar *path) {
    if (!path || path[0] != '/') {
        return nullptr;
    }
    std::string p(cs(path));
    obj_template_t *cur = nullptr;
    qorv_module_t *curmod = mod;
    size_t pos = 1;
    while (pos <= p.size()) {
        size_t slash = p.find('/', pos);
        std::string seg = p.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        // After the last segment the position is set beyond the end, which stops the loop. A
        // trailing slash leaves it equal to the size, so one more, empty segment is read.
        pos = slash == std::string::npos ? p.size() + 1 : slash + 1;
        // Refuses "/", a doubled slash and a trailing slash alike.
        if (seg.empty()) {
            return nullptr;
        }
        std::string modpart, name = seg;
        size_t colon = seg.find(':');
        if (colon != std::string::npos) {
            modpart = seg.substr(0, colon);
            name = seg.substr(colon + 1);
            // Prefixes are resolved from the starting module at every step, not from the module
            // reached so far, so one prefix means the same along the whole path.
            qorv_module_t *m = resolve_path_module(mod, modpart);
            if (!m) {
                return nullptr;
            }
            curmod = m;
        }
        if (!cur) {
            // Without a starting module the first step must name its module.
            if (!curmod) {
                return nullptr;
            }
            cur = obj_find_template_top(curmod, nullptr, xs(name.c_str()));
        } else {
            // A step without a prefix passes no module filter, because the child may have been
            // added by another module than its parent.
            cur = obj_find_child(cur, modpart.empty() ? nullptr : curmod->name, xs(name.c_str()));
        }
        if (!cur) {
            return nullptr;
        }
    }
    return cur;
}

dlq_hdrT *obj_get_datadefQ(obj_template_t *obj) { return obj ? &obj->datadefQ : nullptr; }
// This is the raw queue: choices, cases, and disabled or deleted nodes are all returned. Use
// obj_first_child_deep and obj_next_child_deep for the data view, and do not mix the two kinds of
// step in one walk.
obj_template_t *obj_first_child(obj_template_t *obj) {
    return obj ? first<obj_template_t>(&obj->datadefQ) : nullptr;
}
obj_template_t *obj_next_child(obj_template_t *obj) { return obj ? next(obj) : nullptr; }
obj_template_t *obj_first_child_deep(obj_template_t *obj) { return obj ? first_deep(obj) : nullptr; }
// Null needs no test here because the loop in next_deep does not start for it.
obj_template_t *obj_next_child_deep(obj_template_t *obj) { return next_deep(obj); }
obj_template_t *obj_next_child_deep_ex(obj_template_t *obj, bool topcheck) {
    (void)topcheck;   // top-level nodes sit in their module's queue: the walk goes on there
    return next_deep(obj);
}
obj_key_t *obj_first_key(obj_template_t *obj) { return obj ? first<obj_key_t>(&obj->keyQ) : nullptr; }
obj_key_t *obj_next_key(obj_key_t *key) { return key ? next(key) : nullptr; }
uint32_t obj_key_count(obj_template_t *obj) { return obj ? dlq_count(&obj->keyQ) : 0; }
obj_must_t *obj_first_must(obj_template_t *obj) { return obj ? first<obj_must_t>(&obj->mustQ) : nullptr; }
obj_must_t *obj_next_must(obj_must_t *must) { return must ? next(must) : nullptr; }
typ_template_t *obj_first_typedef(obj_template_t *obj) {
    return obj ? first<typ_template_t>(&obj->typedefQ) : nullptr;
}
grp_template_t *obj_first_grouping(obj_template_t *obj) {
    return obj ? first<grp_template_t>(&obj->groupingQ) : nullptr;
}
obj_template_t *obj_get_parent(obj_template_t *obj) { return obj ? obj->parent : nullptr; }

// Gives the parent as a user would see it. For a leaf in a case of an rpc's input, the case, the
// choice and the input node are all passed over and the rpc is returned. A top-level object gives
// null.
obj_template_t *obj_get_real_parent(obj_template_t *obj) {
    if (!obj) {
        return nullptr;
    }
    obj_template_t *p = obj->parent;
    while (p && (transparent(p) || p->objtype == OBJ_TYP_RPCIO)) {
        p = p->parent;
    }
    return p;
}

obj_template_t *obj_get_input(obj_template_t *rpc) {
    if (!rpc) {
        return nullptr;
    }
    for (auto *c = first<obj_template_t>(&rpc->datadefQ); c; c = next(c)) {
        // Input and output share one object type, so only the name tells them apart.
        if (c->objtype == OBJ_TYP_RPCIO && streq(c->name, "input")) {
            return c;
        }
    }
    return nullptr;
}

obj_template_t *obj_get_output(obj_template_t *rpc) {
    if (!rpc) {
        return nullptr;
    }
    for (auto *c = first<obj_template_t>(&rpc->datadefQ); c; c = next(c)) {
        if (c->objtype == OBJ_TYP_RPCIO && streq(c->name, "output")) {
            return c;
        }
    }
    return nullptr;
}

bool obj_rpc_has_output(obj_template_t *rpc) {
    obj_template_t *out = obj_get_output(rpc);
    // An output node that exists but is empty counts as no output. The raw queue is tested, so a
    // disabled parameter still counts.
    return out && !dlq_empty(&out->datadefQ);
}

// Appends the keys of every list from the root down to 'obj', itself included if it is a list. An
// outer list with keys x and y around an inner list with key z gives x, y, z.
status_t obj_fill_keystackQ(obj_template_t *obj, dlq_hdrT *keystackQ) {
    if (!obj || !keystackQ) {
        return STATUS_INTERNAL_PTR;
    }
    std::vector<obj_template_t *> lists;
    for (obj_template_t *p = obj; p; p = p->parent) {
        if (p->objtype == OBJ_TYP_LIST) {
            // The walk goes upwards, so inserting at the front puts the outermost list first.
            lists.insert(lists.begin(), p);
        }
    }
    for (obj_template_t *l : lists) {
        for (auto *k = first<obj_key_t>(&l->keyQ); k; k = next(k)) {
            // New records are needed because a queue entry carries its own links, and the
            // originals are already linked in their list's keyQ.
            auto *e = static_cast<obj_key_t *>(std::calloc(1, sizeof(obj_key_t)));
            if (!e) {
                // Entries added so far stay in the queue on this path, so the caller still has to
                // run obj_clean_keystackQ.
                return STATUS_INTERNAL_MEM;
            }
            e->keyobj = k->keyobj;
            dlq_enque(e, keystackQ);
        }
    }
    return STATUS_OK;
}

void obj_clean_keystackQ(dlq_hdrT *keystackQ) {
    if (!keystackQ) {
        return;
    }
    // Frees the records only; the schema nodes they point to belong to the tree.
    while (auto *k = static_cast<obj_key_t *>(dlq_deque(keystackQ))) {
        std::free(k);
    }
}

void obj_dump_keystackQ(dlq_hdrT *keystackQ) {
    // Testing the level up front avoids walking the queue when nothing would be logged.
    if (!keystackQ || log_get_system_log_level() < LOG_LEVEL_DEBUG) {
        return;
    }
    log_debug("\nkey stack:");
    for (auto *k = first<obj_key_t>(keystackQ); k; k = next(k)) {
        obj_template_t *list = k->keyobj ? k->keyobj->parent : nullptr;
        log_debug_append("\n  %s:%s", list ? cs(list->name) : "?",
                         k->keyobj ? cs(k->keyobj->name) : "?");
    }
}

// This and the simple accessors below tolerate null and hand out the stored value itself. Returned
// text belongs to the object or its module, so callers must neither free it nor keep it beyond
// their lifetime.
obj_type_t obj_get_objtype(const obj_template_t *obj) { return obj ? obj->objtype : OBJ_TYP_NONE; }
const xmlChar *obj_get_name(const obj_template_t *obj) { return obj ? obj->name : nullptr; }
xmlns_id_t obj_get_nsid(const obj_template_t *obj) { return obj ? obj->nsid : 0; }
qorv_module_t *obj_get_mod(const obj_template_t *obj) { return obj ? obj->mod : nullptr; }
const xmlChar *obj_get_mod_name(const obj_template_t *obj) {
    return obj && obj->mod ? obj->mod->name : nullptr;
}
const xmlChar *obj_get_mod_prefix(const obj_template_t *obj) {
    return obj && obj->mod ? obj->mod->prefix : nullptr;
}
const xmlChar *obj_get_mod_version(const obj_template_t *obj) {
    return obj && obj->mod ? obj->mod->version : nullptr;
}

const xmlChar *obj_get_type_name(const obj_template_t *obj) {
    if (!obj) {
        return nullptr;
    }
    // Objects without a named type fall back to their schema kind, so a container answers
    // "container".
    if (obj->typdef && obj->typdef->typname) {
        return obj->typdef->typname;
    }
    return obj_get_typestr(obj);
}

const xmlChar *obj_get_typestr(const obj_template_t *obj) {
    if (!obj) {
        return nullptr;
    }
    const char *s = nullptr;
    switch (obj->objtype) {
    case OBJ_TYP_ANYXML: s = "anyxml"; break;
    case OBJ_TYP_CONTAINER: s = "container"; break;
    case OBJ_TYP_LEAF: s = "leaf"; break;
    case OBJ_TYP_LEAF_LIST: s = "leaf-list"; break;
    case OBJ_TYP_LIST: s = "list"; break;
    case OBJ_TYP_CHOICE: s = "choice"; break;
    case OBJ_TYP_CASE: s = "case"; break;
    case OBJ_TYP_USES: s = "uses"; break;
    case OBJ_TYP_REFINE: s = "refine"; break;
    case OBJ_TYP_AUGMENT: s = "augment"; break;
    case OBJ_TYP_RPC: s = "rpc"; break;
    // Both directions have the same type, so the name decides. Anything other than "output", even
    // a missing name, reads as "input".
    case OBJ_TYP_RPCIO: s = obj->name && streq(obj->name, "output") ? "output" : "input"; break;
    case OBJ_TYP_NOTIF: s = "notification"; break;
    case OBJ_TYP_ANYDATA: s = "anydata"; break;
    case OBJ_TYP_ACTION: s = "action"; break;
    default: break;
    }
    return xs(s);
}

const xmlChar *obj_get_description(const obj_template_t *obj) { return obj ? obj->descr : nullptr; }
const xmlChar *obj_get_alt_description(const obj_template_t *obj) {
    return obj ? obj->alt_descr : nullptr;
}
const xmlChar *obj_get_help_description(const obj_template_t *obj) {
    if (!obj) {
        return nullptr;
    }
    // Preference runs from the help text to the info text to the plain description. The alternate
    // description is not consulted.
    return obj->help_descr ? obj->help_descr : (obj->info_descr ? obj->info_descr : obj->descr);
}
// The parameter may be recorded on the operation or on its input node, so each looks at the other
// when it has none itself.
const xmlChar *obj_get_main_parameter(const obj_template_t *obj) {
    if (!obj) {
        return nullptr;
    }
    if (obj->main_parm) {
        return obj->main_parm;
    }
    if (obj->objtype == OBJ_TYP_RPCIO) {
        // The parent's field is read directly rather than by calling this function again, which
        // would send the rpc back to its input node without end.
        return obj->parent ? obj->parent->main_parm : nullptr;
    }
    if (obj->objtype == OBJ_TYP_RPC || obj->objtype == OBJ_TYP_ACTION) {
        // The cast is needed only for the signature of obj_get_input, which does not modify the
        // object.
        const obj_template_t *input = obj_get_input(const_cast<obj_template_t *>(obj));
        return input ? input->main_parm : nullptr;
    }
    return nullptr;
}
const xmlChar *obj_get_info_description(const obj_template_t *obj) {
    if (!obj) {
        return nullptr;
    }
    return obj->info_descr ? obj->info_descr : obj->descr;
}
const xmlChar *obj_get_reference(const obj_template_t *obj) { return obj ? obj->ref : nullptr; }
const xmlChar *obj_get_units(const obj_template_t *obj) {
    if (!obj) {
        return nullptr;
    }
    // Units on the object itself override those that come with its type.
    return obj->units ? obj->units : (obj->typdef ? obj->typdef->units : nullptr);
}
const xmlChar *obj_get_default(const obj_template_t *obj) {
    if (!obj) {
        return nullptr;
    }
    if (obj->objtype == OBJ_TYP_LEAF) {
        // A leaf's own default overrides the one of its type. A choice has no type to fall back
        // on, and a leaf-list keeps its values in defvalQ, which obj_get_defaults returns.
        return obj->defval ? obj->defval : (obj->typdef ? obj->typdef->defval : nullptr);
    }
    if (obj->objtype == OBJ_TYP_CHOICE) {
        return obj->defval;
    }
    return nullptr;
}
const qorv_list_t *obj_get_defaults(const obj_template_t *obj) {
    // For a leaf-list the result is never null, though the list may be empty. Other objects give
    // null.
    return obj && obj->objtype == OBJ_TYP_LEAF_LIST ? &obj->defvalQ : nullptr;
}
obj_template_t *obj_get_default_case(obj_template_t *choice) {
    return choice && choice->objtype == OBJ_TYP_CHOICE ? choice->defcase : nullptr;
}
typ_def_t *obj_get_typdef(obj_template_t *obj) { return obj ? obj->typdef : nullptr; }
qorv_btype_t obj_get_basetype(const obj_template_t *obj) {
    if (!obj) {
        return QORV_BT_NONE;
    }
    switch (obj->objtype) {
    case OBJ_TYP_LEAF:
    case OBJ_TYP_LEAF_LIST:
        return obj->typdef ? obj->typdef->btyp : QORV_BT_NONE;
    // Both kinds report the same base type, so callers cannot tell anyxml from anydata by it.
    case OBJ_TYP_ANYXML:
    case OBJ_TYP_ANYDATA:
        return QORV_BT_ANYDATA;
    case OBJ_TYP_CHOICE:
        return QORV_BT_CHOICE;
    case OBJ_TYP_CASE:
        return QORV_BT_CASE;
    case OBJ_TYP_LIST:
        return QORV_BT_LIST;
    case OBJ_TYP_NONE:
        return QORV_BT_NONE;
    // Rpcs, actions, their input and output, and notifications all behave as containers of their
    // parameters.
    default:
        return QORV_BT_CONTAINER;
    }
}
const xmlChar *obj_get_presence_string(const obj_template_t *obj) {
    return obj ? obj->presence : nullptr;
}
const xmlChar *obj_get_when(const obj_template_t *obj) { return obj ? obj->when : nullptr; }
qorv_yang_status_t obj_get_status(const obj_template_t *obj) { return obj ? obj->status : QORV_YSTATUS_NONE; }
uint32_t obj_get_min_elements(const obj_template_t *obj) { return obj ? obj->min_elems : 0; }
uint32_t obj_get_max_elements(const obj_template_t *obj) { return obj ? obj->max_elems : 0; }

// Counts the object itself, so a node without a parent is at level 1 and null gives 0. Choices and
// cases count as levels here, unlike in the data view.
uint32_t obj_get_level(const obj_template_t *obj) {
    uint32_t level = 0;
    for (const obj_template_t *p = obj; p; p = p->parent) {
        level++;
    }
    return level;
}

// Builds an absolute path that the caller must free. A node "a" of module m1 with a child "c"
// added by m2 gives "/m1:a/m2:c"; were the child from m1 too, it would be "/m1:a/c".
status_t obj_gen_object_id(const obj_template_t *obj, xmlChar **buff) {
    if (!obj || !buff) {
        return STATUS_INTERNAL_PTR;
    }
    *buff = nullptr;
    std::vector<const obj_template_t *> chain;
    for (const obj_template_t *p = obj; p; p = p->parent) {
        // Choices and cases on the way are dropped, but the object asked about is kept even if it
        // is one. Such a path serves as a label; obj_find_template_path does not resolve it to
        // that choice or case.
        if (!transparent(p) || p == obj) {
            chain.insert(chain.begin(), p);
        }
    }
    std::string id;
    const qorv_module_t *prev = nullptr;
    for (const obj_template_t *p : chain) {
        id += "/";
        // The module is written only where it differs from the parent's. The first node always
        // differs, as 'prev' starts out null.
        if (p->mod != prev && p->mod && p->mod->name) {
            id += cs(p->mod->name);
            id += ":";
        }
        prev = p->mod;
        id += p->name ? cs(p->name) : "";
    }
    *buff = xml_strdup(xs(id.c_str()));
    return *buff ? status_t{STATUS_OK} : status_t{STATUS_INTERNAL_MEM};
}

bool obj_get_config_flag_deep(const obj_template_t *obj) {
    // Despite the name no ancestor is consulted; the flag on the node itself decides.
    return obj && (obj->flags & OBJ_FL_CONFIG);
}
bool obj_is_config(const obj_template_t *obj) { return obj_get_config_flag_deep(obj); }
bool obj_is_data_db(const obj_template_t *obj) { return obj && (obj->flags & OBJ_FL_DATA_DB); }
bool obj_is_data(const obj_template_t *obj) {
    if (!obj) {
        return false;
    }
    switch (obj->objtype) {
    case OBJ_TYP_CONTAINER: case OBJ_TYP_LEAF: case OBJ_TYP_LEAF_LIST: case OBJ_TYP_LIST:
    // Choices and cases count as data definitions here, although lookups see through them. Rpcs,
    // notifications and input or output nodes do not.
    case OBJ_TYP_CHOICE: case OBJ_TYP_CASE: case OBJ_TYP_ANYXML: case OBJ_TYP_ANYDATA:
        return true;
    default:
        return false;
    }
}
bool obj_is_key(const obj_template_t *obj) { return obj && (obj->flags & OBJ_FL_KEY); }
bool obj_is_leafy(const obj_template_t *obj) {
    return obj && (obj->objtype == OBJ_TYP_LEAF || obj->objtype == OBJ_TYP_LEAF_LIST);
}
bool obj_is_leaf(const obj_template_t *obj) { return obj && obj->objtype == OBJ_TYP_LEAF; }
bool obj_is_leaf_list(const obj_template_t *obj) { return obj && obj->objtype == OBJ_TYP_LEAF_LIST; }
bool obj_is_root(const obj_template_t *obj) { return obj && (obj->flags & OBJ_FL_ROOT); }
bool obj_is_container(const obj_template_t *obj) { return obj && obj->objtype == OBJ_TYP_CONTAINER; }
bool obj_is_list(const obj_template_t *obj) { return obj && obj->objtype == OBJ_TYP_LIST; }
bool obj_is_choice(const obj_template_t *obj) { return obj && obj->objtype == OBJ_TYP_CHOICE; }
bool obj_is_case(const obj_template_t *obj) { return obj && obj->objtype == OBJ_TYP_CASE; }
bool obj_is_anyxml(const obj_template_t *obj) {
    return obj && (obj->objtype == OBJ_TYP_ANYXML || obj->objtype == OBJ_TYP_ANYDATA);
}
bool obj_is_rpc(const obj_template_t *obj) { return obj && obj->objtype == OBJ_TYP_RPC; }
bool obj_is_action(const obj_template_t *obj) { return obj && obj->objtype == OBJ_TYP_ACTION; }
bool obj_is_rpcio(const obj_template_t *obj) { return obj && obj->objtype == OBJ_TYP_RPCIO; }
bool obj_is_rpc_input(const obj_template_t *obj) {
    return obj_is_rpcio(obj) && streq(obj->name, "input");
}
bool obj_is_rpc_output(const obj_template_t *obj) {
    return obj_is_rpcio(obj) && streq(obj->name, "output");
}
bool obj_is_notif(const obj_template_t *obj) { return obj && obj->objtype == OBJ_TYP_NOTIF; }
bool obj_in_notif(const obj_template_t *obj) { return obj && (obj->flags & OBJ_FL_IN_NOTIF); }
bool obj_is_sm_rpc(const obj_template_t *obj) {
    return obj && (obj->objtype == OBJ_TYP_RPC || obj->objtype == OBJ_TYP_ACTION) &&
           (obj->flags & OBJ_FL_MOUNTED);
}
bool obj_is_mounted(const obj_template_t *obj) { return obj && (obj->flags & OBJ_FL_MOUNTED); }
bool obj_is_mount_point(const obj_template_t *obj) {
    return obj && (obj->flags & OBJ_FL_MOUNT_POINT);
}
const xmlChar *obj_get_mount_label(const obj_template_t *obj) {
    // The label is shown only while the mount-point flag is set, even if a text is stored.
    return obj_is_mount_point(obj) ? obj->mount_label : nullptr;
}
obj_template_t *obj_get_mount_point(obj_template_t *obj) {
    // The walk starts at the object itself, so a mount point returns itself, and nested ones give
    // the nearest.
    for (obj_template_t *p = obj; p; p = p->parent) {
        if (p->flags & OBJ_FL_MOUNT_POINT) {
            return p;
        }
    }
    return nullptr;
}
bool obj_is_dup_local(const obj_template_t *obj) { return obj && (obj->flags & OBJ_FL_DUP_LOCAL); }
void obj_set_dup_local(obj_template_t *obj, bool on) {
    if (obj) {
        obj->flags = on ? (obj->flags | OBJ_FL_DUP_LOCAL) : (obj->flags & ~OBJ_FL_DUP_LOCAL);
    }
}

// Decides whether the node and all its ancestors are in force, and caches the answer in two flags:
// OBJ_FL_ENABLE_CHK says it is known, OBJ_FL_ENABLED holds it. This is why the argument is not
// const.
bool obj_is_enabled(obj_template_t *obj) {
    // These flags are tested before the cache, so a node disabled later is reported as off
    // whatever was stored earlier.
    if (!obj || (obj->flags & (OBJ_FL_DISABLED | OBJ_FL_DELETED))) {
        return false;
    }
    if (obj->flags & OBJ_FL_ENABLE_CHK) {
        return (obj->flags & OBJ_FL_ENABLED) != 0;
    }
    bool on = true;
    // All conditions must hold, so the loop ends at the first one that fails. A node without any
    // starts out as on.
    for (auto *iff = first<qorv_iffeature_t>(&obj->iffeatureQ); iff && on; iff = next(iff)) {
        on = qorv_iffeature_true(iff);
    }
    if (on && obj->parent) {
        // The recursion stores a result in each ancestor it evaluates, so siblings asked later
        // stop at their parent.
        on = obj_is_enabled(obj->parent);
    }
    // From here on the stored answer is returned until OBJ_FL_ENABLE_CHK is cleared.
    obj->flags |= OBJ_FL_ENABLE_CHK;
    obj->flags = on ? (obj->flags | OBJ_FL_ENABLED) : (obj->flags & ~OBJ_FL_ENABLED);
    return on;
}

bool obj_is_deleted(const obj_template_t *obj) { return obj && (obj->flags & OBJ_FL_DELETED); }
bool obj_is_hidden(const obj_template_t *obj) { return obj && (obj->flags & OBJ_FL_HIDDEN); }
bool obj_is_cli_hidden(const obj_template_t *obj) {
    // General hiding implies hiding on the command line, but not the reverse.
    return obj && (obj->flags & (OBJ_FL_HIDDEN_CLI | OBJ_FL_HIDDEN));
}
bool obj_is_abstract(const obj_template_t *obj) { return obj && (obj->flags & OBJ_FL_ABSTRACT); }
bool obj_is_mandatory(const obj_template_t *obj) {
    if (!obj) {
        return false;
    }
    if (obj->flags & OBJ_FL_MANDATORY) {
        return true;
    }
    // Lists and leaf-lists have no mandatory flag of their own in YANG; a minimum of one or more
    // entries has the same effect.
    return (obj->objtype == OBJ_TYP_LIST || obj->objtype == OBJ_TYP_LEAF_LIST) && obj->min_elems > 0;
}

// Tells whether the content of 'obj' must hold something. It looks below a child only where that
// child adds no condition of its own: a mandatory leaf inside a presence container or an optional
// list does not count, since the enclosing node may be absent.
bool obj_has_mandatory_children(obj_template_t *obj) {
    if (!obj) {
        return false;
    }
    for (auto *c = first<obj_template_t>(&obj->datadefQ); c; c = next(c)) {
        if (c->flags & (OBJ_FL_DISABLED | OBJ_FL_DELETED)) {
            continue;
        }
        if (obj_is_mandatory(c)) {
            return true;
        }
        // A container without presence has no meaning of its own, so what it requires is required
        // of its parent as well.
        bool np_container = c->objtype == OBJ_TYP_CONTAINER && !(c->flags & OBJ_FL_PRESENCE);
        // The raw queue holds cases only when 'obj' is a choice. A choice met as a child counts by
        // its own mandatory flag and is not opened.
        if ((np_container || c->objtype == OBJ_TYP_CASE) && obj_has_mandatory_children(c)) {
            return true;
        }
    }
    return false;
}

bool obj_is_password(const obj_template_t *obj) { return obj && (obj->flags & OBJ_FL_PASSWORD); }
bool obj_is_confirm_data(const obj_template_t *obj) {
    return obj && (obj->flags & OBJ_FL_CONFIRM_DATA);
}
bool obj_is_presence(const obj_template_t *obj) { return obj && (obj->flags & OBJ_FL_PRESENCE); }
bool obj_is_ordered_by_user(const obj_template_t *obj) {
    return obj && (obj->flags & OBJ_FL_ORDERED_USER);
}
bool obj_has_when(const obj_template_t *obj) { return obj && obj->when; }
// A container holding nothing but disabled nodes or empty choices answers false, though its queue
// is not empty.
bool obj_has_children(obj_template_t *obj) { return obj && first_deep(obj) != nullptr; }

// Looks at the nearest data level only; a writable node inside a read-only child is not found.
bool obj_has_rw_children(obj_template_t *obj) {
    for (obj_template_t *c = obj_first_child_deep(obj); c; c = next_deep(c)) {
        if (c->flags & OBJ_FL_CONFIG) {
            return true;
        }
    }
    return false;
}

bool obj_has_ro_descendants(obj_template_t *obj) {
    for (obj_template_t *c = obj_first_child_deep(obj); c; c = next_deep(c)) {
        // The object's own flag is not tested. Each child is checked before its subtree, and the
        // first read-only node ends the search.
        if (!(c->flags & OBJ_FL_CONFIG) || obj_has_ro_descendants(c)) {
            return true;
        }
    }
    return false;
}

bool obj_maybe_target_template(obj_template_t *obj) {
    if (!obj) {
        return false;
    }
    return obj->objtype == OBJ_TYP_ANYXML || obj->objtype == OBJ_TYP_ANYDATA ||
           (obj->objtype == OBJ_TYP_CONTAINER && dlq_empty(&obj->datadefQ));
}

bool obj_is_cloned(const obj_template_t *obj) { return obj && (obj->flags & OBJ_FL_CLONED); }
bool obj_is_done(const obj_template_t *obj) { return obj && (obj->flags & OBJ_FL_DONE); }
void obj_set_done(obj_template_t *obj, bool on) {
    if (obj) {
        obj->flags = on ? (obj->flags | OBJ_FL_DONE) : (obj->flags & ~OBJ_FL_DONE);
    }
}

void obj_force_disabled(obj_template_t *obj) {
    if (obj) {
        obj->flags |= OBJ_FL_DISABLED;
        // The cached answer is dropped together with the change, so no stale "enabled" flag stays
        // on this node.
        obj->flags &= ~(OBJ_FL_ENABLE_CHK | OBJ_FL_ENABLED);
    }
}
void obj_force_hidden(obj_template_t *obj) {
    if (obj) {
        obj->flags |= OBJ_FL_HIDDEN;
    }
}
void obj_force_root(obj_template_t *obj) {
    if (obj) {
        obj->flags |= OBJ_FL_ROOT;
    }
}

// Tables are allowed unless switched off, whereas forcing one has to be asked for. The two flags
// are independent of each other.
bool obj_table_enabled(const obj_template_t *obj) { return obj && !(obj->flags & OBJ_FL_NO_TABLE); }
bool obj_table_forced(const obj_template_t *obj) { return obj && (obj->flags & OBJ_FL_FORCE_TABLE); }

// Replaces all three labels or none. A null label clears its slot, so callers must pass again
// those they want to keep.
status_t obj_set_tabparms(obj_template_t *obj, const xmlChar *label1, const xmlChar *label2,
                          const xmlChar *label3, uint8_t linecount) {
    if (!obj) {
        return STATUS_INTERNAL_PTR;
    }
    const xmlChar *labels[3] = {label1, label2, label3};
    xmlChar *copies[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; i++) {
        // All copies are made before the object is touched, so a failure leaves the old labels
        // intact. The slots not yet filled are null and can go through free as well.
        if (labels[i] && !(copies[i] = xml_strdup(labels[i]))) {
            for (xmlChar *c : copies) {
                std::free(c);
            }
            return STATUS_INTERNAL_MEM;
        }
    }
    for (int i = 0; i < 3; i++) {
        std::free(obj->tablabel[i]);
        obj->tablabel[i] = copies[i];
        uint32_t len = xml_strlen(copies[i]);
        // The width is stored in one byte, so a label of 300 bytes is recorded as 255 instead of
        // wrapping to 44.
        obj->tabwidth[i] = static_cast<uint8_t>(len > 255 ? 255 : len);
    }
    obj->tablines = linecount;
    return STATUS_OK;
}

const xmlChar *obj_get_tablabel(const obj_template_t *obj, uint32_t idx) {
    // The index runs from 0 to 2; anything higher gives null.
    return obj && idx < 3 ? obj->tablabel[idx] : nullptr;
}
uint8_t obj_get_tabwidth(const obj_template_t *obj, uint32_t idx) {
    return obj && idx < 3 ? obj->tabwidth[idx] : 0;
}
uint8_t obj_get_tablines(const obj_template_t *obj) { return obj ? obj->tablines : 0; }

// Writes to the log; obj_dump_template_ex lets the caller choose standard output instead.
void obj_dump_template(obj_template_t *obj, help_mode_t mode, uint32_t nestlevel, int32_t indent) {
    if (obj) {
        dump_obj(obj, mode, nestlevel, indent, false);
    }
}

void obj_dump_template_ex(obj_template_t *obj, help_mode_t mode, uint32_t nestlevel,
                          int32_t indent, bool stdout_out) {
    if (obj) {
        dump_obj(obj, mode, nestlevel, indent, stdout_out);
    }
}

obj_template_t *qorv_get_gen_container(void) {
    // Made once, on first use; later calls only read it (every path step asks).
    static obj_template_t *const gen = [] {
        auto *g = static_cast<obj_template_t *>(std::calloc(1, sizeof(obj_template_t)));
        if (g) {
            init_obj_record(g);
            g->objtype = OBJ_TYP_CONTAINER;
            g->name = xml_strdup(xs("data"));
            g->status = QORV_YSTATUS_CURRENT;
            // OBJ_FL_OWNED is left out on purpose of sharing: obj_free_template then ignores this
            // object, which all callers hold in common.
            g->flags = OBJ_FL_CONFIG | OBJ_FL_ROOT;
        }
        return g;
    }();
    return gen;
}

}  // extern "C"
