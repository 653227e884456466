// Import of libyang modules into module records. Runs in phases so that records can
// point at each other whatever the load order: shells of every new module first, then
// their statement lists, then identity bases, then typedefs, groupings and objects.
#include <string>
#include <unordered_map>

#include "qorv/xmlns.h"
#include "yang/yang_internal.h"

namespace qorv_internal {

namespace {

// The record joins its queue before the caller fills it in. If a later dup_text throws, the
// half-filled record is therefore already reachable from its module and does not leak as a loose
// pointer.
template <typename T> T *enq(dlq_hdrT *que) {
    T *r = new_record<T>();
    dlq_enque(r, que);
    return r;
}

// First feature name of an if-feature expression ("not a and (b or c)" gives "a").
void first_feature(const char *expr, std::string &prefix, std::string &name) {
    // A null expression is read as empty text, so the scan never starts and both outputs end up
    // cleared.
    std::string s(expr ? expr : "");
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                                s[i] == '(' || s[i] == ')')) {
            i++;
        }
        size_t start = i;
        while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                                 s[i] == '(' || s[i] == ')')) {
            i++;
        }
        std::string tok = s.substr(start, i - start);
        // An empty token arises only when separators run to the end of the text, and the loop
        // condition then ends the scan. Operators are skipped, so "not ex:a and b" passes over
        // "not" and stops at "ex:a", giving prefix "ex" and name "a".
        if (tok.empty() || tok == "not" || tok == "and" || tok == "or") {
            continue;
        }
        size_t colon = tok.find(':');
        if (colon == std::string::npos) {
            prefix.clear();
            name = tok;
        } else {
            prefix = tok.substr(0, colon);
            name = tok.substr(colon + 1);
        }
        return;
    }
    prefix.clear();
    name.clear();
}

qorv_yang_status_t st(uint16_t flags) { return status_from_flags(flags); }

