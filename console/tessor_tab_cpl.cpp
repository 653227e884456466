// The candidate list of one completion request and its hand-over to the line editor.

#include <cstdlib>
#include <cstring>

#include "pemb/tessor_tab.h"

namespace {

// Gathers the candidates of one completion request in a growing array and then replays them into
// the line editor's own list. A list comes from yang_cpl_new, is filled through
// yang_cpl_add_completion, may carry one error text, goes to the editor with yang_cpl_transfer and
// ends with yang_cpl_free. The list owns its suffix copies and the error text. The line,
// type_suffix and cont_suffix pointers are borrowed and must stay valid until the transfer is
// done.
constexpr uint32_t kFirstCapacity = 8;
constexpr size_t kStarSuffixSize = 512;   // a lone suffix shorter than this loses its "*"

}  // namespace

yangWordCompletion *yang_cpl_new(void) {
    return static_cast<yangWordCompletion *>(calloc(1, sizeof(yangWordCompletion)));
}

int yang_cpl_add_completion(yangWordCompletion *cpl, const char *line, int word_start,
                            int word_end, const char *suffix, const char *type_suffix,
                            const char *cont_suffix) {
    if (cpl == nullptr) {
        return 1;
    }
    if (cpl->count == cpl->capacity) {
        const uint32_t capacity = cpl->capacity == 0 ? kFirstCapacity : cpl->capacity * 2;
        // Capacity runs 8, 16, 32 and so on; if doubling wraps the 32-bit number, the result is
        // not above the old one and the add fails.
        if (capacity <= cpl->capacity) {
            return 1;
        }
        void *grown = realloc(cpl->items, capacity * sizeof(yang_cpl_item_t));
        if (grown == nullptr) {
            return 1;   // the old array and its items stay as they were
        }
        cpl->items = static_cast<yang_cpl_item_t *>(grown);
        cpl->capacity = capacity;
    }
    // The copy is made before count moves, so a failed strdup leaves no half-filled item in the
    // list.
    char *copy = nullptr;
    if (suffix != nullptr) {
        copy = strdup(suffix);
        if (copy == nullptr) {
            return 1;
        }
    }
    yang_cpl_item_t &item = cpl->items[cpl->count++];
    item.line = line;
    item.word_start = word_start;
    item.word_end = word_end;
    item.suffix = copy;
    item.type_suffix = type_suffix;
    item.cont_suffix = cont_suffix;
    return 0;
}

void yang_cpl_record_error(yangWordCompletion *cpl, const char *text) {
    if (cpl == nullptr) {
        return;
    }
    free(cpl->error);
    cpl->error = text != nullptr ? strdup(text) : nullptr;
}

void yang_cpl_free(yangWordCompletion *cpl) {
    if (cpl == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < cpl->count; ++i) {
        free(cpl->items[i].suffix);
    }
    free(cpl->items);
    free(cpl->error);
    free(cpl);
}

int yang_cpl_transfer(const yangWordCompletion *cpl, WordCompletion *wcpl) {
    if (cpl == nullptr || wcpl == nullptr) {
        return 1;
    }
    if (cpl->error != nullptr) {
        cpl_record_error(wcpl, cpl->error);
    }
    for (uint32_t i = 0; i < cpl->count; ++i) {
        const yang_cpl_item_t &item = cpl->items[i];
        const char *suffix = item.suffix;
        char cut[kStarSuffixSize];
        // A lone server command is inserted without its "*" marker.
        if (cpl->count == 1 && suffix != nullptr) {
            const size_t len = strlen(suffix);
            // A lone "get*" has length 4, so 3 bytes are copied and "get" is inserted.
            if (len > 0 && len < kStarSuffixSize && suffix[len - 1] == '*') {
                memcpy(cut, suffix, len - 1);
                cut[len - 1] = '\0';
                suffix = cut;
            }
        }
        // Null suffixes go over as empty strings. The first refusal ends the transfer, with the
        // earlier candidates already handed over.
        if (cpl_add_completion(wcpl, item.line, item.word_start, item.word_end,
                               suffix != nullptr ? suffix : "",
                               item.type_suffix != nullptr ? item.type_suffix : "",
                               item.cont_suffix != nullptr ? item.cont_suffix : "") != 0) {
            return 1;
        }
    }
    return 0;
}
