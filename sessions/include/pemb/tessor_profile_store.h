/*
 * The one store behind the five profile files (sessions, users, devices, schema servers,
 * event handlers): each file holds one container of the client's module "tessor" in the
 * configuration text syntax, with one list entry per profile.
 *
 * The store reads a file into a value and hands each entry to its profile module, and
 * writes the container a profile module built, atomically, new files private to the user
 * (0600: they hold passwords). The default file, which other clients of the user share,
 * is written as the merge of its entries (tessor_file_merge.h): what another client
 * saved since this one read it stays. Each profile module names its nodes once, in a
 * node table that both its reader and its writer use.
 *
 * A load that stops at a bad entry keeps the entries before it and marks the file: the
 * automatic save at exit then leaves that file alone (an explicit save still writes; to
 * the default file it keeps the entries the load did not take). The mark is the file's:
 * a failed load of another file leaves the default file's exit save alone, and a clean
 * load of another file does not lift the default file's mark.
 * A value the parser refused marks the file the same way, the profile loading without it.
 *
 * Not for: the records themselves (tessor_sessions.h, tessor_users.h, tessor_devices.h).
 */
#ifndef VELORIN_PEMB_TESSOR_PROFILE_STORE_H
#define VELORIN_PEMB_TESSOR_PROFILE_STORE_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;

/* What one profile file is. */
typedef struct profile_store_t_ {
    uint32_t kind;              /* TESSOR_FILE_ kind of the per-user file rule */
    const char *container;      /* "saved-users" */
    const char *label;          /* source name in messages: "saved users" */
    const char *what;           /* one profile: "user" */
    const char *plural;         /* "users" */
} profile_store_t;

/* Takes one child of the file's container; a non-zero status stops the load there.
 * *name receives the entry's name for the error message (may stay NULL). */
typedef status_t (*profile_entry_fn_t)(struct server_cb_t_ *server_cb, val_value_t *entry,
                                       const xmlChar **name, void *cookie);
/* Fills the empty container 'top' with the entries to write. */
typedef status_t (*profile_build_fn_t)(struct server_cb_t_ *server_cb, val_value_t *top,
                                       void *cookie);

/* Read 'file' (expanded here) into the store's container and hand each child to 'fn'
 * in file order. *found tells whether the file was read. 274 (logged) when the module
 * lacks the container; the parser's status on a syntax error; 0 for a missing file
 * that need not exist. A failing entry is named in an error, ends the load with its
 * status and marks the file so that the exit does not save over it; so do a value the
 * parser refused and a part an entry dropped (the entry sets the mark itself). On
 * success the file's time is recorded, and the mark cleared unless one of these set it. */
PEMB_EXPORT status_t profile_store_load(struct server_cb_t_ *server_cb,
                                        const profile_store_t *store, const xmlChar *file,
                                        bool must_exist, bool *found, profile_entry_fn_t fn,
                                        void *cookie);

/* After a module's whole load of 'file' (its entries taken, its groups linked): for the
 * default file, what the file holds and what 'fn' now builds of it become the baseline of
 * the next save's merge. */
PEMB_EXPORT void profile_store_loaded(struct server_cb_t_ *server_cb,
                                      const profile_store_t *store, const xmlChar *file,
                                      profile_build_fn_t fn, void *cookie);

/* Build the container with 'fn' and write it to 'file': the default file as the merge of
 * its entries with what other clients saved (tessor_file_merge.h), another file whole.
 * 274 (logged) when the module lacks the container; the builder's failure; the status
 * of a default file that cannot be read now (nothing written); the writer's failure.
 * Success clears the file's load mark. */
PEMB_EXPORT status_t profile_store_save(struct server_cb_t_ *server_cb,
                                        const profile_store_t *store, const xmlChar *file,
                                        profile_build_fn_t fn, void *cookie);

/* The automatic save at exit to 'file': FALSE when the last load of that file failed
 * part way (logged once per call, naming the file). */
PEMB_EXPORT bool profile_store_autosave_ok(struct server_cb_t_ *server_cb, uint32_t kind,
                                           const xmlChar *file);

/* ---- reading an entry ---- */

/* The text of the entry's leaf 'node' (NULL when absent; also when the core marked its
 * value invalid, unless 'as_is'). */
PEMB_EXPORT const xmlChar *profile_entry_text(const val_value_t *entry, const char *node,
                                              bool as_is);
