// Table output of list entries in a show-data reply.
//
// check_table_output decides in numbered steps whether the reply can be a table (each
// refusal traced at debug level, and the reply then dumped as usual), builds the column
// headers from the list's keys and the target's leaves, measures every cell, and prints
// a label block, a rule and one line per entry. Each line is built in one buffer and
// written with one log_write.
//
// Widths count characters: a cell's text is cleaned first (control characters become
// blanks, bytes that are no UTF-8 become '?'), so server text can neither move the
// cursor nor be cut inside a character. Nothing is kept per cell: one pass over the
// entries measures the columns, a second one finds the values again and prints them, so
// the table costs no memory beyond its headers and one line however long the reply.

#include "pemb/tessor_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/typ.h"
#include "qorv/xpath.h"
#include "qorv/xpath1.h"
#include "qorv/xpath_yang.h"

namespace {

// Used only when the terminal reports no width, that is when term_columns is 0 after
// update_term_dims.
constexpr uint32_t kDefaultColumns = 80;
constexpr uint8_t kColumnGap = 1;
constexpr uint32_t kMinColumnWidth = 3;

// Asked before most traces so that their arguments, such as name lookups and casts, are not worked
// out when the level is too low to print them.
bool debug_at(log_debug_t level) { return log_get_system_log_level() >= level; }

// One column of the table. build_rows fills maxlen and cellcnt in the first pass, and set_widths
// then derives the other numbers from them; the printing code only reads the result. The object
// belongs to the schema and is never freed here.
struct colhdr_t {
    obj_template_t *colobj;
    uint32_t maxlen = 0;        // longest cell, in characters
    uint32_t cellcnt = 0;       // rows with a value in this column
    uint32_t labelwidth = 0;
    uint32_t width = 0;         // printed width, at most the table's maximum
    // Set when no entry has a value in this column. The header stays in the vector, so both
    // set_widths and the printing loops must skip it in the same way or the rule and the rows
    // would differ in length.
    bool dropped = false;
};

// State of one table, filled in a fixed order by build_table: limits and permissions, headers,
// cell lengths, widths. It owns only the header vector; the entries stay in the reply, which must
// live unchanged until the last row is printed.
struct table_cb_t {
    std::vector<colhdr_t> colhdrs;
    const val_value_t *first = nullptr;        // the first entry; the rest follow it
    uint32_t rowcnt = 0;
    obj_template_t *listobj = nullptr;
    uint32_t tablewidth = 0;
    // Nodes under the target that cannot be shown as a column. Nodes that do not match the
    // requested data kind are not counted, unless they are hidden.
    uint32_t skipcnt = 0;
    // Permits a table that leaves out the nodes counted in skipcnt.
    bool skipped_ok = false;
    // Permits a table wider than the terminal.
    bool width_ok = false;
    // Height of the label block, 1 to 3 lines, taken from the tallest label among the columns that
    // are kept.
    uint32_t labellines = 1;
    uint32_t maxcolsize = 30;
    uint8_t dstype = 0;
};

// ---- text of a cell ----

// Length in bytes of the UTF-8 sequence starting at p (0: not valid UTF-8 there).
size_t utf8_seq(const unsigned char *p, size_t avail) {
    const unsigned char c = p[0];
    // The top bits of the lead byte give the length: 0xC3 shifted right by 5 is 6, so two bytes;
    // 0xE2 shifted by 4 is 14, so three. A continuation byte such as 0x80 matches none of the
    // patterns and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence that would run past the end of the text counts as no sequence, so the loop below
    // never reads beyond avail.
    if (n == 0 || n > avail) {
        return 0;
    }
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
    }
    return n;
}

