/*
 * UTF-8 texts from outside (server replies, typed and piped command lines):
 *   - well-formedness, the one check every reader uses before a text may become a value;
 *   - a printable copy, where control characters are shown as \xNN so that a text quoted
 *     in a message can never move the cursor, recolour or clear the user's terminal.
 *
 * Well-formed means the shortest encoding of a code point from U+0000 to U+10FFFF that
 * is not a surrogate; NUL bytes are not this check's business (callers that work on C
 * strings refuse them where they read).
 *
 * Not for: decoding, counting characters, escaping for XML or JSON.
 */
#ifndef VELORIN_QORV_UTF8_H
#define VELORIN_QORV_UTF8_H

#include <stdbool.h>
#include <stddef.h>

#include "qorv/qorv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* TRUE when the 'len' bytes at 'text' are well-formed UTF-8; NULL with len 0 is. When
 * 'bad_at' is not NULL it gets the offset of the first byte of the first bad sequence
 * (len when none). */
QORV_EXPORT bool qorv_utf8_valid(const char *text, size_t len, size_t *bad_at);

/* Bytes of the control character at 'p' (C0 but line feed and tab, DEL, and C1 as its
 * two UTF-8 bytes); 0 when 'p' starts none. 'p' points into a terminated text. */
QORV_EXPORT size_t qorv_control_len(const char *p);

/* A heap copy of 'text' (free it) with each byte of each control character written as
 * "\xNN" (lower-case hex); NULL for NULL or when memory runs out. */
QORV_EXPORT char *qorv_escape_controls(const char *text);

#ifdef __cplusplus
}
#endif

#endif
