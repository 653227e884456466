/*
 * quib::detail::redirect_t: the process-wide redirection of value dumps into a host's
 * response file.
 *
 * Its dump, error and indent functions have the shapes of the core library's dump
 * output functions (val_dump_value_full2), so a dump goes to mFile instead of the log.
 * Whoever redirects holds mMutex from setting mFile until the dump is done, then sets
 * mFile back to NULL; with mFile NULL the functions write nothing.
 *
 * Not for: the log, standard output.
 */
#ifndef VELORIN_QUIB_DETAIL_REDIRECT_H
#define VELORIN_QUIB_DETAIL_REDIRECT_H

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "quib/quib_export.h"

namespace quib::detail {

struct QUIB_EXPORT redirect_t {
    static std::mutex mMutex;
    static FILE *mFile;

    // printf-style text of the dump.
    static void dump(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
    // Text of nodes that carry an error: written like the rest, the file is the record.
    static void error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
    // A new line indented by 'count' spaces (nothing for a negative count).
    static void indent(int32_t count);
};

}  // namespace quib::detail

#endif