// Serves modules and submodules alike: import_submodules passes a submodule's parsed tree through
// a cast, which works because libyang lays out the shared members of both structures the same way.
// Anything that differs between them, such as the prefix, has to be read after a test of
// is_submod.
void import_header_lists(ImportCtx &ic, qorv_module_t *mod, const lysp_module *pm) {
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(pm->imports, i) {
        auto *imp = enq<qorv_import_t>(&mod->importQ);
        imp->module = dup_text(pm->imports[i].name);
        imp->prefix = dup_text(pm->imports[i].prefix);
        // The revision is a fixed character array inside the libyang structure, so an absent one
        // shows as an empty first character and not as a null pointer. The record then keeps a
        // null revision, which import_modules later reads as "any revision will do".
        if (pm->imports[i].rev[0]) {
            imp->revision = dup_text(pm->imports[i].rev);
        }
        imp->descr = dup_text(pm->imports[i].dsc);
        imp->ref = dup_text(pm->imports[i].ref);
        // Every shell of this round exists by now, so this also finds modules that come later in
        // the load order. It stays null where libyang gives no module or the module has no record.
        imp->mod = pm->imports[i].module ? record_of(ic, pm->imports[i].module) : nullptr;
    }
    LY_ARRAY_FOR(pm->revs, i) {
        auto *rev = enq<qorv_revision_t>(&mod->revisionQ);
        rev->version = dup_text(pm->revs[i].date);
        rev->descr = dup_text(pm->revs[i].dsc);
        rev->ref = dup_text(pm->revs[i].ref);
    }
    LY_ARRAY_FOR(pm->extensions, i) {
        auto *ext = enq<qorv_extension_t>(&mod->extensionQ);
        ext->name = dup_text(pm->extensions[i].name);
        ext->arg = dup_text(pm->extensions[i].argname);
        ext->arg_yin = (pm->extensions[i].flags & LYS_YINELEM_TRUE) != 0;
        ext->status = st(pm->extensions[i].flags);
        ext->descr = dup_text(pm->extensions[i].dsc);
        ext->ref = dup_text(pm->extensions[i].ref);
    }
    LY_ARRAY_FOR(pm->features, i) {
        auto *feat = enq<qorv_feature_t>(&mod->featureQ);
        // The embedded queue has to be set up before import_iffeatures appends to it.
        dlq_createSQue(&feat->iffeatureQ);
        feat->name = dup_text(pm->features[i].name);
        feat->mod = mod;
        feat->status = st(pm->features[i].flags);
        feat->descr = dup_text(pm->features[i].dsc);
        feat->ref = dup_text(pm->features[i].ref);
        // Every module is compiled with all its features; the client's own view starts
        // with all of them on, and a session narrows them to what its server announced.
        feat->enabled = true;
        import_iffeatures(ic, &feat->iffeatureQ, pm->features[i].iffeatures, mod);
    }
    LY_ARRAY_FOR(pm->identities, i) {
        auto *id = enq<qorv_identity_t>(&mod->identityQ);
        dlq_createSQue(&id->baseQ);
        dlq_createSQue(&id->iffeatureQ);
        id->name = dup_text(pm->identities[i].name);
        id->mod = mod;
        id->status = st(pm->identities[i].flags);
        id->descr = dup_text(pm->identities[i].dsc);
        id->ref = dup_text(pm->identities[i].ref);
        import_iffeatures(ic, &id->iffeatureQ, pm->identities[i].iffeatures, mod);
        LY_ARRAY_COUNT_TYPE j;
        LY_ARRAY_FOR(pm->identities[i].bases, j) {
            // A base such as "ex:animal" splits at the colon into prefix "ex" and name "animal";
            // without a colon the whole text is the name. Only texts are stored here, because the
            // base may belong to a module whose identities have not been read yet;
            // resolve_bases_of fills in the pointer later.
            const char *q = pm->identities[i].bases[j];
            const char *colon = std::strchr(q, ':');
            auto *b = enq<qorv_identity_base_t>(&id->baseQ);
            std::string prefix = colon ? std::string(q, static_cast<size_t>(colon - q)) : "";
            // An unprefixed base is in the defining module: give its prefix, so that
            // prefix:name always names the base.
            const char *own = pm->is_submod ? reinterpret_cast<const lysp_submodule *>(pm)->prefix
                                            : (pm->mod ? pm->mod->prefix : nullptr);
            b->prefix = colon ? dup_text(prefix) : dup_text(own);
            b->name = dup_text(colon ? colon + 1 : q);
            const lys_module *bm = resolve_prefix(pm, prefix);
            // If the prefix leads to no module, the prefix text itself stands in as the module
            // name. An unprefixed base without a module gets no name, and resolve_bases_of then
            // searches the defining module.
            b->modname = dup_text(bm ? bm->name : (colon ? prefix.c_str() : nullptr));
        }
    }
    LY_ARRAY_FOR(pm->exts, i) {
        const char *n = pm->exts[i].name;
        const char *colon = n ? std::strchr(n, ':') : nullptr;
        // Only the part after the colon is compared, so the statement is recognised whatever
        // prefix the module chose for the import. The first match wins, since ocversion is set
        // from then on.
        if (colon && std::strcmp(colon + 1, "openconfig-version") == 0 && !mod->ocversion) {
            mod->ocversion = dup_text(pm->exts[i].argument);
        }
    }
}

// Each shell adds one to the set's reference count and points back at the set. Submodule records
// are made directly with qorv_new_module, so they do neither.
qorv_module_t *new_shell(ModSet *set) {
    qorv_module_t *mod = qorv_new_module();
    if (!mod) {
        throw std::bad_alloc();
    }
    mod->modset = set;
    set->refcnt++;
    return mod;
}

// A path reported by libyang wins; otherwise the set's served table is searched by name. If
// neither gives one, both source fields are left as they are. The file name is what follows the
// last slash, so "/yang/a.yang" gives "a.yang", and a path without a slash is used whole.
void set_source(qorv_module_t *mod, ModSet *set, const char *name, const char *filepath) {
    std::string path;
    if (filepath) {
        path = filepath;
    } else {
        auto it = set->served.find(name);
        if (it != set->served.end()) {
            path = it->second;
        }
    }
    if (!path.empty()) {
        mod->source = dup_text(path);
        size_t slash = path.rfind('/');
        mod->sourcefn = dup_text(slash == std::string::npos ? path : path.substr(slash + 1));
    }
}

