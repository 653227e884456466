// Grouping records: accessors and cleanup.
#include "yang/yang_internal.h"

using namespace qorv_internal;

namespace qorv_internal {

void clean_grouping_queue(dlq_hdrT *que) {
    while (auto *g = static_cast<grp_template_t *>(dlq_deque(que))) {
        grp_free_template(g);
    }
}

}  // namespace qorv_internal

extern "C" {

const xmlChar *grp_get_name(const grp_template_t *grp) { return grp ? grp->name : nullptr; }

grp_template_t *grp_next_grouping(const grp_template_t *grp) {
    return grp ? static_cast<grp_template_t *>(dlq_nextEntry(grp)) : nullptr;
}

void grp_free_template(grp_template_t *grp) {
    if (!grp) {
        return;
    }
    // Unlinks the record before anything is freed, so the queue it may sit in keeps no pointer to
    // released memory.
    dlq_remove(grp);
    clean_typedef_queue(&grp->typedefQ);
    clean_obj_queue(&grp->datadefQ);
    // Nested groupings come back through this function one by one, so the recursion frees them
    // level by level before their parent's own texts and record go.
    clean_grouping_queue(&grp->groupingQ);
    std::free(grp->name);
    std::free(grp->descr);
    std::free(grp->ref);
    std::free(grp);
}

}  // extern "C"
