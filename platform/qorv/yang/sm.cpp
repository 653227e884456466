// Schema-mount root records and the current root.
#include "qorv/cap.h"
#include "qorv/log.h"
#include "qorv/sm.h"
#include "yang/yang_internal.h"

using namespace qorv_internal;

namespace {
// Creates, walks, prints and frees mount-point records, and remembers one of them as the current
// root. That root is a plain shared pointer with no lock and no ownership: setting it just stores
// the address, and freeing the record it points to resets it to null. While it is set, other code
// can reach the root's own module queue through it. Records own their strings, modules and
// capability list, and are usually released through the queue that holds them.
qorv_sm_rootcb_t *g_cur_root = nullptr;

// Passing a null pointer to %s is undefined in C, so absent optional texts are printed as "--".
const char *txt(const xmlChar *s) { return s ? cs(s) : "--"; }

const char *state_name(uint32_t st) {
    switch (st) {
    case SM_STATE_PENDING: return "pending";
    case SM_STATE_LOADING: return "loading";
    case SM_STATE_FAILED: return "failed";
    default: return "none";
    }
}
}  // namespace

namespace qorv_internal {
// The queue lives inside the current root record, so the pointer goes stale once that record is
// freed.
dlq_hdrT *sm_current_modQ() { return g_cur_root ? &g_cur_root->modQ : nullptr; }
}  // namespace qorv_internal

extern "C" {

qorv_sm_rootcb_t *sm_new_rootcb(const xmlChar *label, const xmlChar *modname,
                                const xmlChar *path) {
    if (!label) {
        return nullptr;
    }
    auto *r = static_cast<qorv_sm_rootcb_t *>(std::calloc(1, sizeof(qorv_sm_rootcb_t)));
    if (!r) {
        return nullptr;
    }
    // The queue must exist before the first failure exit, because sm_free_rootcb cleans it.
    dlq_createSQue(&r->modQ);
    r->label = xml_strdup(label);
    r->modname = modname ? xml_strdup(modname) : nullptr;
    r->path = path ? xml_strdup(path) : nullptr;
    // A null copy counts as a failure just when the caller supplied that text; a null modname or
    // path is accepted and stays null.
    if (!r->label || (modname && !r->modname) || (path && !r->path)) {
        sm_free_rootcb(r);
        return nullptr;
    }
    return r;
}

void sm_free_rootcb(qorv_sm_rootcb_t *rootcb) {
    if (!rootcb) {
        return;
    }
    // Clears the current root before its memory goes, so qorv_get_cur_rootcb can't return a
    // dangling pointer.
    if (g_cur_root == rootcb) {
        g_cur_root = nullptr;
    }
    dlq_remove(rootcb);
    qorv_clean_modQ(&rootcb->modQ);
    cap_free_caplist(rootcb->caplist);
    std::free(rootcb->label);
    std::free(rootcb->modname);
    std::free(rootcb->path);
    std::free(rootcb);
}

void sm_clean_rootcbQ(dlq_hdrT *rootcbQ) {
    if (!rootcbQ) {
        return;
    }
    // The loop looks at the first entry without dequeuing it and ends because sm_free_rootcb
    // unlinks the record; without that unlinking it would revisit freed memory.
    while (auto *r = static_cast<qorv_sm_rootcb_t *>(dlq_firstEntry(rootcbQ))) {
        sm_free_rootcb(r);
    }
}

void sm_clear_all_rootcbs(dlq_hdrT *rootcbQ) {
    if (!rootcbQ) {
        return;
    }
    for (auto *r = static_cast<qorv_sm_rootcb_t *>(dlq_firstEntry(rootcbQ)); r;
         r = static_cast<qorv_sm_rootcb_t *>(dlq_nextEntry(r))) {
        // Just the progress marks are reset; the records, their modules and the current root stay.
        r->reported = false;
        r->state = SM_STATE_NONE;
    }
}

qorv_sm_rootcb_t *sm_search_rootcbs(dlq_hdrT *rootcbQ, sm_rootcb_fn_t cb, void *cookie) {
    if (!rootcbQ || !cb) {
        return nullptr;
    }
    for (auto *r = static_cast<qorv_sm_rootcb_t *>(dlq_firstEntry(rootcbQ)); r;
         r = static_cast<qorv_sm_rootcb_t *>(dlq_nextEntry(r))) {
        // A callback returns true to go on and false to stop at this record. It must not free the
        // record, since the loop reads its next link afterwards. A null result can also mean that
        // the queue was empty.
        if (!cb(r, cookie)) {
            return r;
        }
    }
    return nullptr;
}

void sm_dump_rootcb(const qorv_sm_rootcb_t *rootcb) {
    // Leaves early so that the modules are not counted when debug logging is off.
    if (!rootcb || log_get_system_log_level() < LOG_LEVEL_DEBUG) {
        return;
    }
    log_debug("\nmount point %s (module %s, path %s, %s, state %s, %u modules)",
              txt(rootcb->label), txt(rootcb->modname), txt(rootcb->path),
              rootcb->config ? "config" : "non-config", state_name(rootcb->state),
              dlq_count(&rootcb->modQ));
}

void sm_show_rootcb(const qorv_sm_rootcb_t *rootcb, int32_t indent) {
    if (!rootcb) {
        return;
    }
    log_indent(indent);
    log_write("Mount point: %s", txt(rootcb->label));
    log_indent(indent + 2);
    log_write("module: %s", txt(rootcb->modname));
    log_indent(indent + 2);
    log_write("path: %s", txt(rootcb->path));
    log_indent(indent + 2);
    log_write("config: %s", rootcb->config ? "true" : "false");
    log_indent(indent + 2);
    log_write("state: %s", state_name(rootcb->state));
}

qorv_sm_rootcb_t *qorv_get_cur_rootcb(void) { return g_cur_root; }
void sm_setup_cur_rootcb(qorv_sm_rootcb_t *rootcb) { g_cur_root = rootcb; }

}  // extern "C"