void import_submodules(ImportCtx &ic, qorv_module_t *mod, const lysp_module *pm) {
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(pm->includes, i) {
        // An include record is made for each entry, even one that is skipped below and keeps a
        // null submod. for_each_included depends on this, because it pairs records and parsed
        // includes by position.
        auto *inc = enq<qorv_include_t>(&mod->includeQ);
        inc->submodule = dup_text(pm->includes[i].name);
        if (pm->includes[i].rev[0]) {
            inc->revision = dup_text(pm->includes[i].rev);
        }
        inc->descr = dup_text(pm->includes[i].dsc);
        inc->ref = dup_text(pm->includes[i].ref);
        const lysp_submodule *sm = pm->includes[i].submodule;
        // Injected entries are includes that libyang itself added to the main module on behalf of
        // a submodule, so no submodule record is built for them here.
        if (!sm || pm->includes[i].injected) {
            continue;
        }
        qorv_module_t *sub = qorv_new_module();
        if (!sub) {
            throw std::bad_alloc();
        }
        // Queued under the module before any text is copied, so the module already owns the record
        // if a copy throws.
        dlq_enque(sub, &mod->submodQ);
        inc->submod = sub;
        sub->name = dup_text(sm->name);
        if (LY_ARRAY_COUNT(sm->revs)) {
            sub->version = dup_text(sm->revs[0].date);
        }
        sub->prefix = dup_text(sm->prefix);
        // The namespace comes from the module's record and not from libyang, so a wire namespace
        // set in phase 1 reaches the submodule too. Phase 1 must have finished for this module
        // first.
        sub->ns = dup_text(mod->ns);
        sub->nsid = mod->nsid;
        sub->belongsto = dup_text(mod->name);
        sub->organization = dup_text(sm->org);
        sub->contact_info = dup_text(sm->contact);
        sub->descr = dup_text(sm->dsc);
        sub->ref = dup_text(sm->ref);
        sub->langver = sm->version;
        sub->ismod = false;
        sub->implemented = mod->implemented;
        sub->parent = mod;
        set_source(sub, ic.set, sm->name, sm->filepath);
        // This call stamps the submodule record as owner of its identities and features; the two
        // loops below then change the owner to the main module.
        import_header_lists(ic, sub, reinterpret_cast<const lysp_module *>(sm));
        // Identities and features of a submodule belong to the module's namespace.
        for (auto *id = static_cast<qorv_identity_t *>(dlq_firstEntry(&sub->identityQ)); id;
             id = static_cast<qorv_identity_t *>(dlq_nextEntry(id))) {
            id->mod = mod;
        }
        for (auto *f = static_cast<qorv_feature_t *>(dlq_firstEntry(&sub->featureQ)); f;
             f = static_cast<qorv_feature_t *>(dlq_nextEntry(f))) {
            f->mod = mod;
        }
        LY_ARRAY_COUNT_TYPE j;
        LY_ARRAY_FOR(sm->includes, j) {
            // Nested includes are recorded by name and revision only. Their submod pointer is not
            // set and there is no descent into them.
            auto *sinc = enq<qorv_include_t>(&sub->includeQ);
            sinc->submodule = dup_text(sm->includes[j].name);
            if (sm->includes[j].rev[0]) {
                sinc->revision = dup_text(sm->includes[j].rev);
            }
        }
    }
}

// Turns the base names stored by import_header_lists into pointers. It may only run once the
// statement lists of all modules in the round are in place, since a base can sit in a module later
// in the list. A base that cannot be found leaves a null identity and does not stop the import.
void resolve_bases_of(ImportCtx &ic, qorv_module_t *mod) {
    for (auto *id = static_cast<qorv_identity_t *>(dlq_firstEntry(&mod->identityQ)); id;
         id = static_cast<qorv_identity_t *>(dlq_nextEntry(id))) {
        for (auto *b = static_cast<qorv_identity_base_t *>(dlq_firstEntry(&id->baseQ)); b;
             b = static_cast<qorv_identity_base_t *>(dlq_nextEntry(b))) {
            qorv_module_t *bm = nullptr;
            if (b->modname) {
                // Inside a submodule the own name is that of the parent, because its identities
                // count as the module's. Searching from the parent record also keeps the map scan
                // below for foreign modules only.
                if (streq(b->modname, mod->parent ? mod->parent->name : mod->name)) {
                    bm = mod->parent ? mod->parent : mod;
                } else {
                    for (auto &kv : ic.set->imported) {
                        if (streq(kv.second->name, b->modname)) {
                            bm = kv.second;
                            break;
                        }
                    }
                }
            } else {
                bm = mod->parent ? mod->parent : mod;
            }
            b->identity = bm ? qorv_find_identity(bm, b->name, true) : nullptr;
        }
    }
    for (auto *sub = static_cast<qorv_module_t *>(dlq_firstEntry(&mod->submodQ)); sub;
         sub = static_cast<qorv_module_t *>(dlq_nextEntry(sub))) {
        resolve_bases_of(ic, sub);
    }
}

