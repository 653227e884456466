// Comparison of values and trees.
#include <cstring>
#include <string>

#include "qorv/val.h"
#include "val/val_internal.h"

using namespace qorv_val;

namespace {

// Orders two values or whole trees as -1, 0 or 1, and answers the related questions of an edit, a
// text and a list entry's keys. compare_tree goes down both trees in step and hands each pair of
// leaves to compare_simple. merge_is_noop instead looks up a partner for each child of the merged
// tree, and falls back to compare_tree where either side is simple. The exported functions choose
// between these walks; val_compare_to_string first parses its text into a temporary value.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Compares rather than subtracts, since the difference of two 64-bit numbers need not fit in an
// int.
template <typename T> int cmp3(T a, T b) { return a < b ? -1 : (a > b ? 1 : 0); }

int compare_simple(const val_value_t *a, const val_value_t *b) {
    qorv_btype_t ta = simple_btype(a), tb = simple_btype(b);
    if (ta != tb) {
        // A union or leafref parsed to different members: compare the texts.
        return sign(xml_strcmp(a->str, b->str));
    }
    // A value whose parse failed has no number to rely on, so its text decides.
    if (a->res != STATUS_OK || b->res != STATUS_OK) {
        return sign(xml_strcmp(a->str, b->str));
    }
    switch (ta) {
    case QORV_BT_INT8: case QORV_BT_INT16: case QORV_BT_INT32: case QORV_BT_INT64:
        return cmp3(a->inum, b->inum);
    case QORV_BT_DECIMAL64:
        // The scaled integers can be compared only when both sides have the same number of
        // fraction digits.
        if (a->fdigits == b->fdigits) {
            return cmp3(a->inum, b->inum);
        }
        return sign(xml_strcmp(a->str, b->str));
    case QORV_BT_UINT8: case QORV_BT_UINT16: case QORV_BT_UINT32: case QORV_BT_UINT64:
        return cmp3(a->unum, b->unum);
    case QORV_BT_FLOAT64:
        return cmp3(a->dnum, b->dnum);
    case QORV_BT_BOOLEAN:
        return cmp3(a->boo, b->boo);
    case QORV_BT_EMPTY:
        return 0;
    case QORV_BT_IDREF:
        // The namespace goes first, so equal names from two modules stay different.
        if (a->idref_nsid != b->idref_nsid) {
            return cmp3(a->idref_nsid, b->idref_nsid);
        }
        return sign(xml_strcmp(a->str, b->str));
    default:
        return sign(xml_strcmp(a->str, b->str));
    }
}

int compare_tree(const val_value_t *a, const val_value_t *b, int depth) {
    if (a == b) {
        return 0;
    }
    // Two NULLs were already equal above; a single NULL sorts before any node.
    if (!a || !b) {
        return a ? 1 : -1;
    }
    if (a->nsid != b->nsid) {
        return cmp3(a->nsid, b->nsid);
    }
    // Nodes of one schema node share its name: no need to compare the texts.
    int c = val_name(a) == val_name(b) ? 0 : xml_strcmp(val_name(a), val_name(b));
    if (c) {
        return sign(c);
    }
    bool ca = val_is_complex(a), cb = val_is_complex(b);
    if (ca != cb) {
        return ca ? 1 : -1;
    }
    if (a->btyp == QORV_BT_INTERN || a->btyp == QORV_BT_EXTERN || b->btyp == QORV_BT_INTERN ||
        b->btyp == QORV_BT_EXTERN) {
        // The file behind an external value is not read: equal nodes have the same type, buffer
        // text and file spec.
        if (a->btyp != b->btyp) {
            return cmp3(a->btyp, b->btyp);
        }
        const val_extra_t *ax = val_get_extra(a);
        const val_extra_t *bx = val_get_extra(b);
        c = xml_strcmp(ax->intern_buf, bx->intern_buf);
        return c ? sign(c) : sign(xml_strcmp(ax->extern_fspec, bx->extern_fspec));
    }
    if (!ca) {
        return compare_simple(a, b);
    }
    // Bounds the recursion: deeper pairs count as different without being visited.
    if (depth > 10000) {
        return 1;
    }
    // Text of anydata or mixed unknown content counts too; no text equals empty text.
    static const xmlChar empty[] = "";
    c = xml_strcmp(a->str ? a->str : empty, b->str ? b->str : empty);
    if (c) {
        return sign(c);
    }
    const val_value_t *x = val_get_first_child(a);
    const val_value_t *y = val_get_first_child(b);
    // Children are paired by position, so the same children in another order compare as different.
    while (x && y) {
        c = compare_tree(x, y, depth + 1);
        if (c) {
            return c;
        }
        x = val_get_next_child(x);
        y = val_get_next_child(y);
    }
    // With all shared positions equal, the longer list is greater: children 1,2 against 1,2,3 give
    // -1.
    if (x || y) {
        return x ? 1 : -1;
    }
    return 0;
}

// Whether merging 'b' into 'a' would leave 'a' as it is.
bool merge_is_noop(const val_value_t *a, const val_value_t *b, int depth) {
    if (!val_is_complex(b) || !val_is_complex(a)) {
        return compare_tree(a, b, depth) == 0;
    }
    // Too deep a tree counts as a change, so an edit is never taken for a no-op unchecked.
    if (a->nsid != b->nsid || xml_strcmp(val_name(a), val_name(b)) != 0 || depth > 10000) {
        return false;
    }
    // Only the children of 'b' are checked: merging y=2 into x=1, y=2 changes nothing, and the
    // extra x does not matter.
    for (const val_value_t *ch = val_get_first_child(b); ch; ch = val_get_next_child(ch)) {
        const val_value_t *m = val_first_child_match(a, ch);
        if (!m || !merge_is_noop(m, ch, depth + 1)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" {

int32_t val_compare(const val_value_t *a, const val_value_t *b) { return compare_tree(a, b, 0); }

// With ismerge and two nodes the result is only 0 (no change) or 1, not an order, and swapping the
// arguments can change it.
int32_t val_compare_for_edit(const val_value_t *a, const val_value_t *b, bool ismerge) {
    if (!ismerge) {
        return compare_tree(a, b, 0);
    }
    if (!a || !b) {
        return a == b ? 0 : (a ? 1 : -1);
    }
    return merge_is_noop(a, b, 0) ? 0 : 1;
}

// A result of -1 means either "less" or an error; only 'res' tells them apart.
int32_t val_compare_to_string(const val_value_t *val, const xmlChar *str, status_t *res) {
    if (res) {
        *res = STATUS_OK;
    }
    if (!val || !str) {
        if (res) {
            *res = STATUS_INTERNAL_PTR;
        }
        return -1;
    }
    if (val_is_complex(val)) {
        if (res) {
            *res = STATUS_WRONG_DATA_TYPE;
        }
        return -1;
    }
    // Parse the text with the value's own type so that "007" equals 7.
    val_value_t *tmp = val_new_value();
    if (!tmp) {
        if (res) {
            *res = STATUS_INTERNAL_MEM;
        }
        return -1;
    }
    tmp->btyp = val->btyp;
    val_set_typdef(tmp, val_typdef(val));
    tmp->obj = val->obj;
    tmp->nsid = val->nsid;
    // Unprefixed identities in the text resolve to the namespace of the value's schema object, or
    // to the node's own when it has none.
    status_t r = parse_simple(tmp, val_typdef(val), sv(str), nullptr,
                              val->obj ? val->obj->nsid : val->nsid);
    int32_t c;
    if (r == STATUS_OK && val->res == STATUS_OK) {
        c = compare_simple(val, tmp);
    } else {
        // Without two parsed values the texts decide: for an integer 7 and the text "abc", "7"
        // sorts before "abc" and gives -1.
        std::string s = simple_text(val, QNameForm::Prefix);
        c = sign(std::strcmp(s.c_str(), cs(str)));
    }
    val_free_value(tmp);
    return c;
}

bool val_index_match(const val_value_t *a, const val_value_t *b) {
    if (!a || !b) {
        return false;
    }
    const obj_template_t *lobj = a->obj ? a->obj : b->obj;
    if (lobj && !dlq_empty(&lobj->keyQ)) {
        for (const auto *k = static_cast<const obj_key_t *>(dlq_firstEntry(&lobj->keyQ)); k;
             k = static_cast<const obj_key_t *>(dlq_nextEntry(k))) {
            if (!k->keyobj) {
                continue;
            }
            // Keys are found by namespace and name, so their position in either entry does not
            // matter; an entry lacking one matches nothing.
            const val_value_t *ka = val_child_find(a, k->keyobj->nsid, k->keyobj->name);
            const val_value_t *kb = val_child_find(b, k->keyobj->nsid, k->keyobj->name);
            if (!ka || !kb || compare_tree(ka, kb, 0) != 0) {
                return false;
            }
        }
        return true;
    }
    // With no schema keys, the index kept on 'a' names the children to compare; the index of 'b'
    // is not consulted.
    if (const dlq_hdrT *indexQ = &val_get_extra(a)->indexQ; !dlq_empty(indexQ)) {
        for (const auto *ix = static_cast<const val_index_t *>(dlq_firstEntry(indexQ)); ix;
             ix = static_cast<const val_index_t *>(dlq_nextEntry(ix))) {
            const val_value_t *kb = val_child_find(b, ix->val->nsid, val_name(ix->val));
            if (!kb || compare_tree(ix->val, kb, 0) != 0) {
                return false;
            }
        }
        return true;
    }
    // Without keys two entries match only when they are equal.
    return compare_tree(a, b, 0) == 0;
}

}  // extern "C"
