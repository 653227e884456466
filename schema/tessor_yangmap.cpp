// Yangmap files and their use by sessions: activation against a session's modules,
// the marks on schema objects, and converting configuration edits to the target model.

#include "pemb/tessor_modset_share.h"
#include "pemb/tessor_yangmap.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "mgr/mgr_load.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor_autoload.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/op.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/sm.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "qorv/val_util.h"
#include "qorv/xpath.h"
#include "qorv/xpath1.h"
#include "qorv/xpath_yang.h"

namespace {

// One loaded map file. The struct has no destructor that frees value: yangmap_cleanup does it.
// Copies and vector moves therefore share the bare pointer, and taking a single element out needs
// a val_free_value first.
struct yangmap_t {
    std::string source;     // expanded file name
    val_value_t *value;     // owned
};

// The schema object that map files are parsed against. It also serves as the initialised flag:
// yangmap_init refuses to run while it is set, and yangmap_load refuses to run while it is null.
obj_template_t *yangmap_obj = nullptr;
std::vector<yangmap_t> yangmaps;


}  // namespace

// Has to succeed before yangmap_load is used. If the module loads but has no 'yangmap' object, the
// pointer stays null, so the call may be repeated.
status_t yangmap_init(void) {
    if (yangmap_obj != nullptr) {
        return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
    }
    qorv_module_t *mod = nullptr;
    status_t res = qorvmod_load_module(X("harvane-yangmap"), nullptr, nullptr, &mod);
    if (res != STATUS_OK) {
        return res;
    }
    yangmap_obj = qorv_find_object(mod, X("yangmap"));
    return yangmap_obj != nullptr ? STATUS_OK : STATUS_DEFINITION_NOT_FOUND;
}

