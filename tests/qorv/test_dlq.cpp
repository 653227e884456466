// Intrusive queues: order after each operation, ends of the queue, misuse that must
// not corrupt a queue, and NULL arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv/dlq.h"

namespace {

struct Rec {
    dlq_hdrT hdr;  // must be first
    int id;
};

// Records 0..n-1, zeroed as callers allocate them.
struct Pool {
    explicit Pool(int n) : recs(static_cast<size_t>(n)) {
        for (int i = 0; i < n; ++i) recs[static_cast<size_t>(i)] = Rec{{}, i};
    }
    Rec *operator[](int i) { return &recs[static_cast<size_t>(i)]; }
    std::vector<Rec> recs;
};

// Forward and backward walks must agree; returns e.g. "0 1 2".
std::string order(const dlq_hdrT *q) {
    std::string fwd;
    for (void *e = dlq_firstEntry(q); e != nullptr; e = dlq_nextEntry(e)) {
        fwd += (fwd.empty() ? "" : " ") + std::to_string(static_cast<Rec *>(e)->id);
    }
    std::string back;
    for (void *e = dlq_lastEntry(q); e != nullptr; e = dlq_prevEntry(e)) {
        back = std::to_string(static_cast<Rec *>(e)->id) + (back.empty() ? "" : " ") + back;
    }
    EXPECT_EQ(fwd, back) << "forward and backward walks differ";
    return fwd;
}

}  // namespace

TEST(Dlq, EmptyQueue) {
    dlq_hdrT q;
    dlq_createSQue(&q);
    EXPECT_TRUE(dlq_empty(&q));
    EXPECT_EQ(dlq_count(&q), 0u);
    EXPECT_EQ(dlq_firstEntry(&q), nullptr);
    EXPECT_EQ(dlq_lastEntry(&q), nullptr);
    EXPECT_EQ(dlq_deque(&q), nullptr);
}

TEST(Dlq, OperationsKeepOrder) {
    // Each step runs on a queue holding 0 1 2 (ids of a pool of 5) and gives an order.
    struct Case {
        const char *name;
        void (*op)(dlq_hdrT *, Pool &);
        const char *want;
    };
    const Case cases[] = {
        {"enque", [](dlq_hdrT *q, Pool &p) { dlq_enque(p[3], q); }, "0 1 2 3"},
        {"deque", [](dlq_hdrT *q, Pool &) { EXPECT_EQ(static_cast<Rec *>(dlq_deque(q))->id, 0); }, "1 2"},
        {"remove middle", [](dlq_hdrT *, Pool &p) { dlq_remove(p[1]); }, "0 2"},
        {"remove first", [](dlq_hdrT *, Pool &p) { dlq_remove(p[0]); }, "1 2"},
        {"remove last", [](dlq_hdrT *, Pool &p) { dlq_remove(p[2]); }, "0 1"},
        {"remove twice", [](dlq_hdrT *, Pool &p) { dlq_remove(p[1]); dlq_remove(p[1]); }, "0 2"},
        {"remove unqueued", [](dlq_hdrT *, Pool &p) { dlq_remove(p[4]); }, "0 1 2"},
        {"ahead of first", [](dlq_hdrT *, Pool &p) { dlq_insertAhead(p[3], p[0]); }, "3 0 1 2"},
        {"ahead of middle", [](dlq_hdrT *, Pool &p) { dlq_insertAhead(p[3], p[1]); }, "0 3 1 2"},
        {"after last", [](dlq_hdrT *, Pool &p) { dlq_insertAfter(p[3], p[2]); }, "0 1 2 3"},
        {"after middle", [](dlq_hdrT *, Pool &p) { dlq_insertAfter(p[3], p[1]); }, "0 1 3 2"},
        {"ahead of queue = end", [](dlq_hdrT *q, Pool &p) { dlq_insertAhead(p[3], q); }, "0 1 2 3"},
        {"after queue = front", [](dlq_hdrT *q, Pool &p) { dlq_insertAfter(p[3], q); }, "3 0 1 2"},
        {"move within queue", [](dlq_hdrT *, Pool &p) { dlq_remove(p[0]); dlq_insertAfter(p[0], p[2]); }, "1 2 0"},
        {"drain and refill", [](dlq_hdrT *q, Pool &p) {
             while (dlq_deque(q) != nullptr) {}
             dlq_enque(p[2], q);
             dlq_enque(p[0], q);
         }, "2 0"},
        // Misuse that must leave the queue intact.
        {"enque linked entry", [](dlq_hdrT *q, Pool &p) { dlq_enque(p[1], q); }, "0 1 2"},
        {"insert linked entry", [](dlq_hdrT *, Pool &p) { dlq_insertAfter(p[0], p[2]); }, "0 1 2"},
        {"insert next to unqueued", [](dlq_hdrT *, Pool &p) { dlq_insertAfter(p[3], p[4]); }, "0 1 2"},
        {"enque queue as entry", [](dlq_hdrT *q, Pool &) {
             dlq_hdrT other;
             dlq_createSQue(&other);
             dlq_enque(&other, q);
         }, "0 1 2"},
        {"NULL arguments", [](dlq_hdrT *q, Pool &p) {
             dlq_enque(nullptr, q);
             dlq_enque(p[3], nullptr);
             dlq_insertAhead(nullptr, p[0]);
             dlq_insertAfter(p[3], nullptr);
             dlq_remove(nullptr);
         }, "0 1 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pool p(5);
        dlq_hdrT q;
        dlq_createSQue(&q);
        for (int i = 0; i < 3; ++i) dlq_enque(p[i], &q);
        c.op(&q, p);
        EXPECT_EQ(order(&q), c.want);
        EXPECT_EQ(dlq_count(&q), static_cast<uint32_t>((std::string(c.want).size() + 1) / 2));
    }
}

TEST(Dlq, DequeuedEntryCanJoinAnotherQueue) {
    Pool p(2);
    dlq_hdrT a;
    dlq_hdrT b;
    dlq_createSQue(&a);
    dlq_createSQue(&b);
    dlq_enque(p[0], &a);
    dlq_enque(p[1], &a);
    void *e = dlq_deque(&a);
    EXPECT_EQ(dlq_nextEntry(e), nullptr);  // links cleared
    dlq_enque(e, &b);
    EXPECT_EQ(order(&a), "1");
    EXPECT_EQ(order(&b), "0");
}

TEST(Dlq, BlockEnqueMovesEverythingInOrder) {
    const struct {
        int src;
        int dst;
        const char *want;
    } cases[] = {{0, 0, ""}, {0, 2, "0 1"}, {3, 0, "2 3 4"}, {3, 2, "0 1 2 3 4"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.src) + " onto " + std::to_string(c.dst));
        Pool p(6);
        dlq_hdrT src;
        dlq_hdrT dst;
        dlq_createSQue(&src);
        dlq_createSQue(&dst);
        for (int i = 0; i < c.dst; ++i) dlq_enque(p[i], &dst);
        for (int i = 0; i < c.src; ++i) dlq_enque(p[2 + i], &src);
        dlq_block_enque(&src, &dst);
        EXPECT_TRUE(dlq_empty(&src));
        EXPECT_EQ(order(&dst), c.want);
        dlq_enque(p[5], &src);  // the emptied source is still a working queue
        EXPECT_EQ(order(&src), "5");
    }
    dlq_block_enque(nullptr, nullptr);
}