// Calls fn(submodule record, its parsed tree) for each submodule pm includes that was
// imported; import_submodules made the include records in the order of pm->includes.
template <typename Fn>
void for_each_included(qorv_module_t *mod, const lysp_module *pm, Fn fn) {
    auto *inc = static_cast<qorv_include_t *>(dlq_firstEntry(&mod->includeQ));
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(pm->includes, i) {
        const lysp_submodule *sm = pm->includes[i].submodule;
        if (sm && inc && inc->submod) {
            fn(inc->submod, reinterpret_cast<const lysp_module *>(sm));
        }
        // The record advances on each turn, also when the callback was not called. With includes
        // a, b and c where b has no submodule record, c is still paired with the third record.
        inc = inc ? static_cast<qorv_include_t *>(dlq_nextEntry(inc)) : nullptr;
    }
}

void import_definitions(ImportCtx &ic, qorv_module_t *mod, const lysp_module *pm) {
    // All typedefs first: groupings refer to them.
    import_typedefs(ic, &mod->typedefQ, pm->typedefs, pm, mod, nullptr);
    // Each submodule's typedefs go to its own queue, while the main module is passed as the owner
    // and the submodule's parsed tree as the source.
    for_each_included(mod, pm, [&](qorv_module_t *sub, const lysp_module *sm) {
        import_typedefs(ic, &sub->typedefQ, sm->typedefs, sm, mod, nullptr);
    });
    // Starts only after both typedef passes, because a grouping of the module may use a typedef
    // that one of its submodules defines.
    import_groupings(ic, &mod->groupingQ, pm->groupings, pm, mod, nullptr);
    for_each_included(mod, pm, [&](qorv_module_t *sub, const lysp_module *sm) {
        import_groupings(ic, &sub->groupingQ, sm->groupings, sm, mod, nullptr);
    });
}

// Move every list and text of 'from' to the empty record 'to'; 'from' ends empty
// (settings the engine made stay with 'from').
void move_contents(qorv_module_t *from, qorv_module_t *to) {
    // Source and target arrays are matched by index, here and for the texts below. A list or text
    // added to the module record needs an entry at the same position in both arrays, or contents
    // would land in the wrong member.
    dlq_hdrT *fq[] = {&from->importQ,  &from->includeQ, &from->revisionQ, &from->identityQ,
                      &from->extensionQ, &from->featureQ, &from->typedefQ,  &from->groupingQ,
                      &from->datadefQ, &from->submodQ,  &from->deviationQ};
    dlq_hdrT *tq[] = {&to->importQ,  &to->includeQ, &to->revisionQ, &to->identityQ,
                      &to->extensionQ, &to->featureQ, &to->typedefQ,  &to->groupingQ,
                      &to->datadefQ, &to->submodQ,  &to->deviationQ};
    for (size_t i = 0; i < sizeof(fq) / sizeof(fq[0]); i++) {
        dlq_block_enque(fq[i], tq[i]);
    }
    xmlChar **ft[] = {&from->name, &from->version, &from->prefix, &from->ns, &from->source,
                      &from->sourcefn, &from->belongsto, &from->organization, &from->contact_info,
                      &from->descr, &from->ref, &from->ocversion};
    xmlChar **tt[] = {&to->name, &to->version, &to->prefix, &to->ns, &to->source,
                      &to->sourcefn, &to->belongsto, &to->organization, &to->contact_info,
                      &to->descr, &to->ref, &to->ocversion};
    for (size_t i = 0; i < sizeof(ft) / sizeof(ft[0]); i++) {
        // Drops any text the target still holds before it takes over the pointer. The source is
        // then nulled, so each text has one owner.
        std::free(*tt[i]);
        *tt[i] = *ft[i];
        *ft[i] = nullptr;
    }
    to->nsid = from->nsid;
    to->langver = from->langver;
    to->ismod = from->ismod;
    to->implemented = from->implemented;
    to->deviated = from->deviated;
    to->lymod = from->lymod;
    // The import sets this flag but does not clear it, so without the reset a module that is no
    // longer deviated would still be marked as such after a new import.
    from->deviated = false;
}

