// The C interface over schema objects, typedefs and groupings.
#include <vector>

#include "c_api_frame.h"
#include "pemb/api_grouping.h"
#include "pemb/api_object.h"
#include "pemb/api_typedef.h"

// Shares the object's data; the slots keep the texts the getters returned.
struct yobject_type {
    // Collections build their items from the elements of a std::vector<quib::Object>, so this
    // constructor must keep accepting a const reference to one.
    explicit yobject_type(const quib::Object &o) : object(o) {}
    quib::Object object;
    // One slot for each row of CAPI_OBJECT_TEXTS, numbered 0 to 9. Both must grow together,
    // because slotText does not check the index.
    quib::xstring slots[10];
};

// Typedef texts are handed out from slots, as with objects, so they last no longer than this
// holder.
struct ytypedef_type {
    explicit ytypedef_type(const quib::Typedef &t) : type(t) {}
    quib::Typedef type;
    // Covers slots 0 to 6 of CAPI_TYPEDEF_TEXTS. ytypeBaseType returns a number and needs none.
    quib::xstring slots[7];
};

// A copy of the grouping; its getters return its own stored texts.
struct ygrouping_type : quib::Grouping {
    // No slots are needed because the getters point straight into this copy. That holds only while
    // the grouping accessors return references to stored texts; one returning by value would leave
    // a dangling pointer.
    explicit ygrouping_type(const quib::Grouping &g) : quib::Grouping(g) {}
};

// Separate structs rather than aliases, so the three kinds of collection cannot be mixed up in a
// call without a compiler error.
struct yobject_collection_type : cframe::collection_t<yobject_type> {};
struct ytypedef_collection_type : cframe::collection_t<ytypedef_type> {};
struct ygrouping_collection_type : cframe::collection_t<ygrouping_type> {};

namespace {

// A getter with a slot: the view's text moves into the slot of that getter.
template <typename Holder, typename Getter>
const yutf8_type *slotText(Holder *holder, int slot, Getter getter) {
    // The getter receives the whole holder, not the view inside it, because the view is called
    // object in one holder and type in the other. One template can then serve both.
    return cframe::guarded<const yutf8_type *>(holder, nullptr, [&] {
        // Must come before textOf: the getter's result is a temporary, and only the slot keeps its
        // characters alive after the return.
        holder->slots[slot] = getter(*holder);
        return cframe::textOf(holder->slots[slot]);
    });
}

}  // namespace

