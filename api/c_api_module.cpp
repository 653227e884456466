// The C interface over libraries, module handles and the module's item records.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "c_api_frame.h"
#include "pemb/api_library.h"
#include "pemb/api_module.h"

// Lets C callers open a library, list or look up its modules, and read a module's texts and
// records through opaque handles. Most functions pass through cframe::guarded or cframe::unguarded
// into a lambda that calls the C++ view. Texts are parked in the module handle, while lists of
// records become collections of copied items, so returned pointers have an owner on the C side. A
// lookup ends in ymoduleCreate, and the typedef, grouping and object lists go on to the collection
// makers for those types. The repeated functions are expanded from macro tables, where one row
// supplies the names, types and accessor.
struct ylibrary_type {
    explicit ylibrary_type(const quib::filesystem::path &directory) : library(directory) {}
    quib::Library library;
};

// One text slot per getter: a returned text stays valid until that getter runs again.
struct ymodule_type {
    // Copies the view into the handle, so the caller's module may be a local that dies right
    // after, as it is in moduleOf.
    explicit ymodule_type(const quib::Module &m) : module(m) {}
    quib::Module module;
    // The indices 0 to 9 are the slot column of CAPI_MODULE_TEXTS. A further row there needs a
    // larger array, since moduleText indexes it without a bounds check.
    quib::xstring slots[10];
};

namespace cframe {
// Items hold a copy of one record of the module view; they outlive the module.
template <typename Record>
struct record_item_t {
    // Every item type inherits this constructor. CAPI_DEFINE_FAMILY also reads
    // decltype(Item::record) to name the vector's element type, so the field must remain a plain
    // value called record.
    explicit record_item_t(const Record &r) : record(r) {}
    Record record;
};
}  // namespace cframe

// Each row names an item, its collection and the record the item copies. A new row also needs one
// in CAPI_FAMILIES, or the types exist without functions to make, read or free them.
#define CAPI_ITEM_TYPES(X)                                              \
    X(ymodule_import_type, ymodule_import_collection_type,               \
      quib::Module::import_t)                                            \
    X(ymodule_include_type, ymodule_include_collection_type,             \
      quib::Module::include_t)                                           \
    X(ymodule_revision_type, ymodule_revision_collection_type,           \
      quib::Module::revision_t)                                          \
    X(ymodule_extension_type, ymodule_extension_collection_type,         \
      quib::Module::extension_t)                                         \
    X(ymodule_feature_type, ymodule_feature_collection_type,             \
      quib::Module::feature_t)                                           \
    X(ymodule_iffeature_type, ymodule_iffeature_collection_type,         \
      quib::Module::feature_t::iffeature_t)                              \
    X(ymodule_identity_type, ymodule_identity_collection_type,           \
      quib::Module::identity_t)

// Both names become structs of their own rather than aliases, so the compiler refuses a collection
// or item of one kind where another is expected.
#define CAPI_DEFINE_ITEM_TYPES(Item, Coll, Record)          \
    struct Item : cframe::record_item_t<Record> {           \
        using cframe::record_item_t<Record>::record_item_t; \
    };                                                      \
    struct Coll : cframe::collection_t<Item> {};
CAPI_ITEM_TYPES(CAPI_DEFINE_ITEM_TYPES)
#undef CAPI_DEFINE_ITEM_TYPES