/* The leaf 'node' when present with a valid value, else NULL. */
PEMB_EXPORT val_value_t *profile_entry_leaf(const val_value_t *entry, const char *node);
/* The same two for a leaf already found (NULL: absent). */
PEMB_EXPORT const xmlChar *profile_leaf_text(const val_value_t *leaf, bool as_is);
PEMB_EXPORT val_value_t *profile_leaf_valid(val_value_t *leaf);

/* ---- building an entry ---- */

/* A new list entry 'list' of 'top' with its key leaf 'name'. NULL with *res 233
 * ("saved <what> missing '<list>' element" logged) or 3. */
PEMB_EXPORT val_value_t *profile_add_entry(val_value_t *top, const char *list,
                                           const xmlChar *name, const char *what,
                                           status_t *res);
/* Add the leaf 'node' with 'text' (NULL: an empty leaf) to 'parent'. 233 with
 * "\nError: saved <what> missing '<node>' element" when the schema lacks it; 3. */
PEMB_EXPORT status_t profile_add_leaf(val_value_t *parent, const char *node,
                                      const xmlChar *text, const char *what);
/* Add a copy of 'child' (a subtree read from a file) to 'parent'. 3 when memory runs
 * out. */
PEMB_EXPORT status_t profile_add_copy(val_value_t *parent, const val_value_t *child);

/* ---- command input ---- */

/* The text of parameter 'name' of a command's input set when present with a valid
 * value (an empty leaf gives ""), else NULL. */
PEMB_EXPORT const xmlChar *profile_parm_text(const val_value_t *valset, const char *name);
/* TRUE when the parameter was typed (present, valid and not set by its default). */
PEMB_EXPORT bool profile_parm_typed(const val_value_t *valset, const char *name);
/* The display mode of the show forms: 1 with "brief", 3 with "full", else 2. */
PEMB_EXPORT uint32_t profile_help_mode(const val_value_t *valset);

/* Remember 'file' in '*slot' (the block's file of a list) unless it is there already;
 * 3 when memory runs out (the old name stays). */
PEMB_EXPORT status_t profile_remember_file(xmlChar **slot, const xmlChar *file);

/* ---- the list command's forms (users-cfg, devices-cfg, sessions-cfg, ...) ---- */

typedef status_t (*profile_loader_fn_t)(struct server_cb_t_ *server_cb, const xmlChar *file,
                                        bool must_exist);
typedef status_t (*profile_saver_fn_t)(struct server_cb_t_ *server_cb, const xmlChar *file);

/* The "load" form: the file 'given' (empty: 'def_file'), which must exist when it was
 * typed; "Loaded saved <plural> OK from ..." or "Load <plural> from ... failed (...)". */
PEMB_EXPORT status_t profile_list_load(struct server_cb_t_ *server_cb,
                                       const profile_store_t *store, const xmlChar *given,
                                       bool typed, const xmlChar *def_file,
                                       profile_loader_fn_t loader);
/* The "save" form: 'count' profiles to 'given' (empty: 'def_file'); on success the file
 * is remembered in '*slot' for the exit; 2002 stays silent. */
PEMB_EXPORT status_t profile_list_save(struct server_cb_t_ *server_cb,
                                       const profile_store_t *store, const xmlChar *given,
                                       const xmlChar *def_file, uint32_t count,
                                       profile_saver_fn_t saver, xmlChar **slot);
struct session_cb_t_;
struct obj_template_t_;
/* One list command (sessions-cfg, users-cfg, devices-cfg, schema-servers-cfg,
 * event-handlers-cfg): its store, its messages and the module's own steps. */
typedef struct profile_list_cmd_t_ {
    const profile_store_t *store;
    const char *clear_refused;  /* "clear" while a session is connected */
    dlq_hdrT *(*list)(struct server_cb_t_ *server_cb);
    /* The "clear" form's work once allowed: free each profile it may (saying which it
     * keeps); the file is then marked changed. */
    void (*clear)(struct server_cb_t_ *server_cb);
    const xmlChar *(*def_file)(void);
    profile_loader_fn_t load;
    profile_saver_fn_t save;
    xmlChar **(*saved_file)(struct server_cb_t_ *server_cb);  /* the remembered save */
    void (*show)(struct server_cb_t_ *server_cb, uint32_t mode);
} profile_list_cmd_t;

/* The list command: "clear" ("No saved <plural> found", the refusal while connected,
 * "Deleting %u saved <plural>"), "load", "save", otherwise the list in the chosen help
 * mode; every form ends with "\n". A parse failure is returned as it is. */