// Appends 'text' cleaned for the terminal to 'out', at most 'maxchars' characters;
// returns the number of characters of the whole text.
uint32_t clean_text(const char *text, std::string *out, uint32_t maxchars) {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    size_t avail = text != nullptr ? strlen(text) : 0;
    // Most cells are printable ASCII: taken as they are.
    size_t plain = 0;
    while (plain < avail && p[plain] >= 0x20 && p[plain] < 0x7F) {
        ++plain;
    }
    // Here bytes and characters are the same number, so a plain byte cut to maxchars is enough. A
    // single other byte anywhere sends the whole text through the slow loop instead.
    if (plain == avail) {
        if (out != nullptr) {
            out->append(text, std::min<size_t>(avail, maxchars));
        }
        return static_cast<uint32_t>(avail);
    }
    uint32_t chars = 0;
    while (avail > 0) {
        size_t n = utf8_seq(p, avail);
        // These are the control characters of one byte, including DEL, and below those of two
        // bytes, U+0080 to U+009F, which UTF-8 writes as 0xC2 followed by 0x80 to 0x9F. Each
        // becomes one blank, so the measured length and the printed length agree.
        const bool c0 = n == 1 && (p[0] < 0x20 || p[0] == 0x7F);
        const bool c1 = n == 2 && p[0] == 0xC2 && p[1] < 0xA0;
        // Only the output stops at maxchars; counting goes on to the end of the text. Measuring
        // callers therefore pass no string and a maximum of 0 and still get the full length.
        if (out != nullptr && chars < maxchars) {
            if (n == 0) {
                out->push_back('?');
            } else if (c0 || c1) {
                out->push_back(' ');
            } else {
                out->append(reinterpret_cast<const char *>(p), n);
            }
        }
        ++chars;
        // A bad byte is stepped over alone, so decoding can resume at the very next byte: 0xFF
        // followed by "ab" comes out as "?ab", three characters.
        n = n == 0 ? 1 : n;
        p += n;
        avail -= n;
    }
    return chars;
}

// The raw text of a leaf value into 'buf' (reused between cells). 231 for a value that
// is no leaf, 274 for a string without text, 3 when memory runs out.
status_t raw_text(const val_value_t *val, uint32_t maxcol, std::string *buf, const char **text) {
    // The result points either into the value itself or into buf, so it holds only until the next
    // call with the same buffer. Both passes use this one function, so what was measured is also
    // what is printed.
    if (val->obj == nullptr || !obj_is_leafy(val->obj)) {
        return STATUS_WRONG_DATA_TYPE;
    }
    switch (val->btyp) {
    case QORV_BT_STRING:
        // During measuring this failure makes build_rows give up, so a single string without text
        // refuses the whole table before anything is printed.
        if (val->str == nullptr) {
            return STATUS_OPERATION_FAILED;
        }
        *text = C(val->str);
        return STATUS_OK;
    case QORV_BT_EMPTY:
        *text = "set";
        return STATUS_OK;
    case QORV_BT_BINARY: {
        uint32_t len = 0;
        // One byte more than maxcol leaves room for a terminating zero.
        buf->assign(maxcol + 1, '\0');
        status_t res = val_sprintf_binary(reinterpret_cast<xmlChar *>(buf->data()), val, maxcol,
                                          &len);
        // Binary text is limited to maxcol already here, unlike the other types. Since a column is
        // as wide as its longest cell up to that same maximum, put_field never has to mark a
        // binary cell with "*".
        buf->resize(std::min(len, maxcol));
        *text = buf->c_str();
        return res;
    }
    default: {
        uint32_t len = 0;
        // The first call has no buffer and only reports the length; the second writes the text.
        // The buffer is one byte longer for the terminator during the write and is then trimmed to
        // the text.
        status_t res = val_sprintf_simval_nc(nullptr, val, &len);
        if (res != STATUS_OK) {
            return res;
        }
        if (buf->capacity() < len + 1) {
            buf->reserve(len + 1);
        }
        buf->resize(len + 1);
        res = val_sprintf_simval_nc(reinterpret_cast<xmlChar *>(buf->data()), val, &len);
        buf->resize(len);
        *text = buf->c_str();
        return res;
    }
    }
}

// Appends 'text' to a line in a field of 'width' characters: cut to width - 1 and "*"
// when longer, padded with blanks (before it when right-aligned).
void put_field(std::string *line, const char *text, uint32_t width, bool right) {
    const uint32_t chars = clean_text(text, nullptr, 0);
    // The comparison is on the cleaned length. With width 5, "ethernet" has 8 characters and
    // becomes "ethe*", still 5 wide, so the columns after it keep their place.
    if (chars > width) {
        clean_text(text, line, width > 0 ? width - 1 : 0);
        if (width > 0) {
            line->push_back('*');
        }
        return;
    }
    // The blanks go in front of numbers: "7" in a field of 3 gives two blanks and the digit.
    // Exactly one of the two padding branches runs.
    if (right) {
        line->append(width - chars, ' ');
    }
    clean_text(text, line, chars);
    if (!right) {
        line->append(width - chars, ' ');
    }
}