// Engine settings that a new import must not lose: support, autoload, model mapping,
// SID numbers and the features' settings (by name).
// The marks the engine puts on objects (a command or keyword taken away, a node hidden)
// carry over to the new tree, matched by name, namespace and kind level by level: a later
// augment of the module must not bring them back.
void keep_object_marks(const dlq_hdrT *oldQ, dlq_hdrT *newQ) {
    constexpr uint32_t kMarks = OBJ_FL_DISABLED | OBJ_FL_HIDDEN;
    std::unordered_map<std::string, obj_template_t *> olds;
    for (auto *o = static_cast<obj_template_t *>(dlq_firstEntry(oldQ)); o;
         o = static_cast<obj_template_t *>(dlq_nextEntry(o))) {
        if (o->name) {
            // The zero bytes keep the parts of the key apart: name "a1" with namespace 2 and name
            // "a" with namespace 12 would otherwise both start with "a12". If two old siblings
            // share a key, emplace keeps the first.
            olds.emplace(std::string(reinterpret_cast<const char *>(o->name)) + '\0' +
                             std::to_string(o->nsid) + '\0' + std::to_string(o->objtype),
                         o);
        }
    }
    if (olds.empty()) {
        return;
    }
    for (auto *o = static_cast<obj_template_t *>(dlq_firstEntry(newQ)); o;
         o = static_cast<obj_template_t *>(dlq_nextEntry(o))) {
        if (!o->name) {
            continue;
        }
        auto it = olds.find(std::string(reinterpret_cast<const char *>(o->name)) + '\0' +
                            std::to_string(o->nsid) + '\0' + std::to_string(o->objtype));
        // A node without an old counterpart starts unmarked, and its children are not visited
        // either, since there is nothing to compare them with.
        if (it == olds.end()) {
            continue;
        }
        const obj_template_t *was = it->second;
        if (was->flags & OBJ_FL_DISABLED) {
            obj_force_disabled(o);
        }
        // Marks are only added, so one that the new import has already put on the object stays.
        o->flags |= was->flags & kMarks;
        keep_object_marks(&was->datadefQ, &o->datadefQ);
    }
}

// Here 'old' is the retired record with the previous contents and 'mod' the reused one with the
// new. The new schema tree has to be complete, since the marks are matched against its objects.
void keep_settings(qorv_module_t *old, qorv_module_t *mod) {
    keep_object_marks(&old->datadefQ, &mod->datadefQ);
    for (auto *f = static_cast<qorv_feature_t *>(dlq_firstEntry(&mod->featureQ)); f;
         f = static_cast<qorv_feature_t *>(dlq_nextEntry(f))) {
        if (qorv_feature_t *of = qorv_find_feature(old, f->name)) {
            // Overrides the default of enabled that import_header_lists gave, so a feature that
            // was switched off stays off. A feature the old contents did not have keeps the
            // default.
            f->enabled = of->enabled;
            f->sid = of->sid;
            f->dict_id = of->dict_id;
        }
    }
    // The reused record kept the engine's 'supported' through the import (the retired one
    // never had it); a module that was import-only and is implemented now is supported.
    if (mod->implemented && !old->implemented) {
        mod->supported = true;
    }
}

// Packs three facts into one number: an implemented module with 2 augmenting modules and 1
// deviating module gives 2 + 1000 + 1000000 = 1001002. A module with none of these gives 0.
size_t signature_of(const lys_module *m) {
    return LY_ARRAY_COUNT(m->augmented_by) + 1000 * LY_ARRAY_COUNT(m->deviated_by) +
           (m->implemented ? 1000000 : 0);
}

}  // namespace

size_t module_signature(const lys_module *m) { return signature_of(m); }

