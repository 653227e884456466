/*
 * Completion in configuration mode: the extent of one value typed on a configuration
 * line (a word, or a quoted string: in double quotes a backslash escapes the next
 * character, in single quotes nothing is escaped). The walker itself is inside the
 * console (tessor_tab_config.cpp).
 *
 * Not for: applying configuration lines (tessor_config.h).
 */
#ifndef VELORIN_PEMB_TESSOR_TAB_CONFIG_H
#define VELORIN_PEMB_TESSOR_TAB_CONFIG_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"

/* Length of the value at line[start], both quotes included, looked at no further than
 * the cursor 'end' or the line's NUL. *complete is false when the cursor (or the NUL)
 * came first; *open_quote then tells whether it is inside the quotes. */
PEMB_EXPORT uint32_t find_config_value_end(const char *line, uint32_t start, uint32_t end,
                                           bool *open_quote, bool *complete);

#endif