// ---- columns ----

void set_colhdr_label(obj_template_t *obj) {
    // Builds the label from the node name, in capitals and split over up to three lines at the
    // first two separators: "in-octets" gives "IN" above "OCTETS", and "a-b-c-d" gives "A", "B"
    // and "C D".
    std::string name = C(obj_get_name(obj));
    std::vector<size_t> seps;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '-' || name[i] == '_') {
            name[i] = ' ';
            if (seps.size() < 3) {
                seps.push_back(i);
            }
        } else if (name[i] >= 'a' && name[i] <= 'z') {
            name[i] = static_cast<char>(name[i] - 'a' + 'A');
        }
    }
    std::string l1;
    std::string l2;
    std::string l3;
    uint8_t lines = 1;
    if (seps.empty()) {
        // The last part is always placed in l3, the bottom line, so labels of different heights
        // end together just above the rule.
        l3 = name;
    } else if (seps.size() == 1) {
        lines = 2;
        l2 = name.substr(0, seps[0]);
        l3 = name.substr(seps[0] + 1);
    } else {
        lines = 3;
        l1 = name.substr(0, seps[0]);
        l2 = name.substr(seps[0] + 1, seps[1] - seps[0] - 1);
        l3 = name.substr(seps[1] + 1);
    }
    obj_set_tabparms(obj, lines == 3 ? X(l1.c_str()) : nullptr,
                     lines >= 2 ? X(l2.c_str()) : nullptr, X(l3.c_str()), lines);
    if (debug_at(LOG_LEVEL_DEBUG4)) {
        log_debug4("\nSet colhdr label for %s '%s' w: %u", C(obj_get_typestr(obj)),
                   C(obj_get_name(obj)), static_cast<unsigned>(name.size()));
    }
}

// Turns one node into a column, into several when it is a container, or into a count in skipcnt.
// given_parent is passed down unchanged, which limits how deep the columns can come from.
status_t add_colhdrs(table_cb_t *tab, obj_template_t *given_parent, obj_template_t *obj) {
    const bool allowed = ok_for_show_data(tab->dstype, obj);
    bool added = false;
    // build_table has already put the keys in front, so a key met among the children would
    // otherwise become a second column.
    if (obj_is_key(obj)) {
        return STATUS_OK;
    }
    // Hidden nodes are tested before the data kind, so they count as skipped even when the request
    // would not have included them.
    if (is_hidden_obj(obj)) {
        ++tab->skipcnt;
    } else if (obj_is_leaf(obj)) {
        if (allowed) {
            tab->colhdrs.push_back(colhdr_t{obj});
            added = true;
            if (debug_at(LOG_LEVEL_DEBUG4)) {
                log_debug4("\nAdd colhdr %s '%s' OK", C(obj_get_typestr(obj)), C(obj_get_name(obj)));
            }
        }
    } else if (obj_is_container(obj) && obj_get_real_parent(obj) == given_parent) {
        if (allowed) {
            for (obj_template_t *c = obj_first_child(obj); c != nullptr; c = obj_next_child(c)) {
                status_t res = add_colhdrs(tab, given_parent, c);
                if (res != STATUS_OK) {
                    return res;
                }
            }
            // An opened container counts as handled even if its own children were skipped; those
            // have counted themselves.
            added = true;
        }
    } else if (allowed) {
        ++tab->skipcnt;
    }
    if (!added) {
        log_debug("\nAdd colhdr skipping %s '%s'\n", C(obj_get_typestr(obj)), C(obj_get_name(obj)));
    }
    return STATUS_OK;
}

// ---- cells ----

