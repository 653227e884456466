/*
 * quib::Grouping: a copy of one YANG grouping of a loaded module: its texts, its
 * typedefs, its data-definition objects (clones left out) and its nested groupings, to
 * any depth. Copying copies everything but the object handles, which are shared.
 *
 * Not for: expanding a grouping into a data tree.
 */
#ifndef VELORIN_PEMB_API_GROUPING_H
#define VELORIN_PEMB_API_GROUPING_H

#include <vector>

#include "pemb/api_object.h"
#include "pemb/api_typedef.h"
#include "pemb/pemb_export.h"
#include "quib/xstring.h"

struct grp_template_t_;

namespace quib {

class PEMB_EXPORT Grouping {
public:
    // Throws std::runtime_error for a null template.
    explicit Grouping(grp_template_t_ *tmpl);
    Grouping(const Grouping &other);
    Grouping &operator=(const Grouping &other);
    ~Grouping();

    const xstring &name() const { return name_; }
    const xstring &status() const { return status_; }
    const xstring &description() const { return description_; }
    const xstring &reference() const { return reference_; }
    std::vector<Typedef> typedefs() const { return typedefs_; }
    std::vector<Object> objects() const { return objects_; }
    std::vector<Grouping> groupings() const { return groupings_; }

private:
    xstring name_;
    xstring status_;
    xstring description_;
    xstring reference_;
    std::vector<Typedef> typedefs_;
    std::vector<Object> objects_;
    std::vector<Grouping> groupings_;
};

}  // namespace quib

#endif
