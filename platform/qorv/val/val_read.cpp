// What the XML and JSON readers share: counted warnings and the checks of list entries.
#include <functional>
#include <string>

#include "qorv/log.h"
#include "qorv/val_util.h"
#include "val/val_internal.h"

namespace qorv_val {

namespace {

// A hostile input could otherwise flood the log with one warning per node.
constexpr int kMaxWarnings = 10;

}  // namespace

bool ReadReport::take_warning() {
    if (quiet) {
        return false;
    }
    if (warnings >= kMaxWarnings) {
        ++suppressed;
        return false;
    }
    ++warnings;
    return true;
}

status_t ReadReport::finish() const {
    if (suppressed > 0) {
        log_warn("\nWarning: %d more warnings about the same input", suppressed);
    }
    return first_value_err;
}

status_t check_list_entry(val_value_t *val, KeysSeen *keys, ReadReport &report) {
    status_t res = val_gen_index_chain(val->obj, val);
    if (res == STATUS_INTERNAL_MEM) {
        return res;
    }
    if (res != STATUS_OK) {
        val->res = res;
        report.value_err(res);
        report.warn("\nWarning: list entry '%s' misses a key", cs(val->name));
        return STATUS_OK;
    }
    if (!keys || dlq_empty(&val->indexQ)) {
        return STATUS_OK;
    }
    std::string k;
    for (auto *ix = static_cast<val_index_t *>(dlq_firstEntry(&val->indexQ)); ix;
         ix = static_cast<val_index_t *>(dlq_nextEntry(ix))) {
        k += simple_text(ix->val, QNameForm::Module);
        k.push_back('\0');
    }
    if (!(*keys)[val->obj].insert(std::hash<std::string>{}(k)).second) {
        val->res = STATUS_DUPLICATE_ENTRY;
        report.value_err(val->res);
        report.warn("\nWarning: duplicate list entry '%s' kept", cs(val->name));
    }
    return STATUS_OK;
}

}  // namespace qorv_val
