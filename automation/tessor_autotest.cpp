// auto-test: random edits of one data node, each followed by a save, run as command
// mode 13 of the session and driven by the replies.

#include "pemb/tessor_autotest.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <set>
#include <string>

#include "mgr/mgr_ses.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_edit.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_save.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/dlq.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/op.h"
#include "qorv/ses.h"
#include "qorv/tstamp.h"
#include "qorv/typ.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "qorv/val_util.h"

namespace {

// Null means the real clock. autotest_set_clock swaps in another source, and its seconds feed the
// seed of each random value.
autotest_clock_fn_t g_clock = nullptr;

time_t now_seconds() { return g_clock != nullptr ? g_clock() : time(nullptr); }

// Scope guard for a value tree: whatever val still points to is freed on every exit path. To hand
// the tree on, the holder's val is set to nullptr after the new owner has it, so val_free_value
// has to accept null. Never copy a holder, as both copies would free the same tree.
struct OwnedVal {
    val_value_t *val;
    ~OwnedVal() { val_free_value(val); }
};

// The stand-in names of a string leaf, by the bit of the random number that picks them.
struct string_pick_t {
    // Position counted from the lowest bit, 0 to 31.
    unsigned bit;
    const char *text;
};
// Order matters: the first entry whose bit is set wins, so a random number of 12 (bits 2 and 3)
// gives "foo" and 8 gives "bar". With none of these bits set the caller keeps "none", which makes
// ten possible strings. Adding or removing entries changes how many distinct string keys a list
// can get.
const string_pick_t kStringPicks[] = {
    {2, "foo"},    {3, "bar"},    {4, "baz"},     {6, "fred"},  {9, "barney"},
    {13, "wilma"}, {17, "betty"}, {21, "bambam"}, {24, "dino"},
};

// k must stay below 32, since a wider shift of a 32-bit value is undefined.
bool bit(uint32_t r, unsigned k) { return ((r >> k) & 1u) != 0; }

// Negative when bit 20 is set.
std::string signed_text(uint32_t magnitude, uint32_t r) {
    // Zero stays unsigned, so "-0" is never produced. For example, an int8 with r = 1048581 has
    // magnitude 1048581 % 127 = 69 and bit 20 set, which gives "-69".
    std::string text = std::to_string(magnitude);
    return bit(r, 20) && magnitude != 0 ? "-" + text : text;
}

// The digits of r with the type's fraction digits: 12345 with 2 gives "123.45".
std::string decimal_text(uint32_t r, uint8_t fdigits) {
    std::string digits = std::to_string(r);
    if (fdigits == 0) {
        return digits;
    }
    // Pads with zeros until one digit is left in front of the point: 5 with two fraction digits
    // becomes "005" and then "0.05". Without the padding the insert position below would be
    // negative or leave no leading digit.
    if (digits.size() <= fdigits) {
        digits.insert(0, fdigits + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - fdigits, ".");
    return digits;
}

// The one place a run closes, whether it finished, failed or was cancelled. The tally is printed
// only for a run in progress, so calling this again on an idle block prints nothing and just
// repeats the reset. The block itself survives for the next run, and values_made keeps its count.
void end_run(session_cb_t *session_cb, autotest_cb_t *at) {
    if (at->state != AUTOTEST_STATE_IDLE) {
        // An edit whose send failed never went out.
        const uint32_t sent = at->edits_sent - (at->last_status != STATUS_OK ? 1u : 0u);
        log_info("\nauto-test: %u edit%s sent, %u accepted, %u refused\n", sent,
                 sent == 1 ? "" : "s", at->edits_accepted, at->edits_refused);
    }
    session_cb->command_mode = CMD_MODE_NONE;
    val_free_value(at->target);
    // target_node can point into the tree just freed, so both pointers are cleared together.
    at->target = nullptr;
    at->target_node = nullptr;
    at->state = AUTOTEST_STATE_IDLE;
}

// A new leaf or leaf-list value of random content; NULL with *res set.
val_value_t *auto_create_leafy(session_cb_t *session_cb, obj_template_t *obj, status_t *res) {
    // The block must exist by now, as it is used without a check. autotest_create_object makes it
    // first, and a run has it from start_auto_test.
    autotest_cb_t *at = session_cb->autotest_cb;
    *res = STATUS_OK;
    // Counts over the life of the block: start_auto_test does not reset it, so a second run goes
    // on from where the first stopped.
    const uint32_t n = ++at->values_made;
    const xmlChar *name = obj_get_name(obj);
    // With a name starting with "a" (97) and a clock of 1000, the first value gets seed 97 * 64 +
    // 1 * 1000 = 7208 and the second 8208. A fixed clock therefore repeats the same sequence of
    // seeds from a fresh block.
    const uint32_t first = name != nullptr ? static_cast<uint32_t>(name[0]) : 0u;
    // Two values made in the same second still differ in seed: n does.
    const uint32_t seed = first * 64u + n * static_cast<uint32_t>(now_seconds());
    // This reseeds the rand() shared by the whole process. One number is drawn per value and
    // serves both as magnitude and as a source of single bits, some of them above bit 15, so the
    // picks depend on a rand() wider than the 15 bits C guarantees.
    srand(seed);
    const uint32_t r = static_cast<uint32_t>(rand());

    typ_def_t *typdef = obj_get_typdef(obj);
    const qorv_btype_t btyp = obj_get_basetype(obj);
    std::string text;
    bool empty_present = false;
    switch (btyp) {
    case QORV_BT_ENUM: {
        // A missing type definition counts as no enums, and the zero test below also keeps r %
        // count from dividing by zero.
        const uint32_t count = typdef != nullptr ? typ_enumdef_count(typdef) : 0;
        typ_enum_t *def = count != 0 ? typ_get_enumdef_n(typdef, r % count) : nullptr;
        if (def == nullptr) {
            *res = STATUS_INVALID_VALUE;
            return nullptr;
        }
        text = CE(def->name);
        break;
    }
    // The text stays empty for this type; presence is kept aside and set on the finished value
    // near the end of the function.
    case QORV_BT_EMPTY:
        empty_present = bit(r, 15);
        break;
    case QORV_BT_BOOLEAN:
        text = bit(r, 17) ? "true" : "false";
        break;
    // The remainder runs from 0 to 126, so with the sign this yields -126 to 126. The other sized
    // integers follow the same pattern and stop just short of the type's maximum, while the 64-bit
    // types get no more than r itself.
    case QORV_BT_INT8:
        text = signed_text(r % 127u, r);
        break;
    case QORV_BT_INT16:
        text = signed_text(r % 32767u, r);
        break;
    case QORV_BT_INT32:
        text = signed_text(r % 2147483647u, r);
        break;
    case QORV_BT_INT64:
        text = signed_text(r, r);
        break;
    case QORV_BT_UINT8:
        text = std::to_string(r % 255u);
        break;
    case QORV_BT_UINT16:
        text = std::to_string(r % 65535u);
        break;
    case QORV_BT_UINT32:
    case QORV_BT_UINT64:
        text = std::to_string(r);
        break;
    // Without a type definition there are no fraction digits and the number is written as a plain
    // integer.
    case QORV_BT_DECIMAL64:
        text = decimal_text(r, typdef != nullptr ? typ_get_fraction_digits(typdef) : 0);
        break;
    case QORV_BT_STRING:
        text = "none";
        for (const string_pick_t &pick : kStringPicks) {
            if (bit(r, pick.bit)) {
                text = pick.text;
                break;
            }
        }
        break;
    // One node of these types anywhere among the configuration nodes being generated is enough to
    // fail the whole payload, because add_config_children gives up on the first error.
    case QORV_BT_BITS:
    case QORV_BT_BINARY:
    case QORV_BT_INSTANCE_ID:
    case QORV_BT_UNION:
    case QORV_BT_LEAFREF:
    case QORV_BT_IDREF:
        // The run stops here: say which node the generator cannot fill.
        log_error("\nError: auto-test makes no random %s value, for %s %s:%s",
                  CE(typ_get_btype_name(btyp)), CE(obj_get_typestr(obj)),
                  CE(obj_get_mod_name(obj)), CE(obj_get_name(obj)));
        *res = STATUS_OPERATION_FAILED;
        return nullptr;
    default:
        *res = set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        return nullptr;
    }
    // Two outcomes need care: no value although the status is 0, which is turned into a memory
    // error, and a value together with an error status, which is freed here. The caller thus gets
    // either a value with status 0 or NULL with a real error.
    val_value_t *val = val_make_simval_obj(obj, X(text.c_str()), res);
    if (val == nullptr) {
        if (*res == STATUS_OK) {
            *res = STATUS_INTERNAL_MEM;
        }
        return nullptr;
    }
    if (*res != STATUS_OK) {
        val_free_value(val);
        return nullptr;
    }
    if (btyp == QORV_BT_EMPTY) {
        val->boo = empty_present;
    }
    return val;
}

// Declared ahead because add_config_children and auto_create_object call each other to walk down
// the schema.
status_t auto_create_object(session_cb_t *session_cb, obj_template_t *obj, val_value_t *parent);

// The configuration children of 'obj' under 'node'; keys are skipped when 'skip_keys'.
status_t add_config_children(session_cb_t *session_cb, obj_template_t *obj, val_value_t *node,
                             bool skip_keys) {
    // Children made before a failure stay attached to node, and the caller's OwnedVal frees them
    // along with it. A list or leaf-list child gets one instance here; the requested count applies
    // only to the target.
    for (obj_template_t *child = obj_first_child(obj); child != nullptr;
         child = obj_next_child(child)) {
        // The keys of a list entry were already added by the caller, so visiting them again would
        // give the entry two of each.
        if (!obj_get_config_flag_deep(child) || (skip_keys && obj_is_key(child))) {
            continue;
        }
        status_t res = auto_create_object(session_cb, child, node);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

// Adds one instance below parent, recursing into containers and lists. On failure parent is
// unchanged, because the new node is attached only once it is complete. Success does not prove
// that something was added: choices and unhandled node kinds return 0 without a node.
status_t auto_create_object(session_cb_t *session_cb, obj_template_t *obj, val_value_t *parent) {
    status_t res = STATUS_OK;
    switch (obj_get_objtype(obj)) {
    case OBJ_TYP_LIST: {
        OwnedVal entry{val_new_value()};
        if (entry.val == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        val_init_from_template(entry.val, obj);
        // Keys are made first and in the order of the key statement, which puts them ahead of the
        // other children; the index chain is then generated from an entry that already has them.
        for (obj_key_t *key = obj_first_key(obj); key != nullptr; key = obj_next_key(key)) {
            val_value_t *keyval = auto_create_leafy(session_cb, key->keyobj, &res);
            if (keyval == nullptr) {
                return res;
            }
            val_add_child(keyval, entry.val);
        }
        res = val_gen_index_chain(obj, entry.val);
        if (res == STATUS_OK) {
            res = add_config_children(session_cb, obj, entry.val, true);
        }
        if (res != STATUS_OK) {
            return res;
        }
        // From here the parent owns the entry, so the holder is emptied to keep its destructor
        // from freeing a linked node.
        val_add_child(entry.val, parent);
        entry.val = nullptr;
        return STATUS_OK;
    }
    case OBJ_TYP_LEAF:
    case OBJ_TYP_LEAF_LIST: {
        val_value_t *val = auto_create_leafy(session_cb, obj, &res);
        if (val == nullptr) {
            return res;
        }
        val_add_child(val, parent);
        return STATUS_OK;
    }
    // No case is picked and nothing is created, yet the result is success, so the siblings of the
    // choice are still filled.
    case OBJ_TYP_CHOICE:
        return STATUS_OK;
    case OBJ_TYP_CONTAINER: {
        OwnedVal node{val_new_value()};
        if (node.val == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        val_init_from_template(node.val, obj);
        res = add_config_children(session_cb, obj, node.val, false);
        if (res != STATUS_OK) {
            return res;
        }
        val_add_child(node.val, parent);
        node.val = nullptr;
        return STATUS_OK;
    }
    default:
        log_debug("\nautotest: Skipping %s %s:%s", CE(obj_get_typestr(obj)),
                  CE(obj_get_mod_name(obj)), CE(obj_get_name(obj)));
        return STATUS_OK;
    }
}

// What tells instances of a list or leaf-list apart: the key values or the value.
std::string instance_key(const val_value_t *val) {
    // Each part ends in a newline so that neighbouring keys cannot run together: "ab" and "c" give
    // a different text from "a" and "bc", though both join to "abc".
    std::string out;
    auto add = [&out](const val_value_t *v) {
        xmlChar *text = v != nullptr ? val_make_sprintf_string(v) : nullptr;
        out += CE(text);
        out += '\n';
        free(text);
    };
    // A value without a schema object has no key list to walk, so it is compared by its own text
    // like a leaf.
    if (val->obj == nullptr || obj_is_leafy(val->obj)) {
        add(val);
        return out;
    }
    for (obj_key_t *key = obj_first_key(val->obj); key != nullptr; key = obj_next_key(key)) {
        add(val_find_child(val, obj_get_mod_name(key->keyobj), obj_get_name(key->keyobj)));
    }
    return out;
}

// 'count' new instances of a list or leaf-list under 'parent', each with a key (value)
// none of its siblings has; one instance of anything else.
status_t create_instances(session_cb_t *session_cb, obj_template_t *obj, val_value_t *parent,
                          uint32_t count) {
    const obj_type_t kind = obj_get_objtype(obj);
    // The count is ignored for other kinds, which can occur only once under their parent.
    if (kind != OBJ_TYP_LIST && kind != OBJ_TYP_LEAF_LIST) {
        return auto_create_object(session_cb, obj, parent);
    }
    // Random values repeat (a string key has ten): a repeat is drawn again, a bounded
    // number of times.
    constexpr uint32_t kTriesPerInstance = 64;
    // Starts with the instances already under parent, so new ones must differ from those as well
    // as from each other.
    std::set<std::string> taken;
    for (val_value_t *child = val_get_first_child(parent); child != nullptr;
         child = val_get_next_child(child)) {
        if (child->obj == obj) {
            taken.insert(instance_key(child));
        }
    }
    uint32_t made = 0;
    // A count of 0 is treated as 1. The budget is shared by all instances: a count of 3 allows 192
    // draws in total, however they are spread.
    for (uint32_t tries = 0; made < std::max(count, 1u) && tries < kTriesPerInstance * std::max(count, 1u);
         ++tries) {
        status_t res = auto_create_object(session_cb, obj, parent);
        if (res != STATUS_OK) {
            return res;
        }
        val_value_t *added = val_get_last_child(parent);
        if (added == nullptr || !taken.insert(instance_key(added)).second) {
            val_free_value(added);
            continue;
        }
        ++made;
    }
    // Falling short is only a warning, and the edit still goes out with what was made. A list
    // keyed by a single string leaf has ten possible names, so a count of 12 can never be met.
    if (made < count) {
        log_warn("\nWarning: auto-test made %u distinct instances of %s, not %u", made,
                 CE(obj_get_name(obj)), count);
    }
    return STATUS_OK;
}

// The progress lines name the session's protocol ("netconf_autotest: ...").
const char *protocol_word(const session_cb_t *session_cb) {
    // do_auto_test also compares this word with "netconf" to choose its error text, so the words
    // are more than log decoration.
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    if (scb == nullptr) {
        return "tessor";
    }
    switch (ses_get_protocol(scb)) {
    case QORV_PROTO_RESTCONF: return "restconf";
    case QORV_PROTO_YANGAPI: return "yangapi";
    default: return "netconf";
    }
}

// The step a reply answers: the edit, or the save that followed it.
const char *step_name(const autotest_cb_t *at) {
    return at->state == AUTOTEST_STATE_SAVE_SENT ? "save" : "edit-config";
}

// The server's reason for refusing a step: its first error-message, else its error-tag.
std::string server_reason(const val_value_t *reply) {
    const val_value_t *err =
        reply != nullptr ? val_find_child(reply, nullptr, X("rpc-error")) : nullptr;
    // An empty result means a reply without a usable reason; the caller then leaves out the colon.
    // Only an absent reply is reported as "no reply".
    if (err == nullptr) {
        return reply != nullptr ? "" : "no reply";
    }
    for (const char *field : {"error-message", "error-tag"}) {
        const val_value_t *leaf = val_find_child(err, nullptr, X(field));
        if (leaf != nullptr && val_get_str(leaf) != nullptr) {
            return CE(val_get_str(leaf));
        }
    }
    return "";
}

// Falls back on the base type when the node has no schema object.
bool is_leafy_node(const val_value_t *val) {
    return val->obj != nullptr ? obj_is_leafy(val->obj)
                               : val->btyp != QORV_BT_CONTAINER && val->btyp != QORV_BT_LIST;
}

// Make the block and take a new run; 274 while one is in progress.
status_t start_auto_test(session_cb_t *session_cb, val_value_t *target, val_value_t *target_node,
                         obj_template_t *target_obj, uint32_t count, uint32_t iterations) {
    autotest_cb_t *at = autotest_get_cb(session_cb);
    if (at == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    // Tested before any field is written, so a refused start leaves the current run untouched. On
    // any failure here the target still belongs to the caller.
    if (at->state != AUTOTEST_STATE_IDLE) {
        log_error("\nError: auto-test already in progress");
        return STATUS_OPERATION_FAILED;
    }
    val_free_value(at->target);
    at->target = target;
    at->target_node = target_node;
    at->target_obj = target_obj;
    at->count = count;
    const obj_type_t kind = obj_get_objtype(target_obj);
    // Anything but a list or leaf-list can hold one instance, so a larger count is lowered and the
    // user told. A count of 0 passes through and is treated as 1 by create_instances.
    if (count > 1 && kind != OBJ_TYP_LIST && kind != OBJ_TYP_LEAF_LIST) {
        log_info("\nChanging count from %u to 1 for %s %s:%s", count,
                 CE(obj_get_typestr(target_obj)), CE(obj_get_mod_name(target_obj)),
                 CE(obj_get_name(target_obj)));
        at->count = 1;
    }
    at->iterations = iterations;
    // The counters and last_status start afresh, otherwise the closing tally would mix in the run
    // before.
    at->edits_sent = 0;
    at->edits_accepted = 0;
    at->edits_refused = 0;
    at->state = AUTOTEST_STATE_STARTED;
    at->last_status = STATUS_OK;
    session_cb->command_mode = CMD_MODE_AUTOTEST;
    return STATUS_OK;
}

uint32_t uint_parm(val_value_t *valset, const char *name, uint32_t fallback) {
    // Absent and invalid parameters are treated alike. The number is read from the unsigned
    // member, so this suits only unsigned parameters that fit in 32 bits.
    val_value_t *val = val_find_child(valset, nullptr, X(name));
    return val != nullptr && val->res == STATUS_OK ? static_cast<uint32_t>(val->unum) : fallback;
}

// Is the cycle's "sending edit" line shown at the present log level?
bool show_cycle(uint32_t cycle) {
    const log_debug_t level = log_get_system_log_level();
    // Relies on the log levels being ordered by detail. At debug level cycles 1, 10, 20 and so on
    // are shown, and below it 1, 100, 200.
    if (level >= LOG_LEVEL_DEBUG2) {
        return true;
    }
    const uint32_t every = level >= LOG_LEVEL_DEBUG ? 10u : 100u;
    return cycle == 1 || cycle % every == 0;
}

}  // namespace

// Creates the block on first use and returns NULL when memory runs out. The block is all zeros, so
// the first run is accepted only as long as AUTOTEST_STATE_IDLE is zero.
autotest_cb_t *autotest_get_cb(session_cb_t *session_cb) {
    assert(session_cb != nullptr);
    if (session_cb->autotest_cb == nullptr) {
        session_cb->autotest_cb = static_cast<autotest_cb_t *>(calloc(1, sizeof(autotest_cb_t)));
    }
    return session_cb->autotest_cb;
}

// Frees the target tree but not target_node or target_obj, which are borrowed. The session's own
// pointer is not cleared here; that is left to the caller.
void autotest_free_cb(autotest_cb_t *autotest_cb) {
    if (autotest_cb != nullptr) {
        val_free_value(autotest_cb->target);
        free(autotest_cb);
    }
}

// Applies to all sessions; passing nullptr brings back the real clock.
void autotest_set_clock(autotest_clock_fn_t clock_fn) { g_clock = clock_fn; }

// Needs an existing block. On an idle one it prints nothing but still takes the session out of its
// command mode.
void autotest_cancel(session_cb_t *session_cb) {
    assert(session_cb != nullptr && session_cb->autotest_cb != nullptr);
    end_run(session_cb, session_cb->autotest_cb);
}

status_t autotest_create_object([[maybe_unused]] server_cb_t *server_cb, session_cb_t *session_cb,
                                obj_template_t *obj, val_value_t *parent) {
    assert(server_cb != nullptr && session_cb != nullptr && obj != nullptr && parent != nullptr);
    // Callers outside a run have no block yet: a zeroed one counts from the start.
    if (autotest_get_cb(session_cb) == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    return auto_create_object(session_cb, obj, parent);
}

// Builds the configuration tree for one edit: a fresh root, a copy of the target's ancestors where
// there are any, and the new instances. The caller owns the result. The session's block must
// exist, since the target and the count come from it.
val_value_t *autotest_create_object_payload([[maybe_unused]] server_cb_t *server_cb, session_cb_t *session_cb,
                                            obj_template_t *obj, status_t *res) {
    assert(server_cb != nullptr && session_cb != nullptr && obj != nullptr && res != nullptr);
    autotest_cb_t *at = session_cb->autotest_cb;
    assert(at != nullptr);
    OwnedVal root{val_make_config_root()};
    if (root.val == nullptr) {
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    val_value_t *node = at->target_node;
    val_value_t *under = root.val;
    // A target that is itself the top of the tree has no ancestors to copy, so its instances go
    // straight under the root.
    if (node != nullptr && node != at->target && node->parent != nullptr) {
        // The ancestors with their keys go unchanged; only the target is new.
        val_value_t *parent = node->parent;
        val_value_t *next = val_get_next_child(node);
        // The old node is unlinked before cloning so that the copy holds its ancestors without its
        // old content. The tree is only borrowed for this: each cycle clones it again, which is
        // why the node must go back.
        val_remove_child(node);
        val_value_t *copy = val_clone(at->target);
        // Back in its old place, so the tree is as it was.
        if (next != nullptr) {
            dlq_insertAhead(&node->qhdr, &next->qhdr);
            node->parent = parent;
        } else {
            val_add_child(node, parent);
        }
        // Checked only after the node is back in place, so a failed clone leaves the run's target
        // intact.
        if (copy == nullptr) {
            *res = STATUS_INTERNAL_MEM;
            return nullptr;
        }
        // Attached to the root before anything is added to it, so a failure in create_instances
        // frees the copy together with the root.
        val_add_child(copy, root.val);
        under = copy;
        for (val_value_t *child = val_get_first_child(under);
             child != nullptr && !is_leafy_node(child); child = val_get_first_child(under)) {
            under = child;
        }
    }
    *res = create_instances(session_cb, obj, under, at->count);
    if (*res != STATUS_OK) {
        return nullptr;
    }
    val_value_t *payload = root.val;
    root.val = nullptr;
    return payload;
}

status_t send_auto_test_edit(server_cb_t *server_cb, session_cb_t *session_cb) {
    assert(server_cb != nullptr && session_cb != nullptr && session_cb->autotest_cb != nullptr);
    autotest_cb_t *at = session_cb->autotest_cb;
    // Counted before the payload is built, so the number is the cycle shown in the messages even
    // when this edit never leaves.
    const uint32_t cycle = ++at->edits_sent;
    if (show_cycle(cycle)) {
        xmlChar when[TSTAMP_MIN_SIZE + 10] = {0};
        tstamp_datetime(when);
        log_info("\n%s_autotest: sending edit %u at %s", protocol_word(session_cb), cycle,
                 CE(when));
    }
    status_t res = STATUS_OK;
    val_value_t *payload = autotest_create_object_payload(server_cb, session_cb, at->target_obj, &res);
    if (payload != nullptr) {
        res = send_edit_config_to_server(server_cb, session_cb, nullptr, payload, true,
                                         session_settings(session_cb)->timeout, OP_DEFOP_MERGE);
    }
    if (res == STATUS_OK) {
        at->state = AUTOTEST_STATE_EDIT_SENT;
        return STATUS_OK;
    }
    log_error("\nError: auto-test edit %u not sent (%s)", cycle, get_error_string(res));
    // Must be set before end_run, which uses it to take the unsent edit off the tally: a third
    // edit that fails here is reported as 2 sent.
    at->last_status = res;
    end_run(session_cb, at);
    return res;
}

// Moves the run one step per reply: an accepted edit triggers a save, and the reply to the save
// triggers the next edit. With two iterations and a server that needs saving, four replies arrive
// here, and the fourth finds edits_sent at 2 and closes the run.
status_t autotest_handle_rpc_reply(server_cb_t *server_cb, session_cb_t *session_cb,
                                   val_value_t *reply, bool failed) {
    assert(server_cb != nullptr && session_cb != nullptr);
    autotest_cb_t *at = session_cb->autotest_cb;
    if (at == nullptr) {
        session_cb->command_mode = CMD_MODE_NONE;
        return set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
    }
    status_t res = STATUS_OK;
    bool next = false;

    // A missing reply (the session went away) ends the run as an error reply does.
    if (failed || reply == nullptr) {
        if (reply != nullptr && log_get_system_log_level() >= LOG_LEVEL_INFO) {
            val_dump_value_max(reply, 0, session_settings(session_cb)->defindent, DUMP_VAL_LOG,
                               get_display_mode(session_cb), false, false, LOG_LEVEL_INFO);
        }
        // Only an error reply to an edit counts as refused. A lost reply or a refused save stops
        // the run too, but shows up in neither tally.
        if (at->state == AUTOTEST_STATE_EDIT_SENT && reply != nullptr) {
            ++at->edits_refused;
        }
        const std::string reason = server_reason(reply);
        log_error("\nError: auto-test stopped at edit %u: the server refused the %s%s%s",
                  at->edits_sent, step_name(at), reason.empty() ? "" : ": ", reason.c_str());
        res = STATUS_OPERATION_FAILED;
    } else if (at->state == AUTOTEST_STATE_EDIT_SENT) {
        ++at->edits_accepted;
        res = do_save_ex(server_cb, session_cb);
        // The save is on its way and its reply will bring control back here. A failure other than
        // STATUS_SKIPPED falls through to the cancel at the end.
        if (res == STATUS_OK) {
            at->state = AUTOTEST_STATE_SAVE_SENT;
            return STATUS_OK;
        }
        if (res == STATUS_SKIPPED) {
            // Nothing to save on this server: the cycle is done.
            res = STATUS_OK;
            next = true;
        }
    } else if (at->state == AUTOTEST_STATE_SAVE_SENT) {
        next = true;
    } else {
        res = set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
    }
    if (res == STATUS_OK && next) {
        // Tested after an edit, never before the first one, so an iteration count of 0 still sends
        // one edit.
        if (at->edits_sent >= at->iterations) {
            // The run is over either way; a final copy that cannot go out is its failure.
            res = finish_save(server_cb, session_cb);
            end_run(session_cb, at);
            return res;
        }
        res = send_auto_test_edit(server_cb, session_cb);
    }
    // A failed send_auto_test_edit has already ended the run and left the state idle. The test
    // keeps the run from being closed a second time.
    if (res != STATUS_OK && at->state != AUTOTEST_STATE_IDLE) {
        autotest_cancel(session_cb);
    }
    return res;
}

status_t do_auto_test(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len) {
    assert(server_cb != nullptr && session_cb != nullptr);
    status_t res = STATUS_OK;
    OwnedVal valset{get_valset(server_cb, session_cb, rpc, line + len, &res)};
    if (valset.val == nullptr) {
        return res;
    }
    if (log_get_system_log_level() >= LOG_LEVEL_DEBUG2) {
        val_dump_value(valset.val, 0, LOG_LEVEL_DEBUG2);
    }
    val_value_t *targetval = val_find_child(valset.val, nullptr, X("target"));
    if (targetval == nullptr || targetval->res != STATUS_OK) {
        return STATUS_MISSING_PARAMETER;
    }
    obj_template_t *target_obj = nullptr;
    val_value_t *target_node = nullptr;
    // The holder owns the parsed tree until a run takes it, so every error below frees it.
    // target_node is a borrowed pointer.
    OwnedVal target{get_instanceid_parm(targetval->str, true, true, false, &target_obj,
                                        &target_node, &res)};
    if (res == STATUS_OK && (target.val == nullptr || target_obj == nullptr)) {
        res = STATUS_INTERNAL_VAL;
    }
    // The run belongs to the session named in the command, or else to the one it was typed in; the
    // checks that follow look at that session.
    session_cb_t *run_on = session_cb;
    if (res == STATUS_OK) {
        val_value_t *nameval = val_find_child(valset.val, nullptr, X("session-name"));
        const xmlChar *name = nameval != nullptr ? nameval->str : nullptr;
        if (name != nullptr) {
            run_on = find_session_cb(server_cb, name);
            if (run_on == nullptr) {
                log_error("\nError: session '%s' not found", CE(name));
                res = STATUS_DEFINITION_NOT_FOUND;
            }
        }
        if (res == STATUS_OK && !session_connected(run_on)) {
            log_error("\nError: session '%s' not connected",
                      CE(name != nullptr ? name : get_session_name(run_on)));
            res = STATUS_OPERATION_FAILED;
        }
    }
    if (res == STATUS_OK && run_on->default_target == nullptr) {
        // A RESTCONF server edits, but not with <edit-config>, which the run sends.
        const bool netconf = strcmp(protocol_word(run_on), "netconf") == 0;
        log_error("\nError: server does not support editing%s",
                  netconf ? "" : " with <edit-config>: auto-test runs on NETCONF sessions");
        res = STATUS_OPERATION_NOT_SUPPORTED;
    }
    if (res == STATUS_OK) {
        res = start_auto_test(run_on, target.val, target_node, target_obj,
                              uint_parm(valset.val, "count", 1), uint_parm(valset.val, "iterations", 1));
        // The holder must be emptied before the first edit goes out: if that send fails, end_run
        // frees the target, and a holder still pointing at it would free it again.
        if (res == STATUS_OK) {
            target.val = nullptr;  // the block owns it now
            // Only the first edit is sent here, the rest follow from the replies. Success
            // therefore means that the run has started, not that it has finished.
            res = send_auto_test_edit(server_cb, run_on);
        }
    }
    if (res != STATUS_OK) {
        log_error("\nError: auto-test failed (%s)\n", get_error_string(res));
    }
    return res;
}
