// Session groups: named sets of session profiles that are connected together and receive
// one request together.

#include "pemb/tessor_group.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mgr/mgr.h"
#include "mgr/mgr_rpc.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_edit_out.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_http.h"
#include "pemb/tessor_profile_store.h"
#include "pemb/tessor_reply.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_session_cmds.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_ut_run.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "qorv/ses.h"
#include "qorv/xmlns.h"

namespace {

const char *S(const xmlChar *text) { return text != nullptr ? C(text) : ""; }
const char *TF(bool flag) { return flag ? "true" : "false"; }

const uint32_t kDefaultReconnectInterval = 30;
const uint32_t kDefaultReconnectTries = 5;

// Each block's context, kept beside the block: it lives from group_session_init to
// group_session_cleanup.
// Hosts may make and free blocks from several threads: the table is locked.
std::map<const server_cb_t *, tessor_group_context_t *> contexts;
std::mutex contexts_lock;

tessor_group_context_t *ctx_of(server_cb_t *server_cb) {
    std::lock_guard<std::mutex> hold(contexts_lock);
    auto it = contexts.find(server_cb);
    return it != contexts.end() ? it->second : nullptr;
}

group_session_t *first_group(tessor_group_context_t *ctx) {
    return ctx != nullptr ? static_cast<group_session_t *>(dlq_firstEntry(&ctx->groupQ)) : nullptr;
}

group_session_t *next_group(group_session_t *group) {
    return static_cast<group_session_t *>(dlq_nextEntry(group));
}

group_member_t *first_member(group_session_t *group) {
    return static_cast<group_member_t *>(dlq_firstEntry(&group->sessionQ));
}

group_member_t *next_member(group_member_t *member) {
    return static_cast<group_member_t *>(dlq_nextEntry(member));
}

// The member's session when it was started from the member's profile.
// The block's profiles and sessions by name, made once for a walk over a group's members
// (a group may hold a thousand members: one lookup each must not walk both lists).
class member_view {
public:
    explicit member_view(server_cb_t *server_cb) {
        for (session_cfg_t *cfg = get_first_session_cfg(server_cb); cfg != nullptr;
             cfg = get_next_session_cfg(cfg)) {
            cfgs_.emplace(key(cfg->name), cfg);
        }
        for (auto *scb = static_cast<session_cb_t *>(
                 server_cb != nullptr ? dlq_firstEntry(&server_cb->session_cbQ) : nullptr);
             scb != nullptr; scb = static_cast<session_cb_t *>(dlq_nextEntry(scb))) {
            scbs_.emplace(key(get_session_name(scb)), scb);
        }
    }
    session_cfg_t *cfg(const xmlChar *name) const {
        auto it = cfgs_.find(key(name));
        return it != cfgs_.end() ? it->second : nullptr;
    }
    // The member's session when it was started from the member's profile.
    session_cb_t *session(const xmlChar *name) const {
        session_cfg_t *c = cfg(name);
        auto it = c != nullptr ? scbs_.find(key(name)) : scbs_.end();
        return it != scbs_.end() && it->second->session_cfg == c ? it->second : nullptr;
    }
    bool connected(const xmlChar *name) const {
        session_cb_t *scb = session(name);
        return scb != nullptr && session_connected(scb);
    }

private:
    static std::string_view key(const xmlChar *name) {
        return name != nullptr ? std::string_view(C(name)) : std::string_view();
    }
    std::unordered_map<std::string_view, session_cfg_t *> cfgs_;
    std::unordered_map<std::string_view, session_cb_t *> scbs_;
};

// Each group's member names with their number of entries, made again only when the
// members changed: counting the members that are up walks the block's profiles and
// sessions once each and asks this table, where a view over every profile and session
// would be made for each connect of a thousand members. The members' list is compared
// with the one the table was made from (entries, in order), so a list changed anywhere is
// seen. Beside it, the member a running connect chain looks at next.
class member_table {
public:
    using counts = std::unordered_map<std::string, uint32_t>;