extern "C" {

// The last column is the element type of the vector that the create function expects, and the item
// type must be constructible from it.
#define CAPI_COLLECTIONS(X)                                                              \
    X(yobjectsCreate, yobjectsFree, yobjectsSize, yobjectsGetItem, yobject_collection_type, \
      yobject_type, quib::Object)                                                        \
    X(ytypesCreate, ytypesFree, ytypesSize, ytypesGetItem, ytypedef_collection_type,     \
      ytypedef_type, quib::Typedef)                                                      \
    X(ygroupingsCreate, ygroupingsFree, ygroupingsSize, ygroupingsGetItem,               \
      ygrouping_collection_type, ygrouping_type, quib::Grouping)

// The create function takes const void *, so the compiler cannot check the vector's type. Callers
// must pass a std::vector of exactly Value, as yobjectTypedefs does with quib::Typedef.
#define CAPI_DEFINE_COLLECTION(create, freeFn, sizeFn, getItem, Coll, Item, Value)         \
    Coll *create(const void *vec) {                                                       \
        return cframe::createCollection<Coll, std::vector<Value>>(vec);                   \
    }                                                                                     \
    bool freeFn(Coll *coll) { return cframe::freeCollection(coll); }                     \
    int32_t sizeFn(Coll *coll) { return cframe::collectionSize(coll); }                   \
    Item *getItem(Coll *coll, int32_t index) { return cframe::collectionItem(coll, index); }
// Gives four functions for each of the three rows, placed ahead of the functions below that call
// the create ones.
CAPI_COLLECTIONS(CAPI_DEFINE_COLLECTION)
#undef CAPI_DEFINE_COLLECTION

#define CAPI_OBJECT_TEXTS(X)                          \
    X(yobjectName, 0, name)                           \
    X(yobjectTypeName, 1, typeName)                   \
    X(yobjectTypeString, 2, typeString)               \
    X(yobjectUnits, 3, units)                         \
    X(yobjectDescription, 4, description)             \
    X(yobjectAltDescription, 5, altDescription)       \
    X(yobjectReference, 6, reference)                 \
    X(yobjectDefaultString, 7, defaultString)         \
    X(yobjectModuleName, 8, moduleName)               \
    X(yobjectModuleRevision, 9, moduleRevision)
#define CAPI_DEFINE_OBJECT_TEXT(func, slot, accessor)                                \
    const yutf8_type *func(yobject_type *object) {                                  \
        return slotText(object, slot,                                               \
                        [](const yobject_type &o) { return o.object.accessor(); }); \
    }
CAPI_OBJECT_TEXTS(CAPI_DEFINE_OBJECT_TEXT)
#undef CAPI_DEFINE_OBJECT_TEXT

#define CAPI_TYPEDEF_TEXTS(X)                     \
    X(ytypeGetTypeNameString, 0, typeNameString)  \
    X(ytypeName, 1, name)                         \
    X(ytypeUnits, 2, units)                       \
    X(ytypeDefaultString, 3, defaultString)       \
    X(ytypeStatus, 4, status)                     \
    X(ytypeDescription, 5, description)           \
    X(ytypeReference, 6, reference)
#define CAPI_DEFINE_TYPEDEF_TEXT(func, slot, accessor)                                \
    const yutf8_type *func(ytypedef_type *type) {                                    \
        return slotText(type, slot,                                                  \
                        [](const ytypedef_type &t) { return t.type.accessor(); });   \
    }
CAPI_TYPEDEF_TEXTS(CAPI_DEFINE_TYPEDEF_TEXT)
#undef CAPI_DEFINE_TYPEDEF_TEXT

#define CAPI_GROUPING_TEXTS(X)                \
    X(ygroupingName, name)                    \
    X(ygroupingStatus, status)                \
    X(ygroupingDescription, description)      \
    X(ygroupingReference, reference)
#define CAPI_DEFINE_GROUPING_TEXT(func, accessor)                                      \
    const yutf8_type *func(ygrouping_type *grouping) {                                \
        return cframe::guarded<const yutf8_type *>(                                   \
            grouping, nullptr, [&] { return cframe::textOf(grouping->accessor()); }); \
    }
CAPI_GROUPING_TEXTS(CAPI_DEFINE_GROUPING_TEXT)
#undef CAPI_DEFINE_GROUPING_TEXT

uint8_t ytypeBaseType(ytypedef_type *type) {
    // The fallback is 0, so yError is what tells a failed call from a base type of 0.
    return cframe::guarded<uint8_t>(type, 0, [&] { return type->type.baseType(); });
}

ytypedef_collection_type *yobjectTypedefs(yobject_type *object) {
    return cframe::guarded<ytypedef_collection_type *>(object, nullptr, [&] {
        // These are the typedefs the object itself reports. The new items copy them, so the local
        // vector may go once ytypesCreate returns.
        const std::vector<quib::Typedef> typedefs = object->object.typedefs();
        return ytypesCreate(&typedefs);
    });
}

ygrouping_collection_type *yobjectGroupings(yobject_type *object) {
    return cframe::guarded<ygrouping_collection_type *>(object, nullptr, [&] {
        // As with typedefs, the vector's address is passed untyped and must be that of a
        // std::vector<quib::Grouping>.
        const std::vector<quib::Grouping> groupings = object->object.groupings();
        return ygroupingsCreate(&groupings);
    });
}

// Each call builds a new collection, to be released with yobjectsFree. A walk down the tree
// therefore has one collection to free for every call that returned one.
yobject_collection_type *yobjectChildObjects(yobject_type *object) {
    return cframe::guarded<yobject_collection_type *>(object, nullptr, [&] {
        // The child items get slots of their own, so reading a child's texts does not disturb
        // those already returned for the parent.
        const std::vector<quib::Object> children = object->object.childObjects();
        return yobjectsCreate(&children);
    });
}

}  // extern "C"
