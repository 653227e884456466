// quib::Object: template reads under the engine lock, the child cache of weak
// references, created (owned) templates freed once with their last handle.
#include "pemb/api_object.h"

#include "pemb/api_engine_seam.h"
#include "pemb/api_grouping.h"
#include "qorv/dlq.h"
#include "qorv/grp.h"
#include "qorv/typ.h"

namespace quib {

namespace {

// The liveness token of the module whose contents this thread is collecting.
thread_local std::shared_ptr<const void> current_module_token;

}  // namespace

namespace detail {

// Makes the token current for this thread, so objects built meanwhile without a parent bind to
// that module. The earlier token is kept, which lets bindings nest.
module_binding_t::module_binding_t(std::shared_ptr<const void> token)
    : previous_(std::move(current_module_token)) {
    current_module_token = std::move(token);
}

// Must run even when collecting throws: the thread's copy is a strong reference, and while it
// lasted the module's objects would not see the token expire.
module_binding_t::~module_binding_t() { current_module_token = std::move(previous_); }

}  // namespace detail

// The strong parent pointer keeps the whole chain above a child alive. For an object the program
// created, this means the owned root template can't be freed while a handle to one of its children
// exists.
Object::data_t::data_t(obj_template_t *t, bool own, std::shared_ptr<data_t> p)
    : tmpl(t), owned(own), parent(std::move(p)) {
    if (owned) {
        return;
    }
    // A child reads its parent's module; a top-level object the module being collected.
    if (parent) {
        moduleAlive = parent->moduleAlive;
        moduleBound = parent->moduleBound;
    } else if (current_module_token) {
        moduleAlive = current_module_token;
        // An empty weak pointer also counts as expired, so this flag is what tells "bound and
        // gone" from "never bound".
        moduleBound = true;
    }
}

// Only an owned template is freed here; the others belong to their module or to the owned root
// above them.
Object::data_t::~data_t() {
    if (owned && tmpl != nullptr) {
        auto lock = detail::apiEngineLock();
        obj_free_template(tmpl);
    }
    childCache.clear();
    groupings.clear();
    typedefs.clear();
}

// Fills the two lists once, before the record is put into a handle, so later readers need no lock
// for them.
void Object::data_t::init() {
    auto lock = detail::apiEngineLock();
    for (auto *t = obj_first_typedef(tmpl); t != nullptr;
         t = static_cast<typ_template_t *>(dlq_nextEntry(t))) {
        typedefs.emplace_back(t);
    }
    for (auto *g = obj_first_grouping(tmpl); g != nullptr;
         g = static_cast<grp_template_t *>(dlq_nextEntry(g))) {
        groupings.emplace_back(g);
    }
}

Object::Object(std::shared_ptr<data_t> data) : data_(std::move(data)) {}

Object::Object(obj_type_t type, const xstring &name) {
    auto lock = detail::apiEngineLock();
    obj_template_t *tmpl = obj_new_template(type);
    if (tmpl == nullptr) {
        detail::apiFail("failed to create new object template", STATUS_INTERNAL_MEM);
    }
    // A null name is accepted and leaves the template unnamed.
    if (!name.isNull()) {
        status_t res = obj_set_name(tmpl, name.xmlCharPtr());
        if (res != STATUS_OK) {
            // No record owns the template yet: it is freed here and only here.
            obj_free_template(tmpl);
            detail::apiFail("failed to name new object", res);
        }
    }
    auto data = std::make_shared<data_t>(tmpl, true, nullptr);
    data->init();
    data_ = std::move(data);
}

Object::Object(obj_template_t *tmpl, std::shared_ptr<data_t> parent) {
    if (tmpl == nullptr) {
        detail::apiFail("can't initialize an Object with a nullptr", STATUS_INTERNAL_WRONG_INIT_SEQUENCE);
    }
    auto data = std::make_shared<data_t>(tmpl, false, std::move(parent));
    data->init();
    data_ = std::move(data);
}

// Call it with the engine lock held and keep the lock while reading the template: Module's release
// drops the token first and then waits for this lock before it frees anything.
void Object::checkModule() const {
    if (data_->moduleBound && data_->moduleAlive.expired()) {
        detail::apiFail("tried to use an object of a module that is gone",
                        STATUS_MODULE_NOT_FOUND);
    }
}

// The result is built before the lock is released, so the getter's pointer is read while the
// template is still held.
xstring Object::readText(const xmlChar *(*getter)(const obj_template_t *)) const {
    auto lock = detail::apiEngineLock();
    checkModule();
    return xstring(getter(data_->tmpl), xstring::npos);
}

xstring Object::name() const { return readText(obj_get_name); }
xstring Object::typeName() const { return readText(obj_get_type_name); }
xstring Object::typeString() const { return readText(obj_get_typestr); }
xstring Object::description() const { return readText(obj_get_description); }
xstring Object::altDescription() const { return readText(obj_get_alt_description); }
xstring Object::reference() const { return readText(obj_get_reference); }
xstring Object::defaultString() const { return readText(obj_get_default); }
xstring Object::moduleName() const { return readText(obj_get_mod_name); }
xstring Object::moduleRevision() const { return readText(obj_get_mod_version); }
xstring Object::units() const { return readText(obj_get_units); }

// No module check is needed for these two, as they return what init stored and don't touch the
// template.
std::vector<Typedef> Object::typedefs() const { return data_->typedefs; }
std::vector<Grouping> Object::groupings() const { return data_->groupings; }

// Gives one handle per child that is not a clone, in queue order. The engine lock also guards
// childCache, which this const method changes.
std::vector<Object> Object::childObjects() const {
    auto lock = detail::apiEngineLock();
    checkModule();
    std::vector<Object> out;
    // Null means the object has no child queue, which is not an error: the result is just empty.
    dlq_hdrT *children = obj_get_datadefQ(data_->tmpl);
    if (children == nullptr) {
        return out;
    }
    for (auto *c = static_cast<obj_template_t *>(dlq_firstEntry(children)); c != nullptr;
         c = static_cast<obj_template_t *>(dlq_nextEntry(c))) {
        if (obj_is_cloned(c)) {
            continue;
        }
        // The first visit creates an empty slot, whose lock gives null. While a handle from an
        // earlier call lives, the same record is handed out again; after the last one is dropped,
        // a new record is built.
        std::weak_ptr<data_t> &slot = data_->childCache[c];
        if (auto live = slot.lock()) {
            out.emplace_back(std::move(live));
            continue;
        }
        Object child(c, data_);
        // The slot must stay weak: the child already holds its parent strongly, and a strong link
        // back would form a cycle that never frees either.
        slot = child.data_;
        out.push_back(std::move(child));
    }
    return out;
}

}  // namespace quib
