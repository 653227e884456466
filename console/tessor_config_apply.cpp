// Configuration mode's pending edits and their <edit-config>.
//
// Edits stay in the session's queue until the request carrying them went out: the
// payload is built from copies, so a payload that fails to build or to send leaves
// every edit queued for the next apply. Sent edits are held until the reply, so that
// an apply the server refuses loses none of them.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_config.h"
#include "pemb/tessor_edit.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_http.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_save.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_yangmap.h"
#include "pemb/tessor_zmq.h"
#include "mgr/mgr_rpc.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/typ.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "qorv/xml_util.h"
#include "qorv/xml_val.h"
#include "qorv/xmlns.h"
#include "tessor_config_int.h"

namespace {

using cfgmode::edit_mode;

config_payload_hook_t g_payload_hook = nullptr;

// Per session, the edits of the outstanding configuration-mode <edit-config>, in queue
// order (engine thread only).
std::unordered_map<const session_cb_t *, std::vector<config_edit_t *>> g_held;

void hold_sent_edits(session_cb_t *s) {
    cfgmode::drop_held_edits(s);
    std::vector<config_edit_t *> &held = g_held[s];
    while (!dlq_empty(&s->config_editQ)) {
        held.push_back(static_cast<config_edit_t *>(dlq_deque(&s->config_editQ)));
    }
}

// The held edits go back before any queued since, as the oldest; their count.
uint32_t restore_held_edits(session_cb_t *s) {
    auto it = g_held.find(s);
    if (it == g_held.end()) {
        return 0;
    }
    std::vector<config_edit_t *> held = std::move(it->second);
    g_held.erase(it);
    dlq_hdrT later;
    dlq_createSQue(&later);
    dlq_block_enque(&s->config_editQ, &later);
    for (config_edit_t *e : held) {
        dlq_enque(e, &s->config_editQ);
    }
    dlq_block_enque(&later, &s->config_editQ);
    return static_cast<uint32_t>(held.size());
}

// A group's apply: what became of each member's copy of the <edit-config>, the current
// member's own among them. It is settled once no member waits for its reply: when every
// member took the edit, each commits its own candidate; any other end (a member refused
// it, got no reply in time, was canceled or lost, or was never sent it) commits none,
// since the members would part ways, and one report names what each member holds.
struct member_edit_t {
    enum outcome_t { NOT_SENT, WAITING, TAKEN, REFUSED };
    const session_cb_t *member;   // NULL once its record is freed (config_apply_forget)
    ses_id_t sid;
    char msgid[TESSOR_MSGID_SIZE];
    outcome_t outcome;   // WAITING at the end: sent, and no reply came
    std::string name;     // the member's session, for what is said of it
    std::string target;   // the datastore its edit writes; "" on RESTCONF (running at once)
};
struct group_apply_t {
    std::vector<member_edit_t> members;
    bool due = false;   // the current member's own edit is settled: the rest decide
    const server_cb_t *server_cb = nullptr;   // compared only
    std::string group;                        // the group's name, for the report
};
std::unordered_map<const session_cb_t *, group_apply_t> g_group_apply;
// Applies whose session's record was freed (the session was lost): nothing is committed,
// and the report follows once the other members have answered.
std::vector<group_apply_t> g_orphaned;

member_edit_t member_entry(session_cb_t *member, member_edit_t::outcome_t outcome) {
    ses_cb_t *scb = session_cb_get_scb(member);
    const bool netconf = scb != nullptr && http_protocol_name(scb) == nullptr;
    return member_edit_t{member,
                         member->mgr_sid,
                         {},
                         outcome,
                         C(get_session_name(member)),
                         netconf && member->default_target != nullptr ? C(member->default_target)
                                                                      : ""};
}

// The member's outcome once its request count passed 'before': waiting for the reply
// of the request it was sent, or not sent.
member_edit_t sent_entry(session_cb_t *member, uint32_t before) {
    member_edit_t e = member_entry(member, member_edit_t::WAITING);
    if (session_requests_out(member) <= before) {
        e.outcome = member_edit_t::NOT_SENT;
    } else if (!session_sent_msgid(member, before, e.msgid, sizeof e.msgid)) {
        // No id to know its reply by: taken as sent it was.
        e.outcome = member_edit_t::TAKEN;
    }
    return e;
}

// Before the send: each connected member, this one too, and its requests out.
std::vector<std::pair<session_cb_t *, uint32_t>> members_before(server_cb_t *server_cb,
                                                                session_cb_t *s) {
    std::vector<std::pair<session_cb_t *, uint32_t>> before;
    for (session_cb_t *m : group_members_up(server_cb, s)) {
        before.emplace_back(m, session_requests_out(m));
    }
    return before;
}

// Whether the send reached any member.
bool any_sent(const std::vector<std::pair<session_cb_t *, uint32_t>> &before) {
    return std::any_of(before.begin(), before.end(), [](const auto &b) {
        return session_requests_out(b.first) > b.second;
    });
}

// After the send: what each member got. An apply whose own edit did not go out has no
// reply of this session to wait for.
void note_group_apply(server_cb_t *server_cb, session_cb_t *s,
                      const std::vector<std::pair<session_cb_t *, uint32_t>> &before) {
    group_apply_t apply;
    apply.due = true;
    apply.server_cb = server_cb;
    const group_session_t *group = group_of_session(s);
    apply.group = group != nullptr ? C(group->name) : "";
    for (const auto &b : before) {
        apply.members.push_back(sent_entry(b.first, b.second));
        if (b.first == s && apply.members.back().outcome == member_edit_t::WAITING) {
            apply.due = false;
        }
    }
    g_group_apply[s] = std::move(apply);
}

bool all_taken(const group_apply_t &apply) {
    return std::all_of(apply.members.begin(), apply.members.end(),
                       [](const member_edit_t &e) { return e.outcome == member_edit_t::TAKEN; });
}

// Whether a member's server may hold some of the edit: it took it, or its reply never came.
bool any_may_hold(const group_apply_t &apply) {
    return std::any_of(apply.members.begin(), apply.members.end(), [](const member_edit_t &e) {
        return e.outcome == member_edit_t::TAKEN || e.outcome == member_edit_t::WAITING;
    });
}

// Whether a member still waits for the reply to its copy.
bool reply_pending(const group_apply_t &apply) {
    return std::any_of(apply.members.begin(), apply.members.end(), [](const member_edit_t &e) {
        return e.outcome == member_edit_t::WAITING && e.member != nullptr &&
               e.member->mgr_sid == e.sid && e.member->state == MGR_STATE_WAIT_REPLY;
    });
}

// The report of an apply that ended early: what each member holds, in group order. Nothing
// was taken back (a <discard-changes> would also drop every other uncommitted change of a
// shared candidate) and nothing was committed.
void report_early_end(const group_apply_t &apply) {
    const char *gname = apply.group.c_str();
    log_warn("\nWarning: group '%s': %s: no member is committed", gname,
             all_taken(apply) ? "the session that applied the edit ended before its commit"
                              : "not every member took the edit");
    for (const member_edit_t &e : apply.members) {
        const bool candidate = e.target == "candidate";
        const char *ds = candidate ? "candidate" : "running";
        switch (e.outcome) {
        case member_edit_t::TAKEN:
            if (candidate) {
                log_warn("\nWarning: group '%s' session '%s': the candidate still holds this "
                         "edit (not committed: not every member took it); commit or "
                         "discard-changes",
                         gname, e.name.c_str());
            } else {
                log_warn("\nWarning: group '%s' session '%s': the edit took effect on its "
                         "running configuration",
                         gname, e.name.c_str());
            }
            break;
        case member_edit_t::WAITING:
            log_warn("\nWarning: group '%s' session '%s': the edit got no reply: its %s "
                     "datastore may hold it; look at it ('sget-config source=%s')%s",
                     gname, e.name.c_str(), ds, ds,
                     candidate ? ", then commit or discard-changes" : "");
            break;
        case member_edit_t::REFUSED:
            log_warn("\nWarning: group '%s' session '%s': its edit was refused%s", gname,
                     e.name.c_str(),
                     candidate ? "; its candidate still holds what the server kept "
                                 "(discard-changes clears it)"
                               : "");
            break;
        default:
            log_warn("\nWarning: group '%s' session '%s': the edit was not sent to it; it "
                     "holds none of it",
                     gname, e.name.c_str());
            break;
        }
    }
    log_warn("\n");
}

// Why the member gets no commit, or NULL when it gets one: only a member that took the
// edit of an apply every member took is committed.
const char *not_committed_why(const group_apply_t &apply, const session_cb_t *member) {
    for (const member_edit_t &e : apply.members) {
        if (e.member == member && e.sid == member->mgr_sid) {
            return e.outcome == member_edit_t::TAKEN ? nullptr : "the edit did not reach it";
        }
    }
    return "the edit did not reach it";
}

uint8_t line_op(session_cb_t *s) {
    return s->config_no ? get_del_op(s) : static_cast<uint8_t>(OP_EDITOP_MERGE);
}

bool deletes(uint8_t op) { return op == OP_EDITOP_DELETE || op == OP_EDITOP_REMOVE; }

// The edits under 'v' as the user counts them (cfgmode::count_edits). The operation
// is read on the nodes, not the edit's: a queued edit's operation tells the strongest
// one of its lines, whichever node that line named.
uint32_t edits_under(const val_value_t *v) {
    if (v->obj == nullptr || !obj_is_container(v->obj) ||
        obj_get_presence_string(v->obj) != nullptr || v->editop != VAL_EDITOP_NONE) {
        return 1;
    }
    uint32_t count = 0;
    bool leaves = false;
    for (const val_value_t *c = val_get_first_child(v); c != nullptr; c = val_get_next_child(c)) {
        if (c->obj != nullptr && obj_is_leafy(c->obj)) {
            leaves = true;
        } else {
            count += edits_under(c);
        }
    }
    count += leaves ? 1 : 0;
    return count > 0 ? count : 1;
}

uint32_t edits_of(const config_edit_t *e) {
    return e->edit_value != nullptr ? edits_under(e->edit_value) : 0;
}

// Walk down 'pending' along the ancestors of 'node' in the edit tree: the deepest node
// of the pending subtree that matches an ancestor (or 'node'), and that ancestor.
val_value_t *match_path(val_value_t *pending, val_value_t *node, val_value_t **matched) {
    std::vector<val_value_t *> chain;
    for (val_value_t *v = node; v != nullptr; v = v->parent) {
        chain.insert(chain.begin(), v);
    }
    *matched = nullptr;
    if (chain.empty() || !cfgmode::same_edit_node(pending, chain[0])) {
        return nullptr;
    }
    val_value_t *at = pending;
    *matched = chain[0];
    for (size_t i = 1; i < chain.size(); ++i) {
        val_value_t *next = val_first_child_match(at, chain[i]);
        if (next == nullptr) {
            break;
        }
        at = next;
        *matched = chain[i];
    }
    return at;
}

status_t add_copy(val_value_t *target, val_value_t *node) {
    val_value_t *copy = val_clone(node);
    if (copy == nullptr) {
        log_error("\nError: malloc failed");
        return STATUS_INTERNAL_MEM;
    }
    val_value_t *old = val_first_child_match(target, copy);
    if (old == nullptr && copy->obj != nullptr && obj_is_leaf(copy->obj)) {
        old = val_child_find(target, copy->nsid, val_name(copy));
    }
    if (old != nullptr) {
        val_remove_child(old);
        val_free_value(old);
    }
    const obj_template_t *parent = copy->obj != nullptr ? obj_get_parent(copy->obj) : nullptr;
    if (parent != nullptr && (obj_is_case(parent) || obj_is_choice(parent))) {
        dlq_hdrT cleanQ;
        dlq_createSQue(&cleanQ);
        status_t res = val_child_add_clean2(target, copy, &cleanQ);
        while (!dlq_empty(&cleanQ)) {
            val_free_value(static_cast<val_value_t *>(dlq_deque(&cleanQ)));
        }
        if (res != STATUS_OK) {
            log_error("\nError: add child failed (%s)", get_error_string(res));
            val_free_value(copy);
        }
        return res;
    }
    val_add_child(copy, target);
    return STATUS_OK;
}

// Manual mode: merge the line's part of the edit tree into an existing pending edit.
status_t merge_into_pending(session_cb_t *s, config_edit_t *edit) {
    const uint8_t op = line_op(s);
    val_value_t *node = s->config_editval != nullptr ? s->config_editval : s->config_curval;
    if (node == nullptr) {
        node = s->config_etree;
    }
    if (node == nullptr || edit->edit_value == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    cfgmode::keep_edit(s, edit);
    val_value_t *matched = nullptr;
    val_value_t *target = match_path(edit->edit_value, node, &matched);
    if (target == nullptr || matched == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    if (matched == node) {
        if (node->editop == VAL_EDITOP_REPLACE && !val_is_simple(node) &&
            target->parent != nullptr) {
            // An entry or container the edit deletes and the line sets again: the line's
            // node takes its place whole.
            return add_copy(target->parent, node);
        }
        if (node->parent == nullptr || !val_is_simple(node)) {
            // The node is in the pending edit already: only its operation changes.
            if (op != edit->edit_op) {
                status_t res = val_add_one_operation_attr(target, op);
                if (res != STATUS_OK) {
                    return res;
                }
                edit->edit_op = op;
            }
            if (node->parent != nullptr && !deletes(op)) {
                // Its children may be new: merge them one by one.
                for (val_value_t *c = val_get_first_child(node); c != nullptr;
                     c = val_get_next_child(c)) {
                    if (c->obj != nullptr && obj_is_key(c->obj)) {
                        continue;
                    }
                    status_t res = add_copy(target, c);
                    if (res != STATUS_OK) {
                        return res;
                    }
                }
            }
            return STATUS_OK;
        }
        // A leaf with the same value or name: replaced below by its parent's copy.
        target = target->parent;
        matched = matched->parent;
        if (target == nullptr || matched == nullptr) {
            return STATUS_OPERATION_FAILED;
        }
    }
    // The child of 'matched' on the way to 'node' is merged whole under 'target'; a
    // leaf brings its sibling leaves along.
    val_value_t *below = node;
    while (below->parent != matched) {
        below = below->parent;
    }
    status_t res = STATUS_OK;
    if (below->obj != nullptr && obj_is_leafy(below->obj)) {
        for (val_value_t *c = val_get_first_child(matched); c != nullptr && res == STATUS_OK;
             c = val_get_next_child(c)) {
            if (c->obj != nullptr && obj_is_leafy(c->obj) && !obj_is_key(c->obj)) {
                res = add_copy(target, c);
            }
        }
    } else {
        res = add_copy(target, below);
    }
    if (res == STATUS_OK && op != OP_EDITOP_MERGE) {
        val_value_t *placed = val_first_child_match(target, below);
        if (placed != nullptr) {
            res = val_add_one_operation_attr(placed, op);
        }
    }
    if (res == STATUS_OK && op != edit->edit_op && deletes(op)) {
        edit->edit_op = op;
    }
    return res;
}

// Line mode: drop from the tree what was just sent, keeping the level.
void trim_after_send(session_cb_t *s) {
    val_value_t *cur = s->config_curval;
    if (cur == nullptr) {
        return;
    }
    if (cur->obj != nullptr && obj_is_leafy(cur->obj)) {
        val_value_t *parent = cur->parent;
        if (parent == nullptr) {
            return;
        }
        cfgmode::drop_node(s, cur);
        s->config_curval = parent;
        s->config_editval = parent;
        s->config_firstnew_val = nullptr;
        return;
    }
    val_value_t *child = val_get_first_child(cur);
    while (child != nullptr) {
        val_value_t *next = val_get_next_child(child);
        if (child->obj != nullptr && obj_is_leafy(child->obj) && !obj_is_key(child->obj)) {
            cfgmode::drop_node(s, child);
        }
        child = next;
    }
    s->config_curval = cur;
    s->config_firstnew_val = nullptr;
}

// Merge the children of 'from' (an edit of the same top-level node) into 'into'.
int collapse_edit_payload(val_value_t *from, val_value_t *into) {
    if (from == nullptr || into == nullptr || from->obj != into->obj ||
        (from->obj != nullptr && obj_is_list(from->obj) && !val_index_match(from, into))) {
        return 0;
    }
    for (val_value_t *c = val_get_first_child(from); c != nullptr; c = val_get_next_child(c)) {
        if (val_first_child_match(into, c) == nullptr) {
            val_value_t *copy = val_clone(c);
            if (copy == nullptr) {
                return -1;
            }
            val_add_child(copy, into);
        }
    }
    return 1;
}

// Where each pending edit's top-level node is in the copy (schema node and key values;
// leaf-list entries by value), found in one walk over the copy per apply instead of one
// walk per edit. The hash table holds the edits, not the copy, so its size follows the
// apply, not the configuration, and it is one array with no allocation per node. A node
// it cannot place (no schema node) is simply not found, and an edit not found counts as a
// change: the index never hides an edit.
class CopyIndex {
public:
    CopyIndex(const val_value_t *copy, const dlq_hdrT *editQ) : slots_(storage()) {
        size_t count = 0;
        for (auto *e = static_cast<config_edit_t *>(dlq_firstEntry(editQ)); e != nullptr;
             e = static_cast<config_edit_t *>(dlq_nextEntry(e))) {
            ++count;
        }
        size_t size = 16;
        while (size < 2 * count) {
            size *= 2;
        }
        slots_.assign(size, Slot{});
        for (auto *e = static_cast<config_edit_t *>(dlq_firstEntry(editQ)); e != nullptr;
             e = static_cast<config_edit_t *>(dlq_nextEntry(e))) {
            const val_value_t *v = e->edit_value;
            if (v == nullptr || v->obj == nullptr) {
                continue;
            }
            const uint64_t h = hash_of(v);
            size_t i = h & (size - 1);
            while (slots_[i].edit != nullptr) {
                i = (i + 1) & (size - 1);
            }
            slots_[i] = Slot{h, v, nullptr};
        }
        // The first node of the copy with an edit's keys is its match, as a walk finds it.
        for (val_value_t *c = val_get_first_child(copy); c != nullptr; c = val_get_next_child(c)) {
            if (c->obj == nullptr) {
                continue;
            }
            const uint64_t h = hash_of(c);
            for (size_t i = h & (size - 1); slots_[i].edit != nullptr; i = (i + 1) & (size - 1)) {
                Slot &slot = slots_[i];
                if (slot.hash == h && slot.match == nullptr && same_keys(slot.edit, c)) {
                    slot.match = c;
                }
            }
        }
    }
    // The copy's node for an edit value of the queue the index was made for.
    val_value_t *find(const val_value_t *v) const {
        if (v->obj == nullptr) {
            return nullptr;
        }
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash_of(v) & mask; slots_[i].edit != nullptr; i = (i + 1) & mask) {
            if (slots_[i].edit == v) {
                return slots_[i].match;
            }
        }
        return nullptr;
    }

private:
    struct Slot {
        uint64_t hash = 0;
        const val_value_t *edit = nullptr;   // NULL: a free slot
        val_value_t *match = nullptr;        // the copy's node, once found
    };

    // The texts that identify a node among its siblings of the same schema node: a list
    // entry's key values in key order, a leaf-list entry's value; none for other nodes.
    template <typename Fn>
    static void for_each_key_text(const val_value_t *v, Fn fn) {
        if (obj_is_list(v->obj)) {
            for (obj_key_t *key = obj_first_key(v->obj); key != nullptr; key = obj_next_key(key)) {
                const val_value_t *k = key_child(v, key->keyobj);
                fn(k != nullptr ? val_get_str(k) : nullptr);
            }
        } else if (obj_is_leaf_list(v->obj)) {
            fn(val_get_str(v));
        }
    }
    // A list entry's key child: by its schema node (a pointer test, and keys usually come
    // first), else by name as val_child_find has it. Edits and copy are looked up alike.
    static const val_value_t *key_child(const val_value_t *v, const obj_template_t *keyobj) {
        for (const val_value_t *c = val_get_first_child(v); c != nullptr;
             c = val_get_next_child(c)) {
            if (c->obj == keyobj) {
                return c;
            }
        }
        return val_child_find(v, obj_get_nsid(keyobj), obj_get_name(keyobj));
    }
    static void mix(uint64_t *h, unsigned char byte) { *h = (*h ^ byte) * 1099511628211ull; }
    static uint64_t hash_of(const val_value_t *v) {
        uint64_t h = 1469598103934665603ull;
        const auto obj = reinterpret_cast<uintptr_t>(v->obj);
        for (size_t i = 0; i < sizeof obj; ++i) {
            mix(&h, static_cast<unsigned char>(obj >> (8 * i)));
        }
        for_each_key_text(v, [&h](const xmlChar *t) {
            mix(&h, t != nullptr ? 1 : 0);   // an absent key differs from an empty one
            for (; t != nullptr && *t != 0; ++t) {
                mix(&h, *t);
            }
            mix(&h, 0);
        });
        return h;
    }
    static bool same_text(const xmlChar *a, const xmlChar *b) {
        return a == nullptr || b == nullptr ? a == b : xml_strcmp(a, b) == 0;
    }
    static bool same_keys(const val_value_t *a, const val_value_t *b) {
        if (a->obj != b->obj) {
            return false;
        }
        if (obj_is_leaf_list(a->obj)) {
            return same_text(val_get_str(a), val_get_str(b));
        }
        if (!obj_is_list(a->obj)) {
            return true;
        }
        for (obj_key_t *key = obj_first_key(a->obj); key != nullptr; key = obj_next_key(key)) {
            const val_value_t *ka = key_child(a, key->keyobj);
            const val_value_t *kb = key_child(b, key->keyobj);
            if ((ka == nullptr) != (kb == nullptr) ||
                (ka != nullptr && !same_text(val_get_str(ka), val_get_str(kb)))) {
                return false;
            }
        }
        return true;
    }
    // The table's block is kept from one apply to the next (one index at a time, on the
    // engine thread): a fresh block of this size would make the allocator first merge
    // every small block freed before, and the payload's copies then take slower paths.
    static std::vector<Slot> &storage() {
        static std::vector<Slot> slots;
        return slots;
    }
    std::vector<Slot> &slots_;   // at most half full, so every probe path ends
};

// True when a node of 'v' carries the replace operation.
bool holds_replace(const val_value_t *v) {
    if (v->editop == VAL_EDITOP_REPLACE) {
        return true;
    }
    for (const val_value_t *c = val_get_first_child(v); c != nullptr; c = val_get_next_child(c)) {
        if (holds_replace(c)) {
            return true;
        }
    }
    return false;
}

bool check_edit_in(session_cb_t *s, config_edit_t *edit, const CopyIndex *index) {
    if (edit == nullptr || edit->edit_value == nullptr) {
        set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        return false;
    }
    // A copy that may be stale never hides an edit: without change notifications
    // another client may have changed the server's data since it was fetched.
    if (!autoconfig_copy_current(s) || s->config_replace_top ||
        edit->edit_value->obj == nullptr) {
        return true;
    }
    val_value_t *cur = index != nullptr ? index->find(edit->edit_value)
                                        : val_first_child_match(s->config_tree, edit->edit_value);
    if (cur == nullptr) {
        return true;
    }
    // The copy's node first: a merge changes nothing only when the copy holds every node
    // of the edit (the copy may hold more).
    const bool equal =
        val_compare_for_edit(cur, edit->edit_value, edit->edit_op == OP_EDITOP_MERGE) == 0;
    // A replace removes what the copy holds beyond the edit: the copy holding all of the
    // edit does not make it a no-op.
    return equal ? deletes(edit->edit_op) || holds_replace(edit->edit_value) : true;
}

// Manual mode: once the line is a pending edit, the tree is dropped unless the level is a
// container or list entry (later lines of the level build on it).
void clean_etree_after_pending_edit(session_cb_t *s) {
    if (edit_mode(s) != CONFIG_EDIT_MODE_MANUAL) {
        return;
    }
    obj_template_t *obj = s->config_obj;
    if (obj != nullptr && (obj_is_list(obj) || obj_is_container(obj))) {
        return;
    }
    val_free_value(s->config_etree);
    s->config_etree = nullptr;
    s->config_linestart_val = nullptr;
    s->config_curval = nullptr;
    s->config_obj = nullptr;
    s->config_editval = nullptr;
    s->config_firstnew_val = nullptr;
}

void check_updating_config_tree(bool flag, session_cb_t *s, val_value_t *val, uint8_t op) {
    if (!flag || s == nullptr || val == nullptr || s->session_vars.autoconfig ||
        s->session_vars.autoconfig_conf_mode || !deletes(op) || s->config_tree == nullptr) {
        return;
    }
    log_debug3("\ncheck_updating_config_tree()");
    val_value_t *match = val_first_child_match(s->config_tree, val);
    if (match != nullptr) {
        for (val_value_t *v = s->config_datanode; v != nullptr; v = v->parent) {
            if (v == match) {
                s->config_datanode = nullptr;   // the level's data is gone with it
                break;
            }
        }
        val_remove_child(match);
        val_free_value(match);
    }
}

}  // namespace

status_t add_edit(session_cb_t *s) {
    config_edit_t *edit = cfgmode::root_edit(s);
    const uint8_t op = line_op(s);
    if (edit != nullptr && edit_mode(s) == CONFIG_EDIT_MODE_MANUAL) {
        if (s->config_etree != nullptr &&
            (val_compare(s->config_etree, edit->edit_value) != 0 || op != edit->edit_op)) {
            status_t res = merge_into_pending(s, edit);
            if (res != STATUS_OK) {
                // The change must not vanish while the line reports success.
                log_error("\nError: the line could not be merged into its pending edit (%s)\n",
                          get_error_string(res));
                return res;
            }
        }
        clean_etree_after_pending_edit(s);
        return STATUS_OK;
    }
    if (edit != nullptr) {
        cfgmode::drop_edit(s, edit);
    }
    if (s->config_etree == nullptr) {
        return STATUS_OK;
    }
    val_value_t *copy = val_clone(s->config_etree);
    if (copy == nullptr) {
        log_error("\nError: malloc failed");
        return STATUS_INTERNAL_MEM;
    }
    config_edit_t *fresh = new_config_edit(static_cast<op_editop_t>(op), copy);
    if (fresh == nullptr) {
        val_free_value(copy);
        return STATUS_INTERNAL_MEM;
    }
    dlq_enque(fresh, &s->config_editQ);
    cfgmode::new_edit(fresh);
    s->config_level_dirty = true;
    clean_etree_after_pending_edit(s);
    return STATUS_OK;
}

status_t handle_add_edit(server_cb_t *server_cb, session_cb_t *s, obj_template_t *startobj,
                         bool send, bool gotleaf) {
    if (startobj != nullptr && obj_is_choice(startobj)) {
        log_error("\nError: choice object '%s' cannot be set\n", C(obj_get_name(startobj)));
        return STATUS_INVALID_VALUE;
    }
    status_t res = add_edit(s);
    if (res != STATUS_OK) {
        return res;
    }
    const uint32_t mode = edit_mode(s);
    if (mode == CONFIG_EDIT_MODE_LINE) {
        trim_after_send(s);
        res = process_apply(server_cb, s);
    } else if (startobj != nullptr) {
        cfgmode::clear_current_level(server_cb, s, false);
    } else if (mode == CONFIG_EDIT_MODE_MANUAL) {
        if (!s->config_added_nontop || s->config_obj == nullptr) {
            clean_etree_after_pending_edit(s);
        }
    } else {
        cfgmode::clear_current_level(server_cb, s, true);
        if (send || !s->config_added_nontop) {
            res = process_apply(server_cb, s);
        }
    }
    if (res != STATUS_OK) {
        return res;
    }
    // A leaf value leaves the level at the leaf's parent while that node is still in the
    // tree, so the next line can name its siblings.
    const bool stay = gotleaf && !s->config_no && s->config_obj != nullptr &&
                      s->config_obj != startobj && s->config_curval != nullptr &&
                      s->config_curval->obj == s->config_obj;
    if (stay) {
        s->config_leaf_level = true;
    }
    if ((gotleaf || s->config_no) && !stay) {
        s->config_obj = startobj;
        if (startobj == nullptr) {
            s->config_curval = nullptr;
            if (mode != CONFIG_EDIT_MODE_MANUAL || s->config_etree == nullptr ||
                dlq_empty(&s->config_editQ) == false) {
                // At the top nothing of the line stays in the tree: it is queued or sent.
                val_free_value(s->config_etree);
                s->config_etree = nullptr;
                s->config_editval = nullptr;
                s->config_linestart_val = nullptr;
                s->config_firstnew_val = nullptr;
            }
        } else if (s->config_linestart_val != nullptr &&
                   s->config_linestart_val->obj == startobj) {
            s->config_curval = s->config_linestart_val;
        }
    }
    return STATUS_OK;
}

bool check_edit(session_cb_t *s, config_edit_t *edit) { return check_edit_in(s, edit, nullptr); }

void config_set_payload_hook(config_payload_hook_t hook) { g_payload_hook = hook; }

status_t process_apply(server_cb_t *server_cb, session_cb_t *s) {
    if (dlq_empty(&s->config_editQ)) {
        log_debug2("\nSkipping apply, no edits");
        s->config_level_dirty = false;
        return STATUS_OK;
    }
    val_free_value(s->config_delete_clone);
    s->config_delete_clone = nullptr;
    const uint32_t count = cfgmode::count_edits(&s->config_editQ);
    const char *word = cfgmode::edits_word(count);
    const bool line_top = edit_mode(s) == CONFIG_EDIT_MODE_LINE && !s->config_added_nontop;
    if (!line_top) {
        log_info("\nApplying %u %s\n", count, word);
    }
    val_value_t *payload = xml_val_new_root(X("config"), xmlns_nc_id());
    if (payload == nullptr) {
        log_error("\nError: malloc failed");
        return STATUS_INTERNAL_MEM;
    }
    std::unique_ptr<val_value_t, void (*)(val_value_t *)> guard(payload, val_free_value);
    uint32_t used = 0;
    bool any_delete = false;
    val_value_t *last = nullptr;   // the payload's last subtree
    std::unique_ptr<CopyIndex> index;
    if (count > 1 && autoconfig_copy_current(s)) {
        index = std::make_unique<CopyIndex>(s->config_tree, &s->config_editQ);
    }
    for (auto *e = static_cast<config_edit_t *>(dlq_firstEntry(&s->config_editQ)); e != nullptr;
         e = static_cast<config_edit_t *>(dlq_nextEntry(e))) {
        const bool changes = check_edit_in(s, e, index.get());
        check_updating_config_tree(changes, s, e->edit_value, e->edit_op);
        if (!changes) {
            if (log_get_log_level() >= LOG_LEVEL_DEBUG3) {
                log_debug3("\nSkipping edit due to no change:\n");
                val_dump_value(e->edit_value, 0, LOG_LEVEL_DEBUG3);
            }
            continue;
        }
        any_delete = any_delete || deletes(e->edit_op);
        // Edits of one top-level node go out as one subtree.
        const int merged = last != nullptr && !typ_is_simple(val_typdef(e->edit_value))
                               ? collapse_edit_payload(e->edit_value, last)
                               : 0;
        if (merged < 0) {
            log_error("\nError: malloc failed");
            return STATUS_INTERNAL_MEM;
        }
        if (merged == 0) {
            val_value_t *copy = val_clone(e->edit_value);
            if (copy == nullptr) {
                log_error("\nError: malloc failed");
                return STATUS_INTERNAL_MEM;
            }
            val_add_child(copy, payload);
            last = copy;
        }
        ++used;
    }
    if (line_top) {
        if (server_cb->program_mode == PROG_MODE_SHELL) {
            log_debug("\nApplying %u %s\n", count, word);
        } else {
            log_info("\nApplying %u %s to session '%s'\n", count, word, C(get_session_name(s)));
        }
    }
    if (used == 0) {
        log_info("\nNothing to apply: the running configuration already holds these edits\n");
        clear_config_edits(s);
        s->config_level_dirty = false;
        return STATUS_OK;
    }
    const op_defop_t defop = s->config_no ? OP_DEFOP_NONE : OP_DEFOP_MERGE;
    (void)any_delete;
    status_t res = yangmap_check_edit(s, payload, defop);
    if (res != STATUS_OK) {
        return res;
    }
    if (g_payload_hook != nullptr) {
        g_payload_hook(payload);
    }
    if (s->session_vars.config_commit_mode) {
        cfgmode::show_edit(s, payload);
    }
    // A group takes the edit on every connected member (the mode would keep it to this
    // one): the mode is set once it is sent, and the members' replies settle the apply.
    const bool group = group_takes_request(s);
    if (!group) {
        s->command_mode = CMD_MODE_CONFIG_APPLY;
    }
    g_group_apply.erase(s);
    const auto before = group ? members_before(server_cb, s)
                              : std::vector<std::pair<session_cb_t *, uint32_t>>{};
    res = send_edit_config_to_server(server_cb, s, nullptr, guard.release(), true,
                                     s->session_vars.timeout, defop);
    if (group && any_sent(before)) {
        // Some server holds the edit now, even when the walk failed on another member:
        // the replies decide, and the walk's failure is this line's.
        note_group_apply(server_cb, s, before);
        s->command_mode = g_group_apply[s].due ? CMD_MODE_NONE : CMD_MODE_CONFIG_APPLY;
    } else if (res != STATUS_OK || group) {
        // Nothing went out: every edit stays queued.
        s->command_mode = CMD_MODE_NONE;
        return res;
    } else {
        s->command_mode = CMD_MODE_CONFIG_APPLY;
    }
    // Sent: no undo of the line brings the queued edits back; the reply decides.
    cfgmode::edits_sent(s);
    hold_sent_edits(s);
    s->config_level_dirty = false;
    trigger_autoconfig_update(s);
    return res;
}

namespace {

// The edits of a refused <edit-config> go back to the queue in manual mode, to be
// corrected (line and level mode send every line or level on its own, and the error
// names it); the others are dropped.
void keep_refused_edits(session_cb_t *s) {
    uint32_t kept = 0;
    if (s->config_mode && edit_mode(s) == CONFIG_EDIT_MODE_MANUAL) {
        for (const config_edit_t *e : g_held[s]) {
            kept += edits_of(e);
        }
        (void)restore_held_edits(s);
    }
    cfgmode::drop_held_edits(s);
    if (kept > 0) {
        s->config_level_dirty = true;
        log_warn("\nThe %u edit%s of the refused <edit-config> stay%s pending: correct "
                 "and apply again, or leave configuration mode to discard %s\n",
                 kept, kept == 1 ? "" : "s", kept == 1 ? "s" : "", kept == 1 ? "it" : "them");
    }
}

// The save after the apply's edit: the session's own, or, for a group apply every member
// took, each member's commit of its own candidate.
status_t apply_save(server_cb_t *server_cb, session_cb_t *s, const group_apply_t *apply) {
    status_t res = STATUS_OK;
    bool left_out = false;
    if (apply != nullptr && group_takes_request(s)) {
        const group_session_t *group = group_of_session(s);
        res = save_group_members(server_cb, s, [&](const session_cb_t *member) {
            // A member connected since the edit went out holds none of it.
            const char *why = not_committed_why(*apply, member);
            if (why != nullptr) {
                log_error("\nError: group '%s' session '%s': not committed: %s",
                          group != nullptr ? C(group->name) : "",
                          C(get_session_name(member)), why);
                left_out = true;
            }
            return why == nullptr;
        });
    } else {
        res = save_session_or_group(server_cb, s);
    }
    if ((res == STATUS_OK || res == STATUS_SKIPPED) && s->save_step != SAVE_STEP_COMMIT) {
        // No commit follows: the edit itself is in running (a commit says so when its
        // reply comes).
        config_apply_done(server_cb, s, false);
    }
    if (left_out && (res == STATUS_OK || res == STATUS_SKIPPED)) {
        return STATUS_OPERATION_FAILED;
    }
    if (res == STATUS_SKIPPED) {
        // Nothing to save on this server: the edit is in effect, the apply is done.
        return STATUS_OK;
    }
    if (res != STATUS_OK) {
        log_warn("\nWarning: Config mode 'save' failed (%s)", get_error_string(res));
    }
    return res;
}

// The apply's edit was taken (by every member of a group apply): the save follows,
// unless commits are the user's.
status_t edit_taken(server_cb_t *server_cb, session_cb_t *s, const group_apply_t *apply) {
    cfgmode::drop_held_edits(s);
    if (s->session_vars.config_commit_mode) {
        log_warn("\nWarning:edits have been made to candidate, but no commit done.");
        log_warn("\nUse config-commit to commit the current configuration to the running "
                 "datastore.\n");
        return STATUS_OK;
    }
    return apply_save(server_cb, s, apply);
}

// A group apply whose members have all answered or given up: every member took the edit
// and each commits, or the one report of an early end.
status_t settle_group_apply(server_cb_t *server_cb, session_cb_t *s) {
    auto it = g_group_apply.find(s);
    if (it == g_group_apply.end()) {
        return STATUS_OK;
    }
    const group_apply_t apply = std::move(it->second);
    g_group_apply.erase(it);
    if (all_taken(apply)) {
        return edit_taken(server_cb, s, &apply);
    }
    report_early_end(apply);
    if (any_may_hold(apply)) {
        // A server holds them now: nothing is said to be discarded that was not.
        cfgmode::drop_held_edits(s);
    } else {
        keep_refused_edits(s);
    }
    return STATUS_OPERATION_FAILED;
}

// Whether the group apply of 's' can be settled: its own edit is settled (its reply came,
// or it was given up: timed out, canceled, its session lost) and no member waits.
bool group_apply_ready(server_cb_t *server_cb, session_cb_t *s, group_apply_t &apply) {
    if (!apply.due) {
        if (s->command_mode == CMD_MODE_CONFIG_APPLY && session_connected(s)) {
            return false;
        }
        apply.due = true;
    }
    return !reply_pending(apply) && !group_replies_pending(server_cb, s);
}

}  // namespace

status_t config_apply_reply(server_cb_t *server_cb, session_cb_t *s, bool anyerrors) {
    s->command_mode = CMD_MODE_NONE;
    auto it = g_group_apply.find(s);
    if (it != g_group_apply.end()) {
        // This member's outcome is noted (config_apply_member_reply); the others' follow.
        if (anyerrors) {
            log_warn("\nWarning: Config mode 'save' canceled because <edit-config> failed");
        }
        it->second.due = true;
        if (!group_apply_ready(server_cb, s, it->second)) {
            // Settled once the other members' replies are in (config_apply_group_save).
            return STATUS_OK;
        }
        return settle_group_apply(server_cb, s);
    }
    if (anyerrors) {
        log_warn("\nWarning: Config mode 'save' canceled because <edit-config> failed");
        keep_refused_edits(s);
        return STATUS_OPERATION_FAILED;
    }
    return edit_taken(server_cb, s, nullptr);
}

void config_apply_member_reply(const session_cb_t *member, const mgr_rpc_rpy_t *rpy,
                               bool failed) {
    if (member == nullptr || rpy == nullptr || rpy->msg_id == nullptr) {
        return;
    }
    for (auto &apply : g_group_apply) {
        for (member_edit_t &e : apply.second.members) {
            if (e.member == member && e.sid == member->mgr_sid &&
                e.outcome == member_edit_t::WAITING &&
                std::strcmp(C(rpy->msg_id), e.msgid) == 0) {
                e.outcome = failed ? member_edit_t::REFUSED : member_edit_t::TAKEN;
            }
        }
    }
}

bool config_apply_group_save(server_cb_t *server_cb, session_cb_t *s) {
    if (server_cb == nullptr) {
        return false;
    }
    // Not only the current session's: an apply whose session was lost (another one is
    // current now) is settled here too, once its members have answered.
    std::vector<session_cb_t *> ready;
    for (auto &apply : g_group_apply) {
        auto *owner = const_cast<session_cb_t *>(apply.first);
        if ((owner == s || find_server_cb_of_session(owner) == server_cb) &&
            group_apply_ready(server_cb, owner, apply.second)) {
            ready.push_back(owner);
        }
    }
    for (session_cb_t *owner : ready) {
        const status_t res = settle_group_apply(server_cb, owner);
        // No reply of this session answers for the apply's outcome now: the waiting
        // gateway request hears it here, and a batch run ends failed.
        pemb_zmq_report_failure(server_cb, owner, res);
        tessor_set_batch_failure(res);
    }
    const auto settled = std::stable_partition(
        g_orphaned.begin(), g_orphaned.end(), [server_cb](const group_apply_t &apply) {
            return apply.server_cb != server_cb || reply_pending(apply);
        });
    for (auto it = settled; it != g_orphaned.end(); ++it) {
        report_early_end(*it);
        tessor_set_batch_failure(STATUS_OPERATION_FAILED);
    }
    g_orphaned.erase(settled, g_orphaned.end());
    return !ready.empty() &&
           (s->state == MGR_STATE_WAIT_REPLY || group_replies_pending(server_cb, s));
}

void config_apply_forget(const session_cb_t *s) {
    auto own = g_group_apply.find(s);
    if (own != g_group_apply.end()) {
        g_orphaned.push_back(std::move(own->second));
        g_group_apply.erase(own);
    }
    // Another apply still names the member in its report; nothing follows its record.
    auto unlink = [s](group_apply_t &apply) {
        for (member_edit_t &e : apply.members) {
            if (e.member == s) {
                e.member = nullptr;
            }
        }
    };
    for (auto &apply : g_group_apply) {
        unlink(apply.second);
    }
    for (group_apply_t &apply : g_orphaned) {
        unlink(apply);
    }
}

bool config_apply_group_open(const session_cb_t *s) { return g_group_apply.count(s) != 0; }

void config_apply_done(server_cb_t *server_cb, session_cb_t *s, bool committed) {
    if (s == nullptr || !s->config_mode) {
        return;
    }
    const char *text = committed ? "\nCommit OK: running updated\n" : "\nEdit OK: running updated\n";
    // The shell keeps a line's own apply quiet; so is its outcome.
    if (server_cb != nullptr && server_cb->program_mode == PROG_MODE_SHELL &&
        edit_mode(s) == CONFIG_EDIT_MODE_LINE) {
        log_debug("%s", text);
    } else {
        log_info("%s", text);
    }
}

namespace cfgmode {

uint32_t count_edits(const dlq_hdrT *editQ) {
    uint32_t count = 0;
    for (auto *e = static_cast<config_edit_t *>(dlq_firstEntry(editQ)); e != nullptr;
         e = static_cast<config_edit_t *>(dlq_nextEntry(e))) {
        count += edits_of(e);
    }
    return count;
}

void drop_held_edits(session_cb_t *s) {
    auto it = g_held.find(s);
    if (it == g_held.end()) {
        return;
    }
    for (config_edit_t *e : it->second) {
        free_config_edit(e);
    }
    g_held.erase(it);
}

}  // namespace cfgmode