const val_value_t *find_cell_value(const table_cb_t &tab, const val_value_t *entry,
                                   obj_template_t *colobj, status_t *res) {
    // A null return with *res still STATUS_OK means that the entry has no such leaf, which is an
    // ordinary empty cell. Only a column object without a parent is an error.
    obj_template_t *real_parent = obj_get_real_parent(colobj);
    if (real_parent == nullptr) {
        *res = STATUS_OPERATION_FAILED;
        return nullptr;
    }
    if (real_parent == tab.listobj) {
        return val_child_find(entry, obj_get_nsid(colobj), obj_get_name(colobj));
    }
    obj_template_t *grand = obj_get_real_parent(real_parent);
    // The leaf lies in a container directly under the list, so the container is looked up first.
    // If the entry lacks it, the cell is simply empty.
    if (grand == tab.listobj) {
        const val_value_t *mid =
            val_child_find(entry, obj_get_nsid(real_parent), obj_get_name(real_parent));
        return mid != nullptr ? val_child_find(mid, obj_get_nsid(colobj), obj_get_name(colobj))
                              : nullptr;
    }
    // Deeper leaves, such as those of a container inside a target container that itself sits under
    // the list, are found by a descendant search.
    if (grand != nullptr) {
        val_value_t *found = nullptr;
        if (val_find_descendant_obj2(entry, colobj, &found, grand) == STATUS_OK) {
            return found;
        }
    }
    return nullptr;
}

// The length of a cell in characters (the text it prints, before any cut).
status_t cell_length(const table_cb_t &tab, const val_value_t *val, std::string *buf,
                     uint32_t *len) {
    const char *text = nullptr;
    status_t res = raw_text(val, tab.maxcolsize, buf, &text);
    if (res != STATUS_OK) {
        return res;
    }
    *len = clean_text(text, nullptr, 0);
    return STATUS_OK;
}

// The first pass: counts the entries and records the longest cell and the number of filled cells
// per column. It must finish before set_widths, and since nothing is printed yet, an error here
// still lets the reply be dumped as usual.
status_t build_rows(table_cb_t *tab, const val_value_t *first) {
    std::string buf;
    const size_t ncols = tab->colhdrs.size();
    tab->first = first;
    for (const val_value_t *entry = first; entry != nullptr; entry = val_child_next_same(entry)) {
        ++tab->rowcnt;
        for (size_t i = 0; i < ncols; ++i) {
            colhdr_t &hdr = tab->colhdrs[i];
            status_t res = STATUS_OK;
            const val_value_t *val = find_cell_value(*tab, entry, hdr.colobj, &res);
            if (res != STATUS_OK) {
                return res;
            }
            uint32_t len = 0;
            if (val != nullptr) {
                // Counted even when the text is empty, so a column of empty strings is kept while
                // one without any values is dropped.
                ++hdr.cellcnt;
                res = cell_length(*tab, val, &buf, &len);
                if (res != STATUS_OK) {
                    log_debug("\nMake coldata for '%s' failed (%s)", C(obj_get_name(hdr.colobj)),
                              get_error_string(res));
                    return STATUS_INTERNAL_MEM;
                }
                hdr.maxlen = std::max(hdr.maxlen, len);
            }
        }
    }
    return STATUS_OK;
}

// Derives widths from the measured cells, so it relies on build_rows having run. Columns are
// joined by one blank: widths 10, 30 and 3 make a table of 45.
void set_widths(table_cb_t *tab) {
    tab->tablewidth = 0;
    tab->labellines = 1;
    for (size_t i = 0; i < tab->colhdrs.size(); ++i) {
        colhdr_t &hdr = tab->colhdrs[i];
        if (hdr.cellcnt == 0) {
            hdr.dropped = true;
            if (debug_at(LOG_LEVEL_DEBUG2)) {
                log_debug2("\nDropping empty column '%s'", C(obj_get_name(hdr.colobj)));
            }
        } else {
            // The label is stored on the schema object, so a node that already has one keeps it.
            // This has to come first, because tabwidth and tablines are read just below.
            if (hdr.colobj->tablines == 0) {
                set_colhdr_label(hdr.colobj);
            }
            for (uint32_t l = 0; l < 3; ++l) {
                hdr.labelwidth = std::max<uint32_t>(hdr.labelwidth, hdr.colobj->tabwidth[l]);
            }
            tab->labellines = std::max<uint32_t>(tab->labellines, hdr.colobj->tablines);
            const uint32_t data = std::max(kMinColumnWidth, hdr.maxlen);
            // The maximum is applied last and wins over both the label and the minimum. With a
            // maximum of 30, a longest cell of 40 gives 30, and one of 1 under a label of 2 gives
            // 3; with a maximum of 1 the column is 1 wide.
            hdr.width = std::min(tab->maxcolsize, std::max(data, hdr.labelwidth));
            tab->tablewidth += hdr.width;
        }
        // The gap follows a column whenever another header follows, as printing does.
        if (!hdr.dropped && i + 1 < tab->colhdrs.size()) {
            tab->tablewidth += kColumnGap;
        }
    }
}