TEST(Dlq, NullQueueReadsAsEmpty) {
    EXPECT_TRUE(dlq_empty(nullptr));
    EXPECT_EQ(dlq_count(nullptr), 0u);
    EXPECT_EQ(dlq_firstEntry(nullptr), nullptr);
    EXPECT_EQ(dlq_lastEntry(nullptr), nullptr);
    EXPECT_EQ(dlq_deque(nullptr), nullptr);
    EXPECT_EQ(dlq_nextEntry(nullptr), nullptr);
    EXPECT_EQ(dlq_prevEntry(nullptr), nullptr);
    dlq_createSQue(nullptr);
}

TEST(Dlq, HeaderStatesAreTwoPointers) {
    static_assert(sizeof(dlq_hdrT) == 2 * sizeof(void *), "a header is two links");
    Pool p(2);
    dlq_hdrT q{};
    // Zeroed: neither a queue nor a linked entry; reads as an empty queue.
    EXPECT_FALSE(dlq_is_header(&q));
    EXPECT_FALSE(dlq_is_linked(&q));
    EXPECT_EQ(dlq_firstEntry(&q), nullptr);
    // Added to, it becomes one (value nodes start zeroed and get their queue so).
    dlq_enque(p[0], &q);
    EXPECT_TRUE(dlq_is_header(&q));
    EXPECT_FALSE(dlq_is_linked(&q));
    EXPECT_EQ(dlq_deque(&q), p[0]);
    EXPECT_FALSE(dlq_is_linked(p[0]));
    // Inserting next to a zeroed record is still refused: it is not a queue.
    dlq_hdrT z{};
    dlq_insertAhead(p[0], &z);
    EXPECT_FALSE(dlq_is_linked(p[0]));
    EXPECT_FALSE(dlq_is_header(&z));
    // Entries at both ends and alone: the queue's mark never leaks into an entry's link,
    // and an entry never looks like a queue.
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        for (int i = 0; i < n; ++i) dlq_enque(p[i], &q);
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(dlq_is_linked(p[i]));
            EXPECT_FALSE(dlq_is_header(&p[i]->hdr));
        }
        EXPECT_EQ(dlq_prev_link(&q), &p[n - 1]->hdr);
        EXPECT_EQ(dlq_first_inline(&q), p[0]);
        EXPECT_EQ(dlq_next_inline(p[n - 1]), nullptr);
        while (dlq_deque(&q) != nullptr) {}
        EXPECT_TRUE(dlq_is_header(&q));
        EXPECT_EQ(dlq_prev_link(&q), &q);
        EXPECT_FALSE(dlq_is_linked(p[0]));
    }
}

TEST(Dlq, RelinkAfterMoveKeepsTheQueueWhole) {
    // A linked record copied to a new place (as a node grown to hold its text is): each
    // position, including next to the queue itself, must be mended.
    for (int moved = 0; moved < 3; ++moved) {
        SCOPED_TRACE(moved);
        Pool p(4);
        dlq_hdrT q;
        dlq_createSQue(&q);
        for (int i = 0; i < 3; ++i) dlq_enque(p[i], &q);
        *p[3] = *p[moved];
        p[3]->id = 10 + moved;
        dlq_relink(p[3]);
        *p[moved] = Rec{{}, -1};
        std::string want;
        for (int i = 0; i < 3; ++i) {
            want += (i ? " " : "") + std::to_string(i == moved ? 10 + moved : i);
        }
        EXPECT_EQ(order(&q), want);
        dlq_enque(p[moved], &q);  // the old place is free to use
        EXPECT_EQ(dlq_count(&q), 4u);
    }
    dlq_relink(nullptr);
}