namespace {

// A name list: one field per line, no newline after the last.
template <typename Field>
char *nameList(ylibrary_type *lib, Field field) {
    return cframe::guarded<char *>(lib, nullptr, [&]() -> char * {
        // Both loops below walk this one local set, so the measured size and the copied texts come
        // from the same modules. The order of the lines is the set's sort order.
        const std::set<quib::Library::module_t> modules = lib->library.availableModules();
        size_t size = 0;
        // The extra byte per name is for its newline, and the last newline later gives way to the
        // terminator. For "ab" and "cde" the size is 3 + 4 = 7, which holds both names, one
        // newline and the final zero.
        for (const auto &m : modules) size += field(m).length() + 1;
        // With no modules one byte is still requested, so the result is an empty string and null
        // is left to mean failure.
        auto *list = static_cast<char *>(quib::detail::cApiNameListAlloc(size == 0 ? 1 : size));
        // The allocator reports failure by returning null instead of throwing, so the outcome has
        // to be recorded by hand here.
        if (list == nullptr) {
            ySetError(STATUS_INTERNAL_MEM, get_error_string(STATUS_INTERNAL_MEM));
            return nullptr;
        }
        size_t used = 0;
        for (const auto &m : modules) {
            const quib::xstring &text = field(m);
            if (text.isNull()) break;
            std::memcpy(list + used, text.c_str(), text.length());
            used += text.length();
            list[used++] = '\n';
        }
        // Turns the last newline into the terminator: after "ab" and "cde", used is 7 and index 6
        // is overwritten. When nothing was copied, used - 1 would wrap around, so index 0 is taken
        // instead.
        list[used == 0 ? 0 : used - 1] = '\0';
        return list;
    });
}

// A module handle of a found or loaded module; 356 when there is none.
template <typename Lookup>
ymodule_type *moduleOf(ylibrary_type *lib, Lookup lookup) {
    return cframe::guarded<ymodule_type *>(lib, nullptr, [&]() -> ymodule_type * {
        quib::Module module = lookup();
        // A lookup may come back with an invalid module instead of throwing. Without this test the
        // caller would get a handle around an empty view and no error.
        if (!module.isValid()) {
            ySetError(STATUS_UNKNOWN_MODULE, cframe::kModuleNotFound);
            return nullptr;
        }
        // Passing the address of a local is fine because ymoduleCreate copies the module into the
        // new handle before this returns.
        return ymoduleCreate(&module);
    });
}

// A module getter: the view's text moves into the handle's slot of that getter.
template <typename Getter>
const yutf8_type *moduleText(ymodule_type *mod, int slot, Getter getter) {
    return cframe::guarded<const yutf8_type *>(mod, nullptr, [&] {
        // The getter lambdas return by value, so the text must be stored in the handle before its
        // characters are handed out. A pointer taken from the temporary would dangle on return.
        mod->slots[slot] = getter(mod->module);
        return cframe::textOf(mod->slots[slot]);
    });
}

}  // namespace

namespace quib::detail {
// nameList allocates through this pointer, so it can be replaced at run time. A substitute must
// return null on failure, as malloc does, and its memory must suit the way callers release the
// lists.
void *(*cApiNameListAlloc)(size_t size) = &std::malloc;
}  // namespace quib::detail