PEMB_EXPORT status_t profile_list_command(struct server_cb_t_ *server_cb,
                                          struct session_cb_t_ *session_cb,
                                          struct obj_template_t_ *rpc, const xmlChar *line,
                                          uint32_t len, const profile_list_cmd_t *cmd);
/* The head of the list display: FALSE (and "No saved <plural> found in memory") for an
 * empty list, else "Saved <plural> source: '...'" naming the file when the last load
 * found it ('remembered', else 'def_file'), "memory" otherwise. */
PEMB_EXPORT bool profile_list_head(const profile_store_t *store, uint32_t count, bool found,
                                   const xmlChar *remembered, const xmlChar *def_file);

/* ---- the single-profile command's forms (user-cfg, device-cfg, ...) ---- */

/* One single-profile command (user-cfg, device-cfg, schema-server-cfg,
 * event-handler-cfg): its store, the wording that differs and the module's own steps.
 * The messages come from the store's names ("saved <what> '<name>' not found", "No
 * saved <plural> found", ...). */
typedef struct profile_item_cmd_t_ {
    const profile_store_t *store;
    const char *debug_head;  /* logged at debug level before the forms, or NULL */
    dlq_hdrT *(*list)(struct server_cb_t_ *server_cb);
    void *(*find)(struct server_cb_t_ *server_cb, const xmlChar *name);
    /* The "delete" form: refused (274) while 'in_use' says so (NULL: never); 'remove'
     * unlinks and frees; then "<deleted> saved <what> '<name>' " and the file is marked
     * changed. */
    bool (*in_use)(struct server_cb_t_ *server_cb, const xmlChar *name);
    status_t (*remove)(struct server_cb_t_ *server_cb, const xmlChar *name);
    const char *deleted;     /* "Deleting" or "Deleted" */
    /* The "save" form: the module's own step for the name given. */
    status_t (*save)(struct server_cb_t_ *server_cb, const val_value_t *valset,
                     const xmlChar *name);
    /* The "create" form: taken when 'is_create' says so (NULL: "create" given). */
    bool (*is_create)(const val_value_t *valset);
    status_t (*create)(struct server_cb_t_ *server_cb, const val_value_t *valset);
    void (*show)(struct server_cb_t_ *server_cb, const void *profile, uint32_t mode);
} profile_item_cmd_t;

/* The single-profile command: "delete" ("No saved <plural> found", "Error: saved <what>
 * '<name>' not found", the in-use refusal 274), "save", "create", "show" ("not found"
 * or the profile in the chosen help mode), otherwise "No default saved <what> found";
 * every form ends with "\n". A parse failure is returned as it is. */
PEMB_EXPORT status_t profile_item_command(struct server_cb_t_ *server_cb,
                                          struct session_cb_t_ *session_cb,
                                          struct obj_template_t_ *rpc, const xmlChar *line,
                                          uint32_t len, const profile_item_cmd_t *cmd);

/* ---- the set-current entry points (do_user, do_device, ...) ---- */

/* Make the profile 'name' current: the entry points for hosts keep no current user,
 * device, schema server or event handler, so these do nothing and give 0. */
typedef status_t (*profile_change_fn_t)(struct server_cb_t_ *server_cb, const xmlChar *name);
/* Read the command's input ('line' may be NULL) and pass its "set-current" to 'change';
 * the input is freed and the result is 0 whatever the input held. */
PEMB_EXPORT status_t profile_set_current_command(struct server_cb_t_ *server_cb,
                                                 struct session_cb_t_ *session_cb,
                                                 struct obj_template_t_ *rpc, const xmlChar *line,
                                                 uint32_t len, profile_change_fn_t change);

/* ---- display ---- */

/* What a display shows for a password: "****" when one is set, "" when none. */
PEMB_EXPORT const char *profile_password_mask(const xmlChar *password);

#ifdef __cplusplus
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "qorv/dlq.h"

/* What the C++ helpers below take a name as: the text as it stands (no copy). */
inline std::string_view profile_name_key(const xmlChar *name) {
    return name != nullptr ? std::string_view(reinterpret_cast<const char *>(name))
                           : std::string_view();
}

/* The names one load has seen, for the "name already used" check of each entry (one of
 * the file's entries, 'entry'): the records already in the list (read once, at the first
 * check) and the entries taken so far. A walk of the whole list per entry made loading a
 * large file quadratic. T is the list's record type (a queue entry with a `name`). The
 * names are the records' own: a record must stay (listed) while the load runs, as every
 * load keeps what it took. */