// ---- printing ----

void output_header(const table_cb_t &tab) {
    // Label lines are numbered from the top, 0 to 2, and filled from the bottom. A block of one
    // line starts at 2 and one of two lines at 1, so no blank lines appear above the labels.
    const uint32_t firstline = tab.labellines == 1 ? 2 : tab.labellines == 2 ? 1 : 0;
    std::string line;
    line.reserve(tab.tablewidth + 2);
    for (uint32_t l = firstline; l < 3; ++l) {
        line.assign("\n");
        for (size_t i = 0; i < tab.colhdrs.size(); ++i) {
            const colhdr_t &hdr = tab.colhdrs[i];
            if (hdr.dropped) {
                continue;
            }
            const xmlChar *label = obj_get_tablabel(hdr.colobj, l);
            // A column whose label has fewer lines than the block still prints a blank field,
            // which keeps the labels to its right above their own data.
            put_field(&line, label != nullptr ? C(label) : "", hdr.width, false);
            if (i + 1 < tab.colhdrs.size()) {
                line.append(kColumnGap, ' ');
            }
        }
        log_write("%s", line.c_str());
    }
    line.assign("\n");
    line.append(tab.tablewidth, '-');
    log_write("%s", line.c_str());
}

// The second pass for one entry, finding each value again. The line is written only at the end, so
// an entry that fails halfway prints nothing at all.
status_t output_row(const table_cb_t &tab, const val_value_t *entry, std::string *line,
                    std::string *buf) {
    line->assign("\n");
    const size_t ncols = tab.colhdrs.size();
    for (size_t i = 0; i < ncols; ++i) {
        const colhdr_t &hdr = tab.colhdrs[i];
        if (hdr.dropped) {
            continue;
        }
        status_t res = STATUS_OK;
        const val_value_t *val = find_cell_value(tab, entry, hdr.colobj, &res);
        if (res != STATUS_OK) {
            return res;
        }
        // A missing value is shown as "-", which sets it apart from an empty string, whose field
        // is all blanks.
        if (val == nullptr) {
            put_field(line, "-", hdr.width, false);
        } else {
            const char *text = nullptr;
            res = raw_text(val, tab.maxcolsize, buf, &text);
            if (res != STATUS_OK) {
                return res;
            }
            // Numbers are right-aligned so that their digits line up; a value without a type
            // definition is treated as text.
            put_field(line, text, hdr.width,
                      val_typdef(val) != nullptr && typ_is_number(val_typdef(val)));
        }
        if (i + 1 < ncols) {
            line->append(kColumnGap, ' ');
        }
    }
    log_write("%s", line->c_str());
    return STATUS_OK;
}

// ---- deciding ----

// The node whose children are the list's entries: the data node for a top-level list,
// else the one node the list parent's path selects in the reply.
const val_value_t *entry_source(obj_template_t *targobj, obj_template_t *listobj,
                                val_value_t *data) {
    // A list at the top has no parent instance to search for, so the evaluation of a path is
    // needed only for nested lists.
    obj_template_t *parent = obj_get_real_parent(listobj);
    if (parent == nullptr || obj_is_root(parent)) {
        return data;
    }
    std::unique_ptr<xmlChar, void (*)(void *)> path(obj_make_plain_pathstr(parent), free);
    if (path == nullptr) {
        log_debug("\n%s failed (%s)\n", "check_table_output", get_error_string(STATUS_INTERNAL_MEM));
        return nullptr;
    }
    // Path, parser block and result are each freed on every return, in reverse order of creation,
    // so the result goes before the block that produced it.
    std::unique_ptr<xpath_pcb_t, void (*)(xpath_pcb_t *)> pcb(xpath_new_pcb(path.get(), nullptr),
                                                             xpath_free_pcb);
    if (pcb == nullptr) {
        return nullptr;
    }
    status_t res = STATUS_OK;
    std::unique_ptr<xpath_result_t, void (*)(xpath_result_t *)> result(
        xpath1_eval_expr(pcb.get(), data, data, false, false, &res), xpath_free_result);
    if (res != STATUS_OK) {
        log_debug("\n%s failed (%s)\n", "check_table_output", get_error_string(res));
        return nullptr;
    }
    const long long count = result != nullptr ? xpath1_res_get_count(result.get()) : 0;
    // One table takes its entries from one parent. If the reply holds two matching parents,
    // showing only the first would silently lose entries, so the count of 2 refuses the table; a
    // missing result counts as 0 and refuses it too.
    if (count != 1) {
        if (debug_at(LOG_LEVEL_DEBUG2)) {
            log_debug2("\ntessor table skipped for obj '%s':\n  parent XPath: '%s'\n  count: %lld",
                       C(obj_get_name(targobj)), C(path.get()), count);
        }
        return nullptr;
    }
    return xpath_first_resnode_valptr(xpath_get_first_resnode(result.get()));
}

