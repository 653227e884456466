// quib::Typedef: texts copied without the lock; the type queries under the engine lock,
// since the background thread may use the core library meanwhile.
#include "pemb/api_typedef.h"

#include "pemb/api_engine_seam.h"
#include "qorv/qorv.h"
#include "qorv/typ.h"

namespace quib {

namespace {
xstring text(const xmlChar *p) { return xstring(p, xstring::npos); }
}  // namespace

Typedef::Typedef(typ_template_t_ *tmpl)
    : name_(text(tmpl->name)),
      units_(text(tmpl->units)),
      default_(text(tmpl->defval)),
      status_(text(qorv_get_status_string(tmpl->status))),
      description_(text(tmpl->descr)),
      reference_(text(tmpl->ref)) {
    auto lock = detail::apiEngineLock();
    typeName_ = text(typ_get_name(&tmpl->typdef));
    baseType_ = static_cast<uint8_t>(typ_get_basetype(&tmpl->typdef));
}

Typedef::~Typedef() = default;

}  // namespace quib
