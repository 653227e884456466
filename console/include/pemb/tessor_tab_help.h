/*
 * The layout of "?" help: a name listing (a description column when the names leave
 * room for one) and the indented paragraphs of configuration mode. Pure text makers, so
 * the printer (tessor_tab_help.cpp) and its tests share them.
 *
 * Not for: finding what to list (the fillers of tessor_tab*.cpp).
 */
#ifndef VELORIN_PEMB_TESSOR_TAB_HELP_H
#define VELORIN_PEMB_TESSOR_TAB_HELP_H

#include <stdint.h>

#include <string>
#include <vector>

#include "pemb/pemb_export.h"

/* One entry of a name listing. */
typedef struct tab_help_entry_t_ {
    std::string name;          /* display name (prefix, "*" marker included) */
    std::string typestr;       /* shown before the name in configuration mode; "" none */
    std::string descr;         /* "" none */
    bool descr_plain;          /* a plain description (cut), not a help or info text */
    bool counts;               /* counts for the width of the name column */
    uint32_t min_elements;     /* 0: none */
    uint32_t max_elements;     /* 0: none */
} tab_help_entry_t;

/* The listing as printed: 'help_width' 0 means 79; 'columns' is the terminal's width
 * (0 counts as 80). Lines logged as errors (a terminal too narrow for configuration-mode
 * paragraphs) go to *errors, min/max-elements lines stay in the text. */
PEMB_EXPORT std::string tab_help_format_names(const std::vector<tab_help_entry_t> &entries,
                                              bool config_mode, uint16_t help_width,
                                              uint32_t columns, std::string *errors);
/* One configuration-mode paragraph: lines of "\n" + four blanks + at most width - 4
 * characters, broken after the last blank that fits; line breaks of the text kept, runs
 * of them as empty lines (one fewer before a bullet line); "\n" at the end. */
PEMB_EXPORT std::string config_output_help_description(const char *text, size_t length,
                                                       uint32_t width);

#endif
