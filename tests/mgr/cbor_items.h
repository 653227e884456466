// CBOR items for the collector's and the YANG-CBOR reader's tests, built with libcbor.
#pragma once

#include <cbor.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace mgrtest {

// The item's bytes; the item is released.
inline std::string cbor_bytes(cbor_item_t *item) {
    unsigned char *buf = nullptr;
    size_t size = 0;
    size_t len = cbor_serialize_alloc(item, &buf, &size);
    std::string out(reinterpret_cast<char *>(buf), len);
    free(buf);
    cbor_decref(&item);
    return out;
}

// A definite map that takes over its members.
inline cbor_item_t *map_of(std::vector<std::pair<cbor_item_t *, cbor_item_t *>> members) {
    cbor_item_t *m = cbor_new_definite_map(members.size());
    for (auto &p : members) cbor_map_add(m, cbor_pair{cbor_move(p.first), cbor_move(p.second)});
    return m;
}

}  // namespace mgrtest
