/*
 * Fast matching for the regular-expression filters of output pipes: the filter text (XML
 * Schema syntax, as libxml2 reads it) is translated once into PCRE2 syntax and compiled
 * with PCRE2's JIT. The answer for a line is the one libxml2 gives for the expression
 * searched within the line (".*(text).*" on the line without its line end). Constructs
 * whose meaning in libxml2 is not certain to be the same in PCRE2 are not translated, and
 * a line the translation cannot decide for sure is left to libxml2 by the caller.
 *
 * Not for: parsing the pipe or keeping its state (tessor_pipe).
 */
#ifndef VELORIN_PEMB_TESSOR_PIPE_REGEX_H
#define VELORIN_PEMB_TESSOR_PIPE_REGEX_H

#include <stddef.h>

#include "pemb/pemb_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One compiled filter expression (opaque). */
typedef struct pipe_regex_t_ pipe_regex_t;

/* Compile the filter text 'text' (XML Schema syntax, NUL-terminated UTF-8). NULL when the
 * text uses a construct left to libxml2, when PCRE2 refuses the translation, or when memory
 * runs out: the caller then matches with libxml2 alone. */
PEMB_EXPORT pipe_regex_t *tessor_pipe_regex_compile(const char *text);

/* Whether the expression occurs in the first 'len' bytes of 'line' (the line without its
 * line end): 1 yes, 0 no, -1 undecided here (a CR or LF inside, text outside UTF-8,
 * non-ASCII text under an expression that uses Unicode categories, a match limit): the
 * caller asks libxml2. */
PEMB_EXPORT int tessor_pipe_regex_match(pipe_regex_t *regex, const char *line, size_t len);

/* NULL is ignored. */
PEMB_EXPORT void tessor_pipe_regex_free(pipe_regex_t *regex);

#ifdef __cplusplus
}
#endif

#endif