// Steps 3 to 11: the table's list and its first entry, or false.
bool find_table_list(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *reply,
                     obj_template_t **listout, const val_value_t **firstout) {
    const bool trace = debug_at(LOG_LEVEL_DEBUG2);
    if (!server_cb->show_table) {
        if (trace) {
            log_debug2("\ntessor table skipped: not enabled");
        }
        return false;
    }
    obj_template_t *targobj = session_cb->show_data_obj;
    if (targobj == nullptr) {
        if (trace) {
            log_debug2("\ntessor table skipped: show_data_obj not set");
        }
        return false;
    }
    const char *tname = C(obj_get_name(targobj));
    if (!obj_is_list(targobj) && !obj_is_container(targobj) && !obj_is_leaf(targobj)) {
        if (trace) {
            log_debug2("\ntessor table skipped for obj '%s': type %s not supported", tname,
                       C(obj_get_typestr(targobj)));
        }
        return false;
    }
    if (!ok_for_show_data(session_cb->show_mode, targobj)) {
        if (trace) {
            log_debug2("\ntessor table skipped for obj '%s': config match failed", tname);
        }
        return false;
    }
    val_value_t *data = val_find_child(reply, nullptr, X("data"));
    if (data == nullptr) {
        if (trace) {
            log_debug2("\ntessor table skipped for obj '%s': no <data> node", tname);
        }
        return false;
    }
    obj_template_t *listobj = nullptr;
    // The walk starts at the target itself, so a list target is its own list, and for nested lists
    // the innermost one is taken.
    for (obj_template_t *o = targobj; o != nullptr && !obj_is_root(o); o = obj_get_real_parent(o)) {
        if (obj_is_list(o)) {
            listobj = o;
            break;
        }
    }
    if (listobj != nullptr && !obj_table_enabled(listobj)) {
        if (trace) {
            log_debug2("\ntessor table skipped for obj '%s': suppress-table for list '%s'", tname,
                       C(obj_get_name(listobj)));
        }
        return false;
    }
    if (listobj == nullptr) {
        if (trace) {
            log_debug2("\ntessor table skipped for obj '%s': no lists found", tname);
        }
        return false;
    }
    // Accepted are the list itself or a node directly below it. A leaf inside a container of the
    // list is refused as a target, although it can be a column when the list is the target.
    if (targobj != listobj && obj_get_real_parent(targobj) != listobj) {
        if (trace) {
            log_debug2("\ntessor table skipped for obj '%s': not child of list", tname);
        }
        return false;
    }
    const val_value_t *source = entry_source(targobj, listobj, data);
    if (source == nullptr) {
        return false;
    }
    const val_value_t *first =
        val_child_find(source, obj_get_nsid(listobj), obj_get_name(listobj));
    if (first == nullptr) {
        if (trace) {
            log_debug2("\ntessor table skipped for obj '%s': no list '%s' entries", tname,
                       C(obj_get_name(listobj)));
        }
        return false;
    }
    *listout = listobj;
    *firstout = first;
    return true;
}

