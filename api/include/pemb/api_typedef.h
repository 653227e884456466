/*
 * quib::Typedef: a copy of one YANG typedef of a loaded module (name, texts, the name
 * and base-type code of its type). Every text is copied out when the value is made, so
 * the value outlives its module and can be read from any thread.
 *
 * Not for: the type's restrictions (ranges, patterns, enums).
 */
#ifndef VELORIN_PEMB_API_TYPEDEF_H
#define VELORIN_PEMB_API_TYPEDEF_H

#include <cstdint>

#include "pemb/pemb_export.h"
#include "quib/xstring.h"

struct typ_template_t_;

namespace quib {

class PEMB_EXPORT Typedef {
public:
    // The template must not be null (every caller passes an entry of a core list).
    explicit Typedef(typ_template_t_ *tmpl);
    ~Typedef();
    Typedef(const Typedef &) = default;
    Typedef &operator=(const Typedef &) = default;

    xstring typeNameString() const { return typeName_; }
    uint8_t baseType() const { return baseType_; }
    xstring name() const { return name_; }
    xstring units() const { return units_; }
    xstring defaultString() const { return default_; }
    xstring status() const { return status_; }
    xstring description() const { return description_; }
    xstring reference() const { return reference_; }

private:
    xstring typeName_;
    uint8_t baseType_ = 0;
    xstring name_;
    xstring units_;
    xstring default_;
    xstring status_;
    xstring description_;
    xstring reference_;
};

}  // namespace quib

#endif