qorv_module_t *record_of(ImportCtx &ic, const lys_module *lymod) {
    // Uses find and not the index operator, so asking for a module without a record does not add a
    // null entry to the map.
    auto it = ic.set->imported.find(lymod);
    return it == ic.set->imported.end() ? nullptr : it->second;
}

qorv_identity_t *identity_of(ImportCtx &ic, const lysc_ident *ident) {
    // The map holds the compiled identities of the current round, filled in phase 2. An identity
    // of a module imported earlier is not in it and is found by name through that module's record.
    auto it = ic.idents.find(ident);
    if (it != ic.idents.end()) {
        return it->second;
    }
    qorv_module_t *m = record_of(ic, ident->module);
    return m ? qorv_find_identity(m, xs(ident->name), true) : nullptr;
}

void import_iffeatures(ImportCtx &ic, dlq_hdrT *que, const lysp_qname *iffs,
                       qorv_module_t *mod) {
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(iffs, i) {
        auto *iff = enq<qorv_iffeature_t>(que);
        iff->expr = dup_text(iffs[i].str);
        std::string prefix, name;
        // Only the first feature name is broken out; the whole expression stays in 'expr'. For "a
        // or b" the name is "a".
        first_feature(iffs[i].str, prefix, name);
        iff->prefix = prefix.empty() ? nullptr : dup_text(prefix);
        iff->name = dup_text(name);
        qorv_module_t *textmod = nullptr;
        // The expression carries the module its text was written in, which can differ from the one
        // that receives it, for example when a grouping is used elsewhere. The passed module is
        // the fallback if that one has no record.
        if (iffs[i].mod && iffs[i].mod->mod) {
            textmod = record_of(ic, iffs[i].mod->mod);
        }
        iff->mod = textmod ? textmod : mod;
    }
}

