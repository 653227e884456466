/*
 * quib::Object: a read-only handle on one schema object (object template) of a loaded
 * module, or on a template the caller created. Copies share one data record, which
 * collects the template's local typedefs and groupings once. Child handles hold their
 * parent's data; a parent caches weak references to its children, so a child obtained
 * twice shares one record while somebody holds it.
 *
 * A module's templates go with the module. A record remembers (weakly) the module whose
 * templates it reads, and every read of a template after that module's last handle is
 * gone is refused with status 236 instead of reading freed memory.
 *
 * Not for: editing the schema (created templates are bare: a type and a name).
 */
#ifndef VELORIN_PEMB_API_OBJECT_H
#define VELORIN_PEMB_API_OBJECT_H

#include <map>
#include <memory>
#include <vector>

#include "pemb/api_typedef.h"
#include "pemb/pemb_export.h"
#include "qorv/obj.h"
#include "quib/xstring.h"

namespace quib {

class Grouping;

class PEMB_EXPORT Object {
public:
    struct PEMB_EXPORT data_t {
        data_t(obj_template_t *tmpl, bool owned, std::shared_ptr<data_t> parent);
        ~data_t();
        data_t(const data_t &) = delete;
        data_t &operator=(const data_t &) = delete;
        // Collects the local typedefs and groupings (under the engine lock).
        void init();

        obj_template_t *tmpl;
        bool owned;
        std::shared_ptr<data_t> parent;
        std::vector<Typedef> typedefs;
        std::vector<Grouping> groupings;
        std::map<obj_template_t *, std::weak_ptr<data_t>> childCache;
        // Liveness of the module that owns a borrowed template; unset for created ones.
        std::weak_ptr<const void> moduleAlive;
        bool moduleBound = false;
    };

    explicit Object(std::shared_ptr<data_t> data);
    // Creates a new, owned template of the given type; a null name leaves it unnamed.
    Object(obj_type_t type, const xstring &name);
    // A view of an existing template; the parent is empty at the top of a module or
    // grouping.
    Object(obj_template_t *tmpl, std::shared_ptr<data_t> parent);

    xstring name() const;
    xstring typeName() const;
    xstring typeString() const;
    xstring description() const;
    xstring altDescription() const;
    xstring reference() const;
    xstring defaultString() const;
    xstring moduleName() const;
    xstring moduleRevision() const;
    xstring units() const;
    std::vector<Typedef> typedefs() const;
    std::vector<Grouping> groupings() const;
    std::vector<Object> childObjects() const;

    const std::shared_ptr<data_t> &data() const { return data_; }

private:
    xstring readText(const xmlChar *(*getter)(const obj_template_t *)) const;
    void checkModule() const;

    std::shared_ptr<data_t> data_;
};

namespace detail {
// While a module's data record collects its contents, the objects made on this thread
// bind to the module's liveness token (see api_module.cpp).
class PEMB_EXPORT module_binding_t {
public:
    explicit module_binding_t(std::shared_ptr<const void> token);
    ~module_binding_t();
    module_binding_t(const module_binding_t &) = delete;
    module_binding_t &operator=(const module_binding_t &) = delete;

private:
    std::shared_ptr<const void> previous_;
};
}  // namespace detail

}  // namespace quib

#endif