// Steps 12 to 18: the table, or false when it is not to be printed.
bool build_table(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *listobj,
                 const val_value_t *first, table_cb_t *tab) {
    obj_template_t *targobj = session_cb->show_data_obj;
    tab->listobj = listobj;
    tab->dstype = static_cast<uint8_t>(session_cb->show_mode);
    // One byte of maximum, never 0: a cut needs room for its "*".
    tab->maxcolsize = std::clamp<uint32_t>(server_cb->show_table_max_colsize, 1, 255);
    // A table forced by the schema object or by the width setting ignores both limits. Any other
    // setting except off ignores skipped nodes only, and off demands that nothing was skipped and
    // that the table fits.
    const bool forced = obj_table_forced(first->obj != nullptr ? first->obj : listobj);
    if (forced || server_cb->show_table_force == FORCE_TABLE_WIDTH) {
        tab->skipped_ok = true;
        tab->width_ok = true;
    } else if (server_cb->show_table_force != FORCE_TABLE_OFF) {
        tab->skipped_ok = true;
    }
    // Keys come first, in key order, and without the checks in add_colhdrs: they identify the
    // entry, so they are present even when the target is a single leaf or another kind of data.
    for (obj_key_t *key = obj_first_key(listobj); key != nullptr; key = obj_next_key(key)) {
        tab->colhdrs.push_back(colhdr_t{key->keyobj});
    }
    if (!obj_is_leaf(targobj)) {
        for (obj_template_t *c = obj_first_child(targobj); c != nullptr; c = obj_next_child(c)) {
            if (add_colhdrs(tab, targobj, c) != STATUS_OK) {
                break;
            }
        }
    } else if (!obj_is_key(targobj)) {
        add_colhdrs(tab, listobj, targobj);
    }
    const char *lname = C(obj_get_name(listobj));
    // Tested before build_rows, so a table that is refused for skipped nodes costs no pass over
    // the entries.
    if (tab->skipcnt > 0 && !tab->skipped_ok) {
        log_debug("\nTable '%s' with %u skipped nodes, not forced", lname, tab->skipcnt);
        return false;
    }
    status_t res = build_rows(tab, first);
    if (res != STATUS_OK) {
        log_debug("\n%s failed (%s)\n", "check_table_output", get_error_string(res));
        return false;
    }
    if (debug_at(LOG_LEVEL_DEBUG2)) {
        log_debug2("\nTable '%s' with %u rows: colhdrs for targobj '%s'", lname,
                   tab->rowcnt, C(obj_get_name(targobj)));
        for (size_t i = 0; i < tab->colhdrs.size(); ++i) {
            log_debug2("\ncol %u: %s cnt: %u [max len: %u]", static_cast<unsigned>(i),
                       C(obj_get_name(tab->colhdrs[i].colobj)), tab->colhdrs[i].cellcnt,
                       tab->colhdrs[i].maxlen);
        }
    }
    set_widths(tab);
    // The terminal size is refreshed just before the comparison, so a window resized since the
    // last command is judged by its present width.
    update_term_dims(server_cb);
    const uint32_t columns = server_cb->term_columns != 0 ? server_cb->term_columns : kDefaultColumns;
    if (debug_at(LOG_LEVEL_DEBUG2)) {
        log_debug2("\nTable '%s' has %u columns: width needed %u of %d", lname,
                   static_cast<unsigned>(tab->colhdrs.size()), tab->tablewidth,
                   static_cast<int>(columns));
    }
    // A table exactly as wide as the terminal is still printed; only a wider one is refused.
    if (tab->tablewidth > columns && !tab->width_ok) {
        log_debug("\nSkipping table '%s': need width=%u but term is %u cols", lname,
                  tab->tablewidth, columns);
        return false;
    }
    return true;
}

}  // namespace

// Returning false means that no part of the table was written and the caller still has to show the
// reply. Once the header is out the result is true, even if a row fails, so the reply is not shown
// a second time.
bool check_table_output(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *reply) {
    if (server_cb == nullptr || session_cb == nullptr || reply == nullptr) {
        return false;
    }
    obj_template_t *listobj = nullptr;
    const val_value_t *first = nullptr;
    if (!find_table_list(server_cb, session_cb, reply, &listobj, &first)) {
        return false;
    }
    table_cb_t tab;
    if (!build_table(server_cb, session_cb, listobj, first, &tab)) {
        return false;
    }
    // From here on the table has started: a failure stops it where it is.
    output_header(tab);
    std::string line;
    std::string buf;
    line.reserve(tab.tablewidth + 2);
    // Walks the same entries in the same order as build_rows; the widths hold only because the
    // reply has not changed in between.
    for (const val_value_t *entry = tab.first; entry != nullptr;
         entry = val_child_next_same(entry)) {
        if (output_row(tab, entry, &line, &buf) != STATUS_OK) {
            break;
        }
    }
    // Header, rule and rows each begin with a line break instead of ending with one, so the last
    // line is closed here.
    log_write_append("\n");
    return true;
}
