// Lists of strings (feature and deviation lists, protocol sets).
#include "qorv/qorv_list.h"

#include <cstdlib>
#include <cstring>

extern "C" {

// Keeps strings in a queue of heap records, where both the record and its text belong to the list.
// Callers set up a list, append single strings or split a text into words, then walk or search it
// and finally release it. Splitting and copying both go through the same append call, so entries
// keep their input order and duplicates stay. Readers treat a null list, or one without a queue
// header, as empty.
void qorv_init_list(qorv_list_t *list, qorv_btype_t btyp) {
    if (!list) {
        return;
    }
    list->btyp = btyp;
    dlq_createSQue(&list->memQ);
}

qorv_list_t *qorv_new_list(qorv_btype_t btyp) {
    auto *list = static_cast<qorv_list_t *>(std::calloc(1, sizeof(qorv_list_t)));
    if (list) {
        qorv_init_list(list, btyp);
    }
    return list;
}

// Empties the list but keeps the struct itself, so a list embedded in another record can be
// cleaned too.
void qorv_clean_list(qorv_list_t *list) {
    if (!list || !dlq_is_header(&list->memQ)) {
        return;
    }
    while (auto *m = static_cast<qorv_lmem_t *>(dlq_deque(&list->memQ))) {
        std::free(m->str);
        std::free(m);
    }
}

void qorv_free_list(qorv_list_t *list) {
    if (!list) {
        return;
    }
    qorv_clean_list(list);
    std::free(list);
}

status_t qorv_add_lmem_str(qorv_list_t *list, const xmlChar *str) {
    if (!list || !str) {
        return STATUS_INTERNAL_PTR;
    }
    // A list without a queue header gets one here, but its btyp stays as it was.
    if (!dlq_is_header(&list->memQ)) {
        dlq_createSQue(&list->memQ);
    }
    auto *m = static_cast<qorv_lmem_t *>(std::calloc(1, sizeof(qorv_lmem_t)));
    if (!m) {
        return STATUS_INTERNAL_MEM;
    }
    m->str = xml_strdup(str);
    if (!m->str) {
        std::free(m);
        return STATUS_INTERNAL_MEM;
    }
    dlq_enque(m, &list->memQ);
    return STATUS_OK;
}

status_t qorv_set_list(qorv_btype_t btyp, const xmlChar *strval, qorv_list_t *list) {
    if (!list) {
        return STATUS_INTERNAL_PTR;
    }
    // A list that already has a queue keeps its btyp and entries: the new words are appended and
    // the btyp argument is ignored.
    if (!dlq_is_header(&list->memQ)) {
        qorv_init_list(list, btyp);
    }
    if (!strval) {
        return STATUS_OK;
    }
    const char *p = reinterpret_cast<const char *>(strval);
    while (*p) {
        // strchr also matches the terminating zero of its set, so *p must be tested first; without
        // that the scan would run past the end of the text.
        while (*p && (std::strchr(" \t\r\n,", *p))) {
            p++;
        }
        const char *start = p;
        while (*p && !std::strchr(" \t\r\n,", *p)) {
            p++;
        }
        // Trailing separators leave start equal to p, so no empty entry is added: " a,,b " gives
        // just "a" and "b".
        if (p > start) {
            xmlChar *word = xml_strndup(reinterpret_cast<const xmlChar *>(start),
                                        static_cast<uint32_t>(p - start));
            if (!word) {
                return STATUS_INTERNAL_MEM;
            }
            status_t res = qorv_add_lmem_str(list, word);
            std::free(word);
            // Words added before the failure stay in the list.
            if (res != STATUS_OK) {
                return res;
            }
        }
    }
    return STATUS_OK;
}

qorv_lmem_t *qorv_first_lmem(const qorv_list_t *list) {
    if (!list || !dlq_is_header(&list->memQ)) {
        return nullptr;
    }
    return static_cast<qorv_lmem_t *>(dlq_firstEntry(&list->memQ));
}

qorv_lmem_t *qorv_next_lmem(const qorv_lmem_t *lmem) {
    return lmem ? static_cast<qorv_lmem_t *>(dlq_nextEntry(lmem)) : nullptr;
}

uint32_t qorv_list_cnt(const qorv_list_t *list) {
    if (!list || !dlq_is_header(&list->memQ)) {
        return 0;
    }
    return dlq_count(&list->memQ);
}

bool qorv_string_in_list(const xmlChar *str, const qorv_list_t *list) {
    if (!str) {
        return false;
    }
    for (qorv_lmem_t *m = qorv_first_lmem(list); m; m = qorv_next_lmem(m)) {
        if (xml_strcmp(m->str, str) == 0) {
            return true;
        }
    }
    return false;
}

// Appends to dst without clearing it and leaves its btyp alone; a null src adds nothing and still
// returns STATUS_OK.
status_t qorv_copy_list(const qorv_list_t *src, qorv_list_t *dst) {
    if (!dst) {
        return STATUS_INTERNAL_PTR;
    }
    for (qorv_lmem_t *m = qorv_first_lmem(src); m; m = qorv_next_lmem(m)) {
        status_t res = qorv_add_lmem_str(dst, m->str);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

}  // extern "C"
