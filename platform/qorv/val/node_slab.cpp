// Node slabs: large documents' nodes carved from blocks of their own.
#include "val/node_slab.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "val/huge_pages.h"
#include "val/val_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// The sanitizer sees no malloc here: a node released stays poisoned while its block
// lives, so a use after its release is still caught.
#define SLAB_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define SLAB_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define SLAB_POISON(p, n) ((void)(p), (void)(n))
#define SLAB_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace qorv_val {

namespace {

constexpr size_t kBlockBytes = kHugePage;
constexpr unsigned kBlockShift = 21;
static_assert(kBlockBytes == size_t{1} << kBlockShift);
constexpr size_t kHead = 64;
constexpr uint32_t kHeapNodes = 4096;
// While a reader carves from a block, its count holds this much on top of the nodes
// released so far: the block cannot reach zero before the reader lets it go.
constexpr uint64_t kOpen = uint64_t{1} << 40;

constexpr size_t round8(size_t n) { return (n + 7) & ~size_t{7}; }
constexpr size_t kNodeBytes = round8(sizeof(val_value_t));
// A packed leaf's text starts right after the node (pack_str, free_str).
static_assert(kNodeBytes == sizeof(val_value_t));

// Which 2 MB pieces of the address space are slab blocks: one bit each over the 47-bit
// user space (8 MB of zeros, touched only where blocks lie). Any address inside a
// marked piece belongs to a block, so a node is known by its address alone, whatever
// its flags say.
constexpr unsigned kAddrBits = 47;
std::atomic<uint64_t> g_blocks[(size_t{1} << (kAddrBits - kBlockShift)) / 64];

bool in_block(const void *p) {
    const uintptr_t g = reinterpret_cast<uintptr_t>(p) >> kBlockShift;
    if (g >= (uintptr_t{1} << (kAddrBits - kBlockShift))) {
        return false;
    }
    return (g_blocks[g >> 6].load(std::memory_order_acquire) >> (g & 63)) & 1;
}

void mark(const void *base, bool on) {
    const uintptr_t g = reinterpret_cast<uintptr_t>(base) >> kBlockShift;
    const uint64_t bit = uint64_t{1} << (g & 63);
    if (on) {
        g_blocks[g >> 6].fetch_or(bit, std::memory_order_release);
    } else {
        g_blocks[g >> 6].fetch_and(~bit, std::memory_order_release);
    }
}

}  // namespace

struct SlabBlock {
    std::atomic<uint64_t> live;
};

namespace {

void drop_block(SlabBlock *b) {
    mark(b, false);
    huge_unmap(b, kBlockBytes);
}

}  // namespace

void release_node(val_value_t *val) {
    if (!in_block(val)) {
        std::free(val);
        return;
    }
    auto *b = reinterpret_cast<SlabBlock *>(reinterpret_cast<uintptr_t>(val) &
                                                   ~(uintptr_t{kBlockBytes} - 1));
    SLAB_POISON(val, sizeof(val_value_t));   // before the count: the node is ours till then
    if (b->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        drop_block(b);
    }
}

NodeArena::~NodeArena() { close_block(); }

void NodeArena::close_block() {
    if (!block_) {
        return;
    }
    SlabBlock *b = block_;
    block_ = nullptr;
    next_ = end_ = nullptr;
    last_ = nullptr;
    const uint64_t hold = kOpen - carved_;
    carved_ = 0;
    if (b->live.fetch_sub(hold, std::memory_order_acq_rel) == hold) {
        drop_block(b);   // every node carved from it is gone already
    }
}

bool NodeArena::open_block() {
    close_block();
    auto *p = static_cast<char *>(huge_map(kBlockBytes));
    if (!p) {
        return false;
    }
    if ((reinterpret_cast<uintptr_t>(p) >> kAddrBits) != 0) {
        huge_unmap(p, kBlockBytes);   // outside the map of blocks
        return false;
    }
    SLAB_UNPOISON(p, kBlockBytes);   // an earlier block may have lain here
    block_ = new (p) SlabBlock{};
    block_->live.store(kOpen, std::memory_order_relaxed);
    mark(p, true);
    next_ = p + kHead;
    end_ = p + kBlockBytes;
    carved_ = 0;
    return true;
}

val_value_t *NodeArena::new_value() {
    if (from_heap_ < kHeapNodes) {
        ++from_heap_;
        return val_new_value();
    }
    if ((!block_ || static_cast<size_t>(end_ - next_) < kNodeBytes) && !open_block()) {
        return val_new_value();
    }
    auto *val = reinterpret_cast<val_value_t *>(next_);
    next_ += kNodeBytes;
    ++carved_;
    blank_node(val);
    last_ = val;
    return val;
}

val_value_t *NodeArena::pack_str(val_value_t *val) {
    if (val != last_ || !val->str || (val->flags & VAL_FL_STR_INNODE) ||
        !dlq_empty(val_child_queue_c(val))) {
        return qorv_val::pack_str(val);
    }
    // The node was carved last: its block's next free byte is right after it.
    const size_t len = std::strlen(reinterpret_cast<const char *>(val->str));
    if (static_cast<size_t>(end_ - next_) < round8(len + 1)) {
        return qorv_val::pack_str(val);
    }
    std::memcpy(next_, val->str, len + 1);
    std::free(val->str);
    val->str = reinterpret_cast<xmlChar *>(next_);
    val->flags |= VAL_FL_STR_INNODE;
    next_ += round8(len + 1);
    last_ = nullptr;
    return val;
}

}  // namespace qorv_val
