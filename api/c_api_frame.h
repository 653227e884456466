/*
 * The frame shared by every function of the C interface: recording an outcome in the
 * calling thread's record, the three entry orders (guarded, success first, unguarded),
 * the exception frame that turns C++ failures into a recorded code and a failure value,
 * and the one collection template behind every C collection type.
 *
 * Not for: the record itself (c_api_vudevir.cpp), the public declarations
 * (pemb/c_api_vudevir.h).
 */
#ifndef VELORIN_API_C_API_FRAME_H
#define VELORIN_API_C_API_FRAME_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "pemb/c_api_vudevir.h"
#include "pemb/pemb_export.h"
#include "quib/status_failure.h"
#include "quib/xstring.h"
#include "status/status.h"

namespace quib {
class VudeVIR;
}

namespace quib::detail {
// The allocator of name lists (malloc); tests swap it to see a failed allocation.
PEMB_EXPORT extern void *(*cApiNameListAlloc)(size_t size);
}  // namespace quib::detail

namespace cframe {

// The engine behind a handle of vudevirInitialize; StatusFailure 7 for any other handle.
quib::VudeVIR &liveEngine(const vudevir_type *handle);

inline const char *const kAllIsWell = "all is well";
inline const char *const kNullParameter = "invalid NULL parameter";
inline const char *const kInvalidIndex = "invalid index";
inline const char *const kModuleNotFound = "module not found";
// The text of an exception that is not a std::exception.
inline const char *const kForeignException = "unknown exception";

inline void recordOk() { ySetError(0, kAllIsWell); }

// Runs 'body'; a failure is recorded and gives 'failValue'. A StatusFailure carries its
// code with the catalogue text (not its message); other exceptions give 18.
template <typename R, typename F>
R frame(R failValue, F &&body) {
    try {
        return body();
    } catch (const quib::StatusFailure &e) {
        ySetError(e.status(), get_error_string(e.status()));
    } catch (const std::exception &e) {
        ySetError(STATUS_INTERNAL_GENERAL, e.what());
    } catch (...) {
        ySetError(STATUS_INTERNAL_GENERAL, kForeignException);
    }
    return failValue;
}

// Guarded entry: a null first argument gives (4, "invalid NULL parameter").
template <typename R, typename A, typename F>
R guarded(const A *arg, R failValue, F &&body) {
    if (arg == nullptr) {
        ySetError(STATUS_INTERNAL_VAL, kNullParameter);
        return failValue;
    }
    recordOk();
    return frame(failValue, std::forward<F>(body));
}

// Unguarded entry: the first argument is not tested.
template <typename R, typename F>
R unguarded(R failValue, F &&body) {
    recordOk();
    return frame(failValue, std::forward<F>(body));
}

// The items of one C collection type, in the order of the vector they were made from.
template <typename Item>
struct collection_t {
    using item_type = Item;
    std::vector<Item> items;
};

// A new collection with one item per record; nothing is left behind on failure.
template <typename Coll, typename Vec>
Coll *makeCollection(const Vec &records) {
    auto coll = std::make_unique<Coll>();
    coll->items.reserve(records.size());
    for (const auto &record : records) coll->items.emplace_back(record);
    return coll.release();
}

template <typename Coll, typename Vec>
Coll *createCollection(const void *records) {
    return unguarded<Coll *>(nullptr, [&] {
        return makeCollection<Coll>(*static_cast<const Vec *>(records));
    });
}

template <typename Coll>
bool freeCollection(Coll *coll) {
    recordOk();
    delete coll;
    return true;
}

template <typename Coll>
int32_t collectionSize(const Coll *coll) {
    if (coll == nullptr) {
        ySetError(STATUS_INTERNAL_VAL, kNullParameter);
        return -1;
    }
    recordOk();
    return static_cast<int32_t>(coll->items.size());
}

template <typename Coll>
typename Coll::item_type *collectionItem(Coll *coll, int32_t index) {
    using item_t = typename Coll::item_type;
    return guarded<item_t *>(coll, nullptr, [&]() -> item_t * {
        if (index < 0 || static_cast<size_t>(index) >= coll->items.size()) {
            ySetError(STATUS_INVALID_RANGE, kInvalidIndex);
            return nullptr;
        }
        return &coll->items[static_cast<size_t>(index)];
    });
}

// A text of an item or handle; absent texts give NULL with code 0.
inline const yutf8_type *textOf(const quib::xstring &text) { return text.xmlCharPtr(); }

}  // namespace cframe

#endif