class ProfileNames {
public:
    template <typename T>
    bool taken(const dlq_hdrT *queue, const val_value_t *entry, const xmlChar *name) {
        if (!seeded_) {
            seeded_ = true;
            // Room for the list and the whole file at once: growing the set step by step
            // moves every name again at each step.
            names_.reserve(dlq_count(queue) + (entry != nullptr ? val_child_cnt(entry->parent) : 0));
            for (auto *rec = static_cast<const T *>(dlq_firstEntry(queue)); rec != nullptr;
                 rec = static_cast<const T *>(dlq_nextEntry(rec))) {
                add(rec->name);
            }
        }
        return name != nullptr && names_.count(profile_name_key(name)) != 0;
    }
    void add(const xmlChar *name) {
        if (name != nullptr) {
            names_.insert(profile_name_key(name));
        }
    }

private:
    std::unordered_set<std::string_view> names_;
    bool seeded_ = false;
};

/* The records of one list read once, for a walk that looks many of them up: by name (the
 * first record of that name, as the list's find does) and by identity (whether a record
 * is the list's own, as the list's is-saved check does). Each look-up reads the list at
 * its first use. The list must not change while the index is used. T is a queue entry
 * with a `name`. */
template <typename T>
class ProfileList {
public:
    explicit ProfileList(const dlq_hdrT *queue) : queue_(queue) {}
    T *find(const xmlChar *name) const {
        if (!named_) {
            named_ = true;
            by_name_.reserve(dlq_count(queue_));
            for (T *rec = first(); rec != nullptr; rec = next(rec)) {
                if (rec->name != nullptr) {
                    by_name_.emplace(profile_name_key(rec->name), rec);  // the first one stays
                }
            }
        }
        auto it = name != nullptr ? by_name_.find(profile_name_key(name)) : by_name_.end();
        return it != by_name_.end() ? it->second : nullptr;
    }
    bool holds(const T *rec) const {
        if (!counted_) {
            counted_ = true;
            records_.reserve(dlq_count(queue_));
            for (T *r = first(); r != nullptr; r = next(r)) {
                records_.insert(r);
            }
        }
        return rec != nullptr && records_.count(rec) != 0;
    }

private:
    T *first() const { return static_cast<T *>(dlq_firstEntry(queue_)); }
    static T *next(T *rec) { return static_cast<T *>(dlq_nextEntry(rec)); }
    const dlq_hdrT *queue_;
    mutable bool named_ = false;
    mutable bool counted_ = false;
    mutable std::unordered_map<std::string_view, T *> by_name_;
    mutable std::unordered_set<const T *> records_;
};

struct obj_template_t_;
/* The schema nodes a save's builder asks for, by parent and name, kept for the length of
 * one save: each entry of a large list asks for the same few, and a schema look-up costs
 * more than the entry's own values. 'node' is a name of a node table (it must outlive
 * this object). */
class ProfileSchemaNodes {
public:
    struct obj_template_t_ *find(struct obj_template_t_ *parent, const char *node);

private:
    struct Hash {
        size_t operator()(const std::pair<struct obj_template_t_ *, std::string_view> &k) const {
            return std::hash<const void *>()(k.first) ^ (std::hash<std::string_view>()(k.second) << 1);
        }
    };
    std::unordered_map<std::pair<struct obj_template_t_ *, std::string_view>,
                       struct obj_template_t_ *, Hash>
        nodes_;
};

/* A module's node table (the names of an entry's children, in the order they are
 * written) made into a look-up once, so that reading an entry walks its children once:
 * a look-up per node walked them once per node. */
class ProfileNodes {
public:
    ProfileNodes(const char *const *nodes, size_t count) : count_(count) {
        for (size_t i = 0; i < count; ++i) {
            index_.emplace(nodes[i], i);
        }
    }
    size_t count() const { return count_; }
    /* slots (count() of them) receive the first child of each node's name, or NULL. */
    void read(const val_value_t *entry, val_value_t **slots) const {
        for (size_t i = 0; i < count_; ++i) {
            slots[i] = nullptr;
        }
        for (val_value_t *child = val_get_first_child(entry); child != nullptr;
             child = val_get_next_child(child)) {
            auto it = val_name(child) != nullptr ? index_.find(profile_name_key(val_name(child)))
                                             : index_.end();
            if (it != index_.end() && slots[it->second] == nullptr) {
                slots[it->second] = child;
            }
        }
    }

private:
    std::unordered_map<std::string_view, size_t> index_;
    size_t count_;
};
#endif

#endif
