// quib::Module: loading and collecting under the engine lock, the weak registry under its
// own mutex (never both at once), item records copied out of the core module.
#include "pemb/api_module.h"

#include "pemb/api_engine_seam.h"
#include "qorv/dlq.h"
#include "qorv/grp.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/typ.h"

namespace quib {

namespace {

// Loads, creates or wraps a core module and serves its contents as plain records and handles. A
// named constructor first asks the weak registry for a live record, and only without one builds a
// data_t, which loads or creates the module and then runs collectData. Extensions, features,
// typedefs, groupings and objects are collected once; the remaining queries read the core module
// on each call. Handles share the data_t, and when the last one goes, release ends the liveness
// token and frees what the record owns.
xstring text(const xmlChar *p) { return xstring(p, xstring::npos); }

// The cast from the queue's untyped entry is unchecked, so T must be the type that the queue
// really holds. An empty queue gives null, which ends the callers' loops at once.
template <typename T>
T *first(const dlq_hdrT &que) {
    return static_cast<T *>(dlq_firstEntry(&que));
}

template <typename T>
T *next(T *entry) {
    return static_cast<T *>(dlq_nextEntry(entry));
}

const char *const kNullName = "provided module name parameter cannot be null";

}  // namespace

// Weak values let a module die with its last handle. An expired entry may stay in the map: _find
// reports it as null, and the next load under that name overwrites it.
std::map<xstring, std::weak_ptr<Module::data_t>, Module::name_order_t> Module::sLoadedModules;
std::mutex Module::sLoadedModulesMutex;

// Wraps a module that somebody else owns: borrowed makes release skip the freeing. The value
// inside alive is never read; only whether the token still exists matters to the objects bound to
// it.
Module::data_t::data_t(qorv_module_t_ *mod)
    : module(mod), borrowed(true), alive(std::make_shared<int>(0)) {
    collectData();
}

Module::data_t::data_t(const xstring &name, const xstring &revision, bool create)
    : alive(std::make_shared<int>(0)) {
    if (!detail::apiEngineExists()) {
        detail::apiFail("VudeVIR object not initialized", STATUS_INTERNAL_WRONG_INIT_SEQUENCE);
    }
    if (name.isNull()) {
        detail::apiFail(kNullName, STATUS_XML_READER_NULL_NAME);
    }
    auto lock = detail::apiEngineLock();
    // Everything from here on may leave a module or a parser block behind when it throws,
    // collectData included, so it all sits inside the try.
    try {
        if (create) {
            module = qorv_new_module();
            if (module == nullptr) {
                detail::apiFail("failed to allocate new module", STATUS_INTERNAL_MEM);
            }
            module->name = name.dup();
            if (module->name == nullptr) {
                detail::apiFail("failed to allocate new module's name", STATUS_INTERNAL_MEM);
            }
            if (!revision.isNull()) {
                module->version = revision.dup();
                if (module->version == nullptr) {
                    detail::apiFail("failed to allocate new module's revision",
                                    STATUS_INTERNAL_MEM);
                }
            }
        } else {
            status_t res = STATUS_OK;
            pcb = qorvmod_load_module_ex(name.xmlCharPtr(), revision.xmlCharPtr(), false, false,
                                         true, false, nullptr, &res);
            // The loader can report STATUS_OK and still yield no top module; that case is recorded
            // as STATUS_MODULE_NOT_FOUND, while a real error code is passed on unchanged.
            if (res != STATUS_OK || pcb == nullptr || pcb->top == nullptr) {
                status_t failed = STATUS_MODULE_NOT_FOUND;
                if (res != STATUS_OK) failed = res;
                detail::apiFail("failed to load module", failed);
            }
            // The module belongs to the pcb here, so release must free the pcb alone and not the
            // module as well.
            module = pcb->top;
        }
        collectData();
    } catch (...) {
        // A half-built record keeps nothing: the destructor does not run for it.
        release();
        throw;
    }
}

// Called by the destructor and by the constructor's catch block, where this thread already holds
// the engine lock; that works because the lock is recursive.
void Module::data_t::release() noexcept {
    // The token goes before the templates. Object readers test it under the engine lock, so a
    // reader already inside finishes before the free below gets the lock, and a later one finds
    // the token expired. Borrowed records drop it too.
    alive.reset();
    if (borrowed) {
        return;
    }
    auto lock = detail::apiEngineLock();
    // A loaded module is freed through its pcb, a created one directly. Doing both would free a
    // loaded module twice.
    if (pcb != nullptr) {
        yang_free_pcb(pcb);
    } else if (module != nullptr) {
        qorv_free_module(module);
    }
    pcb = nullptr;
    module = nullptr;
}

// The collected handles are cleared after their templates are gone. This holds because their
// destructors don't read those templates: the objects here are not owned, so Object::data_t skips
// the free.
Module::data_t::~data_t() {
    release();
    objects.clear();
    groupings.clear();
    typedefs.clear();
    features.clear();
    extensions.clear();
}

// Runs once per record, from either data_t constructor, and needs module to be set. Queue order is
// kept in each vector.
void Module::data_t::collectData() {
    // Objects made now read this module's templates: bind them to its liveness.
    detail::module_binding_t binding(alive);
    for (auto *e = first<qorv_extension_t>(module->extensionQ); e != nullptr; e = next(e)) {
        extensions.push_back({text(e->name), text(e->arg), xstring(e->arg_yin ? "true" : "false"),
                              text(qorv_get_status_string(e->status)), text(e->descr),
                              text(e->ref)});
    }
    for (auto *f = first<qorv_feature_t>(module->featureQ); f != nullptr; f = next(f)) {
        feature_t item;
        item.name = text(f->name);
        item.status = text(qorv_get_status_string(f->status));
        item.description = text(f->descr);
        item.reference = text(f->ref);
        for (auto *i = first<qorv_iffeature_t>(f->iffeatureQ); i != nullptr; i = next(i)) {
            item.ifFeatures.push_back({text(i->prefix), text(i->name)});
        }
        features.push_back(std::move(item));
    }
    for (auto *t = first<typ_template_t>(module->typedefQ); t != nullptr; t = next(t)) {
        typedefs.emplace_back(t);
    }
    // The Grouping constructor makes its own parentless objects, so the binding above must still
    // be in force here.
    for (auto *g = first<grp_template_t>(module->groupingQ); g != nullptr; g = next(g)) {
        groupings.emplace_back(g);
    }
    // The null parent marks these as top-level, which makes them take the token from the binding.
    for (auto *o = first<obj_template_t>(module->datadefQ); o != nullptr; o = next(o)) {
        objects.emplace_back(o, nullptr);
    }
}

// A null pointer is allowed and gives an empty handle, as Library::find returns for no match;
// _checkValid then rejects its use.
Module::Module(std::shared_ptr<data_t> data) : data_(std::move(data)) {}

// A wrapped module is not entered in the registry, so _find can't return it.
Module::Module(qorv_module_t_ *mod) : data_(std::make_shared<data_t>(mod)) {}

Module::Module(const xstring &name, const xstring &revision, bool create) {
    if (name.isNull()) {
        detail::apiFail(kNullName, STATUS_XML_READER_NULL_NAME);
    }
    // The name alone is the key. While a record under it lives, a load asking for another revision
    // gets that same record.
    std::shared_ptr<data_t> found = _find(name);
    if (found) {
        // Creating fails only while a record of this name is alive; once its last handle is gone
        // the name can be used again.
        if (create) {
            detail::apiFail("can't create module by this name, we already have one",
                            STATUS_INVALID_NAME);
        }
        data_ = std::move(found);
        return;
    }
    auto made = std::make_shared<data_t>(name, revision, create);
    {
        // The record is complete before it is registered, so no other thread can find a
        // half-collected module, and the mutex is not held during a long load.
        std::lock_guard<std::mutex> guard(sLoadedModulesMutex);
        sLoadedModules[name] = made;
    }
    data_ = std::move(made);
}

std::shared_ptr<Module::data_t> Module::_find(const xstring &name) {
    std::lock_guard<std::mutex> guard(sLoadedModulesMutex);
    auto it = sLoadedModules.find(name);
    return it != sLoadedModules.end() ? it->second.lock() : nullptr;
}

// Every public query calls this first, since data_ is null in an empty handle and would be
// dereferenced next.
void Module::_checkValid() const {
    if (!data_) {
        detail::apiFail("tried to use invalid module", STATUS_MODULE_NOT_FOUND);
    }
}

// These seven read plain fields of the module; the four queries after them call into the core
// library and therefore take the engine lock.
xstring Module::name() const { _checkValid(); return text(data_->module->name); }
xstring Module::prefix() const { _checkValid(); return text(data_->module->prefix); }
xstring Module::organization() const { _checkValid(); return text(data_->module->organization); }
xstring Module::contact() const { _checkValid(); return text(data_->module->contact_info); }
xstring Module::description() const { _checkValid(); return text(data_->module->descr); }
xstring Module::reference() const { _checkValid(); return text(data_->module->ref); }
bool Module::isMod() const { _checkValid(); return data_->module->ismod; }

xstring Module::modName() const {
    _checkValid();
    auto lock = detail::apiEngineLock();
    return text(qorv_get_modname(data_->module));
}

xstring Module::revision() const {
    _checkValid();
    auto lock = detail::apiEngineLock();
    return text(qorv_get_modversion(data_->module));
}

xstring Module::namespaceStr() const {
    _checkValid();
    auto lock = detail::apiEngineLock();
    return text(qorv_get_modnamespace(data_->module));
}

xstring Module::source() const {
    _checkValid();
    auto lock = detail::apiEngineLock();
    return text(qorv_get_modsource(data_->module));
}

std::vector<Module::import_t> Module::imports() const {
    _checkValid();
    std::vector<import_t> out;
    for (auto *i = first<qorv_import_t>(data_->module->importQ); i != nullptr; i = next(i)) {
        out.push_back({text(i->module), text(i->prefix), text(i->revision)});
    }
    return out;
}

std::vector<Module::include_t> Module::includes() const {
    _checkValid();
    std::vector<include_t> out;
    for (auto *i = first<qorv_include_t>(data_->module->includeQ); i != nullptr; i = next(i)) {
        out.push_back({text(i->submodule), text(i->revision)});
    }
    return out;
}

std::vector<Module::revision_t> Module::revisions() const {
    _checkValid();
    std::vector<revision_t> out;
    for (auto *r = first<qorv_revision_t>(data_->module->revisionQ); r != nullptr; r = next(r)) {
        out.push_back({text(r->version), text(r->descr), text(r->ref)});
    }
    return out;
}

std::vector<Module::identity_t> Module::identities() const {
    _checkValid();
    std::vector<identity_t> out;
    for (auto *i = first<qorv_identity_t>(data_->module->identityQ); i != nullptr; i = next(i)) {
        identity_t item;
        item.name = text(i->name);
        // Only the first base is reported. An identity without a base leaves basePrefix and
        // baseName as default-built strings.
        if (qorv_identity_base_t *base = qorv_first_identity_base(i); base != nullptr) {
            item.basePrefix = text(base->prefix);
            item.baseName = text(base->name);
        }
        item.status = text(qorv_get_status_string(i->status));
        item.description = text(i->descr);
        item.reference = text(i->ref);
        out.push_back(std::move(item));
    }
    return out;
}

std::vector<Module::extension_t> Module::extensions() const {
    _checkValid();
    return data_->extensions;
}

std::vector<Module::feature_t> Module::features() const {
    _checkValid();
    return data_->features;
}

std::vector<Typedef> Module::typedefs() const {
    _checkValid();
    return data_->typedefs;
}

std::vector<Grouping> Module::groupings() const {
    _checkValid();
    return data_->groupings;
}

// The objects hold the module's token weakly, so keeping them does not keep the module: once its
// record is gone, their template reads fail in checkModule.
std::vector<Object> Module::objects() const {
    _checkValid();
    return data_->objects;
}

}  // namespace quib
