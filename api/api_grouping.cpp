// quib::Grouping: texts copied without the lock, the list walks under the engine's
// recursive lock (nested groupings take it again).
#include "pemb/api_grouping.h"

#include <stdexcept>

#include "pemb/api_engine_seam.h"
#include "qorv/dlq.h"
#include "qorv/grp.h"
#include "qorv/obj.h"
#include "qorv/typ.h"

namespace quib {

namespace {
// Builds a full picture of one grouping template in a single constructor: texts first, then
// typedefs, data objects and nested groupings in queue order. A nested grouping runs the same
// constructor, so the whole tree exists before the outermost call returns. Objects are made
// without a parent, so their tie to a module comes from the token set on the current thread, if
// there is one.
xstring text(const xmlChar *p) { return xstring(p, xstring::npos); }
}  // namespace

Grouping::Grouping(grp_template_t_ *tmpl) {
    if (tmpl == nullptr) {
        throw std::runtime_error("quib::Grouping cannot be initialized with a nullptr");
    }
    name_ = text(tmpl->name);
    status_ = text(qorv_get_status_string(tmpl->status));
    description_ = text(tmpl->descr);
    reference_ = text(tmpl->ref);

    auto lock = detail::apiEngineLock();
    for (auto *t = static_cast<typ_template_t *>(dlq_firstEntry(&tmpl->typedefQ)); t != nullptr;
         t = static_cast<typ_template_t *>(dlq_nextEntry(t))) {
        typedefs_.emplace_back(t);
    }
    for (auto *o = static_cast<obj_template_t *>(dlq_firstEntry(&tmpl->datadefQ)); o != nullptr;
         o = static_cast<obj_template_t *>(dlq_nextEntry(o))) {
        // Cloned entries are left out, as Object::childObjects also does.
        if (!obj_is_cloned(o)) {
            objects_.emplace_back(o, nullptr);
        }
    }
    for (auto *g = static_cast<grp_template_t *>(dlq_firstEntry(&tmpl->groupingQ)); g != nullptr;
         g = static_cast<grp_template_t *>(dlq_nextEntry(g))) {
        groupings_.emplace_back(g);
    }
}

Grouping::Grouping(const Grouping &other) = default;
Grouping &Grouping::operator=(const Grouping &other) = default;
Grouping::~Grouping() = default;

}  // namespace quib
