/*
 * quib::detail::redirect_t: the process-wide redirection of value dumps into a host's
 * response file.
 *
 * Its dump, error and indent functions have the shapes of the core library's dump
 * output functions (val_dump_value_full2), so a dump goes to mFile instead of the log.
 * Whoever redirects holds mMutex from setting mFile until the dump is done, then sets
 * mFile back to NULL; with mFile NULL the functions write nothing.
 *
 * response_dump_t does all of that for one dump.
 *
 * Not for: the log, standard output.
 */
#ifndef VELORIN_QUIB_DETAIL_REDIRECT_H
#define VELORIN_QUIB_DETAIL_REDIRECT_H

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "qorv/display_mode.h"
#include "qorv/val.h"
#include "quib/quib_export.h"
#include "quib/session.h"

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

// The dumps of one reply or notification go into a session's response file while this
// lives: the file is locked, then mMutex is held with mFile pointing at it. Inactive
// when the host gave no response file.
class QUIB_EXPORT response_dump_t {
public:
    explicit response_dump_t(Session &session);
    ~response_dump_t();
    response_dump_t(const response_dump_t &) = delete;
    response_dump_t &operator=(const response_dump_t &) = delete;

    bool active() const { return static_cast<bool>(file_); }
    // One value, as the console would show it in 'mode' with 'indent'.
    void dump(const val_value_t *val, int32_t indent, qorv_display_mode_t mode) const;

private:
    Session::ResponseFile file_;
    std::unique_lock<std::mutex> lock_;
};

}  // namespace quib::detail

#endif
