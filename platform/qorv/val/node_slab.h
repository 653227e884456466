/*
 * Node slabs: the value nodes of one large document read, carved from 2 MB blocks of
 * their own instead of one malloc each. A reply of a million list entries is ten
 * million nodes; from the heap each costs a malloc header and a first touch of its
 * page, from a slab the pages come a huge page at a time (where the system allows) and
 * the nodes sit packed.
 *
 * Every node keeps the value API's promise: release_node frees a node alone, and a
 * node taken out of its tree lives on, because a block goes only when the last of its
 * nodes is released (and the reader that fills it has moved on). A node's memory is
 * not handed out again while its block lives.
 *
 * Not for: copies (val_clone allocates from the heap), attributes, side records.
 */
#ifndef VELORIN_QORV_NODE_SLAB_H
#define VELORIN_QORV_NODE_SLAB_H

#include <cstddef>
#include <cstdint>

#include "qorv/val.h"

namespace qorv_val {

struct SlabBlock;

/* Frees the block of one node: back to its slab, or to the heap. */
void release_node(val_value_t *val);

/* The nodes of one document. The first few thousand come from the heap (a small reply
 * gains nothing from a block of 2 MB); the rest from slabs. */
class NodeArena {
public:
    NodeArena() = default;
    NodeArena(const NodeArena &) = delete;
    NodeArena &operator=(const NodeArena &) = delete;
    ~NodeArena();

    /* A blank node as val_new_value gives it; NULL when memory runs out. */
    val_value_t *new_value();
    /* pack_str for a leaf just read: when the leaf is the last node carved, its text
     * joins it in place; otherwise as pack_str. Returns the node's address. */
    val_value_t *pack_str(val_value_t *val);

private:
    void close_block();
    bool open_block();

    SlabBlock *block_ = nullptr;      /* the block nodes are carved from */
    char *next_ = nullptr;        /* its first free byte */
    char *end_ = nullptr;
    uint32_t carved_ = 0;         /* nodes carved from it */
    val_value_t *last_ = nullptr; /* the node carved last, while nothing followed it */
    uint32_t from_heap_ = 0;
};

}  // namespace qorv_val

#endif