// Parses one file and keeps it; nothing takes effect until yangmap_session_pre_setup and
// yangmap_session_setup run for a session. The expanded name identifies the file, so loading it a
// second time succeeds without another parse.
status_t yangmap_load(const xmlChar *filespec) {
    if (filespec == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (yangmap_obj == nullptr) {
        return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
    }
    status_t res = STATUS_OK;
    xmlChar *full = qorv_get_source(filespec, &res);
    if (full == nullptr || res != STATUS_OK) {
        free(full);
        return res != STATUS_OK ? res : static_cast<status_t>(STATUS_INTERNAL_MEM);
    }
    std::string source(reinterpret_cast<const char *>(full));
    free(full);
    for (const yangmap_t &map : yangmaps) {
        if (map.source == source) {
            log_debug("\nSkipping duplicate yangmap '%s'", source.c_str());
            return STATUS_OK;
        }
    }
    val_value_t *value = mgr_load_extern_file_ex(X(source.c_str()), yangmap_obj, 0, &res);
    if (value == nullptr || res != STATUS_OK) {
        val_free_value(value);
        if (res == STATUS_OK) {
            res = STATUS_OPERATION_FAILED;
        }
        log_error("\nError: Failed to parse yangmap file '%s' (%s)", source.c_str(),
                  get_error_string(res));
        return res;
    }
    // The vector can throw while it grows, and at that point it does not own value yet. Without
    // the catch the tree would leak and the exception would leave a function that reports errors
    // by status.
    try {
        yangmaps.push_back(yangmap_t{source, value});
    } catch (...) {
        val_free_value(value);
        return STATUS_INTERNAL_MEM;
    }
    return STATUS_OK;
}

// Active maps hold schema pointers and their own copies of constants, nothing from these value
// trees, so the trees can be freed while sessions still have maps. With yangmap_obj cleared,
// yangmap_init can run again.
void yangmap_cleanup(void) {
    for (yangmap_t &map : yangmaps) {
        val_free_value(map.value);
    }
    yangmaps.clear();
    yangmaps.shrink_to_fit();
    // The module goes with the core library's registry; look it up again next time.
    yangmap_obj = nullptr;
}


// ---- the session's active maps ----

struct keymap_t {
    // The header has to stay the first member in this and the other queued records: dlq_enque is
    // given the address of the record itself, and what dlq_deque returns is cast straight back to
    // the record type.
    dlq_hdrT qhdr;
    // handle_keymap looks for a constant only when the entry has no source-node, so at most one of
    // this and source_obj is set.
    xmlChar *source_constant;        // owned, or NULL
    obj_template_t *source_obj;      // source leaf, or NULL
    obj_template_t *key_obj;         // target key
};

struct childmap_t {
    dlq_hdrT qhdr;
    obj_template_t *source_obj;      // child of the source node
    // Null when the entry names no target-node; convert_nodemap then leaves the child out of the
    // target.
    obj_template_t *target_obj;      // target leaf, or NULL
};

struct nodemap_t {
    dlq_hdrT qhdr;
    dlq_hdrT keymapQ;                // keymap_t
    dlq_hdrT childmapQ;              // childmap_t
    // Both key queues are filled by obj_fill_keystackQ. The target one sets how many key maps
    // nodemap_valid demands; the source one is only counted and dumped for the log.
    dlq_hdrT source_keyQ;            // obj_key_t
    dlq_hdrT target_keyQ;            // obj_key_t
    obj_template_t *source_obj;
    obj_template_t *target_obj;
    // True unless the file's 'auto-map' says otherwise. It lets a source leaf without a map of its
    // own go to the target child of the same name.
    bool auto_map;
};

namespace {

// One mark an active map put on a schema object. 'session_owned': the object belongs
// to a module of the session's own set, which goes with the manager session.
struct yangmap_mark_t {
    obj_template_t *obj;
    uint32_t flag;
    bool session_owned;
};

}  // namespace

struct yangmap_active_t {
    dlq_hdrT qhdr;
    dlq_hdrT nodemapQ;               // nodemap_t
    bool active;
    // An id is kept, not a pointer, because the manager session may end before the map is freed;
    // free_yangmap_active looks the id up again to find out.
    uint32_t owner_sid;              // manager session whose modules carry the marks
    std::vector<yangmap_mark_t> *marks;
};

namespace {


const char *obj_name_or_none(const obj_template_t *obj) {
    return obj != nullptr ? C(obj_get_name(obj)) : "none";
}

// Calls fn for each child of that name until fn returns false. Only the name is compared, not the
// namespace. The loop returns nothing, so callbacks report a status through a captured variable.
// The next sibling is read after fn returns, so fn must not free or unlink the child.
template <typename Fn>
void for_each_named(const val_value_t *parent, const char *name, Fn fn) {
    for (val_value_t *child = val_get_first_child(parent); child != nullptr;
         child = val_get_next_child(child)) {
        if (val_name(child) != nullptr && xml_strcmp(val_name(child), X(name)) == 0) {
            if (!fn(child)) {
                return;
            }
        }
    }
}

void free_keymap(keymap_t *keymap) {
    free(keymap->source_constant);
    delete keymap;
}

void free_childmap(childmap_t *childmap) { delete childmap; }

// Expects a node map that is no longer in a queue. The key and child records are owned and go with
// it; the schema objects they point at do not.
void free_nodemap(nodemap_t *nodemap) {
    while (!dlq_empty(&nodemap->keymapQ)) {
        free_keymap(static_cast<keymap_t *>(dlq_deque(&nodemap->keymapQ)));
    }
    while (!dlq_empty(&nodemap->childmapQ)) {
        free_childmap(static_cast<childmap_t *>(dlq_deque(&nodemap->childmapQ)));
    }
    obj_clean_keystackQ(&nodemap->source_keyQ);
    obj_clean_keystackQ(&nodemap->target_keyQ);
    delete nodemap;
}

// The module that holds an object's record.
bool module_in_queue(const qorv_module_t *mod, dlq_hdrT *modQ) {
    if (modQ == nullptr || mod == nullptr) {
        return false;
    }
    for (auto *m = static_cast<qorv_module_t *>(dlq_firstEntry(modQ)); m != nullptr;
         m = static_cast<qorv_module_t *>(dlq_nextEntry(m))) {
        if (m == mod) {
            return true;
        }
    }
    return false;
}

// Frees the map. Marks it set are taken off objects that still exist: objects of the
// program-wide modules always, those of the session's own modules while the manager
// session that holds them is alive. No object keeps pointing at a freed record.
void free_yangmap_active(yangmap_active_t *active) {
    if (active->marks != nullptr) {
        const bool session_alive =
            active->owner_sid != 0 && mgr_ses_get_scb(active->owner_sid) != nullptr;
        for (const yangmap_mark_t &mark : *active->marks) {
            // The module went with its session, so the object pointer is stale and must not be
            // followed.
            if (mark.session_owned && !session_alive) {
                continue;
            }
            mark.obj->flags &= ~mark.flag;
            mark.obj->mapptr = nullptr;
        }
        delete active->marks;
    }
    // The marks come off first because the mapptr of each marked object leads to one of the
    // records freed by this loop.
    while (!dlq_empty(&active->nodemapQ)) {
        free_nodemap(static_cast<nodemap_t *>(dlq_deque(&active->nodemapQ)));
    }
    delete active;
}

// Resolves the path text in a named child to a schema object. A missing child, empty text and a
// path that does not resolve are all errors, with obj left null. Callers with an optional child
// therefore test that it exists first.
status_t handle_node(val_value_t *entry, const char *childname, obj_template_t **obj) {
    *obj = nullptr;
    val_value_t *child = val_find_child(entry, nullptr, X(childname));
    if (child == nullptr) {
        log_debug("\nyangmap: missing child node '%s'", childname);
        return STATUS_OPERATION_FAILED;
    }
    const xmlChar *text = val_get_str(child);
    if (text == nullptr || *text == 0) {
        log_debug("\nyangmap: invalid child node pathstr '%s'", childname);
        return STATUS_INVALID_VALUE;
    }
    status_t res = xpath_find_schema_target_restconf(text, obj);
    if (res != STATUS_OK) {
        log_debug("\nyangmap: invalid path for child node '%s' = '%s'", childname, C(text));
        *obj = nullptr;
    }
    return res;
}

// source-child is the name of a node directly under the source node, not a path. The record is
// allocated only after each lookup has succeeded, so no error return has to free it.
status_t handle_childmap(nodemap_t *nodemap, val_value_t *entry) {
    val_value_t *child = val_find_child(entry, nullptr, X("source-child"));
    if (child == nullptr) {
        log_debug("\nyangmap: missing child node '%s'", "source-child");
        return STATUS_OPERATION_FAILED;
    }
    const char *text = C(val_get_str(child));
    if (text == nullptr || *text == 0) {
        log_debug("\nyangmap: invalid child node pathstr '%s'", "source-child");
        return STATUS_INVALID_VALUE;
    }
    if (nodemap->source_obj == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    std::string modname;
    std::string name(text);
    const size_t colon = name.find(':');
    // 'if-ext:mtu' is split into module 'if-ext' and name 'mtu'; a plain 'mtu' is looked up under
    // the module name of the source node.
    if (colon != std::string::npos) {
        modname = name.substr(0, colon);
        name = name.substr(colon + 1);
    } else {
        modname = C(obj_get_mod_name(nodemap->source_obj));
    }
    obj_template_t *source = obj_find_child(nodemap->source_obj, X(modname.c_str()),
                                            X(name.c_str()));
    if (source == nullptr) {
        log_debug("\nyangmap: invalid path for child node '%s' = '%s'", "source-child", text);
        return STATUS_DEFINITION_NOT_FOUND;
    }
    obj_template_t *target = nullptr;
    // An entry without a target-node is valid and means the child is not carried over. One that is
    // present but does not resolve fails the map.
    if (val_find_child(entry, nullptr, X("target-node")) != nullptr) {
        status_t res = handle_node(entry, "target-node", &target);
        if (res != STATUS_OK) {
            return res;
        }
    }
    auto *childmap = new (std::nothrow) childmap_t{};
    if (childmap == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    childmap->source_obj = source;
    childmap->target_obj = target;
    dlq_enque(childmap, &nodemap->childmapQ);
    return STATUS_OK;
}

status_t handle_keymap(nodemap_t *nodemap, val_value_t *entry) {
    auto *keymap = new (std::nothrow) keymap_t{};
    if (keymap == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    // Queued before it is filled: from here on the node map owns the record, so the error returns
    // below need no free of their own.
    dlq_enque(keymap, &nodemap->keymapQ);
    status_t res = handle_node(entry, "key-node", &keymap->key_obj);
    if (res != STATUS_OK) {
        return res;
    }
    if (val_find_child(entry, nullptr, X("source-node")) != nullptr) {
        res = handle_node(entry, "source-node", &keymap->source_obj);
        if (res != STATUS_OK) {
            return res;
        }
    } else if (val_value_t *constant = val_find_child(entry, nullptr, X("source-constant"))) {
        const xmlChar *text = val_get_str(constant);
        // A constant without text is stored as an empty string, so a null result here can only
        // mean that the copy failed.
        keymap->source_constant = xml_strdup(text != nullptr ? text : X(""));
        if (keymap->source_constant == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
    } else {
        log_debug("\nInvalid keymap found for keyobj '%s'", obj_name_or_none(keymap->key_obj));
        return STATUS_OPERATION_FAILED;
    }
    // The key node must be a list key, because start_target_list finds the key map through the key
    // object's mapptr. The source must be leafy, because its printed text becomes the key value.
    if (!obj_is_key(keymap->key_obj) ||
        (keymap->source_obj != nullptr && !obj_is_leafy(keymap->source_obj))) {
        log_debug("\nInvalid keymap found for keyobj '%s'", obj_name_or_none(keymap->key_obj));
        return STATUS_OPERATION_FAILED;
    }
    return STATUS_OK;
}

// The walk starts at the parent, so an object is not its own ancestor; nodemap_valid tests for
// equal objects separately.
bool is_ancestor(const obj_template_t *anc, const obj_template_t *obj) {
    for (const obj_template_t *p = obj != nullptr ? obj->parent : nullptr; p != nullptr;
         p = p->parent) {
        if (p == anc) {
            return true;
        }
    }
    return false;
}

// The eleven conditions of a usable node map, in their order.
bool nodemap_valid(nodemap_t *nm) {
    const uint32_t keycnt = dlq_count(&nm->keymapQ);
    const uint32_t targcnt = dlq_count(&nm->target_keyQ);
    log_debug4("\nNodemap counts:\n target_keymapQ: %u\n childmapQ: %u\n srckeyQ: %u\n"
               " targkeyQ: %u\n",
               keycnt, dlq_count(&nm->childmapQ), dlq_count(&nm->source_keyQ), targcnt);
    obj_template_t *src = nm->source_obj;
    obj_template_t *targ = nm->target_obj;
    const char *fail = nullptr;
    // Each entry in the target's key stack needs a key map. A target with two keys and one keymap
    // entry gives counts of 2 and 1 and is refused here, when the map is set up, instead of in
    // start_target_list in the middle of an edit.
    if (keycnt != targcnt) {
        log_debug("\nExpected %u target keystack entries, got %u\n", targcnt, keycnt);
        return false;
    }
    // The null tests have to stay at the head of the chain, since the later ones hand both objects
    // to other calls and read targ->flags.
    if (src == nullptr) {
        fail = "\nNodemap invalid -- missing source";
    } else if (targ == nullptr) {
        fail = "\nNodemap invalid -- missing target";
    } else if (src == targ) {
        fail = "\nNodemap invalid -- source == target";
    } else if (obj_is_root(src) || obj_is_root(targ)) {
        fail = "\nNodemap invalid -- source or target is root";
    } else if (!obj_is_data_db(src) || !obj_is_data_db(targ)) {
        fail = "\nNodemap invalid -- source or target not data";
    } else if (!obj_get_config_flag_deep(src) || !obj_get_config_flag_deep(targ)) {
        fail = "\nNodemap invalid -- source or target not config";
    } else if (!obj_is_container(src) && !obj_is_list(src)) {
        fail = "\nNodemap invalid -- source not container or list";
    } else if (!obj_is_container(targ) && !obj_is_list(targ)) {
        fail = "\nNodemap invalid -- target not container or list";
    } else if (is_ancestor(src, targ) || is_ancestor(targ, src)) {
        fail = "\nNodemap invalid -- source/target overlap";
    } else if ((targ->flags & OBJ_FL_MAP_TARGET) != 0) {
        // An object has a single mapptr, so it can be the target of one node map at a time. A mark
        // left by a map activated earlier refuses this one.
        fail = "\nNodemap invalid -- target already mapped";
    }
    if (fail != nullptr) {
        log_debug("%s", fail);
        return false;
    }
    return true;
}

// ret is set as soon as the record exists and stays set on later errors, so the caller has to take
// the record whatever the status. yangmap_session_setup queues it even after a failure, and
// free_yangmap_active then releases it.
status_t make_nodemap(val_value_t *entry, nodemap_t **ret) {
    auto *nm = new (std::nothrow) nodemap_t{};
    if (nm == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    // All four queue heads are set up before the first step that can fail, because free_nodemap
    // goes through each of them.
    dlq_createSQue(&nm->keymapQ);
    dlq_createSQue(&nm->childmapQ);
    dlq_createSQue(&nm->source_keyQ);
    dlq_createSQue(&nm->target_keyQ);
    nm->auto_map = true;
    *ret = nm;
    status_t res = handle_node(entry, "source-node", &nm->source_obj);
    if (res == STATUS_OK) {
        res = handle_node(entry, "target-node", &nm->target_obj);
    }
    if (res == STATUS_OK) {
        res = obj_fill_keystackQ(nm->source_obj, &nm->source_keyQ);
    }
    if (res == STATUS_OK) {
        res = obj_fill_keystackQ(nm->target_obj, &nm->target_keyQ);
    }
    if (res != STATUS_OK) {
        return res;
    }
    if (log_get_system_log_level() >= LOG_LEVEL_DEBUG3) {
        log_debug3("\nkeystack for source '%s'\n", obj_name_or_none(nm->source_obj));
        obj_dump_keystackQ(&nm->source_keyQ);
        log_debug3("\nkeystack for target '%s'\n", obj_name_or_none(nm->target_obj));
        obj_dump_keystackQ(&nm->target_keyQ);
    }
    if (val_value_t *am = val_find_child(entry, nullptr, X("auto-map"))) {
        nm->auto_map = am->boo;
    }
    val_value_t *keys = val_find_child(entry, nullptr, X("target-keys"));
    // Without target-keys the key map queue stays empty, which nodemap_valid accepts only when the
    // target's key stack is empty too.
    if (keys != nullptr) {
        for_each_named(keys, "keymap", [&](val_value_t *km) {
            res = handle_keymap(nm, km);
            return res == STATUS_OK;
        });
    }
    if (res == STATUS_OK) {
        for_each_named(entry, "childmap", [&](val_value_t *cm) {
            res = handle_childmap(nm, cm);
            return res == STATUS_OK;
        });
    }
    if (res == STATUS_OK && !nodemap_valid(nm)) {
        res = STATUS_OPERATION_FAILED;
    }
    return res;
}

// Tells the session's own modules, in its module queue or its current root, from the program-wide
// ones. The answer decides whether a mark may still be removed after the manager session has
// ended. Without a manager session it is false.
bool modules_of_session(session_cb_t *session_cb, const qorv_module_t *mod) {
    if (session_cb->mgr_sid == 0) {
        return false;
    }
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    mgr_scb_t *mscb = scb != nullptr ? mgr_ses_get_mscb(scb) : nullptr;
    if (mscb != nullptr && module_in_queue(mod, session_module_queue(session_cb, mscb))) {
        return true;
    }
    return session_cb->cur_rootcb != nullptr && module_in_queue(mod, &session_cb->cur_rootcb->modQ);
}

// The mark is recorded before the object is changed: push_back can throw, and an object changed
// without a record would never be cleared again. A null object is accepted, as for a key filled
// from a constant or a child without a target.
status_t add_mark(session_cb_t *session_cb, yangmap_active_t *active, obj_template_t *obj,
                  uint32_t flag, void *backptr) {
    if (obj == nullptr) {
        return STATUS_OK;
    }
    try {
        active->marks->push_back(
            yangmap_mark_t{obj, flag, modules_of_session(session_cb, obj->tkmod != nullptr
                                                                         ? obj->tkmod
                                                                         : obj->mod)});
    } catch (...) {
        return STATUS_INTERNAL_MEM;
    }
    obj->flags |= flag;
    obj->mapptr = backptr;
    return STATUS_OK;
}

// Sets the flags and back pointers that the edit conversion relies on. A source or target node
// leads to its nodemap_t, both ends of a key map to the keymap_t and both ends of a child map to
// the childmap_t. The flag tells which type mapptr holds, so it must be tested before the pointer
// is used. On failure the marks made so far remain, and the caller removes them with
// free_yangmap_active.
status_t apply_marks(session_cb_t *session_cb, yangmap_active_t *active) {
    status_t res = STATUS_OK;
    for (auto *nm = static_cast<nodemap_t *>(dlq_firstEntry(&active->nodemapQ));
         nm != nullptr && res == STATUS_OK; nm = static_cast<nodemap_t *>(dlq_nextEntry(nm))) {
        qorv_set_yangmap_type(obj_get_mod(nm->source_obj), QORV_YANGMAP_SOURCE);
        qorv_set_yangmap_type(obj_get_mod(nm->target_obj), QORV_YANGMAP_TARGET);
        res = add_mark(session_cb, active, nm->source_obj, OBJ_FL_MAP_SOURCE, nm);
        if (res == STATUS_OK) {
            res = add_mark(session_cb, active, nm->target_obj, OBJ_FL_MAP_TARGET, nm);
        }
        for (auto *km = static_cast<keymap_t *>(dlq_firstEntry(&nm->keymapQ));
             km != nullptr && res == STATUS_OK; km = static_cast<keymap_t *>(dlq_nextEntry(km))) {
            res = add_mark(session_cb, active, km->key_obj, OBJ_FL_MAP_KEY, km);
            if (res == STATUS_OK) {
                res = add_mark(session_cb, active, km->source_obj, OBJ_FL_MAP_KEY, km);
            }
        }
        for (auto *cm = static_cast<childmap_t *>(dlq_firstEntry(&nm->childmapQ));
             cm != nullptr && res == STATUS_OK;
             cm = static_cast<childmap_t *>(dlq_nextEntry(cm))) {
            res = add_mark(session_cb, active, cm->source_obj, OBJ_FL_MAP_CHILD, cm);
            if (res == STATUS_OK) {
                res = add_mark(session_cb, active, cm->target_obj, OBJ_FL_MAP_CHILD, cm);
            }
        }
    }
    return res;
}

// True when each target-module passes the test; the loop stops at the first that does not. A map
// that names no target module passes as well. debug3 only picks the log level.
bool target_modules_ok(const val_value_t *map, bool (*test)(session_cb_t *, const xmlChar *),
                       session_cb_t *session_cb, bool debug3) {
    bool ok = true;
    for_each_named(map, "target-module", [&](val_value_t *tm) {
        const bool found = test(session_cb, val_get_str(tm));
        const char *fmt = "\n  testing target module '%s': ";
        if (debug3) {
            log_debug3(fmt, C(val_get_str(tm)));
            log_debug3("%s", found ? "TRUE" : "FALSE");
        } else {
            log_debug4(fmt, C(val_get_str(tm)));
            log_debug4("%s", found ? "TRUE" : "FALSE");
        }
        ok = found;
        return found;
    });
    return ok;
}

bool in_searchresult(session_cb_t *session_cb, const xmlChar *name) {
    return name != nullptr && autoload_module_in_searchresult(session_cb, name);
}

bool supported(session_cb_t *session_cb, const xmlChar *name) {
    return name != nullptr && module_supported_by_session(session_cb, name, nullptr);
}

}  // namespace

bool yangmap_any_loaded(void) { return !yangmaps.empty(); }

// The first of two steps for a session. For each loaded map whose target modules are all in the
// search result, it injects the source modules that are not there yet, so that
// yangmap_session_setup can resolve their paths. A failed injection is logged but not returned.
status_t yangmap_session_pre_setup(session_cb_t *session_cb, mgr_scb_t *mscb) {
    if (session_cb == nullptr || mscb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // A new module set for the session: the maps of the old one go first.
    yangmap_session_cleanup(session_cb);
    for (const yangmap_t &map : yangmaps) {
        log_debug3("\nyangmap: check activate yangmap '%s'", map.source.c_str());
        if (!target_modules_ok(map.value, in_searchresult, session_cb, true)) {
            continue;
        }
        for_each_named(map.value, "source-module", [&](val_value_t *sm) {
            const xmlChar *name = val_get_str(sm);
            if (name == nullptr || autoload_module_in_searchresult(session_cb, name)) {
                return true;
            }
            log_debug2("\nyangmap: injecting source module '%s'", C(name));
            qorv_module_t *mod = nullptr;
            status_t res = autoload_inject_module(session_cb, mscb, name, nullptr, &mod);
            // The module pointer decides, not the status: STATUS_OK without a module is turned
            // into an error for the log. Returning false skips the remaining source modules of
            // this map only; the outer loop goes on with the next map.
            if (mod == nullptr) {
                if (res == STATUS_OK) {
                    res = STATUS_OPERATION_FAILED;
                }
                log_debug("\nyangmap: autoload_inject failed for '%s' (%s)", C(name),
                          get_error_string(res));
                log_debug("\nyangmap: Failed to autoload modules");
                return false;
            }
            qorv_set_yangmap_type(mod, QORV_YANGMAP_SOURCE);
            return true;
        });
    }
    return STATUS_OK;
}

// The second step, after yangmap_session_pre_setup. It tests the target modules again, now against
// what the session supports, then builds the node maps and marks the schema. An invalid map is
// dropped as a whole and the next one is tried, so STATUS_OK does not mean that a map is active.
status_t yangmap_session_setup(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    for (const yangmap_t &map : yangmaps) {
        log_debug4("\nyangmap: re-check activate yangmap '%s'", map.source.c_str());
        if (!target_modules_ok(map.value, supported, session_cb, false)) {
            continue;
        }
        auto *active = new (std::nothrow) yangmap_active_t{};
        auto *marks = new (std::nothrow) std::vector<yangmap_mark_t>();
        // The two allocations are tested together; delete accepts null, so whichever one succeeded
        // is released.
        if (active == nullptr || marks == nullptr) {
            delete active;
            delete marks;
            log_debug("\nyangmap: Failed to create active map for '%s'", map.source.c_str());
            return STATUS_INTERNAL_MEM;
        }
        dlq_createSQue(&active->nodemapQ);
        active->marks = marks;
        active->owner_sid = session_cb->mgr_sid;
        status_t res = STATUS_OK;
        for_each_named(map.value, "nodemap", [&](val_value_t *entry) {
            nodemap_t *nm = nullptr;
            res = make_nodemap(entry, &nm);
            if (nm != nullptr) {
                dlq_enque(nm, &active->nodemapQ);
            }
            if (res != STATUS_OK) {
                log_debug("\nInvalid nodemap found for object '%s'",
                          obj_name_or_none(nm != nullptr ? nm->source_obj : nullptr));
                log_debug("\nyangmap: Failed to create nodemaps for '%s'", map.source.c_str());
            }
            return res == STATUS_OK;
        });
        // No mark is set until each node map of the file has been built, so a map that fails to
        // build leaves the schema objects unchanged.
        if (res == STATUS_OK) {
            res = apply_marks(session_cb, active);
        }
        if (res != STATUS_OK) {
            free_yangmap_active(active);
            continue;
        }
        active->active = true;
        log_debug4("\nyangmap: Activated yangmap '%s'", map.source.c_str());
        dlq_enque(active, &session_cb->active_yangmapQ);
    }
    return STATUS_OK;
}

// Freeing a map also takes its marks off the schema. An empty queue is left as it is, so the call
// may be repeated.
void yangmap_session_cleanup(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return;
    }
    while (!dlq_empty(&session_cb->active_yangmapQ)) {
        free_yangmap_active(
            static_cast<yangmap_active_t *>(dlq_deque(&session_cb->active_yangmapQ)));
    }
}

// ---- converting an edit ----

namespace {

// Carried through one conversion. root owns the tree built so far, and yangmap_check_edit frees it
// on failure; parent points into that tree and startval into the edit. A null parent means that
// the next node added becomes the root.
struct mapstate_t {
    val_value_t *root;       // target tree built so far
    val_value_t *parent;     // current parent in it
    val_value_t *startval;   // source value of the whole conversion
    uint32_t defop;
};

// Takes over node whatever the outcome: it becomes the root, joins the current parent, or is
// freed. Callers must not free it after an error. A second node without a parent is refused, as
// the result has a single root.
status_t add_to_target(mapstate_t *state, val_value_t *node) {
    if (state->parent == nullptr) {
        if (state->root != nullptr) {
            val_free_value(node);
            return STATUS_OPERATION_FAILED;
        }
        state->root = node;
        return STATUS_OK;
    }
    status_t res = val_child_add(node, state->parent);
    if (res != STATUS_OK) {
        val_free_value(node);
    }
    return res;
}

// Returns null exactly when res holds an error, so callers may test either one.
val_value_t *make_leaf(obj_template_t *obj, const xmlChar *text, status_t *res) {
    val_value_t *val = val_make_simval_obj(obj, text, res);
    if (val == nullptr || *res != STATUS_OK) {
        log_error("\nError: yangmap: could not create %s = '%s'", C(obj_get_name(obj)), C(text));
        val_free_value(val);
        if (*res == STATUS_OK) {
            *res = STATUS_INTERNAL_MEM;
        }
        return nullptr;
    }
    return val;
}

// The source leaf's value, looked up from the top of the conversion's source value.
val_value_t *find_node_in_src(mapstate_t *state, obj_template_t *leaf) {
    xmlChar *path = nullptr;
    if (obj_gen_object_id_xpath(leaf, &path) != STATUS_OK || path == nullptr) {
        return nullptr;
    }
    // The top-level step is the start value itself: evaluate the rest from there.
    std::string rel(C(path));
    free(path);
    // The search starts at 1 to pass the leading slash. In '/a:top/a:server/a:port' the next slash
    // is at 6, which leaves 'a:server/a:port'. A path of one step has nothing below the start
    // value and gives null.
    const size_t next = rel.find('/', 1);
    if (next == std::string::npos) {
        return nullptr;
    }
    rel = rel.substr(next + 1);
    xpath_pcb_t *pcb = xpath_new_pcb(X(rel.c_str()), nullptr);
    if (pcb == nullptr) {
        return nullptr;
    }
    status_t res = STATUS_OK;
    xpath_result_t *result = xpath1_eval_expr(pcb, state->startval, state->startval, false,
                                              false, &res);
    val_value_t *found = nullptr;
    if (result != nullptr && res == STATUS_OK) {
        xpath_resnode_t *resnode = xpath_get_first_resnode(result);
        found = resnode != nullptr ? xpath_first_resnode_valptr(resnode) : nullptr;
    }
    xpath_free_result(result);
    xpath_free_pcb(pcb);
    return found;
}

// Adds the keys to listval in the order of the schema, then builds the index chain from them. Each
// key gets either a constant or the printed text of a source leaf. A key without a key map or a
// source value fails the list, and listval is then left for the caller to free.
status_t start_target_list(mapstate_t *state, val_value_t *srcval, val_value_t *listval,
                           obj_template_t *listobj) {
    for (obj_key_t *key = obj_first_key(listobj); key != nullptr; key = obj_next_key(key)) {
        auto *keymap = static_cast<keymap_t *>(key->keyobj->mapptr);
        if ((key->keyobj->flags & OBJ_FL_MAP_KEY) == 0 || keymap == nullptr) {
            return STATUS_OPERATION_FAILED;
        }
        std::string text;
        if (keymap->source_obj == nullptr) {
            text = keymap->source_constant != nullptr ? C(keymap->source_constant) : "";
        } else {
            val_value_t *leaf = nullptr;
            // A leaf directly under the node being converted is taken from that very node. The
            // path lookup returns the first match in the whole source value, so for nested list
            // entries 'a' and 'b' it would give the key of 'a' both times.
            if (srcval != nullptr && srcval->obj == obj_get_real_parent(keymap->source_obj)) {
                leaf = val_find_child(srcval, obj_get_mod_name(keymap->source_obj),
                                      obj_get_name(keymap->source_obj));
            } else {
                leaf = find_node_in_src(state, keymap->source_obj);
            }
            if (leaf == nullptr) {
                return STATUS_EXPECTED_KEY_LEAF_IN_LIST;
            }
            xmlChar *s = val_make_sprintf_string(leaf);
            if (s == nullptr) {
                return STATUS_INTERNAL_MEM;
            }
            text = C(s);
            free(s);
        }
        if (!obj_is_leaf(key->keyobj)) {
            return STATUS_WRONG_NODE_TYPE;
        }
        status_t res = STATUS_OK;
        val_value_t *keyval = make_leaf(key->keyobj, X(text.c_str()), &res);
        if (keyval == nullptr) {
            return res;
        }
        res = val_child_add(keyval, listval);
        if (res != STATUS_OK) {
            val_free_value(keyval);
            return res;
        }
    }
    return val_gen_index_chain(listobj, listval);
}

val_value_t *new_node(obj_template_t *obj) {
    val_value_t *val = val_new_value();
    if (val != nullptr) {
        val_init_from_template(val, obj);
    }
    return val;
}

// Recurses to the top first and adds one node per level on the way back, so each parent exists
// before its child and state->parent ends at obj. Choices and cases are passed over: for top,
// choice, case, list only top and list are added. A list on the way gets its keys at once.
status_t make_hierarchy(mapstate_t *state, obj_template_t *obj, val_value_t *srcval) {
    if (obj == nullptr || obj_is_root(obj)) {
        return STATUS_OK;
    }
    status_t res = make_hierarchy(state, obj_get_parent(obj), srcval);
    if (res != STATUS_OK || obj_is_choice(obj) || obj_is_case(obj)) {
        return res;
    }
    val_value_t *node = new_node(obj);
    if (node == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    if (obj_is_list(obj)) {
        res = start_target_list(state, srcval, node, obj);
        if (res != STATUS_OK) {
            val_free_value(node);
            return res;
        }
    }
    res = add_to_target(state, node);
    if (res == STATUS_OK) {
        state->parent = node;
    }
    return res;
}

// Converts by text: the source value is printed and then read as the target's type, so the types
// may differ as long as the text is legal for the target. Nodes that are not leafy are refused,
// which ends the whole conversion.
status_t convert_child_node(val_value_t *srcval, obj_template_t *targobj, val_value_t **out) {
    *out = nullptr;
    if (srcval->obj == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    if (!obj_is_leafy(srcval->obj)) {
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    if (!obj_is_leafy(targobj)) {
        return STATUS_WRONG_NODE_TYPE;
    }
    xmlChar *text = val_make_sprintf_string(srcval);
    if (text == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    status_t res = STATUS_OK;
    *out = make_leaf(targobj, text, &res);
    free(text);
    if (*out != nullptr) {
        val_move_metadata(srcval, *out);
    }
    return res;
}

// Creates the target node with its keys, links it into the tree and then converts the children,
// recursing into those that are map sources themselves. On an error, whatever is already linked
// stays under state->root, which yangmap_check_edit frees.
status_t convert_nodemap(mapstate_t *state, nodemap_t *nm, val_value_t *srcval) {
    status_t res = STATUS_OK;
    // The outermost call starts without a root and builds the target's ancestors. A nested node
    // map finds a root and hangs its target node under the current parent.
    if (state->root == nullptr) {
        obj_template_t *parent = obj_get_real_parent(nm->target_obj);
        if (parent != nullptr && !obj_is_root(parent)) {
            res = make_hierarchy(state, parent, srcval);
            if (res != STATUS_OK) {
                return res;
            }
            // The ancestors were not in the edit, so its default operation must not apply to them:
            // under a default of replace they would wipe out other data below them. An explicit
            // merge on the root prevents that, and with a merge default it is not needed.
            if (state->root != nullptr && state->defop != OP_DEFOP_MERGE) {
                res = val_add_one_operation_attr(state->root, OP_EDITOP_MERGE);
                if (res != STATUS_OK) {
                    return res;
                }
            }
        }
    }
    val_value_t *node = new_node(nm->target_obj);
    if (node == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    if (obj_is_list(nm->target_obj)) {
        res = start_target_list(state, srcval, node, nm->target_obj);
        if (res != STATUS_OK) {
            val_free_value(node);
            return res;
        }
    }
    // The metadata is moved, so what was attached to the source node now applies to the target
    // node; the source is discarded once the conversion succeeds.
    val_move_metadata(srcval, node);
    res = add_to_target(state, node);
    if (res != STATUS_OK) {
        return res;
    }
    state->parent = node;
    for (val_value_t *child = val_get_first_child(srcval); child != nullptr;
         child = val_get_next_child(child)) {
        obj_template_t *cobj = child->obj;
        const uint32_t flags = cobj != nullptr ? cobj->flags : 0;
        val_value_t *converted = nullptr;
        if ((flags & OBJ_FL_MAP_SOURCE) != 0) {
            auto *childnm = static_cast<nodemap_t *>(cobj->mapptr);
            if (childnm == nullptr) {
                return STATUS_OPERATION_FAILED;
            }
            res = convert_nodemap(state, childnm, child);
            // The nested call left parent at its own node, while the siblings that follow belong
            // under this one.
            state->parent = node;
            if (res != STATUS_OK) {
                return res;
            }
            continue;
        }
        if ((flags & OBJ_FL_MAP_KEY) != 0) {
            continue;   // the keys came from the key maps
        }
        if ((flags & OBJ_FL_MAP_CHILD) != 0) {
            auto *cm = static_cast<childmap_t *>(cobj->mapptr);
            if (cm == nullptr || cm->source_obj != cobj || cm->target_obj == nullptr) {
                continue;
            }
            res = convert_child_node(child, cm->target_obj, &converted);
        } else if (nm->auto_map) {
            // The lookup is by name without a module, since the target's children may come from a
            // different module than the source's.
            obj_template_t *targ = obj_find_child(node->obj, nullptr, val_name(child));
            if (targ == nullptr) {
                log_debug4("\nyangmap: skipping automap child node '%s' -- no target node",
                           C(val_name(child)));
                continue;
            }
            res = convert_child_node(child, targ, &converted);
        } else {
            log_debug4("\nyangmap: skipping child node '%s' -- no map", C(val_name(child)));
            continue;
        }
        if (res != STATUS_OK) {
            val_free_value(converted);
            return res;
        }
        res = add_to_target(state, converted);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

}  // namespace

// Replaces each direct child of configval that is marked as a map source with its converted tree
// and leaves the others alone. A failure ends the loop, and children converted before it stay
// converted.
status_t yangmap_check_edit(session_cb_t *session_cb, val_value_t *configval, uint32_t defop) {
    if (session_cb == nullptr || configval == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    val_value_t *next = nullptr;
    for (val_value_t *child = val_get_first_child(configval); child != nullptr; child = next) {
        // Read ahead because child may be swapped out and freed before the loop moves on.
        next = val_get_next_child(child);
        if (child->obj == nullptr || (child->obj->flags & OBJ_FL_MAP_SOURCE) == 0) {
            continue;
        }
        log_debug("\nyangmap: converting edit '%s'", C(val_name(child)));
        if (log_get_system_log_level() >= LOG_LEVEL_DEBUG3) {
            log_debug3("\nyangmap: startval contents:");
            val_dump_value(child, 0, LOG_LEVEL_DEBUG3);
        }
        auto *nm = static_cast<nodemap_t *>(child->obj->mapptr);
        if (nm == nullptr) {
            log_debug("\nNodemap for object %s not set", C(val_name(child)));
            return STATUS_OPERATION_FAILED;
        }
        // Confirms that mapptr leads to the node map of which this object is the source, not the
        // target.
        if (nm->source_obj != child->obj) {
            return STATUS_OPERATION_FAILED;
        }
        mapstate_t state{nullptr, nullptr, child, defop};
        status_t res = convert_nodemap(&state, nm, child);
        if (res == STATUS_SKIPPED) {
            val_free_value(state.root);
            continue;
        }
        if (res == STATUS_OK && state.root == nullptr) {
            res = STATUS_OPERATION_FAILED;
        }
        if (res != STATUS_OK) {
            log_error("\nError: convert yangmap edit failed (%s)", get_error_string(res));
            val_free_value(state.root);
            return res;
        }
        if (log_get_system_log_level() >= LOG_LEVEL_DEBUG3) {
            log_debug3("\nyangmap: target contents:");
            val_dump_value(state.root, 0, LOG_LEVEL_DEBUG3);
        }
        // The swap puts the new tree in the child's place in configval, which owns it from then
        // on. The detached source is left without an owner and is freed here.
        val_child_swap(state.root, child);
        val_free_value(child);
    }
    return STATUS_OK;
}

// Translates a key object to its counterpart on the other side of the map, from source to target
// or back. listobj must be a marked source node. Null means that there is no counterpart, as for a
// target key filled from a constant.
obj_template_t *yangmap_get_keyobj(obj_template_t *listobj, obj_template_t *keyobj) {
    if (listobj == nullptr || keyobj == nullptr || (listobj->flags & OBJ_FL_MAP_SOURCE) == 0 ||
        listobj->mapptr == nullptr) {
        return nullptr;
    }
    auto *nm = static_cast<nodemap_t *>(listobj->mapptr);
    if (keyobj->mapptr == nullptr) {
        return nullptr;
    }
    if ((keyobj->flags & OBJ_FL_MAP_KEY) != 0) {
        auto *km = static_cast<keymap_t *>(keyobj->mapptr);
        // apply_marks points both ends of the pair at the same record, so comparing with each end
        // tells the direction; an object that is neither gives null.
        return keyobj == km->source_obj ? km->key_obj
               : keyobj == km->key_obj  ? km->source_obj
                                        : nullptr;
    }
    if ((keyobj->flags & OBJ_FL_MAP_CHILD) != 0) {
        auto *cm = static_cast<childmap_t *>(keyobj->mapptr);
        return keyobj == cm->source_obj ? cm->target_obj
               : keyobj == cm->target_obj ? cm->source_obj
                                          : nullptr;
    }
    if (nm->auto_map && nm->target_obj != nullptr) {
        return obj_find_child(nm->target_obj, obj_get_mod_name(nm->target_obj),
                              obj_get_name(keyobj));
    }
    return nullptr;
}
