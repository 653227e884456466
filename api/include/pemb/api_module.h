/*
 * quib::Module: the read-only C++ view of one YANG module that the core library loaded
 * (or of a new empty module the caller asked to create). A cheap handle: copies share one
 * data record, which owns the core module (unless it only borrows it) and collects its
 * extensions, features, typedefs, groupings and top-level objects once.
 *
 * A process-wide registry maps the name a module was asked for to a weak reference of
 * its data, so that requests for one name share one loaded module while anybody holds a
 * handle. The registry has its own mutex, never held together with the engine lock:
 * lookup and insertion are two short critical sections, and the load runs between them.
 *
 * Not for: editing modules, module search paths (qorvmod.h).
 */
#ifndef VELORIN_PEMB_API_MODULE_H
#define VELORIN_PEMB_API_MODULE_H

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "pemb/api_grouping.h"
#include "pemb/api_object.h"
#include "pemb/api_typedef.h"
#include "pemb/pemb_export.h"
#include "quib/xstring.h"

struct qorv_module_t_;
struct yang_pcb_t_;

namespace quib {

class PEMB_EXPORT Module {
public:
    // Item records: every text is copied out, so a record outlives its module.
    struct import_t {
        xstring moduleName;
        xstring prefix;
        xstring revision;
    };
    struct include_t {
        xstring moduleName;
        xstring revision;
    };
    struct revision_t {
        xstring date;
        xstring description;
        xstring reference;
    };
    struct identity_t {
        xstring name;
        xstring basePrefix;  // null without a base
        xstring baseName;    // null without a base
        xstring status;
        xstring description;
        xstring reference;
    };
    struct extension_t {
        xstring name;
        xstring argName;
        xstring argYinElement;  // "true" or "false"
        xstring status;
        xstring description;
        xstring reference;
    };
    struct feature_t {
        struct iffeature_t {
            xstring prefix;
            xstring name;
        };
        feature_t() = default;
        feature_t(const feature_t &other) = default;
        feature_t &operator=(const feature_t &other) = default;
        ~feature_t() = default;

        xstring name;
        xstring status;
        xstring description;
        xstring reference;
        std::vector<iffeature_t> ifFeatures;
    };

    struct PEMB_EXPORT data_t {
        // Wraps a module somebody else owns: nothing of the core library is freed.
        explicit data_t(qorv_module_t_ *mod);
        // Loads (or, with 'create', makes an empty module) under the engine lock.
        data_t(const xstring &name, const xstring &revision, bool create);
        ~data_t();
        data_t(const data_t &) = delete;
        data_t &operator=(const data_t &) = delete;

        yang_pcb_t_ *pcb = nullptr;
        qorv_module_t_ *module = nullptr;
        bool borrowed = false;
        std::vector<extension_t> extensions;
        std::vector<feature_t> features;
        std::vector<Typedef> typedefs;
        std::vector<Grouping> groupings;
        std::vector<Object> objects;
        // Expires when the core module goes; objects refuse to read templates after it.
        std::shared_ptr<const void> alive;

    private:
        void collectData();
        void release() noexcept;
    };

    Module() = default;
    explicit Module(std::shared_ptr<data_t> data);
    explicit Module(qorv_module_t_ *mod);
    // Finds a live module of that name, else loads it (create false) or makes an empty one
    // (create true; 228 when one of that name lives). The revision is not compared with a
    // live module's.
    Module(const xstring &name, const xstring &revision, bool create);

    bool isValid() const noexcept { return static_cast<bool>(data_); }
    void _checkValid() const;

    xstring name() const;
    xstring prefix() const;
    xstring organization() const;
    xstring contact() const;
    xstring description() const;
    xstring reference() const;
    bool isMod() const;
    xstring modName() const;
    xstring revision() const;
    xstring namespaceStr() const;
    xstring source() const;
    std::vector<import_t> imports() const;
    std::vector<include_t> includes() const;
    std::vector<revision_t> revisions() const;
    std::vector<identity_t> identities() const;
    std::vector<extension_t> extensions() const;
    std::vector<feature_t> features() const;
    std::vector<Typedef> typedefs() const;
    std::vector<Grouping> groupings() const;
    std::vector<Object> objects() const;

    static std::shared_ptr<data_t> _find(const xstring &name);

    const std::shared_ptr<data_t> &data() const { return data_; }

private:
    struct name_order_t {
        bool operator()(const xstring &a, const xstring &b) const { return a.compare(b) < 0; }
    };
    static std::map<xstring, std::weak_ptr<data_t>, name_order_t> sLoadedModules;
    static std::mutex sLoadedModulesMutex;

    std::shared_ptr<data_t> data_;
};

}  // namespace quib

#endif