// 'mods' and 'reuse' run in parallel, and a null in 'reuse' asks for a new record. 'created' and
// 'retired' must come in empty, because 'created' is indexed like 'mods', while 'retired' has
// entries only for reused records, in the same order. The import succeeds as a whole or throws
// with both lists cleared.
void import_modules(ModSet *set, const std::vector<const lys_module *> &mods,
                    const std::vector<qorv_module_t *> &reuse, std::vector<qorv_module_t *> &created,
                    std::vector<qorv_module_t *> &retired) {
    ImportCtx ic;
    ic.set = set;
    try {
        // Phase 1: shells, so every record can be found by the later phases. A record
        // imported again keeps its address (callers hold it); what it held moves to a
        // retired record that stays alive on the dead-module queue.
        for (size_t k = 0; k < mods.size(); k++) {
            const lys_module *m = mods[k];
            qorv_module_t *mod = reuse[k];
            if (mod) {
                qorv_module_t *old = new_shell(set);
                // Listed before the contents move, so that the failure path can find them and put
                // them back.
                retired.push_back(old);
                move_contents(mod, old);
            } else {
                mod = new_shell(set);
            }
            // Entered before the first text is copied, so a throw from any line below finds the
            // record in the list and can undo it.
            created.push_back(mod);
            set->imported[m] = mod;
            mod->lymod = m;
            mod->name = dup_text(m->name);
            mod->version = dup_text(m->revision);
            mod->prefix = dup_text(m->prefix);
            mod->ns = dup_text(m->ns);
            mod->organization = dup_text(m->org);
            mod->contact_info = dup_text(m->contact);
            mod->descr = dup_text(m->dsc);
            mod->ref = dup_text(m->ref);
            // Without a parsed tree the language version is taken as 1, which is libyang's value
            // for YANG 1.0.
            mod->langver = m->parsed ? m->parsed->version : 1;
            mod->ismod = true;
            mod->implemented = m->implemented;
            if (!reuse[k]) {
                mod->supported = m->implemented;
            }
            set_source(mod, set, m->name, m->filepath);
            // A module that speaks another namespace on the wire (xmlns.h) takes it as
            // its own: texts, ids and every object of the module follow.
            if (const xmlChar *wire = xmlns_get_wire_ns(xs(m->name))) {
                std::free(mod->ns);
                mod->ns = dup_text(wire);
            }
            if (mod->ns) {
                status_t res = xmlns_register_ns(mod->ns, xs(m->prefix), xs(m->name), &mod->nsid);
                // Only running out of memory ends the import; any other result of the registration
                // lets it go on.
                if (res == STATUS_INTERNAL_MEM) {
                    throw std::bad_alloc();
                }
            }
            LY_ARRAY_COUNT_TYPE i;
            LY_ARRAY_FOR(m->deviated_by, i) {
                mod->deviated = true;
                auto *mem = static_cast<qorv_lmem_t *>(std::calloc(1, sizeof(qorv_lmem_t)));
                if (!mem) {
                    throw std::bad_alloc();
                }
                dlq_enque(mem, &mod->deviationQ);
                mem->str = dup_text(m->deviated_by[i]->name);
            }
        }
        // Phase 2: statement lists and submodules.
        for (size_t k = 0; k < mods.size(); k++) {
            // A module without a parsed tree gets no statement lists, submodules, typedefs or
            // groupings, but its compiled tree is still imported in phase 4.
            const lysp_module *pm = mods[k]->parsed;
            if (pm) {
                import_header_lists(ic, created[k], pm);
                import_submodules(ic, created[k], pm);
            }
            // Compiled identities (module and submodules together) to our records.
            LY_ARRAY_COUNT_TYPE i;
            LY_ARRAY_FOR(mods[k]->identities, i) {
                const lysc_ident *li = &mods[k]->identities[i];
                if (qorv_identity_t *id = qorv_find_identity(created[k], xs(li->name), true)) {
                    ic.idents[li] = id;
                }
            }
        }
        // Imports pointing at modules created in this round.
        for (size_t k = 0; k < mods.size(); k++) {
            for (auto *imp = static_cast<qorv_import_t *>(dlq_firstEntry(&created[k]->importQ));
                 imp; imp = static_cast<qorv_import_t *>(dlq_nextEntry(imp))) {
                // A second try, by name, for imports that had no record when their list was read.
                // An import without a revision takes the first record of that name; one with a
                // revision needs an exact match.
                if (!imp->mod) {
                    for (auto &kv : set->imported) {
                        if (streq(kv.second->name, imp->module) &&
                            (!imp->revision || streq(kv.second->version, imp->revision))) {
                            imp->mod = kv.second;
                            break;
                        }
                    }
                }
            }
        }
        // Phase 3: identity bases.
        for (qorv_module_t *mod : created) {
            resolve_bases_of(ic, mod);
        }
        // Phase 4: typedefs and groupings, then the schema tree.
        for (size_t k = 0; k < mods.size(); k++) {
            if (mods[k]->parsed) {
                import_definitions(ic, created[k], mods[k]->parsed);
            }
        }
        // A loop of its own, so that typedefs and groupings of all modules in the round exist
        // before the first schema tree is built, whichever module it draws on.
        for (size_t k = 0; k < mods.size(); k++) {
            import_compiled_tree(ic, created[k], mods[k]);
            set->signature[mods[k]] = signature_of(mods[k]);
        }
        // What the engine set on a record survives its new import.
        for (size_t k = 0, r = 0; k < mods.size(); k++) {
            if (reuse[k]) {
                // 'r' moves on only for reused records. With reuse = {A, null, B}, retired[0] goes
                // with created[0] and retired[1] with created[2].
                keep_settings(retired[r++], created[k]);
            }
        }
    } catch (...) {
        // New records go; reused ones get their old contents back.
        size_t r = 0;
        for (size_t k = 0; k < created.size(); k++) {
            if (reuse[k]) {
                // The half-built new contents must go first, because move_contents expects an
                // empty target. The record keeps its address and its entry in the imported map.
                free_module_contents(created[k]);
                if (r < retired.size()) {
                    move_contents(retired[r], created[k]);
                    qorv_free_module(retired[r]);
                    r++;
                }
                continue;
            }
            auto it = set->imported.find(mods[k]);
            // Erases the entry only if it still points at this record, and does so before the
            // record is freed, so the map is not left with a dangling pointer.
            if (it != set->imported.end() && it->second == created[k]) {
                set->imported.erase(it);
            }
            qorv_free_module(created[k]);
        }
        for (; r < retired.size(); r++) {
            qorv_free_module(retired[r]);
        }
        created.clear();
        retired.clear();
        // Passes the original exception on once the records are put back, so the caller learns why
        // the import failed.
        throw;
    }
}

}  // namespace qorv_internal