extern "C" {

ylibrary_type *ylibraryCreate(const char *directory) {
    // There is no handle to check yet, hence the unguarded form. If building the library throws,
    // the new expression releases the memory itself.
    return cframe::unguarded<ylibrary_type *>(nullptr, [&] {
        return new ylibrary_type(quib::filesystem::path(directory));
    });
}

// The returned buffer belongs to the caller; no pointer to it is kept here. With the default
// allocator it is released with free.
char *ylibraryAvailableModuleNames(ylibrary_type *library) {
    // The explicit return type makes the lambda hand back a reference into the set's element.
    // Without it, both passes in nameList would copy each text.
    return nameList(library, [](const quib::Library::module_t &m) -> const quib::xstring & {
        return m.name;
    });
}

// Asks the library for its modules afresh, so this list and one from ylibraryAvailableModuleNames
// are separate snapshots and need not match line for line.
char *ylibraryAvailableModuleIdentifiers(ylibrary_type *library) {
    return nameList(library, [](const quib::Library::module_t &m) -> const quib::xstring & {
        return m.identifier;
    });
}

ymodule_type *ylibraryLoad(ylibrary_type *library, const char *nameOrIdentifier) {
    // The conversion to xstring sits inside the lambda, so it runs within the guarded call rather
    // than before it.
    return moduleOf(library, [&] { return library->library.load(quib::xstring(nameOrIdentifier)); });
}

// Differs from ylibraryLoad only in the library method it calls; a miss is reported in the same
// way by moduleOf.
ymodule_type *ylibraryFind(ylibrary_type *library, const char *nameOrIdentifier) {
    return moduleOf(library, [&] { return library->library.find(quib::xstring(nameOrIdentifier)); });
}

// The pointer must address a quib::Module. The type is lost in const void *, so the cast cannot
// notice anything else. The source stays the caller's, as the handle holds a copy.
ymodule_type *ymoduleCreate(const void *module) {
    return cframe::unguarded<ymodule_type *>(nullptr, [&] {
        return new ymodule_type(*static_cast<const quib::Module *>(module));
    });
}

// Null is accepted, since delete ignores it. The slots go with the handle, so texts obtained from
// its getters end here, whereas collections made from it have their own free functions.
void ymoduleFree(ymodule_type *module) { delete module; }

// Slot numbers must be unique: two rows sharing one would let a call to one getter invalidate the
// text returned by the other.
#define CAPI_MODULE_TEXTS(X)                        \
    X(ymoduleName, 0, name)                         \
    X(ymoduleModName, 1, modName)                   \
    X(ymoduleRevision, 2, revision)                 \
    X(ymoduleNamespaceStr, 3, namespaceStr)         \
    X(ymoduleSource, 4, source)                     \
    X(ymodulePrefix, 5, prefix)                     \
    X(ymoduleOrganization, 6, organization)         \
    X(ymoduleContact, 7, contact)                   \
    X(ymoduleDescription, 8, description)           \
    X(ymoduleReference, 9, reference)
// The row for ymoduleRevision, for example, expands to a function that calls m.revision() and
// keeps the result in slot 2.
#define CAPI_DEFINE_MODULE_TEXT(func, slot, accessor)                                       \
    const yutf8_type *func(ymodule_type *module) {                                         \
        return moduleText(module, slot, [](const quib::Module &m) { return m.accessor(); }); \
    }
CAPI_MODULE_TEXTS(CAPI_DEFINE_MODULE_TEXT)
#undef CAPI_DEFINE_MODULE_TEXT

bool ymoduleIsMod(ymodule_type *module) {
    // The fallback false looks the same as a real answer of false, so a caller that must tell them
    // apart needs yError.
    return cframe::guarded<bool>(module, false, [&] { return module->module.isMod(); });
}

ytypedef_collection_type *ymoduleTypedefs(ymodule_type *module) {
    return cframe::guarded<ytypedef_collection_type *>(module, nullptr, [&] {
        const std::vector<quib::Typedef> typedefs = module->module.typedefs();
        // ytypesCreate casts its untyped argument back to a vector of quib::Typedef, so the
        // element type here must match exactly. Its items hold their own values, which lets the
        // local vector die on return.
        return ytypesCreate(&typedefs);
    });
}

ygrouping_collection_type *ymoduleGroupings(ymodule_type *module) {
    return cframe::guarded<ygrouping_collection_type *>(module, nullptr, [&] {
        // Kept in a named local because ygroupingsCreate needs the address of a vector that lives
        // through the call.
        const std::vector<quib::Grouping> groupings = module->module.groupings();
        return ygroupingsCreate(&groupings);
    });
}

yobject_collection_type *ymoduleObjects(ymodule_type *module) {
    return cframe::guarded<yobject_collection_type *>(module, nullptr, [&] {
        // The element type must stay quib::Object, the type yobjectsCreate casts back to; a
        // mismatch would still compile.
        const std::vector<quib::Object> objects = module->module.objects();
        return yobjectsCreate(&objects);
    });
}

// The seven families: guarded maker (from its source handle), Create (from the C++
// vector), Free, Size, GetItem.
#define CAPI_FAMILIES(X)                                                                  \
    X(ymoduleImports, ymoduleImportsCreate, ymoduleImportsFree, ymoduleImportsSize,       \
      ymoduleImportsGetItem, ymodule_import_collection_type, ymodule_import_type,         \
      ymodule_type, src->module.imports())                                                \
    X(ymoduleIncludes, ymoduleIncludesCreate, ymoduleIncludesFree, ymoduleIncludesSize,   \
      ymoduleIncludesGetItem, ymodule_include_collection_type, ymodule_include_type,      \
      ymodule_type, src->module.includes())                                               \
    X(ymoduleRevisions, ymoduleRevisionsCreate, ymoduleRevisionsFree,                     \
      ymoduleRevisionsSize, ymoduleRevisionsGetItem, ymodule_revision_collection_type,    \
      ymodule_revision_type, ymodule_type, src->module.revisions())                       \
    X(ymoduleExtensions, ymoduleExtensionsCreate, ymoduleExtensionsFree,                  \
      ymoduleExtensionsSize, ymoduleExtensionsGetItem, ymodule_extension_collection_type, \
      ymodule_extension_type, ymodule_type, src->module.extensions())                     \
    X(ymoduleFeatures, ymoduleFeaturesCreate, ymoduleFeaturesFree, ymoduleFeaturesSize,   \
      ymoduleFeaturesGetItem, ymodule_feature_collection_type, ymodule_feature_type,      \
      ymodule_type, src->module.features())                                               \
    X(ymoduleFeatureIfFeatures, ymoduleIfFeaturesCreate, ymoduleIfFeaturesFree,           \
      ymoduleIfFeaturesSize, ymoduleIfFeaturesGetItem, ymodule_iffeature_collection_type, \
      ymodule_iffeature_type, ymodule_feature_type, src->record.ifFeatures)               \
    X(ymoduleIdentities, ymoduleIdentitiesCreate, ymoduleIdentitiesFree,                  \
      ymoduleIdentitiesSize, ymoduleIdentitiesGetItem, ymodule_identity_collection_type,  \
      ymodule_identity_type, ymodule_type, src->module.identities())

// The records argument is pasted into the maker's lambda and refers to the parameter by name, so
// that parameter must stay src. Most rows read a module handle, but ymoduleFeatureIfFeatures reads
// the record inside a feature item.
#define CAPI_DEFINE_FAMILY(maker, create, freeFn, sizeFn, getItem, Coll, Item, Source, records) \
    Coll *maker(Source *src) {                                                              \
        return cframe::guarded<Coll *>(src, nullptr,                                        \
                                       [&] { return cframe::makeCollection<Coll>(records); }); \
    }                                                                                       \
    Coll *create(const void *vec) {                                                         \
        using record_vector_t = std::vector<decltype(Item::record)>;                        \
        return cframe::createCollection<Coll, record_vector_t>(vec);                        \
    }                                                                                       \
    bool freeFn(Coll *coll) { return cframe::freeCollection(coll); }                       \
    int32_t sizeFn(Coll *coll) { return cframe::collectionSize(coll); }                     \
    Item *getItem(Coll *coll, int32_t index) { return cframe::collectionItem(coll, index); }
// Expands to five functions for each row, inside the extern "C" block so that they get C linkage.
CAPI_FAMILIES(CAPI_DEFINE_FAMILY)
#undef CAPI_DEFINE_FAMILY

// Item getters: the item's own copy of the field.
#define CAPI_ITEM_TEXTS(X)                                                   \
    X(ymoduleImportModuleName, ymodule_import_type, moduleName)              \
    X(ymoduleImportPrefix, ymodule_import_type, prefix)                      \
    X(ymoduleImportRevision, ymodule_import_type, revision)                  \
    X(ymoduleIncludeModuleName, ymodule_include_type, moduleName)            \
    X(ymoduleIncludeRevision, ymodule_include_type, revision)                \
    X(ymoduleRevisionDate, ymodule_revision_type, date)                      \
    X(ymoduleRevisionDescription, ymodule_revision_type, description)        \
    X(ymoduleRevisionReference, ymodule_revision_type, reference)            \
    X(ymoduleExtensionName, ymodule_extension_type, name)                    \
    X(ymoduleExtensionArgName, ymodule_extension_type, argName)              \
    X(ymoduleExtensionArgYinElement, ymodule_extension_type, argYinElement)  \
    X(ymoduleExtensionStatus, ymodule_extension_type, status)                \
    X(ymoduleExtensionDescription, ymodule_extension_type, description)      \
    X(ymoduleExtensionReference, ymodule_extension_type, reference)          \
    X(ymoduleFeatureName, ymodule_feature_type, name)                        \
    X(ymoduleFeatureStatus, ymodule_feature_type, status)                    \
    X(ymoduleFeatureDescription, ymodule_feature_type, description)          \
    X(ymoduleFeatureReference, ymodule_feature_type, reference)              \
    X(ymoduleIfFeaturePrefix, ymodule_iffeature_type, prefix)                \
    X(ymoduleIfFeatureName, ymodule_iffeature_type, name)                    \
    X(ymoduleIdentityName, ymodule_identity_type, name)                      \
    X(ymoduleIdentityBasePrefix, ymodule_identity_type, basePrefix)          \
    X(ymoduleIdentityBaseName, ymodule_identity_type, baseName)              \
    X(ymoduleIdentityStatus, ymodule_identity_type, status)                  \
    X(ymoduleIdentityDescription, ymodule_identity_type, description)        \
    X(ymoduleIdentityReference, ymodule_identity_type, reference)

#define CAPI_DEFINE_ITEM_TEXT(func, Item, field)                                     \
    const yutf8_type *func(Item *item) {                                             \
        return cframe::guarded<const yutf8_type *>(                                  \
            item, nullptr, [&] { return cframe::textOf(item->record.field); });      \
    }
CAPI_ITEM_TEXTS(CAPI_DEFINE_ITEM_TEXT)
#undef CAPI_DEFINE_ITEM_TEXT

}  // extern "C"
