// Session profiles and the sessions file.

#include "pemb/tessor_sessions.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_connect.h"
#include "pemb/tessor_event_handlers.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_profile_store.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_users.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_uservars.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorv_core.h"
#include "qorv/ses.h"
#include "qorv/val.h"
#include "qorv/var.h"

namespace {

// Turns saved session entries into session profiles and back, and makes, clones, shows, swaps and
// frees those profiles. A load walks the file through take_session_entry, which builds one profile
// per session entry and sets group entries aside until the walk is over; a save runs
// build_sessions over the profile queue. A profile points to a user and a device record, which are
// either shared with the control block's saved lists or private to the profile, and pointer
// identity decides which when it is written, cloned or freed. Variables and event-handler names
// also stay in carried_val as value nodes, so a save can write them back.
const char *S(const xmlChar *text) { return text != nullptr ? C(text) : ""; }

// The nodes of a "session" entry, in the order they are written.
enum session_node_t {
    // Each value is an index into both kSessionNodes and entry_reader_t::nodes, and SN_COUNT sizes
    // the two arrays. A new node needs its enumerator and its string at the same position, or a
    // reader would pick up its neighbour's value.
    SN_NAME, SN_DEVICE, SN_USERID, SN_USER, SN_NO_PASSWORD, SN_PASSWORD, SN_PUBLIC_KEY,
    SN_PRIVATE_KEY, SN_SSL_FALLBACK_OK, SN_SSL_CERTIFICATE, SN_SSL_KEY, SN_SSL_TRUST_STORE,
    SN_SERVER, SN_NCPORT, SN_PROTOCOLS, SN_TRANSPORT, SN_ENTRY_POINT, SN_START_COMMANDS,
    SN_VARS, SN_COMMENT, SN_USE_EVENT_HANDLER, SN_COUNT
};
// The strings must follow session_node_t one for one. A string left out at the end would still
// compile and leave a null pointer in the last slot, since the array size is fixed by SN_COUNT.
const char *const kSessionNodes[SN_COUNT] = {
    "name",           "device",          "userid",         "user",
    "no-password",    "password",        "public-key",     "private-key",
    "ssl-fallback-ok", "ssl-certificate", "ssl-key",       "ssl-trust-store",
    "server",         "ncport",          "protocols",      "transport",
    "entry-point",    "start-commands",  "vars",           "comment",
    "use-event-handler",
};

// TESSOR_FILE_SESSIONS is also the bit number used in profile_load_failed for this file, and the
// container name is what add_event_handler_name looks up in the schema.
const profile_store_t kSessionStore = {TESSOR_FILE_SESSIONS, "saved-sessions", "saved sessions",
                                       "session", "sessions"};
// Built once from the name table and shared by every entry_reader_t, so the names need not be
// prepared again for each entry.
const ProfileNodes kSessionIndex(kSessionNodes, SN_COUNT);

// The saved records a session entry may name (by "userid", "device", "use-event-handler"),
// read once for a load of many entries.
struct session_refs_t {
    // The control block must not be null, because the addresses of its queues are taken here.
    // Users and devices found through these lists are shared by pointer with the profile, while
    // handlers are copied into it.
    explicit session_refs_t(server_cb_t *server_cb)
        : users(&server_cb->user_cfgQ), devices(&server_cb->device_cfgQ),
          handlers(&server_cb->event_handler_cfgQ) {}
    ProfileList<user_cfg_t> users;
    ProfileList<device_cfg_t> devices;
    ProfileList<event_handler_cfg_t> handlers;
};

// The saved users and devices by identity, read once for a walk over many profiles (a
// save, the freeing of the whole list): the private records are the profiles' own.
struct shared_records_t {
    // Used through holds(), which is given a record's pointer: a private record with the same name
    // as a saved one does not count as shared.
    explicit shared_records_t(server_cb_t *server_cb)
        : users(&server_cb->user_cfgQ), devices(&server_cb->device_cfgQ) {}
    ProfileList<user_cfg_t> users;
    ProfileList<device_cfg_t> devices;
};

// What a load of the sessions file collects on its walk: group entries are read after
// every session entry, so that members resolve wherever the group stands in the file.
struct sessions_load_t {
    explicit sessions_load_t(server_cb_t *server_cb) : refs(server_cb) {}
    // Set when a session entry cannot be built, after which further session entries are passed
    // over. load_sessions also sets it for a failed group, so that both cases reach the same
    // marking of the file.
    bool sessions_done = false;
    // Names accepted so far in this load, consulted together with the profile queue to spot a
    // duplicate.
    ProfileNames names;
    session_refs_t refs;
    std::vector<val_value_t *> groups;      // copies of the group entries; owned
    // Runs on leaving load_sessions, whatever the result. The group loader is handed a plain
    // pointer to the array, so the copies must still be valid, and still owned here, when it
    // returns.
    ~sessions_load_t() {
        for (val_value_t *val : groups) {
            val_free_value(val);
        }
    }
};

// The control block is found through the profile's name, so the name must still be in place when
// this is called. That is why free_session_cfg asks before anything is released. A null profile
// leads to a lookup with a null name.
server_cb_t *profile_server_cb(const session_cfg_t *cfg) {
    return get_server_cb(cfg != nullptr ? cfg->name : nullptr, true);
}

// Protocols are a bit set with bit number QORV_PROTO_x for each one. Either NETCONF version is
// enough for true; a text that names RESTCONF alone gives false, which is how the two TLS
// transports are told apart.
bool has_netconf_word(const xmlChar *protocols) {
    const uint16_t set = profile_protocols_from_text(protocols);
    return (set & ((1u << QORV_PROTO_NETCONF10) | (1u << QORV_PROTO_NETCONF11))) != 0;
}

// A new profile starts with the configured session timeout, or with 30 if the configuration
// variables are not available.
uint32_t default_timeout() {
    const cfgvars_t *cfg = tessor_vars_get_cfgvars();
    return cfg != nullptr ? cfg->session_vars.timeout : 30;
}

// Sorts the children of one entry into slots at construction, so that later reads go by index
// instead of searching by name. A null slot is treated as an absent node. The slots point into the
// entry, which must therefore outlive the reader.
struct entry_reader_t {
    explicit entry_reader_t(const val_value_t *e) : entry(e) { kSessionIndex.read(e, nodes); }
    const val_value_t *entry;
    val_value_t *nodes[SN_COUNT];
    // The two text readers differ in the flag given to profile_leaf_text. Identifying and login
    // values (name, userid, device, user, password, server) are read with as_is; paths, protocols,
    // transport, entry point and comment are read with this one.
    const xmlChar *text(session_node_t n) const { return profile_leaf_text(nodes[n], false); }
    const xmlChar *as_is(session_node_t n) const { return profile_leaf_text(nodes[n], true); }
    // For nodes whose typed value is needed rather than their text, such as the number of
    // "ncport".
    val_value_t *leaf(session_node_t n) const { return profile_leaf_valid(nodes[n]); }
};

// Only an absent text fails; an empty string passes this check. The node index supplies the name
// for the message.
status_t required(const xmlChar *text, session_node_t n) {
    if (text != nullptr) {
        return STATUS_OK;
    }
    log_error("\nError: saved session missing '%s' element", kSessionNodes[n]);
    return STATUS_MISSING_PARAMETER;
}

// Lines are queued in the order they stand in the file, which is also the order in which a save
// writes them.
status_t read_start_commands(session_cfg_t *cfg, const val_value_t *cmds) {
    for (val_value_t *line = val_get_first_child(cmds); line != nullptr;
         line = val_get_next_child(line)) {
        // A line without text or with a failed status is dropped, and the rest of the commands are
        // still read.
        if (line->str == nullptr || line->res != STATUS_OK) {
            continue;
        }
        // The queued copy belongs to the profile. If memory runs out, the lines already queued are
        // released when the caller frees the profile.
        rawline_t *raw = new_rawline(line->str);
        if (raw == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        dlq_enque(raw, &cfg->start_commandQ);
    }
    return STATUS_OK;
}

// Variables and event-handler names are kept as read and written back unchanged.
status_t read_carried(session_cfg_t *cfg, const val_value_t *entry) {
    // All children are walked instead of using the reader's slots, because a slot holds one node
    // and "use-event-handler" can occur several times.
    for (val_value_t *child = val_get_first_child(entry); child != nullptr;
         child = val_get_next_child(child)) {
        if (val_name(child) == nullptr ||
            (xml_strcmp(val_name(child), X(kSessionNodes[SN_VARS])) != 0 &&
             xml_strcmp(val_name(child), X(kSessionNodes[SN_USE_EVENT_HANDLER])) != 0)) {
            continue;
        }
        // The holder is made at the first match, so a profile with neither kind of node keeps a
        // null carried_val. It takes the entry's own schema object, under which the copied
        // children are valid.
        if (cfg->carried_val == nullptr) {
            cfg->carried_val = val_new_value();
            if (cfg->carried_val == nullptr) {
                return STATUS_INTERNAL_MEM;
            }
            val_init_from_template(cfg->carried_val, entry->obj);
        }
        // Copies are needed because the entry stays with the caller, while carried_val lives as
        // long as the profile.
        status_t res = profile_add_copy(cfg->carried_val, child);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

// Each handler the profile names gets its private copy; a name without a saved handler
// is said and kept (written back), without a copy.
status_t copy_event_handlers(const session_refs_t &refs, session_cfg_t *cfg) {
    // Depends on read_carried having run, since the names are taken from carried_val and not from
    // the entry.
    for (val_value_t *v = val_get_first_child(cfg->carried_val); v != nullptr;
         v = val_get_next_child(v)) {
        if (xml_strcmp(val_name(v), X(kSessionNodes[SN_USE_EVENT_HANDLER])) != 0 || v->str == nullptr) {
            continue;
        }
        const event_handler_cfg_t *saved = refs.handlers.find(v->str);
        if (saved == nullptr) {
            // Not an error for the load: the name stays in carried_val, and a later save still
            // writes it.
            log_warn("\nWarning: eventid is not configured:(%s)", C(v->str));
            continue;
        }
        status_t res = session_cfg_copy_event_handler(cfg, saved);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

// The profile's variables: with the use-session-vars setting on, each "var" of the
// entry's "vars" becomes a variable of the profile (the node itself is carried too, to
// be written back as read).
status_t read_session_vars(session_cfg_t *cfg, const val_value_t *vars) {
    // With the setting off nothing is put into varQ, but read_carried has already kept the node,
    // so the file does not lose its variables on the next save.
    if (vars == nullptr || !tessor_vars_use_session_vars()) {
        return STATUS_OK;
    }
    // Filling takes the values out of the tree: work on a copy.
    val_value_t *copy = val_clone(vars);
    if (copy == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    // With no path set, or an empty one, the words "sessions file" are passed in its place.
    const xmlChar *file = tessor_vars_get_sessions_file();
    status_t res = fill_vars_queue(copy, &cfg->varQ,
                                   file != nullptr && *file != 0 ? file : X("sessions file"));
    val_free_value(copy);
    return res;
}

// Declared ahead because take_session_entry needs it before its definition. The caller owns the
// returned profile, which is in no queue yet; null means failure, with the reason in *res.
session_cfg_t *make_session_cfg(const val_value_t *entry, const session_refs_t &refs,
                                status_t *res);

// Callback for profile_store_load, called with one entry at a time and with the sessions_load_t as
// cookie. A failed status is returned only when a group cannot be copied; a session that cannot be
// built is recorded in the cookie and answered with STATUS_OK, so the walk goes on to the groups.
status_t take_session_entry(server_cb_t *server_cb, val_value_t *entry, const xmlChar **name,
                            void *cookie) {
    *name = profile_entry_text(entry, "name", true);
    auto *load = static_cast<sessions_load_t *>(cookie);
    bool *sessions_done = &load->sessions_done;
    // Tested before sessions_done, so groups that stand after a bad session are still collected.
    if (val_name(entry) != nullptr && xml_strcmp(val_name(entry), X("group")) == 0) {
        val_value_t *copy = val_clone(entry);
        if (copy == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        load->groups.push_back(copy);
        return STATUS_OK;
    }
    // Entries of some other kind are passed over without a message.
    if (val_name(entry) == nullptr || xml_strcmp(val_name(entry), X("session")) != 0 || *sessions_done) {
        return STATUS_OK;
    }
    status_t res = STATUS_OK;
    session_cfg_t *cfg = make_session_cfg(entry, load->refs, &res);
    if (cfg == nullptr) {
        // Later sessions are not read; groups still are.
        *sessions_done = true;
        // The bit records that the queue holds less than the file, so that an automatic save does
        // not replace the file with the shorter list.
        server_cb->profile_load_failed |= 1u << TESSOR_FILE_SESSIONS;
        log_error("\nError: saved session '%s' not loaded (%s); the sessions after it are "
                  "not loaded and the sessions file is not saved automatically\n",
                  S(*name), get_error_string(res));
        return STATUS_OK;
    }
    // "default" is reserved: the makers below give that name to a profile created without one.
    // Otherwise the first entry with a name wins. For two entries named "lab1", the first is
    // queued and the second is reported and freed, while the load goes on and the file is not
    // marked as failed.
    if (xml_strcmp(cfg->name, X("default")) == 0 ||
        load->names.taken<session_cfg_t>(&server_cb->session_cfgQ, entry, cfg->name)) {
        log_error("\nError: skipping saved session '%s'; name already used", C(cfg->name));
        free_session_cfg(cfg);
        return STATUS_OK;
    }
    log_debug("\nAdding saved session '%s'", C(cfg->name));
    // Recorded together with the queueing, so that the next entry is checked against this name
    // too. From here on the queue owns the profile.
    load->names.add(cfg->name);
    dlq_enque(cfg, &server_cb->session_cfgQ);
    return STATUS_OK;
}

// Writes one profile as an entry under top, with the nodes in the order of kSessionNodes. A
// profile that lacks its user or device is reported and answered with STATUS_OK, so it does not
// stop the save of the others.
status_t add_session_entry(val_value_t *top, session_cfg_t *cfg, const shared_records_t &shared) {
    const user_cfg_t *user = cfg->user_cfg;
    const device_cfg_t *dev = cfg->device_cfg;
    if (user == nullptr || dev == nullptr) {
        // A profile without login data or address cannot be read back: say so, keep the
        // rest of the file.
        log_error("\nError: saved session '%s' has no %s; not written to the sessions file",
                  C(cfg->name), user == nullptr ? "user" : "device");
        return STATUS_OK;
    }
    status_t res = STATUS_OK;
    val_value_t *entry = profile_add_entry(top, "session", cfg->name, "session", &res);
    // The first failure sticks in res and turns the later calls into no-ops. This also protects
    // entry, which is used only while res is good. A null text means that the node is left out, so
    // optional values need no test at the call.
    const auto add = [&](session_node_t n, const xmlChar *text) {
        if (res == STATUS_OK && text != nullptr) {
            res = profile_add_leaf(entry, kSessionNodes[n], text, "session");
        }
    };
    // References are written for shared records only, and the full values follow in either case.
    // On reading, make_session_cfg uses the named record if it is saved and otherwise builds a
    // private one from those values, so an entry survives the loss of its user or device record.
    if (shared.devices.holds(dev)) {
        add(SN_DEVICE, dev->name);
    }
    if (shared.users.holds(user)) {
        add(SN_USERID, user->name);
    }
    add(SN_USER, user->user);
    // make_session_cfg refuses login data with neither a password nor "no-password". A user whose
    // flag is false but whose password is null is therefore written with "no-password", which
    // keeps the entry readable.
    const bool no_password = user->no_password || user->password == nullptr;
    if (no_password) {
        add(SN_NO_PASSWORD, X(""));
    } else {
        add(SN_PASSWORD, user->password);
    }
    add(SN_PUBLIC_KEY, user->public_key);
    add(SN_PRIVATE_KEY, user->private_key);
    if (user->ssl_fallback_ok) {
        add(SN_SSL_FALLBACK_OK, X("true"));
    }
    add(SN_SSL_CERTIFICATE, user->ssl_certificate);
    add(SN_SSL_KEY, user->ssl_key);
    add(SN_SSL_TRUST_STORE, user->ssl_trust_store);
    add(SN_SERVER, dev->server);
    // Zero stands for a port that was not set; the node is left out, and its absence reads back as
    // 0.
    if (dev->port != 0) {
        add(SN_NCPORT, X(std::to_string(dev->port).c_str()));
    }
    if (dev->protocols != 0) {
        add(SN_PROTOCOLS, qorv_get_protocols_enabled(dev->protocols));
    }
    // A transport without a file word, 0 included, yields null and is skipped by add; the reader
    // turns the missing node into 0 again.
    add(SN_TRANSPORT, session_transport_to_file(dev->transport));
    add(SN_ENTRY_POINT, dev->entry_point);
    // Without commands there is no "start-commands" node at all, rather than an empty one.
    if (res == STATUS_OK && !dlq_empty(&cfg->start_commandQ)) {
        obj_template_t *obj = obj_find_child(entry->obj, nullptr, X("start-commands"));
        val_value_t *cmds = obj != nullptr ? val_new_value() : nullptr;
        if (cmds == nullptr) {
            // Tells the two causes of a null node apart: the schema has no such child, or memory
            // ran out.
            res = obj == nullptr ? STATUS_MISSING_PARAMETER : STATUS_INTERNAL_MEM;
        } else {
            val_init_from_template(cmds, obj);
            // Attached before it is filled, so that a failure halfway leaves the node in the
            // entry's tree and it needs no separate release.
            val_add_child(cmds, entry);
            for (auto *raw = static_cast<rawline_t *>(dlq_firstEntry(&cfg->start_commandQ));
                 raw != nullptr && res == STATUS_OK;
                 raw = static_cast<rawline_t *>(dlq_nextEntry(raw))) {
                res = profile_add_leaf(cmds, "string", raw->line, "session");
            }
        }
    }
    // carried_val is walked twice, for the variables here and for the handler names after the
    // comment. A single pass would put the comment on the wrong side of one of them and break the
    // node order.
    for (val_value_t *v = val_get_first_child(cfg->carried_val); v != nullptr && res == STATUS_OK;
         v = val_get_next_child(v)) {
        if (xml_strcmp(val_name(v), X(kSessionNodes[SN_VARS])) == 0) {
            res = profile_add_copy(entry, v);
        }
    }
    add(SN_COMMENT, cfg->comment);
    for (val_value_t *v = val_get_first_child(cfg->carried_val); v != nullptr && res == STATUS_OK;
         v = val_get_next_child(v)) {
        if (xml_strcmp(val_name(v), X(kSessionNodes[SN_USE_EVENT_HANDLER])) == 0) {
            res = profile_add_copy(entry, v);
        }
    }
    return res;
}

// Callback that fills the tree for a save; load_sessions also hands it to profile_store_loaded.
// The first failed entry ends the walk and is returned, and the groups are then not added.
status_t build_sessions(server_cb_t *server_cb, val_value_t *top, void *) {
    status_t res = STATUS_OK;
    const shared_records_t shared(server_cb);
    for (session_cfg_t *cfg = get_first_session_cfg(server_cb); cfg != nullptr && res == STATUS_OK;
         cfg = get_next_session_cfg(cfg)) {
        // Call-home profiles are not part of the file, and an entry cannot be written without a
        // name.
        if (cfg->callhome || cfg->name == nullptr) {
            continue;
        }
        if (qorv_valid_name2(cfg->name)) {
            res = add_session_entry(top, cfg, shared);
        } else {
            // The file could not read the name back: say so rather than lose it quietly.
            log_warn("\nWarning: saved session '%s' is not written to the file; a saved "
                     "session's name must be a valid identifier\n", C(cfg->name));
        }
    }
    // Groups come after the sessions that they refer to.
    if (res == STATUS_OK) {
        res = add_group_entries(server_cb, top);
    }
    return res;
}

}  // namespace

// Points to a constant with static lifetime, which the caller must not free.
const profile_store_t *sessions_profile_store(void) { return &kSessionStore; }

// Goes by the names the profile carries and not by its private copies, so a handler that is named
// but not saved counts as used. A null profile or a null id gives false.
bool session_cfg_uses_event_handler(const session_cfg_t *cfg, const xmlChar *id) {
    for (val_value_t *v = val_get_first_child(cfg != nullptr ? cfg->carried_val : nullptr);
         v != nullptr && id != nullptr; v = val_get_next_child(v)) {
        if (xml_strcmp(val_name(v), X(kSessionNodes[SN_USE_EVENT_HANDLER])) == 0 &&
            v->str != nullptr && xml_strcmp(v->str, id) == 0) {
            return true;
        }
    }
    return false;
}

namespace {

// The name alone, appended to the profile's "use-event-handler" list.
status_t add_event_handler_name(session_cfg_t *cfg, const xmlChar *id) {
    // A profile that was not read from a file may have no carried_val yet, and then there is no
    // entry to take the schema object from. It is looked up in the module instead: the top
    // container first, then its "session" child.
    if (cfg->carried_val == nullptr) {
        qorv_module_t *mod = get_tessor_mod();
        obj_template_t *top =
            mod != nullptr ? obj_find_template_top(mod, nullptr, X(kSessionStore.container))
                           : nullptr;
        obj_template_t *entry = top != nullptr ? obj_find_child(top, nullptr, X("session")) : nullptr;
        if (entry == nullptr) {
            return STATUS_DEFINITION_NOT_FOUND;
        }
        cfg->carried_val = val_new_value();
        if (cfg->carried_val == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        val_init_from_template(cfg->carried_val, entry);
    }
    return profile_add_leaf(cfg->carried_val, kSessionNodes[SN_USE_EVENT_HANDLER], id, "session");
}

}  // namespace

// The name is added first, and a private copy follows if a handler with that id is saved. Without
// a saved handler the result is still good: the profile carries the name alone, as it does after a
// load.
status_t session_cfg_add_event_handler(session_cfg_t *cfg, const xmlChar *id) {
    if (cfg == nullptr || id == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = add_event_handler_name(cfg, id);
    const event_handler_cfg_t *saved = find_event_handler_cfg(profile_server_cb(cfg), id);
    if (res == STATUS_OK && saved != nullptr) {
        res = session_cfg_copy_event_handler(cfg, saved);
    }
    return res;
}

// Lists the carried names first and then the handler details, so a name without a saved handler is
// visible as well.
void show_session_event_handlers(const session_cfg_t *cfg) {
    for (val_value_t *v = val_get_first_child(cfg != nullptr ? cfg->carried_val : nullptr);
         v != nullptr; v = val_get_next_child(v)) {
        if (xml_strcmp(val_name(v), X(kSessionNodes[SN_USE_EVENT_HANDLER])) == 0 && v->str != nullptr) {
            log_info("\n   use-event-handler: %s", C(v->str));
        }
    }
    show_event_handler_session(profile_server_cb(cfg), cfg, HELP_MODE_FULL);
}

// Returns a constant string, or null if the transport has no word in the file. Both TLS transports
// become "tls"; session_transport_from_file separates them again by the profile's protocols.
const xmlChar *session_transport_to_file(uint32_t transport) {
    switch (transport) {
    case TESSOR_TRANSPORT_SSH: return X("ssh");
    case TESSOR_TRANSPORT_RESTCONF_TLS:
    case TESSOR_TRANSPORT_NETCONF_TLS: return X("tls");
    // Its own word: "tcp" has always read back as the direct TCP transport.
    case TESSOR_TRANSPORT_TCP: return X("netconf-tcp");
    case TESSOR_TRANSPORT_HTTP: return X("http");
    case TESSOR_TRANSPORT_TCP_DIRECT: return X("tcp-qorv");
    default: return nullptr;
    }
}

// A word alone can be ambiguous, so the protocols of the same entry help to decide. "tls" with a
// NETCONF protocol gives TESSOR_TRANSPORT_NETCONF_TLS, and with RESTCONF alone
// TESSOR_TRANSPORT_RESTCONF_TLS. A missing or unknown word gives 0, the value for a transport that
// was not chosen.
uint32_t session_transport_from_file(const xmlChar *word, const xmlChar *protocols) {
    if (word == nullptr) {
        return 0;
    }
    // True only if RESTCONF is enabled and NETCONF is not. With both enabled, "tcp" is not taken
    // as HTTP.
    const bool restconf = protocols != nullptr && !has_netconf_word(protocols) &&
                          (profile_protocols_from_text(protocols) & (1u << QORV_PROTO_RESTCONF)) != 0;
    // Must come before the next test, which also accepts "tcp": with RESTCONF alone the word gives
    // TESSOR_TRANSPORT_HTTP, with a NETCONF protocol TESSOR_TRANSPORT_TCP_DIRECT.
    if (xml_strcmp(word, X("http")) == 0 || (restconf && xml_strcmp(word, X("tcp")) == 0)) {
        return TESSOR_TRANSPORT_HTTP;   // plain TCP carries HTTP for RESTCONF
    }
    if (xml_strcmp(word, X("tcp-qorv")) == 0 || xml_strcmp(word, X("tcp")) == 0) {
        return TESSOR_TRANSPORT_TCP_DIRECT;
    }
    if (xml_strcmp(word, X("netconf-tcp")) == 0) {
        return TESSOR_TRANSPORT_TCP;
    }
    if (xml_strcmp(word, X("tls")) == 0) {
        return has_netconf_word(protocols) ? TESSOR_TRANSPORT_NETCONF_TLS
                                           : TESSOR_TRANSPORT_RESTCONF_TLS;
    }
    // Accepted on reading although session_transport_to_file writes "tls" for this transport; here
    // the protocols are not consulted.
    if (xml_strcmp(word, X("netconf-tls")) == 0) {
        return TESSOR_TRANSPORT_NETCONF_TLS;
    }
    if (xml_strcmp(word, X("ssh")) == 0) {
        return TESSOR_TRANSPORT_SSH;
    }
    return 0;
}

namespace {

// Works in stages that each run only while *res is good, so the first failure is the one reported.
// All failures after the profile exists meet in one cleanup at the end.
session_cfg_t *make_session_cfg(const val_value_t *entry, const session_refs_t &refs,
                                status_t *res) {
    const entry_reader_t in(entry);
    const xmlChar *name = in.as_is(SN_NAME);
    *res = required(name, SN_NAME);
    if (*res != STATUS_OK) {
        return nullptr;
    }
    session_cfg_t *cfg = malloc_session_cfg();
    if (cfg == nullptr || !profile_copy_text(name, &cfg->name)) {
        free_session_cfg(cfg);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    cfg->timeout = default_timeout();
    // A record found here is used as it is, and the login or address values in the entry are then
    // ignored. A reference to a record that is not saved gives null, the same as no reference, and
    // the values of the entry are used instead.
    user_cfg_t *user = refs.users.find(in.as_is(SN_USERID));
    device_cfg_t *dev = refs.devices.find(in.as_is(SN_DEVICE));
    if (in.as_is(SN_USERID) == nullptr) {
        log_debug("\nsaved session missing 'userid' element");
    }
    if (in.as_is(SN_DEVICE) == nullptr) {
        log_debug("\nsaved session missing 'device' element");
    }
    cfg->user_cfg = user;
    cfg->device_cfg = dev;
    // Builds a private user, named after the profile, from the entry's own values.
    if (user == nullptr) {
        *res = required(in.as_is(SN_USER), SN_USER);
        const bool no_password = in.text(SN_NO_PASSWORD) != nullptr;
        const xmlChar *password = in.as_is(SN_PASSWORD);
        // Login data must say how to log in: either a password or an explicit "no-password".
        if (*res == STATUS_OK && !no_password && password == nullptr) {
            *res = STATUS_MISSING_PARAMETER;
        }
        if (*res == STATUS_OK) {
            val_value_t *fallback = in.leaf(SN_SSL_FALLBACK_OK);
            const xmlChar *cert = in.text(SN_SSL_CERTIFICATE);
            const xmlChar *key = in.text(SN_SSL_KEY);
            const xmlChar *trust = in.text(SN_SSL_TRUST_STORE);
            // If both nodes are present, "no-password" wins and the password is not passed on.
            // Certificate, key and trust store fall back to fixed paths under the home directory
            // when the entry does not name them.
            cfg->user_cfg = create_user_config(
                name, in.as_is(SN_USER), no_password, no_password ? nullptr : password,
                in.text(SN_PUBLIC_KEY), in.text(SN_PRIVATE_KEY),
                fallback == nullptr || fallback->boo,
                cert != nullptr ? cert : X("$HOME/.ssl/vudevir-client.crt"),
                key != nullptr ? key : X("$HOME/.ssl/vudevir-client.key"),
                trust != nullptr ? trust : X("$HOME/.ssl/trust-store.pem"), res);
        }
    }
    // Likewise a private device, for which the server address is required. The transport is worked
    // out together with the protocols, because its word can depend on them.
    if (*res == STATUS_OK && dev == nullptr) {
        const xmlChar *server = in.as_is(SN_SERVER);
        *res = required(server, SN_SERVER);
        if (*res == STATUS_OK) {
            val_value_t *port = in.leaf(SN_NCPORT);
            const xmlChar *protocols = in.text(SN_PROTOCOLS);
            cfg->device_cfg = create_device_config(
                name, server, port != nullptr ? static_cast<uint16_t>(port->unum) : 0,
                profile_protocols_from_text(protocols), in.text(SN_ENTRY_POINT),
                session_transport_from_file(in.text(SN_TRANSPORT), protocols), res);
        }
    }
    if (*res == STATUS_OK) {
        *res = read_start_commands(cfg, in.nodes[SN_START_COMMANDS]);
    }
    // Must precede the next stage, which reads the handler names from carried_val.
    if (*res == STATUS_OK && (in.nodes[SN_VARS] != nullptr || in.nodes[SN_USE_EVENT_HANDLER] != nullptr)) {
        *res = read_carried(cfg, entry);
    }
    if (*res == STATUS_OK) {
        *res = copy_event_handlers(refs, cfg);
    }
    if (*res == STATUS_OK) {
        *res = read_session_vars(cfg, in.nodes[SN_VARS]);
    }
    if (*res == STATUS_OK && !profile_copy_text(in.text(SN_COMMENT), &cfg->comment)) {
        *res = STATUS_INTERNAL_MEM;
    }
    // The profile must not take shared records down with it, so pointers that came from the saved
    // lists are cleared before it is freed. A private record differs from the null lookup result,
    // stays attached and is freed with the profile.
    if (*res != STATUS_OK) {
        // The shared records stay with their lists.
        if (cfg->user_cfg == user) {
            cfg->user_cfg = nullptr;
        }
        if (cfg->device_cfg == dev) {
            cfg->device_cfg = nullptr;
        }
        free_session_cfg(cfg);
        return nullptr;
    }
    return cfg;
}

}  // namespace

// For a single entry: the saved lists are read for this one call. The load of a whole file goes to
// make_session_cfg directly and keeps one set of lists for all its entries. The caller owns the
// result and has to queue it.
session_cfg_t *new_session_cfg(server_cb_t *server_cb, const val_value_t *entry, status_t *res) {
    if (server_cb == nullptr) {
        *res = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    const session_refs_t refs(server_cb);
    return make_session_cfg(entry, refs, res);
}

// Without a file name the configured sessions file is written.
status_t save_sessions(server_cb_t *server_cb, const xmlChar *file) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return profile_store_save(server_cb, &kSessionStore,
                              file != nullptr ? file : tessor_vars_get_sessions_file(),
                              build_sessions, nullptr);
}

// The order matters: the walk collects sessions and groups, then the groups are linked to the
// sessions now in the queue, then failures are marked, and last the store is told what was loaded.
status_t load_sessions(server_cb_t *server_cb, const xmlChar *file, bool must_exist) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    sessions_load_t load(server_cb);
    const xmlChar *path = file != nullptr ? file : tessor_vars_get_sessions_file();
    status_t res = profile_store_load(server_cb, &kSessionStore, path, must_exist,
                                      &server_cb->sessions_file_found, take_session_entry, &load);
    // Runs even if the walk failed, with whatever groups were collected up to that point.
    const status_t gres = load_group_entries(server_cb, load.groups.data(), load.groups.size());
    if (gres != STATUS_OK) {
        // A bad group ends the load; the exit must not save over what was not read.
        load.sessions_done = true;
        // An earlier error from the walk takes precedence over the group error.
        if (res == STATUS_OK) {
            res = gres;
        }
    }
    if (load.sessions_done) {
        // A bad session entry ended the reading of sessions only; the file stays marked.
        server_cb->profile_load_failed |= 1u << TESSOR_FILE_SESSIONS;
    }
    // Once the groups are linked: they are part of what this client read.
    profile_store_loaded(server_cb, &kSessionStore, path, build_sessions, nullptr);
    // A session that could not be built does not show in this result, since the callback answered
    // STATUS_OK for it; it shows in profile_load_failed.
    return res;
}

// Zeroed memory makes all pointers null, and the queues are set up at once. A profile can thus go
// to free_session_cfg at any stage of its making, which the error paths of the makers rely on.
session_cfg_t *malloc_session_cfg(void) {
    auto *cfg = static_cast<session_cfg_t *>(calloc(1, sizeof(session_cfg_t)));
    if (cfg == nullptr) {
        return nullptr;
    }
    dlq_createSQue(&cfg->start_commandQ);
    dlq_createSQue(&cfg->varQ);
    dlq_createSQue(&cfg->event_handlerQ);
    return cfg;
}

// Makes a profile with its own private user and device, both under the profile's name. A missing
// name becomes "default"; server and user are required.
session_cfg_t *new_session_cfg_cli(const xmlChar *name, const xmlChar *server,
                                   const xmlChar *user, const xmlChar *password,
                                   const xmlChar *public_key, const xmlChar *private_key,
                                   bool ssl_fallback_ok, const xmlChar *ssl_certificate,
                                   const xmlChar *ssl_key, const xmlChar *ssl_trust_store,
                                   uint16_t port, uint16_t protocols,
                                   const xmlChar *entry_point, status_t *res) {
    if (name == nullptr) {
        name = X("default");
    }
    if (server == nullptr || user == nullptr) {
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    session_cfg_t *cfg = malloc_session_cfg();
    if (cfg == nullptr || !profile_copy_text(name, &cfg->name)) {
        free_session_cfg(cfg);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    cfg->timeout = default_timeout();
    cfg->user_cfg = create_user_config(name, user, false, password, public_key, private_key,
                                       ssl_fallback_ok, ssl_certificate, ssl_key,
                                       ssl_trust_store, res);
    // The device is tried only after the user succeeded, so that *res keeps the first error. The 0
    // leaves the transport unchosen.
    if (cfg->user_cfg != nullptr) {
        cfg->device_cfg = create_device_config(name, server, port, protocols, entry_point, 0, res);
    }
    if (cfg->user_cfg == nullptr || cfg->device_cfg == nullptr) {
        free_session_cfg(cfg);
        return nullptr;
    }
    *res = STATUS_OK;
    return cfg;
}

// As above, but around a user record that the caller already has. After success the profile holds
// it, and freeing the profile frees the record too unless it is in the saved users.
session_cfg_t *new_session_cfg_user(const xmlChar *name, const xmlChar *server,
                                    user_cfg_t *user_cfg, uint16_t port, uint16_t protocols,
                                    const xmlChar *entry_point, status_t *res) {
    if (name == nullptr) {
        name = X("default");
    }
    if (server == nullptr || user_cfg == nullptr) {
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    session_cfg_t *cfg = malloc_session_cfg();
    if (cfg == nullptr || !profile_copy_text(name, &cfg->name)) {
        free_session_cfg(cfg);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    cfg->timeout = default_timeout();
    cfg->user_cfg = user_cfg;
    cfg->device_cfg = create_device_config(name, server, port, protocols, entry_point, 0, res);
    if (cfg->device_cfg == nullptr) {
        // On failure the user record remains the caller's, so it is detached before the profile is
        // freed.
        cfg->user_cfg = nullptr;
        free_session_cfg(cfg);
        return nullptr;
    }
    return cfg;
}

// Copies the login, address, timeout, call-home flag and event handlers. Start commands,
// variables, comment and group link are not taken over here; session_cfg_carry_over handles those.
session_cfg_t *new_session_cfg_clone(const xmlChar *name, const session_cfg_t *src,
                                     status_t *res) {
    if (src == nullptr) {
        *res = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    if (name == nullptr) {
        name = src->name != nullptr ? src->name : X("default");
    }
    // Needed to tell saved records from private ones, so a source without a control block cannot
    // be cloned.
    server_cb_t *server_cb = profile_server_cb(src);
    if (server_cb == nullptr) {
        *res = STATUS_OPERATION_FAILED;
        return nullptr;
    }
    session_cfg_t *cfg = malloc_session_cfg();
    if (cfg == nullptr || !profile_copy_text(name, &cfg->name)) {
        free_session_cfg(cfg);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    cfg->callhome = src->callhome;
    cfg->timeout = src->timeout;
    // The new name is tied to the source's control block before anything looks the block up by
    // that name, as free_session_cfg does on the error path below.
    add_server_cb_alias(server_cb, cfg->name);
    *res = STATUS_OK;
    // A saved user is shared by pointer, so later changes to it reach both profiles. A private one
    // is duplicated, because each profile frees its own.
    if (user_cfg_is_saved(server_cb, src->user_cfg)) {
        cfg->user_cfg = src->user_cfg;
    } else if (src->user_cfg != nullptr) {
        cfg->user_cfg = new_user_cfg_clone(cfg->name, src->user_cfg, res);
    }
    const device_cfg_t *sdev = src->device_cfg;
    // Same rule for the device. The cast drops const because the profile's field is not const; the
    // record itself is not changed here.
    if (*res == STATUS_OK && device_cfg_is_saved(server_cb, sdev)) {
        cfg->device_cfg = const_cast<device_cfg_t *>(sdev);
    } else if (*res == STATUS_OK && sdev != nullptr) {
        cfg->device_cfg = create_device_config(cfg->name, sdev->server, sdev->port,
                                               sdev->protocols, sdev->entry_point,
                                               sdev->transport, res);
        // create_device_config has no parameter for the device type, so it is copied separately.
        if (cfg->device_cfg != nullptr && !profile_copy_text(sdev->devicetype,
                                                             &cfg->device_cfg->devicetype)) {
            *res = STATUS_INTERNAL_MEM;
        }
    }
    // The handlers the source uses: their names and their private copies.
    for (val_value_t *v = val_get_first_child(src->carried_val); v != nullptr && *res == STATUS_OK;
         v = val_get_next_child(v)) {
        // Other carried nodes, the variables, are passed over.
        if (xml_strcmp(val_name(v), X(kSessionNodes[SN_USE_EVENT_HANDLER])) == 0 &&
            v->str != nullptr) {
            *res = add_event_handler_name(cfg, v->str);
        }
    }
    // The copies come from the source profile and not from the saved handlers, so a handler is
    // carried over even if it is no longer saved.
    for (auto *h = static_cast<const event_handler_cfg_t *>(dlq_firstEntry(&src->event_handlerQ));
         h != nullptr && *res == STATUS_OK;
         h = static_cast<const event_handler_cfg_t *>(dlq_nextEntry(h))) {
        // A copy that cannot be made is dropped; the next one is tried.
        if (session_cfg_copy_event_handler(cfg, h) != STATUS_OK) {
            log_warn("\nWarning: event_handler '%s' not copied to session '%s'", C(h->name),
                     C(cfg->name));
        }
    }
    if (*res != STATUS_OK) {
        free_session_cfg(cfg);
        return nullptr;
    }
    return cfg;
}

// Meant for a profile that replaces another: from is left without commands, variables and handlers
// but can still be freed normally. The one possible failure after the null check is the copy of
// the comment, and by then the rest has already moved.
status_t session_cfg_carry_over(session_cfg_t *to, session_cfg_t *from) {
    if (to == nullptr || from == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // Start commands, variables and event-handler names move over; the comment and the
    // group link are copied.
    dlq_block_enque(&from->start_commandQ, &to->start_commandQ);
    dlq_block_enque(&from->varQ, &to->varQ);
    dlq_block_enque(&from->event_handlerQ, &to->event_handlerQ);
    // The target's own nodes are replaced and not merged, so they are released first.
    val_free_value(to->carried_val);
    to->carried_val = from->carried_val;
    // Without this both profiles would own the same tree and free it twice.
    from->carried_val = nullptr;
    to->group = from->group;
    // A comment that the target already has is kept.
    if (to->comment == nullptr && !profile_copy_text(from->comment, &to->comment)) {
        return STATUS_INTERNAL_MEM;
    }
    return STATUS_OK;
}

// Joins existing records without copying them. If it fails, both still belong to the caller,
// because they are attached only after the last step that can fail.
session_cfg_t *create_session_config_ex(const xmlChar *name, device_cfg_t *device_cfg,
                                        user_cfg_t *user_cfg, const xmlChar *comment,
                                        status_t *res) {
    if (res == nullptr) {
        return nullptr;
    }
    if (name == nullptr || device_cfg == nullptr || user_cfg == nullptr) {
        *res = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    // build_sessions applies the same test to names, so a profile made here will not be left out
    // of the file because of its name.
    if (!qorv_valid_name2(name)) {
        *res = STATUS_INVALID_NAME;
        return nullptr;
    }
    session_cfg_t *cfg = malloc_session_cfg();
    if (cfg == nullptr || !profile_copy_text(name, &cfg->name) ||
        !profile_copy_text(comment, &cfg->comment)) {
        free_session_cfg(cfg);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    cfg->device_cfg = device_cfg;
    cfg->user_cfg = user_cfg;
    cfg->timeout = default_timeout();
    *res = STATUS_OK;
    return cfg;
}

session_cfg_t *create_session_config(const xmlChar *name, device_cfg_t *device_cfg,
                                     user_cfg_t *user_cfg, status_t *res) {
    return create_session_config_ex(name, device_cfg, user_cfg, nullptr, res);
}

namespace {

// A record of the user or device list belongs to that list; a private one goes with the
// profile. The record's identity decides, not its name.
void free_profile(session_cfg_t *session_cfg, bool shared_user, bool shared_device) {
    // The caller must have taken the profile out of its queue. The two flags are passed in so that
    // a caller freeing many profiles can answer them from lists read once.
    if (!shared_user) {
        free_user_cfg(session_cfg->user_cfg);
    }
    if (!shared_device) {
        free_device_cfg(session_cfg->device_cfg);
    }
    while (!dlq_empty(&session_cfg->start_commandQ)) {
        free_rawline(static_cast<rawline_t *>(dlq_deque(&session_cfg->start_commandQ)));
    }
    var_clean_varQ(&session_cfg->varQ);
    clean_session_event_handlers(session_cfg);
    val_free_value(session_cfg->carried_val);
    free(session_cfg->name);
    free(session_cfg->comment);
    free(session_cfg);
}

}  // namespace

// Accepts null and partly built profiles. It does not unlink the profile; one that is in a queue
// must go through remove_session_cfg.
void free_session_cfg(session_cfg_t *session_cfg) {
    if (session_cfg == nullptr) {
        return;
    }
    server_cb_t *server_cb = profile_server_cb(session_cfg);
    free_profile(session_cfg, user_cfg_is_saved(server_cb, session_cfg->user_cfg),
                 device_cfg_is_saved(server_cb, session_cfg->device_cfg));
}

void remove_session_cfg(session_cfg_t *session_cfg) {
    if (session_cfg == nullptr) {
        return;
    }
    dlq_remove(session_cfg);
    free_session_cfg(session_cfg);
}

// Removes the idle session records that point to a profile, so that it can be freed without
// leaving dangling pointers. A record that is connected or has a mgr_sid stops this with
// STATUS_RESOURCE_IN_USE; idle records ahead of it in the queue are already gone by then.
status_t detach_session_cfg(server_cb_t *server_cb, session_cfg_t *session_cfg) {
    if (server_cb == nullptr || session_cfg == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    for (auto *scb = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
         scb != nullptr;) {
        // Fetched before the record may be deleted, since its link goes with it.
        auto *next = static_cast<session_cb_t *>(dlq_nextEntry(scb));
        // Records marked cfg_owned are left alone, even if they point to this profile.
        if (scb->session_cfg == session_cfg && !scb->cfg_owned) {
            if (session_connected(scb) || scb->mgr_sid != 0) {
                return STATUS_RESOURCE_IN_USE;
            }
            delete_one_session_cb(server_cb, scb);
        }
        scb = next;
    }
    return STATUS_OK;
}

// A name that is not found counts as success, with a message only if verbose. The checks run
// before anything is removed: the group's restriction first, then an active session under that
// name, then records of other names that use the profile.
status_t delete_session_cfg(server_cb_t *server_cb, const xmlChar *name, bool verbose) {
    session_cfg_t *cfg = find_session_cfg(server_cb, name);
    if (cfg == nullptr) {
        if (verbose) {
            log_error("\nError: saved session '%s' not found", S(name));
        }
        return STATUS_OK;
    }
    if (!check_session_is_allowed_to_delete(server_cb, cfg)) {
        log_error("\nError: cannot delete session '%s' because it is restricted by its group",
                  C(name));
        return STATUS_OPERATION_FAILED;
    }
    session_cb_t *scb = find_session_cb(server_cb, name);
    if (scb != nullptr && session_connected(scb)) {
        log_error("\nError: cannot delete session '%s' because it is active", C(name));
        return STATUS_RESOURCE_IN_USE;
    }
    if (detach_session_cfg(server_cb, cfg) != STATUS_OK) {
        log_error("\nError: cannot delete session '%s' because it is active", C(name));
        return STATUS_RESOURCE_IN_USE;
    }
    if (verbose) {
        // Logged before the removal because that frees the profile's name, and the caller may have
        // passed that very string.
        log_info("\nDeleting saved session '%s' ", C(name));
    }
    remove_session_cfg(cfg);
    // Notes that the sessions file no longer matches the profiles in memory.
    update_tessor_param_change_flag(TESSOR_FILE_SESSIONS, true);
    return STATUS_OK;
}

status_t delete_one_session_cfg(server_cb_t *server_cb, const xmlChar *name) {
    return delete_session_cfg(server_cb, name, false);
}

// On success the queue owns the new profile; on failure the old one stays in place and the new one
// remains the caller's. If no profile has the name, the new one goes to the end of the queue.
status_t swap_session_config(server_cb_t *server_cb, const xmlChar *name,
                             session_cfg_t *session_cfg) {
    if (server_cb == nullptr || name == nullptr || session_cfg == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    session_cfg_t *old = find_session_cfg(server_cb, name);
    if (old == nullptr) {
        dlq_enque(session_cfg, &server_cb->session_cfgQ);
        return STATUS_OK;
    }
    if (!check_session_is_allowed_to_delete(server_cb, old)) {
        return STATUS_RESOURCE_IN_USE;
    }
    // Session records that still point to the old profile go first.
    if (detach_session_cfg(server_cb, old) != STATUS_OK) {
        return STATUS_RESOURCE_IN_USE;
    }
    // Inserting before removing keeps the position: A, old, B becomes A, old, new, B and then A,
    // new, B.
    dlq_insertAfter(session_cfg, old);
    remove_session_cfg(old);
    return STATUS_OK;
}

// The group check goes by the profile's name. A null profile is refused.
bool check_session_is_allowed_to_delete(server_cb_t *server_cb, const session_cfg_t *session_cfg) {
    return session_cfg != nullptr &&
           check_group_allows_delete(server_cb, session_cfg->name) == STATUS_OK;
}

void clean_session_cfgQ(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    // The saved records are read once, not once per profile (the exit frees large lists).
    const shared_records_t shared(server_cb);
    while (!dlq_empty(&server_cb->session_cfgQ)) {
        auto *cfg = static_cast<session_cfg_t *>(dlq_deque(&server_cb->session_cfgQ));
        // The lists read above answer for this control block only. A profile whose name resolves
        // to another one is freed the slow way, with a lookup in its own block.
        if (profile_server_cb(cfg) == server_cb) {
            free_profile(cfg, shared.users.holds(cfg->user_cfg),
                         shared.devices.holds(cfg->device_cfg));
        } else {
            free_session_cfg(cfg);
        }
    }
}

// The user and device may both be null here: the texts are taken through null checks and shown as
// empty.
void show_session_cfg(server_cb_t *server_cb, const session_cfg_t *cfg, uint32_t mode) {
    if (cfg == nullptr) {
        return;
    }
    const user_cfg_t *user = cfg->user_cfg;
    const device_cfg_t *dev = cfg->device_cfg;
    session_cb_t *scb = find_session_cb(server_cb, cfg->name);
    // A session record with the same name is not enough; it must use this very profile, otherwise
    // the state of another profile would be shown.
    const bool connected = scb != nullptr && scb->session_cfg == cfg && session_connected(scb);
    const xmlChar *login = user != nullptr ? user->user : nullptr;
    const xmlChar *server = dev != nullptr ? dev->server : nullptr;
    // "userid" and "device" are shown for saved records only, as in the file. A private record
    // just repeats the profile's name.
    const bool shared_user = user_cfg_is_saved(server_cb, user);
    const bool shared_dev = device_cfg_is_saved(server_cb, dev);
    switch (mode) {
    case HELP_MODE_BRIEF:
        log_info("\nSession '%s': %s@%s %s", S(cfg->name), S(login), S(server),
                 connected ? "*" : "");
        return;
    case HELP_MODE_NORMAL:
        log_info("\nSession '%s':\n   user: %s\n   server: %s\n   connected: %s\n", S(cfg->name),
                 S(login), S(server), connected ? "true" : "false");
        if (shared_user) {
            log_info("   userid: %s", C(user->name));
        }
        if (shared_dev) {
            log_info("\n   device: %s", C(dev->name));
        }
        if (shared_user || shared_dev) {
            log_info("\n");
        }
        return;
    case HELP_MODE_FULL:
        log_info("\nSession '%s':", S(cfg->name));
        if (shared_user) {
            log_info("\n   userid: %s", C(user->name));
        }
        if (shared_dev) {
            log_info("\n   device: %s", C(dev->name));
        }
        log_info("\n   user: %s", S(login));
        if (user != nullptr && user->no_password) {
            log_info("\n   no_password");
        } else {
            // Passwords never reach a display.
            log_info("\n   password: %s", profile_password_mask(user != nullptr ? user->password
                                                                              : nullptr));
        }
        log_info("\n   server: %s\n   connected: %s\n   port: %u\n   protocols: %s\n"
                 "   public-key: %s\n   private-key: %s\n   ssl-fallback-ok: %s\n"
                 "   ssl-certificate: %s\n   ssl-key: %s\n   ssl-trust-store: %s",
                 S(server), connected ? "true" : "false",
                 static_cast<unsigned>(dev != nullptr ? dev->port : 0),
                 C(qorv_get_protocols_enabled(dev != nullptr ? dev->protocols : 0)),
                 S(user != nullptr ? user->public_key : nullptr),
                 S(user != nullptr ? user->private_key : nullptr),
                 user != nullptr && user->ssl_fallback_ok ? "true" : "false",
                 S(user != nullptr ? user->ssl_certificate : nullptr),
                 S(user != nullptr ? user->ssl_key : nullptr),
                 S(user != nullptr ? user->ssl_trust_store : nullptr));
        if (dev != nullptr && dev->entry_point != nullptr) {
            log_info("\n   entry-point: %s", C(dev->entry_point));
        }
        // 0 means that no transport was chosen, and the line is left out.
        if (dev != nullptr && dev->transport != 0) {
            log_info("\n   transport: %s",
                     C(ses_get_transport_name(static_cast<ses_transport_t>(dev->transport))));
        }
        if (cfg->comment != nullptr) {
            log_info("\n   comment: %s", C(cfg->comment));
        }
        show_session_event_handlers(cfg);
        log_info("\n");
        return;
    default:
        // A mode outside the three known ones is recorded as an internal error, and nothing is
        // shown.
        set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        return;
    }
}