    // The table of 'group' as its members are now.
    std::shared_ptr<const counts> of(const group_session_t *group) {
        std::lock_guard<std::mutex> hold(lock_);
        Kept &kept = kept_[group];
        if (kept.table == nullptr || !same_members(group, kept)) {
            auto table = std::make_shared<counts>();
            kept.shape.clear();
            kept.names.clear();
            for (const group_member_t *m = first_of(group); m != nullptr; m = next_of(m)) {
                kept.shape.push_back(m);
                kept.names.push_back(m->name);
                ++(*table)[C(m->name)];
            }
            kept.table = std::move(table);
            kept.resume = nullptr;
        }
        return kept.table;
    }
    void drop(const group_session_t *group) {
        std::lock_guard<std::mutex> hold(lock_);
        kept_.erase(group);
    }
    // The member a running chain looks at next: NULL for the first, or when the members
    // changed since it was set.
    group_member_t *resume_at(const group_session_t *group) {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = kept_.find(group);
        if (it == kept_.end() || it->second.resume == nullptr ||
            !same_members(group, it->second)) {
            return nullptr;
        }
        return it->second.resume;
    }
    void set_resume_at(const group_session_t *group, group_member_t *member) {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = kept_.find(group);
        if (it != kept_.end()) {
            it->second.resume = member;
        }
    }

private:
    struct Kept {
        std::vector<const group_member_t *> shape;  // the entries the table was made from
        std::vector<const xmlChar *> names;         // and their names
        std::shared_ptr<const counts> table;
        group_member_t *resume = nullptr;
    };
    static const group_member_t *first_of(const group_session_t *group) {
        return static_cast<const group_member_t *>(
            dlq_firstEntry(const_cast<dlq_hdrT *>(&group->sessionQ)));
    }
    static const group_member_t *next_of(const group_member_t *m) {
        return static_cast<const group_member_t *>(dlq_nextEntry(const_cast<group_member_t *>(m)));
    }
    static bool same_members(const group_session_t *group, const Kept &kept) {
        size_t i = 0;
        for (const group_member_t *m = first_of(group); m != nullptr; m = next_of(m), ++i) {
            if (i >= kept.shape.size() || kept.shape[i] != m || kept.names[i] != m->name) {
                return false;
            }
        }
        return i == kept.shape.size();
    }
    std::mutex lock_;
    std::unordered_map<const group_session_t *, Kept> kept_;
};

member_table &members_of_groups() {
    static member_table table;
    return table;
}

// The member entries of 'table' that the session 'scb' stands for, when it was started
// from a member's profile (profile names are unique in a block: its own profile is that
// member's); 0 for any other session.
uint32_t member_entries(const member_table::counts &table, const xmlChar *name) {
    if (name == nullptr) {
        return 0;
    }
    auto it = table.find(C(name));
    return it != table.end() ? it->second : 0;
}

uint32_t member_session(const member_table::counts &table, const session_cb_t *scb) {
    return scb->session_cfg != nullptr ? member_entries(table, scb->session_cfg->name) : 0;
}

session_cb_t *first_scb(server_cb_t *server_cb) {
    return static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
}

session_cb_t *next_scb(session_cb_t *scb) {
    return static_cast<session_cb_t *>(dlq_nextEntry(scb));
}

status_t append_member(group_session_t *group, const xmlChar *name) {
    auto *member = static_cast<group_member_t *>(calloc(1, sizeof(group_member_t)));
    if (member == nullptr || !profile_copy_text(name, &member->name)) {
        free(member);
        return STATUS_INTERNAL_MEM;
    }
    dlq_enque(member, &group->sessionQ);
    return STATUS_OK;
}

// Profiles that follow 'group' follow none any more; a profile that follows another
// group keeps its link.
void clear_links_to(server_cb_t *server_cb, const group_session_t *group) {
    for (session_cfg_t *cfg = get_first_session_cfg(server_cb); cfg != nullptr;
         cfg = get_next_session_cfg(cfg)) {
        if (cfg->group == group) {
            cfg->group = nullptr;
        }
    }
}

// Unlink and free a group after clearing every link to it.
void drop_group(server_cb_t *server_cb, group_session_t *group) {
    tessor_group_context_t *ctx = ctx_of(server_cb);
    clear_links_to(server_cb, group);
    dlq_remove(group);
    if (ctx != nullptr && (ctx->cur_group == group || dlq_empty(&ctx->groupQ))) {
        ctx->cur_group = nullptr;
    }
    free_group(group);
}

// Member check of the add and create forms: 306, 224 or 0.
status_t member_check(server_cb_t *server_cb, group_session_t *group, const xmlChar *name) {
    if (name == nullptr) {
        return STATUS_MISSING_INDEX_COMPONENT;
    }
    session_cfg_t *cfg = find_session_cfg(server_cb, name);
    if (cfg == nullptr) {
        log_error("\nError: session %s is not configured in saved list \n", C(name));
        return STATUS_MISSING_INDEX_COMPONENT;
    }
    if (find_session_in_this_group(group, name) != nullptr) {
        log_info("\nsession is already in this group %s/%s \n", C(group->name), C(name));
        return STATUS_DUPLICATE_ENTRY;
    }
    if (group_session_t *other = find_group_for_this_session(server_cb, name)) {
        log_debug("\nsession %s is in the group %s", C(name), C(other->name));
    }
    return STATUS_OK;
}

status_t add_member(server_cb_t *server_cb, group_session_t *group, const xmlChar *name) {
    status_t res = append_member(group, name);
    if (res == STATUS_OK) {
        find_session_cfg(server_cb, name)->group = group;
        group->session_count++;
    }
    return res;
}

// The `session` values of the command's input, in order.
template <typename Fn>
void for_each_session_parm(val_value_t *valset, Fn fn) {
    for (val_value_t *v = val_get_first_child(valset); v != nullptr; v = val_get_next_child(v)) {
        if (val_name(v) != nullptr && xml_strcmp(val_name(v), X("session")) == 0 && v->res == STATUS_OK &&
            v->str != nullptr) {
            fn(v->str);
        }
    }
}

bool has_session_parm(val_value_t *valset) {
    bool found = false;
    for_each_session_parm(valset, [&found](const xmlChar *) { found = true; });
    return found;
}

// "session 'a'", "sessions 'a', 'b'", or "no session".
std::string member_names(const std::vector<const group_member_t *> &members) {
    if (members.empty()) {
        return "no session";
    }
    std::string text = members.size() == 1 ? "session " : "sessions ";
    for (size_t i = 0; i < members.size(); ++i) {
        text += (i != 0 ? ", '" : "'") + std::string(C(members[i]->name)) + "'";
    }
    return text;
}

// Every member entry of the group, in order.
std::vector<const group_member_t *> all_members(group_session_t *group) {
    std::vector<const group_member_t *> members;
    for (group_member_t *m = first_member(group); m != nullptr; m = next_member(m)) {
        members.push_back(m);
    }
    return members;
}

status_t group_add_form(server_cb_t *server_cb, val_value_t *valset, const xmlChar *name) {
    group_session_t *group = find_group_for_this_name(server_cb, name);
    if (group == nullptr) {
        log_error("\ngroup %s is not configured \n", C(name));
        log_error("\n   Use the 'group create %s' command instead.\n", C(name));
        return STATUS_OK;
    }
    if (is_group_connected(server_cb, group)) {
        log_error("\nError: cannot add to the group '%s' because it is active", C(name));
        return STATUS_OK;
    }
    status_t res = STATUS_OK;
    for_each_session_parm(valset, [&](const xmlChar *member) {
        if (res == STATUS_OK && member_check(server_cb, group, member) == STATUS_OK) {
            res = add_member(server_cb, group, member);
        }
    });
    return res;
}

status_t group_connect_form(server_cb_t *server_cb, val_value_t *valset, const xmlChar *name) {
    tessor_group_context_t *ctx = ctx_of(server_cb);
    group_session_t *group = find_group(ctx, name);
    if (group == nullptr) {
        log_error("\nError: group '%s' not found", C(name));
        return STATUS_OK;
    }
    if (check_ok_to_connect_group(server_cb, ctx, group) != STATUS_OK) {
        log_error("\nError: not OK to connect to group '%s'", C(name));
        return STATUS_OK;
    }
    if (val_value_t *v = val_find_child(valset, nullptr, X("reconnect-interval"))) {
        group->reconnect_interval = v->res == STATUS_OK ? v->unum : group->reconnect_interval;
    }
    if (val_value_t *v = val_find_child(valset, nullptr, X("reconnect-tries"))) {
        group->reconnect_tries = v->res == STATUS_OK ? v->unum : group->reconnect_tries;
    }
    const struct {
        const char *node;
        bool *flag;
    } flags[] = {{"lost-ok", &group->lost_ok},
                 {"missing-ok", &group->missing_ok},
                 {"missing-connect-ok", &group->missing_connect_ok}};
    for (const auto &f : flags) {
        val_value_t *v = val_find_child(valset, nullptr, X(f.node));
        if (v != nullptr && v->res == STATUS_OK) {
            *f.flag = v->boo;
        }
    }
    if (get_group_connect_status(server_cb, group) == 2) {
        log_info("\nGroup '%s': every session is connected already", C(name));
    } else {
        log_info("\nGroup '%s': connecting %s, one after the other; the group is now current",
                 C(name), member_names(all_members(group)).c_str());
    }
    return connect_group(server_cb, ctx, group);
}

status_t group_create_form(server_cb_t *server_cb, val_value_t *valset, const xmlChar *name) {
    tessor_group_context_t *ctx = ctx_of(server_cb);
    if (find_group(ctx, name) != nullptr) {
        log_error("\n group %s already exists. \n", C(name));
        log_error("\n use command of group add to add to group %s. \n", C(name));
        return STATUS_OK;
    }
    if (ctx == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = STATUS_OK;
    group_session_t *group = group_new(name, &res);
    if (group == nullptr) {
        return res;
    }
    dlq_enque(group, &ctx->groupQ);
    for_each_session_parm(valset, [&](const xmlChar *member) {
        if (res != STATUS_OK) {
            return;
        }
        if (xml_strcmp(member, name) == 0) {
            log_error("\nError: group name %s cannot be the same as a session name %s\n",
                      C(name), C(member));
            log_error("\nError: session %s is not added to the group %s\n", C(member), C(name));
            return;
        }
        if (member_check(server_cb, group, member) == STATUS_OK) {
            res = add_member(server_cb, group, member);
        }
    });
    if (dlq_empty(&group->sessionQ)) {
        drop_group(server_cb, group);
        return res;
    }
    update_tessor_param_change_flag(TESSOR_FILE_SESSIONS, true);
    log_info("\nGroup '%s' created with %s", C(name), member_names(all_members(group)).c_str());
    // A current session named in it answers for the group from now on.
    session_cb_t *cur = get_cur_session_cb(server_cb);
    if (cur != nullptr && !cur->is_default && group_of_session(cur) == group) {
        log_info("\nGroup '%s' is now current: session '%s' is a member, and every request "
                 "goes to the whole group",
                 C(name), C(get_session_name(cur)));
    }
    return res;
}

void group_list_form(server_cb_t *server_cb, uint32_t mode) {
    group_session_t *group = first_group(ctx_of(server_cb));
    if (group == nullptr) {
        log_info("\nNo groups found\n");
        return;
    }
    for (; group != nullptr; group = next_group(group)) {
        show_group(server_cb, group, mode);
    }
    log_info("\n");
}

void group_remove_form(server_cb_t *server_cb, val_value_t *valset, const xmlChar *name) {
    group_session_t *group = find_group_for_this_name(server_cb, name);
    if (group == nullptr) {
        log_error("\ngroup %s is not configured \n", C(name));
        return;
    }
    if (!group_allows_remove(server_cb, group)) {
        log_error("\nError: cannot remove a session from group '%s' because it is active",
                  C(name));
        return;
    }
    for_each_session_parm(valset, [&](const xmlChar *member) {
        if (find_session_in_this_group(group, member) == nullptr) {
            return;
        }
        free_session_from_group(group, member);
        // Only a link to this group goes: the profile may follow another one.
        session_cfg_t *cfg = find_session_cfg(server_cb, member);
        if (cfg != nullptr && cfg->group == group) {
            cfg->group = nullptr;
        }
    });
    update_tessor_param_change_flag(TESSOR_FILE_SESSIONS, true);
}

uint32_t group_help_mode(val_value_t *valset) {
    if (profile_parm_text(valset, "brief") != nullptr) {
        return HELP_MODE_BRIEF;
    }
    return profile_parm_text(valset, "normal") != nullptr ? HELP_MODE_NORMAL : HELP_MODE_FULL;
}

status_t bool_leaf(val_value_t *entry, const char *node, bool flag) {
    return profile_add_leaf(entry, node, X(TF(flag)), "group");
}

status_t num_leaf(val_value_t *entry, const char *node, uint32_t num) {
    return profile_add_leaf(entry, node, X(std::to_string(num).c_str()), "group");
}

}  // namespace

tessor_group_context_t *get_group_context(server_cb_t *server_cb) { return ctx_of(server_cb); }

void group_session_init(server_cb_t *server_cb) {
    if (server_cb == nullptr || ctx_of(server_cb) != nullptr) {
        return;
    }
    auto *ctx = static_cast<tessor_group_context_t *>(calloc(1, sizeof(tessor_group_context_t)));
    if (ctx == nullptr) {
        return;
    }
    dlq_createSQue(&ctx->groupQ);
    std::lock_guard<std::mutex> hold(contexts_lock);
    contexts[server_cb] = ctx;
}

void group_session_cleanup(server_cb_t *server_cb) {
    tessor_group_context_t *ctx = ctx_of(server_cb);
    if (ctx == nullptr) {
        return;
    }
    // Every group goes: the profiles' links to them are cleared in one walk (a walk per
    // group made the exit quadratic), then the groups are freed.
    std::unordered_set<const group_session_t *> groups;
    for (group_session_t *g = first_group(ctx); g != nullptr; g = next_group(g)) {
        groups.insert(g);
    }
    for (session_cfg_t *cfg = get_first_session_cfg(server_cb); cfg != nullptr;
         cfg = get_next_session_cfg(cfg)) {
        if (cfg->group != nullptr && groups.count(cfg->group) != 0) {
            cfg->group = nullptr;
        }
    }
    ctx->cur_group = nullptr;
    while (!dlq_empty(&ctx->groupQ)) {
        free_group(static_cast<group_session_t *>(dlq_deque(&ctx->groupQ)));
    }
    {
        std::lock_guard<std::mutex> hold(contexts_lock);
        contexts.erase(server_cb);
    }
    free(ctx);
}

group_session_t *group_new(const xmlChar *name, status_t *res) {
    if (name == nullptr) {
        *res = STATUS_MISSING_INDEX_COMPONENT;
        return nullptr;
    }
    auto *group = static_cast<group_session_t *>(calloc(1, sizeof(group_session_t)));
    if (group == nullptr || !profile_copy_text(name, &group->name)) {
        free(group);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    dlq_createSQue(&group->sessionQ);
    group->reconnect_interval = kDefaultReconnectInterval;
    group->reconnect_tries = kDefaultReconnectTries;
    *res = STATUS_OK;
    return group;
}

void free_group(group_session_t *group) {
    if (group == nullptr) {
        return;
    }
    members_of_groups().drop(group);
    while (!dlq_empty(&group->sessionQ)) {
        auto *member = static_cast<group_member_t *>(dlq_deque(&group->sessionQ));
        free(member->name);
        free(member);
    }
    free(group->name);
    free(group);
}

group_session_t *find_group(tessor_group_context_t *ctx, const xmlChar *name) {
    for (group_session_t *g = first_group(ctx); g != nullptr && name != nullptr; g = next_group(g)) {
        if (xml_strcmp(g->name, name) == 0) {
            return g;
        }
    }
    return nullptr;
}

group_session_t *find_group_for_this_name(server_cb_t *server_cb, const xmlChar *name) {
    return find_group(ctx_of(server_cb), name);
}

group_member_t *find_session_in_this_group(group_session_t *group, const xmlChar *name) {
    if (group == nullptr || name == nullptr) {
        return nullptr;
    }
    for (group_member_t *m = first_member(group); m != nullptr; m = next_member(m)) {
        if (xml_strcmp(m->name, name) == 0) {
            return m;
        }
    }
    return nullptr;
}

group_session_t *find_group_for_this_session(server_cb_t *server_cb, const xmlChar *name) {
    for (group_session_t *g = first_group(ctx_of(server_cb)); g != nullptr; g = next_group(g)) {
        if (find_session_in_this_group(g, name) != nullptr) {
            return g;
        }
    }
    return nullptr;
}

void free_session_from_group(group_session_t *group, const xmlChar *name) {
    group_member_t *member = find_session_in_this_group(group, name);
    if (member == nullptr) {
        return;
    }
    dlq_remove(member);
    free(member->name);
    free(member);
    if (group->session_count > 0) {
        group->session_count--;
    }
}

status_t set_cur_group(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *name) {
    group_session_t *group = find_group_for_this_name(server_cb, name);
    if (group == nullptr) {
        log_error("\nError: group '%s' not found", S(name));
        return STATUS_NOT_FOUND;
    }
    if (session_cb != nullptr && session_cb->session_cfg != nullptr) {
        session_cb->session_cfg->group = group;
        ctx_of(server_cb)->cur_group = group;
    }
    return STATUS_OK;
}

uint32_t get_group_connect_status(server_cb_t *server_cb, group_session_t *group) {
    if (group == nullptr || server_cb == nullptr) {
        return 0;
    }
    // The profiles and sessions are walked once each and their names asked of the
    // members: a status looked at after every step of a large group's connect stays cheap.
    uint32_t connected = 0;
    uint32_t existing = 0;
    bool bringing_up = false;
    const std::shared_ptr<const member_table::counts> table = members_of_groups().of(group);
    for (session_cfg_t *cfg = get_first_session_cfg(server_cb); cfg != nullptr;
         cfg = get_next_session_cfg(cfg)) {
        existing += member_entries(*table, cfg->name);
    }
    for (session_cb_t *scb = first_scb(server_cb); scb != nullptr; scb = next_scb(scb)) {
        const uint32_t entries = member_session(*table, scb);
        if (entries != 0 && session_connected(scb)) {
            connected += entries;
        }
        bringing_up = bringing_up || (entries != 0 && scb->state == MGR_STATE_BRINGUP);
    }
    if (log_get_system_log_level() >= LOG_LEVEL_DEBUG3) {
        const member_view view(server_cb);
        for (group_member_t *m = first_member(group); m != nullptr; m = next_member(m)) {
            if (session_cfg_t *cfg = view.cfg(m->name)) {
                show_session_cfg(server_cb, cfg, HELP_MODE_NORMAL);
            }
        }
    }
    // A member's profile may have gone since (missing-ok): count what exists now.
    group->session_count = existing;
    group->connected_count = connected;
    uint32_t status = 1;
    if (connected == 0) {
        status = 0;
    } else if (connected == group->session_count) {
        status = 2;
    }
    // A look at the status (a "group show" typed meanwhile) must not end a connect whose
    // first member is still in its bring-up.
    if (status == 2 || (status == 0 && !bringing_up)) {
        group->connecting = false;
    }
    return status;
}

bool is_group_connected(server_cb_t *server_cb, group_session_t *group) {
    bool any = false;
    const member_view view(server_cb);
    for (group_member_t *m = group != nullptr ? first_member(group) : nullptr; m != nullptr;
         m = next_member(m)) {
        session_cb_t *scb = view.session(m->name);
        if (scb == nullptr) {
            continue;
        }
        if (!session_connected(scb)) {
            return false;
        }
        any = true;
    }
    return any;
}

bool group_allows_remove(server_cb_t *server_cb, group_session_t *group) {
    return group != nullptr &&
           (!is_group_connected(server_cb, group) || (group->missing_ok && group->lost_ok));
}

status_t check_ok_to_connect_group(server_cb_t *server_cb, tessor_group_context_t *,
                                   group_session_t *group) {
    if (get_group_connect_status(server_cb, group) == 1 && group->connecting) {
        return STATUS_RESOURCE_IN_USE;
    }
    return STATUS_OK;
}

namespace {

// The session of member 'name' when it was started from the member's profile 'cfg', as
// member_view finds it, for one member without a view over all of them.
session_cb_t *member_scb(server_cb_t *server_cb, const xmlChar *name, const session_cfg_t *cfg) {
    for (session_cb_t *scb = first_scb(server_cb); scb != nullptr; scb = next_scb(scb)) {
        if (xml_strcmp(get_session_name(scb), name) == 0) {
            return scb->session_cfg == cfg ? scb : nullptr;
        }
    }
    return nullptr;
}

// Starts the first member, from 'from' on, that is not connected; the chain ends when
// none is left. A chain that goes on resumes at the member it started last: the members
// before it were up when it passed them, and a lost session ends the chain.
status_t connect_group_from(server_cb_t *server_cb, tessor_group_context_t *ctx,
                            group_session_t *group, group_member_t *from) {
    ctx->cur_group = group;
    for (group_member_t *m = from; m != nullptr; m = next_member(m)) {
        session_cfg_t *cfg = find_session_cfg(server_cb, m->name);
        if (cfg == nullptr) {
            continue;
        }
        cfg->group = group;
        session_cb_t *scb = member_scb(server_cb, m->name, cfg);
        if (!session_connected(scb)) {
            members_of_groups().set_resume_at(group, m);
            if (scb != nullptr && scb->state == MGR_STATE_BRINGUP) {
                // Its bring-up goes on; its end continues the chain.
                group->connecting = true;
                return STATUS_OK;
            }
            group->connecting = true;
            status_t res = handle_start_session(server_cb, m->name);
            if (res != STATUS_OK) {
                // A member that fails to start ends the chain.
                group->connecting = false;
            }
            return res;
        }
    }
    members_of_groups().set_resume_at(group, nullptr);
    group->connecting = false;
    return STATUS_OK;
}

}  // namespace

status_t connect_group(server_cb_t *server_cb, tessor_group_context_t *ctx,
                       group_session_t *group) {
    if (server_cb == nullptr || ctx == nullptr || group == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return connect_group_from(server_cb, ctx, group, first_member(group));
}

void check_group_connection(server_cb_t *server_cb) {
    tessor_group_context_t *ctx = ctx_of(server_cb);
    group_session_t *group = ctx != nullptr ? ctx->cur_group : nullptr;
    if (group == nullptr || !group->connecting) {
        return;
    }
    // The chain starts the next member that is not up, or ends when every one is.
    (void)members_of_groups().of(group);   // the members as they are now
    group_member_t *from = members_of_groups().resume_at(group);
    (void)connect_group_from(server_cb, ctx, group, from != nullptr ? from : first_member(group));
}

void update_group_connect_progress(server_cb_t *server_cb, bool flag) {
    tessor_group_context_t *ctx = ctx_of(server_cb);
    if (ctx != nullptr && ctx->cur_group != nullptr) {
        ctx->cur_group->connecting = flag;
    }
}

status_t update_group_connected_count(server_cb_t *server_cb, session_cb_t *session_cb,
                                      bool up) {
    if (session_cb == nullptr || session_cb->session_cfg == nullptr) {
        return STATUS_INVALID_VALUE;
    }
    group_session_t *group = session_cb->session_cfg->group;
    if (group == nullptr) {
        return STATUS_OK;
    }
    // The other members as they are now, plus this one when it came up: a session closed
    // on two paths, or one never counted up, cannot move the count off the truth.
    uint32_t connected = 0;
    uint32_t member = 0;
    const std::shared_ptr<const member_table::counts> table = members_of_groups().of(group);
    for (session_cb_t *scb = first_scb(server_cb); scb != nullptr; scb = next_scb(scb)) {
        if (scb == session_cb) {
            member = member_session(*table, scb);
        } else if (session_connected(scb)) {
            connected += member_session(*table, scb);
        }
    }
    group->connected_count = connected + (up ? member : 0);
    return STATUS_OK;
}

session_cb_t *find_a_sescb_connected_in_group(server_cb_t *server_cb, group_session_t *group) {
    session_cb_t *found = nullptr;
    const member_view view(server_cb);
    for (group_member_t *m = group != nullptr ? first_member(group) : nullptr; m != nullptr;
         m = next_member(m)) {
        session_cb_t *scb = view.session(m->name);
        if (scb != nullptr && session_connected(scb)) {
            found = scb;
        }
    }
    return found;
}

group_session_t *group_of_session(const session_cb_t *session_cb) {
    if (session_cb == nullptr || session_cb->session_cfg == nullptr) {
        return nullptr;
    }
    return session_cb->session_cfg->group;
}

bool group_replies_pending(server_cb_t *server_cb, const session_cb_t *session_cb) {
    const group_session_t *group = group_of_session(session_cb);
    if (server_cb == nullptr || group == nullptr) {
        return false;
    }
    // One walk over the block's sessions: the members are those whose profile follows
    // the group. A member still waiting for a reply holds the next line, whether the
    // reply is a typed request's copy or the member's own work (its modules, its copy of
    // running): a request sent meanwhile would cross replies with that work, so the line
    // goes to every member once each one is free.
    for (session_cb_t *scb = first_scb(server_cb); scb != nullptr; scb = next_scb(scb)) {
        if (scb != session_cb && group_of_session(scb) == group &&
            (scb->state == MGR_STATE_WAIT_REPLY ||
             scb->command_mode == CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER)) {
            return true;
        }
    }
    return false;
}

bool group_takes_request(const session_cb_t *session_cb) {
    if (group_of_session(session_cb) == nullptr) {
        return false;
    }
    const server_cb_t *server_cb = find_server_cb_of_session(session_cb);
    return (server_cb == nullptr || !server_cb->internal_line) &&
           session_cb->command_mode == CMD_MODE_NONE && !session_cb->walk_start;
}

bool group_fans_out(const session_cb_t *session_cb, const mgr_rpc_req_t *req) {
    return req != nullptr && group_takes_request(session_cb) && req->raw_xml == nullptr &&
           req->uri == nullptr && req->body == nullptr;
}

std::vector<session_cb_t *> group_members_up(server_cb_t *server_cb,
                                             const session_cb_t *session_cb) {
    std::vector<session_cb_t *> up;
    group_session_t *group = group_of_session(session_cb);
    if (server_cb == nullptr || group == nullptr) {
        return up;
    }
    const member_view view(server_cb);
    for (group_member_t *m = first_member(group); m != nullptr; m = next_member(m)) {
        session_cb_t *member = view.session(m->name);
        if (member != nullptr && session_connected(member)) {
            up.push_back(member);
        }
    }
    return up;
}

session_cb_t *group_config_session(server_cb_t *server_cb, const session_cb_t *session_cb) {
    // Its edits go out as <edit-config>: the first connected member speaking NETCONF
    // takes configuration mode, and the group still gets each apply.
    for (session_cb_t *member : group_members_up(server_cb, session_cb)) {
        ses_cb_t *scb = session_cb_get_scb(member);
        if (scb != nullptr && http_protocol_name(scb) == nullptr) {
            return member;
        }
    }
    return nullptr;
}

std::string group_netconf_only_reason(const ses_cb_t *scb, const char *what) {
    const char *proto = http_protocol_name(scb);
    return (what != nullptr ? std::string(what) + " needs NETCONF" : "a NETCONF operation") +
           "; the session speaks " + (proto != nullptr ? proto : "no NETCONF");
}

namespace {

// Why a connected member takes no typed request now: it is in the middle of work of its
// own (its modules, its copy of running, its locks), whose replies the session tells apart
// by what it is doing, not by which request they answer. NULL when it is free.
const char *member_busy(const session_cb_t *member) {
    const uint32_t mode = member->command_mode;
    if (mode == CMD_MODE_NONE) {
        return nullptr;
    }
    // The retrieval's modes (2 to 7) and the schema-mount and SID lookups that end it.
    const bool loading = (mode >= CMD_MODE_AUTOLOAD && mode <= CMD_MODE_AUTOLOAD_SUBMODULE) ||
                         mode == CMD_MODE_SM_INFO || mode == CMD_MODE_SID_INFO;
    return loading ? "is still loading its modules" : "is busy with requests of its own";
}

}  // namespace

status_t group_send_each(server_cb_t *server_cb, session_cb_t *session_cb, const char *what,
                         const group_member_send_t &send) {
    group_session_t *group = group_of_session(session_cb);
    if (server_cb == nullptr || group == nullptr || what == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    status_t first_failure = STATUS_OK;
    const group_member_t *failed = nullptr;
    std::vector<const group_member_t *> sent;
    std::vector<const group_member_t *> unsent;
    // No member is passed over in silence: each one that gets nothing is named with why.
    auto not_sent = [&](const group_member_t *m, const std::string &why) {
        log_error("\nError: group '%s' session '%s': <%s> not sent (%s)", C(group->name),
                  C(m->name), what, why.c_str());
        unsent.push_back(m);
    };
    // A member whose request could not go out ends the walk: the members after it are
    // skipped, so a failing device does not leave the later ones changed behind it.
    auto fail = [&](const group_member_t *m, status_t res, const std::string &why) {
        not_sent(m, why.empty() ? std::string(get_error_string(res)) : why);
        first_failure = res;
        failed = m;
    };
    const member_view view(server_cb);
    for (group_member_t *m = first_member(group); m != nullptr; m = next_member(m)) {
        session_cb_t *member = view.session(m->name);
        if (member == nullptr || !session_connected(member)) {
            log_warn("\nWarning: group '%s' session '%s': <%s> not sent (not connected)",
                     C(group->name), C(m->name), what);
            unsent.push_back(m);
            continue;
        }
        if (failed != nullptr) {
            not_sent(m, std::string("skipped after session '") + C(failed->name) + "' failed");
            continue;
        }
        if (session_cb_get_scb(member) == nullptr) {
            set_error(__FILE__, __LINE__, STATUS_INTERNAL_PTR, 0);
            not_sent(m, "no manager session");
            continue;
        }
        if (member->state == MGR_STATE_CONNECTING || member->state == MGR_STATE_BRINGUP) {
            // Its protocol is not even known yet; it takes no request before its hello.
            fail(m, STATUS_SESSION_FAILED, "the session is still being brought up");
            continue;
        }
        if (const char *busy = member != session_cb ? member_busy(member) : nullptr) {
            // Its own replies would be taken for this request's and this one's for theirs;
            // the others are still sent to.
            log_warn("\nWarning: group '%s' session '%s' %s; <%s> not sent", C(group->name),
                     C(m->name), busy, what);
            unsent.push_back(m);
            continue;
        }
        group_member_report_t report;
        status_t res = send(member, &report);
        if (res == STATUS_SKIPPED) {
            // Nothing to send: the member needs no such request (its reason says why).
            log_info("\ngroup '%s' session '%s' %s", C(group->name), C(m->name),
                     report.why.c_str());
            continue;
        }
        if (res != STATUS_OK) {
            fail(m, res, report.why);
            continue;
        }
        sent.push_back(m);
        log_info("\nabout to send <%s>:", report.sent.empty() ? what : report.sent.c_str());
        log_info("on Group of '%s' Session of '%s'", C(group->name), C(m->name));
    }
    if (first_failure != STATUS_OK) {
        // The last word of a failed walk says where the request went: the members it
        // reached answer below.
        log_error("\nError: group '%s': <%s> sent to %s; not sent to %s", C(group->name), what,
                  member_names(sent).c_str(), member_names(unsent).c_str());
    }
    return first_failure;
}

namespace {

// A NETCONF protocol operation (<get>, <edit-config>, ...): RESTCONF has its own
// resources for them, so a RESTCONF member cannot take it as an operation.
bool netconf_protocol_operation(obj_template_t *rpc) {
    const xmlChar *uri = rpc != nullptr ? xmlns_get_ns_name(obj_get_nsid(rpc)) : nullptr;
    return uri != nullptr &&
           xml_strcmp(uri, X("urn:ietf:params:xml:ns:netconf:base:1.0")) == 0;
}

// The word for what a candidate's <commit>, <discard-changes> or <validate> would do,
// or NULL for any other operation.
const char *restconf_needs_no(obj_template_t *rpc, const val_value_t *input) {
    if (!netconf_protocol_operation(rpc)) {
        return nullptr;
    }
    const xmlChar *name = obj_get_name(rpc);
    if (xml_strcmp(name, X("commit")) == 0) {
        return "commit";
    }
    if (xml_strcmp(name, X("discard-changes")) == 0) {
        return "discard";
    }
    if (xml_strcmp(name, X("validate")) == 0) {
        val_value_t *source = input != nullptr
                                  ? val_find_child(input, nullptr, X("source"))
                                  : nullptr;
        if (source != nullptr && val_find_child(source, nullptr, X("candidate")) != nullptr) {
            return "validate";
        }
    }
    return nullptr;
}

// Whether 'v' and every node below it merge; their nc:operation attributes are dropped
// on the way, since the datastore PATCH is a merge throughout.
bool merges_only(val_value_t *v) {
    if (v->editop != VAL_EDITOP_NONE && v->editop != VAL_EDITOP_MERGE) {
        return false;
    }
    if (val_value_t *op = val_find_meta(v, xmlns_nc_id(), X("operation"))) {
        if (op->str == nullptr || xml_strcmp(op->str, X("merge")) != 0) {
            return false;
        }
        val_remove_meta(op);
    }
    v->editop = VAL_EDITOP_NONE;
    for (val_value_t *c = val_get_first_child(v); c != nullptr; c = val_get_next_child(c)) {
        if (!merges_only(c)) {
            return false;
        }
    }
    return true;
}

// A RESTCONF member's copy of an <edit-config> whose edits all merge (configuration
// mode's lines without "no"): the merge command's form, a PATCH of the datastore resource
// with the <config> content, so the edit reaches this member too. A deletion or replace
// has no such form: the member is named, with what to use instead.
status_t restconf_edit_config(server_cb_t *server_cb, session_cb_t *member, ses_cb_t *scb,
                              const val_value_t *input, uint32_t timeout,
                              group_member_report_t *report) {
    const val_value_t *defop =
        input != nullptr ? val_find_child(input, nullptr, X("default-operation")) : nullptr;
    const val_value_t *config =
        input != nullptr ? val_find_child(input, nullptr, X("config")) : nullptr;
    bool merge = config != nullptr &&
                 (defop == nullptr ||
                  (defop->str != nullptr && xml_strcmp(defop->str, X("merge")) == 0));
    val_value_t *copy = merge ? val_clone(config) : nullptr;
    if (merge && copy == nullptr) {
        log_error("\nError: malloc failed");
        return STATUS_INTERNAL_MEM;
    }
    std::vector<val_value_t *> tops;
    for (val_value_t *c = copy != nullptr ? val_get_first_child(copy) : nullptr;
         merge && c != nullptr; c = val_get_next_child(c)) {
        merge = merges_only(c);
        tops.push_back(c);
    }
    if (!merge) {
        val_free_value(copy);
        report->why = group_netconf_only_reason(scb, "an <edit-config> that deletes or replaces") +
                      "; configuration-mode deletions go out as <edit-config>: use delete on "
                      "session '" + C(get_session_name(member)) + "'";
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    report->sent = "PATCH /data";
    const uint32_t before = session_requests_out(member);
    const status_t res =
        send_http_datastore_merge(server_cb, member, scb, copy, tops.data(), tops.size(), timeout);
    if (res == STATUS_OK) {
        edit_out_sent_last(member, before);
    }
    return res;
}

}  // namespace

std::string restconf_nothing_to_do(const ses_cb_t *scb, obj_template_t *rpc,
                                   const val_value_t *input) {
    const char *proto = http_protocol_name(scb);
    const char *nothing = proto != nullptr ? restconf_needs_no(rpc, input) : nullptr;
    return nothing != nullptr
               ? std::string("(") + proto + "): edits already took effect; nothing to " + nothing
               : std::string();
}

status_t group_mgr_rpc_send_request(server_cb_t *server_cb, session_cb_t *session_cb,
                                    obj_template_t *rpc, mgr_rpc_req_t *req, bool close) {
    if (server_cb == nullptr || group_of_session(session_cb) == nullptr || req == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    const xmlChar *rpcname = rpc != nullptr ? obj_get_name(rpc) : req->name;
    if (log_get_system_log_level() >= LOG_LEVEL_DEBUG3) {
        log_debug3("\n!!!!!!cmdname!!!!!! '%s'", S(rpcname));
    }
    const uint32_t timeout = session_settings(session_cb)->timeout;
    return group_send_each(server_cb, session_cb, S(rpcname),
                           [&](session_cb_t *member, group_member_report_t *report) {
        ses_cb_t *scb = session_cb_get_scb(member);
        const char *proto = http_protocol_name(scb);
        const std::string nothing = restconf_nothing_to_do(scb, rpc, req->data);
        if (!nothing.empty()) {
            report->why = nothing;
            return static_cast<status_t>(STATUS_SKIPPED);
        }
        if (ses_get_protocol(scb) == QORV_PROTO_RESTCONF && netconf_protocol_operation(rpc) &&
            xml_strcmp(rpcname, X("edit-config")) == 0) {
            return restconf_edit_config(server_cb, member, scb, req->data, timeout, report);
        }
        if (proto != nullptr && netconf_protocol_operation(rpc)) {
            report->why = group_netconf_only_reason(scb, nullptr);
            return static_cast<status_t>(STATUS_OPERATION_NOT_SUPPORTED);
        }
        val_value_t *copy = nullptr;
        if (req->data != nullptr) {
            copy = val_clone(req->data);
            if (copy == nullptr) {
                log_error("\nError: malloc failed");
                return static_cast<status_t>(STATUS_INTERNAL_MEM);
            }
        }
        mgr_rpc_req_t *out = mgr_rpc_new_request(scb);
        if (out == nullptr) {
            val_free_value(copy);
            return static_cast<status_t>(STATUS_INTERNAL_MEM);
        }
        out->rpc = rpc;
        out->data = copy;
        out->output = req->output;
        out->novalidate = req->novalidate;
        out->timeout = timeout;
        status_t res = set_request_trace_id(out);
        if (res == STATUS_OK) {
            res = mgr_rpc_send_request(scb, out, tessor_reply_handler);
        }
        if (res != STATUS_OK) {
            mgr_rpc_free_request(out);
            return res;
        }
        member->state = close ? MGR_STATE_WAIT_CLOSE : MGR_STATE_WAIT_REPLY;
        if (xml_strcmp(rpcname, X("edit-config")) == 0) {
            edit_out_sent(member, out);
        }
        tessor_ut_check_req(server_cb, member, out);
        return static_cast<status_t>(STATUS_OK);
    });
}

status_t check_start_sesion_cmd_limit(server_cb_t *server_cb, const xmlChar *name) {
    session_cfg_t *cfg = find_session_cfg(server_cb, name);
    if (cfg == nullptr) {
        log_error("\nError: saved session '%s' not found\n", S(name));
        return STATUS_INVALID_VALUE;
    }
    group_session_t *group = cfg->group;
    if (group == nullptr || (group->missing_connect_ok && group->lost_ok) ||
        dlq_count(&group->sessionQ) == 1) {
        return STATUS_OK;
    }
    log_error("\nError: The session %s is in the group %s.", C(name), C(group->name));
    log_error("\nError: Use group connect command for this session.");
    return STATUS_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE;
}

status_t check_stop_sesion_cmd_limit(server_cb_t *server_cb, const xmlChar *name) {
    session_cfg_t *cfg = find_session_cfg(server_cb, name);
    if (cfg == nullptr) {
        log_error("\nError: saved session '%s' not found\n", S(name));
        return STATUS_INVALID_VALUE;
    }
    if (cfg->group != nullptr) {
        log_error("\nError: Session %s is in the group %s.", C(name), C(cfg->group->name));
        return STATUS_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE;
    }
    return STATUS_OK;
}

status_t check_group_command_limit(server_cb_t *, const xmlChar *cmdname,
                                   session_cb_t *session_cb) {
    if (session_cb == nullptr || session_cb->session_cfg == nullptr) {
        return STATUS_INVALID_VALUE;
    }
    group_session_t *group = session_cb->session_cfg->group;
    if (group == nullptr || cmdname == nullptr) {
        return STATUS_OK;
    }
    if (xml_strncmp(cmdname, X("close-session"), 13) == 0 ||
        xml_strncmp(cmdname, X("get-locks"), 9) == 0) {
        log_error("\nError: The session %s is in  group %s.", C(session_cb->session_cfg->name),
                  C(group->name));
        log_error("\nError: The command is not supported in group");
        return STATUS_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE;
    }
    return STATUS_OK;
}

status_t check_session_is_allowed_to_stop(server_cb_t *server_cb, const xmlChar *name) {
    group_session_t *group = find_group_for_this_session(server_cb, name);
    if (group != nullptr && !group->missing_connect_ok) {
        return STATUS_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE;
    }
    return STATUS_OK;
}

status_t check_group_allows_delete(server_cb_t *server_cb, const xmlChar *name) {
    group_session_t *group = find_group_for_this_session(server_cb, name);
    if (group == nullptr) {
        return STATUS_OK;
    }
    if (is_group_connected(server_cb, group)) {
        log_error("\nError: session %s is configured in group %s \n", S(name), C(group->name));
        return STATUS_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE;
    }
    return group->missing_ok ? STATUS_OK : STATUS_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE;
}

status_t check_disconnect_group(void *, const xmlChar *name) {
    log_debug3("\ncheck_disconnect_group '%s'", S(name));
    return STATUS_OK;
}

status_t do_group_delete(server_cb_t *server_cb, tessor_group_context_t *ctx,
                         const xmlChar *name) {
    group_session_t *group = find_group(ctx, name);
    if (group == nullptr) {
        log_debug3("\nno group '%s' to delete", S(name));
        return STATUS_OK;
    }
    if (get_group_connect_status(server_cb, group) != 0) {
        log_error("\nError: cannot delete group '%s' because it is active", C(name));
        return STATUS_OPERATION_FAILED;
    }
    drop_group(server_cb, group);
    update_tessor_param_change_flag(TESSOR_FILE_SESSIONS, true);
    return STATUS_OK;
}

void show_group(server_cb_t *server_cb, group_session_t *group, uint32_t mode) {
    if (group == nullptr) {
        return;
    }
    static const char *const kStates[] = {"\n   This group is not connected.",
                                          "\n   This group is partially connected.",
                                          "\n   This group is fully connected."};
    log_info("\nGroup '%s'", C(group->name));
    log_info("%s", kStates[get_group_connect_status(server_cb, group)]);
    if (mode == HELP_MODE_FULL) {
        log_info("\n   missing-ok: %s\n   missing-connect-ok: %s\n   lost-ok: %s"
                 "\n   reconnect-interval: %u\n   reconnect-tries: %u\n   connected_cnt: %u"
                 "\n   number_of_sessions: %u",
                 TF(group->missing_ok), TF(group->missing_connect_ok), TF(group->lost_ok),
                 group->reconnect_interval, group->reconnect_tries, group->connected_count,
                 group->session_count);
    }
    if (mode == HELP_MODE_BRIEF) {
        return;
    }
    const member_view view(server_cb);
    for (group_member_t *m = first_member(group); m != nullptr; m = next_member(m)) {
        if (view.cfg(m->name) != nullptr) {
            log_info("\n   Session '%s' connected:%s", C(m->name), TF(view.connected(m->name)));
        }
    }
}

namespace {

// What a load of the group entries looks up for each member and each group, read once:
// the block's profiles by name and its groups by name (a walk of either list per member or
// per group made a large file quadratic).
class group_load_t {
public:
    group_load_t(server_cb_t *server_cb, tessor_group_context_t *ctx)
        : server_cb_(server_cb), ctx_(ctx) {
        sessions_.reserve(dlq_count(&server_cb->session_cfgQ));
        for (session_cfg_t *cfg = get_first_session_cfg(server_cb); cfg != nullptr;
             cfg = get_next_session_cfg(cfg)) {
            sessions_.emplace(profile_name_key(cfg->name), cfg);  // the first one stays
        }
        for (group_session_t *g = first_group(ctx); g != nullptr; g = next_group(g)) {
            groups_.emplace(profile_name_key(g->name), g);
        }
    }

    // A group from a "group" entry; members without a saved profile, "default" and
    // duplicates are dropped with an error. NULL with *res 233 or 3.
    group_session_t *make(const val_value_t *entry, status_t *res) const;
    // Put a loaded group in the queue: a connected group of that name keeps its place (the
    // new one is freed); an unconnected one is deleted first.
    status_t add(group_session_t *group);

private:
    session_cfg_t *session(const xmlChar *name) const {
        auto it = name != nullptr ? sessions_.find(profile_name_key(name)) : sessions_.end();
        return it != sessions_.end() ? it->second : nullptr;
    }

    server_cb_t *server_cb_;
    tessor_group_context_t *ctx_;
    std::unordered_map<std::string_view, session_cfg_t *> sessions_;
    std::unordered_map<std::string_view, group_session_t *> groups_;
};

group_session_t *group_load_t::make(const val_value_t *entry, status_t *res) const {
    const xmlChar *name = profile_entry_text(entry, "name", true);
    if (name == nullptr) {
        log_error("\nError: saved group missing 'name' element");
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    group_session_t *group = group_new(name, res);
    if (group == nullptr) {
        return nullptr;
    }
    const struct {
        const char *node;
        bool *flag;
    } flags[] = {{"missing-connect-ok", &group->missing_connect_ok},
                 {"missing-ok", &group->missing_ok},
                 {"lost-ok", &group->lost_ok}};
    for (const auto &f : flags) {
        if (val_value_t *v = profile_entry_leaf(entry, f.node)) {
            *f.flag = v->boo;
        }
    }
    if (val_value_t *v = profile_entry_leaf(entry, "reconnect-interval")) {
        group->reconnect_interval = v->unum;
    }
    if (val_value_t *v = profile_entry_leaf(entry, "reconnect-tries")) {
        group->reconnect_tries = v->unum;
    }
    std::unordered_set<std::string_view> members;  // views of the entry's own texts
    for (val_value_t *v = val_get_first_child(entry); v != nullptr; v = val_get_next_child(v)) {
        if (val_name(v) == nullptr || xml_strcmp(val_name(v), X("session")) != 0) {
            continue;
        }
        session_cfg_t *cfg = session(v->str);
        if (v->str == nullptr || cfg == nullptr || xml_strcmp(v->str, X("default")) == 0) {
            log_error("\nError: Incorrect session '%s'", S(v->str));
            // The file still names it: the exit must not write the group without it.
            server_cb_->profile_load_failed |= 1u << TESSOR_FILE_SESSIONS;
            continue;
        }
        if (!members.insert(profile_name_key(v->str)).second) {
            log_error("\nError: Duplicate session '%s'", C(v->str));
            continue;
        }
        log_debug("\nAdding saved session '%s'", C(v->str));
        if (append_member(group, v->str) != STATUS_OK) {
            // No profile points to the group yet but those linked above.
            clear_links_to(server_cb_, group);
            free_group(group);
            *res = STATUS_INTERNAL_MEM;
            return nullptr;
        }
        group->session_count++;
        cfg->group = group;
    }
    *res = STATUS_OK;
    return group;
}

status_t group_load_t::add(group_session_t *group) {
    server_cb_t *server_cb = server_cb_;
    if (ctx_ == nullptr || group == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    auto found = groups_.find(profile_name_key(group->name));
    if (found != groups_.end()) {
        group_session_t *old = found->second;
        if (get_group_connect_status(server_cb, old) != 0) {
            log_error("\nError: skipping saved group '%s'; group name exists and is connected",
                      C(group->name));
            // The new group linked the members it read: they follow the old one again.
            for (session_cfg_t *cfg = get_first_session_cfg(server_cb); cfg != nullptr;
                 cfg = get_next_session_cfg(cfg)) {
                if (cfg->group == group) {
                    cfg->group = find_session_in_this_group(old, cfg->name) != nullptr ? old
                                                                                       : nullptr;
                }
            }
            free_group(group);
            return STATUS_OK;
        }
        // As `group delete` does: only the links to the old group are cleared.
        groups_.erase(found);
        drop_group(server_cb, old);
    }
    log_debug("\nAdding saved group '%s'", C(group->name));
    dlq_enque(group, &ctx_->groupQ);
    groups_.emplace(profile_name_key(group->name), group);
    return STATUS_OK;
}

}  // namespace

status_t load_group_entries(server_cb_t *server_cb, const val_value_t *const *entries,
                            size_t count) {
    if (server_cb == nullptr || (entries == nullptr && count != 0)) {
        return STATUS_INTERNAL_PTR;
    }
    if (count == 0) {
        return STATUS_OK;
    }
    group_load_t load(server_cb, ctx_of(server_cb));
    for (size_t i = 0; i < count; ++i) {
        status_t res = STATUS_OK;
        group_session_t *group = load.make(entries[i], &res);
        if (group != nullptr) {
            res = load.add(group);
        }
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

status_t add_group_entries(server_cb_t *server_cb, val_value_t *top) {
    status_t res = STATUS_OK;
    for (group_session_t *g = first_group(ctx_of(server_cb)); g != nullptr && res == STATUS_OK;
         g = next_group(g)) {
        val_value_t *entry = profile_add_entry(top, "group", g->name, "group", &res);
        if (entry == nullptr) {
            break;
        }
        res = bool_leaf(entry, "missing-connect-ok", g->missing_connect_ok);
        if (res == STATUS_OK) {
            res = bool_leaf(entry, "missing-ok", g->missing_ok);
        }
        if (res == STATUS_OK) {
            res = bool_leaf(entry, "lost-ok", g->lost_ok);
        }
        if (res == STATUS_OK) {
            res = num_leaf(entry, "reconnect-interval", g->reconnect_interval);
        }
        if (res == STATUS_OK) {
            res = num_leaf(entry, "reconnect-tries", g->reconnect_tries);
        }
        for (group_member_t *m = first_member(g); m != nullptr && res == STATUS_OK;
             m = next_member(m)) {
            res = profile_add_leaf(entry, "session", m->name, "group");
        }
    }
    return res;
}

status_t do_group(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                  const xmlChar *line, uint32_t len) {
    status_t res = STATUS_OK;
    val_value_t *valset = get_handler_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != STATUS_OK) {
        return res;
    }
    const bool sessions = has_session_parm(valset);
    const uint32_t mode = group_help_mode(valset);
    const xmlChar *add = profile_parm_text(valset, "add");
    const xmlChar *connect = profile_parm_text(valset, "connect");
    const xmlChar *create = profile_parm_text(valset, "create");
    const xmlChar *del = profile_parm_text(valset, "delete");
    const xmlChar *remove = profile_parm_text(valset, "remove");
    const xmlChar *show = profile_parm_text(valset, "show");
    if (add != nullptr && sessions) {
        res = group_add_form(server_cb, valset, add);
    } else if (connect != nullptr) {
        res = group_connect_form(server_cb, valset, connect);
    } else if (create != nullptr && sessions) {
        res = group_create_form(server_cb, valset, create);
    } else if (del != nullptr) {
        // A refusal is the command's result: a script must see that nothing was deleted.
        res = do_group_delete(server_cb, ctx_of(server_cb), del);
    } else if (profile_parm_text(valset, "list") != nullptr) {
        group_list_form(server_cb, mode);
    } else if (remove != nullptr && sessions) {
        group_remove_form(server_cb, valset, remove);
    } else if (show != nullptr) {
        show_group(server_cb, find_group_for_this_name(server_cb, show), mode);
    } else if (add != nullptr || create != nullptr || remove != nullptr) {
        log_error("\nError: Session parameter must also be present.\n");
        res = STATUS_MISSING_INDEX_COMPONENT;
    }
    val_free_value(valset);
    return res;
}
