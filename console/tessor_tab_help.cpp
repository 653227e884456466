// "?" at the prompt: what may be typed at the cursor, with descriptions; the same listing
// for a TAB that finds nothing in configuration mode and for the server's commands.

#include "pemb/tessor_tab_help.h"

#include <libtecla.h>

#include <algorithm>
#include <cstring>

#include "pemb/tessor.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "tessor_tab_int.h"


namespace {

// Prints what can be typed at the cursor. tessor_help_callback answers the help key by running the
// fillers that TAB uses, but without a candidate list, so that they queue schema objects on the
// completion state; show_help_lines then prints that queue as a list of names or as the
// description of one value node. For names, make_entry turns the objects into plain entries and
// tab_help_format_names lays them out as one string. tessor_show_server_commands feeds the same
// printer from an empty line. The terminal is put back into normal mode before the listing is
// written.
constexpr size_t kTextMax = 600;          // longest description shown
constexpr size_t kDisplayNameMax = 4094;
constexpr uint16_t kDefaultHelpWidth = 79;
constexpr uint32_t kDefaultColumns = 80;  // a terminal that reports no size
constexpr uint32_t kMinConfigColumns = 80;
constexpr uint32_t kParagraphIndent = 4;

// Bytes from 0x80 up pass, so UTF-8 text is kept; the unsigned parameter stops such bytes from
// comparing as negative numbers.
bool printable(unsigned char ch) { return ch >= 0x20 && ch != 0x7f; }

// The first sentence: up to the first "." followed by a blank or the end.
std::string first_sentence(const std::string &text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.' && (i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\n' ||
                               text[i + 1] == '\t' || text[i + 1] == '\r')) {
            return text.substr(0, i + 1);
        }
    }
    return text;
}

std::string plain_text(const std::string &text) {
    // The limit counts bytes. Control characters, line breaks among them, become one blank each,
    // so the length does not change and the text stays on one line.
    std::string out = text.substr(0, kTextMax);
    for (char &ch : out) {
        if (!printable(static_cast<unsigned char>(ch))) {
            ch = ' ';
        }
    }
    return out;
}

std::string config_text(const std::string &text, bool plain, uint16_t help_width, size_t column) {
    // Line breaks survive here because config_output_help_description builds its paragraphs from
    // them. Carriage returns are dropped, other control characters become blanks.
    std::string out;
    for (char ch : text.substr(0, kTextMax)) {
        if (ch == '\r') {
            continue;
        }
        out += (ch == '\n' || printable(static_cast<unsigned char>(ch))) ? ch : ' ';
    }
    if (plain && help_width != 0) {
        // Cut only a text longer than the limit, and never past the longest shown.
        const size_t limit = std::min<size_t>(help_width + column, kTextMax);
        // With help_width 79 and column 20 the limit is 99: a text of 150 characters becomes 96
        // characters plus "...". A help_width of 0 turns the cut off, and so does a text that is
        // not the plain description.
        if (limit > 3 && out.size() > limit - 3 && out.size() > help_width) {
            out = out.substr(0, limit - 3) + "...";
        }
    }
    return out;
}

bool bullet_at(const char *text, size_t length, size_t i) {
    // The text is bounded by its length and not by a terminator, hence the check before looking
    // one character ahead.
    return i + 1 < length && (text[i] == '*' || text[i] == '-' || text[i] == ':') &&
           text[i + 1] == ' ';
}

// After 'count' consecutive line breaks: count - 1 empty lines, one fewer before a bullet.
void config_output_empty_lines(size_t position, size_t count, const char *text, size_t length,
                               std::string *out) {
    // count must be at least 1, or the subtraction would wrap. Two breaks give one empty line,
    // three give two, and three before a bullet give one.
    size_t empty = count - 1;
    if (count >= 3 && bullet_at(text, length, position)) {
        --empty;
    }
    out->append(empty, '\n');
}

}  // namespace

// Wraps a text into lines indented by four blanks. An output line begins with its own line break,
// so the result can be appended straight after the name. A null text gives an empty string, a text
// of length 0 a single line break.
std::string config_output_help_description(const char *text, size_t length, uint32_t width) {
    std::string out;
    if (text == nullptr) {
        return out;
    }
    // At least one character per line is allowed even for a width of 4 or less; with a limit of 0
    // the loop below could not advance.
    const size_t linemax = width > kParagraphIndent ? width - kParagraphIndent : 1;
    // A run of line breaks ends the output line and leaves its empty lines.
    auto skip_breaks = [&](size_t *at) {
        size_t k = 0;
        while (*at < length && text[*at] == '\n') {
            ++k;
            ++*at;
        }
        // Breaks at the very end of the text leave no empty lines.
        if (*at < length) {
            config_output_empty_lines(*at, k, text, length, &out);
        }
    };
    size_t i = 0;
    while (i < length) {
        if (text[i] == '\n') {
            skip_breaks(&i);
            continue;
        }
        size_t end = i;
        while (end < length && text[end] != '\n' && end - i < linemax) {
            ++end;
        }
        size_t next = end;
        if (end < length && text[end] != '\n' && end - i == linemax) {
            // Too long: break after the last blank that fits (a longer word at the limit).
            size_t blank = end;
            // The search starts at the character just after the limit. At width 80 the limit is
            // 76, so a word that ends exactly at character 76 stays whole when a blank follows it.
            // If no blank is found after i, the word is split at the limit.
            while (blank > i && text[blank] != ' ') {
                --blank;
            }
            if (blank > i) {
                // The blank at the break is dropped, so the next line does not begin with it.
                end = blank;
                next = blank + 1;
            }
        }
        out += "\n";
        out.append(kParagraphIndent, ' ');
        out.append(text + i, end - i);
        i = next;
        if (i < length && text[i] == '\n') {
            skip_breaks(&i);
        }
    }
    out += "\n";
    return out;
}

// Lays the entries out as one string. The description column follows the longest name among the
// entries with counts set; the others are listed too but may run past it. A description refused on
// a narrow terminal is reported through errors, which may be null.
std::string tab_help_format_names(const std::vector<tab_help_entry_t> &entries, bool config_mode,
                                  uint16_t help_width, uint32_t columns, std::string *errors) {
    std::string out;
    size_t longest = 0;
    for (const tab_help_entry_t &entry : entries) {
        if (entry.counts) {
            longest = std::max(longest, entry.name.size());
        }
    }
    const size_t width = help_width != 0 ? help_width : kDefaultHelpWidth;
    // At the default width of 79 a longest name of 63 leaves 11 columns and descriptions are
    // shown; a name of 64 drops them and the listing holds names and element limits.
    const bool column = longest + 15 < width;
    const size_t descr_col = longest + 5;
    // The subtraction is done only when the test above holds, so the unsigned value cannot wrap.
    const size_t descr_width = column ? width - longest - 5 : 0;
    if (columns == 0) {
        columns = kDefaultColumns;
    }
    for (const tab_help_entry_t &entry : entries) {
        std::string line = "  ";
        if (config_mode && !entry.typestr.empty()) {
            line += entry.typestr + " ";
        }
        line += entry.name;
        out += "\n" + line;
        if (entry.min_elements != 0) {
            out += "\n    min-elements: " + std::to_string(entry.min_elements);
        }
        if (entry.max_elements != 0) {
            out += "\n    max-elements: " + std::to_string(entry.max_elements);
        }
        if (entry.descr.empty() || !column) {
            continue;
        }
        // With a longest name of 10 the column is 15: a line of 12 characters gets three blanks. A
        // line that already reaches the column gets one, to keep name and text apart.
        out.append(line.size() < descr_col ? descr_col - line.size() : 1, ' ');
        if (!config_mode) {
            std::string text = entry.descr_plain ? first_sentence(entry.descr) : entry.descr;
            text = plain_text(text);
            // With width 79 and a longest name of 20, 54 columns remain, so a longer plain
            // description shows 51 characters and "...". Help and info texts are not cut to the
            // column.
            if (entry.descr_plain && text.size() > descr_width) {
                text = text.substr(0, descr_width > 3 ? descr_width - 3 : 0) + "...";
            }
            out += text;
            continue;
        }
        const std::string text = config_text(entry.descr, entry.descr_plain, help_width, descr_col);
        // Below 80 columns the description is left out and noted in errors, but the loop goes on,
        // so the names are still listed in full.
        if (columns < kMinConfigColumns) {
            if (errors != nullptr) {
                *errors += "\nError: The terminal column width is: " + std::to_string(columns) +
                           ".  Cannot output help text.";
            }
            continue;
        }
        out += config_output_help_description(text.data(), text.size(), columns);
    }
    out += "\n\n";
    return out;
}

namespace {

bool counts_for_width(obj_template_t *obj) {
    // An object without a module, from a module with yangmap_set, or disabled is still listed but
    // does not widen the name column.
    const qorv_module_t *mod = obj_get_mod(obj);
    return mod != nullptr && !mod->yangmap_set && obj_is_enabled(obj);
}

// Collects what the formatter needs, so that the layout can be done without schema objects. Fields
// that are not set here keep the zero or empty value from the initializer.
tab_help_entry_t make_entry(session_cb_t *session_cb, obj_template_t *obj, bool config_mode) {
    tab_help_entry_t entry{};
    char buff[kDisplayNameMax + 2];
    std::string name = CE(obj_get_name(obj));
    // The other name is taken only if the lookup succeeds; after a failure the plain object name
    // stays.
    if (pemb_check_dup_cfg_obj(session_cb, obj) &&
        get_dup_local_name(obj, reinterpret_cast<xmlChar *>(buff), sizeof buff) == STATUS_OK) {
        name = buff;
    }
    if (obj_is_rpc(obj) && check_server_cmd_for_tab(session_cb, obj) == STATUS_OK) {
        name += "*";
    }
    // The limit of 4094 leaves room in a 4096-byte buffer for a "*" and the terminator. A longer
    // name falls back on the bare object name, without prefix or marker.
    entry.name = name.size() > kDisplayNameMax ? CE(obj_get_name(obj)) : name;
    if (config_mode && obj_is_data_db(obj)) {
        entry.typestr = CE(obj_get_typestr(obj));
    }
    // The getters fall back on the plain description: that one is cut, the others not.
    const xmlChar *descr = obj_get_description(obj);
    const xmlChar *help = obj_get_help_description(obj);
    const xmlChar *info = obj_get_info_description(obj);
    // Help text wins over info text, and info text over the plain description. Comparing the
    // pointers shows whether a getter merely returned the plain one.
    if (help != nullptr && help != descr) {
        entry.descr = CE(help);
    } else if (info != nullptr && info != descr) {
        entry.descr = CE(info);
    } else if (descr != nullptr) {
        entry.descr = CE(descr);
        entry.descr_plain = true;
    }
    entry.counts = counts_for_width(obj);
    // Other nodes keep 0 for both limits, which the formatter reads as nothing to print.
    if (obj_is_list(obj) || obj_is_leaf_list(obj)) {
        entry.min_elements = obj_get_min_elements(obj);
        entry.max_elements = obj_get_max_elements(obj);
    }
    return entry;
}

void show_name_lines(server_cb_t *server_cb, session_cb_t *session_cb, completion_state_t *comstate) {
    const bool config_mode = session_cb != nullptr && session_cb->config_mode;
    std::vector<tab_help_entry_t> entries;
    // The whole queue is turned into entries first, because the column depends on the longest name
    // among them.
    for (auto *bp = static_cast<obj_backptr_t *>(dlq_firstEntry(&comstate->help_backptrQ));
         bp != nullptr; bp = static_cast<obj_backptr_t *>(dlq_nextEntry(bp))) {
        entries.push_back(make_entry(session_cb, bp->obj, config_mode));
    }
    // The column count matters only to the configuration layout, so the terminal is measured just
    // for that.
    if (config_mode) {
        update_term_dims(server_cb);
    }
    std::string errors;
    const std::string text = tab_help_format_names(entries, config_mode, server_cb->help_width,
                                                   server_cb->term_columns, &errors);
    if (!errors.empty()) {
        // Each refused description in its place would interleave; one block reads better.
        log_error("%s", errors.c_str());
    }
    // The text goes through "%s" so that a percent sign in a description is not taken as a format.
    log_stdout("%s", text.c_str());
}

void show_value_help(server_cb_t *server_cb, session_cb_t *session_cb, completion_state_t *comstate) {
    // A value request is about one node, so only the first object on the queue is shown.
    auto *bp = static_cast<obj_backptr_t *>(dlq_firstEntry(&comstate->help_backptrQ));
    if (bp == nullptr) {
        return;
    }
    const bool config_mode = session_cb != nullptr && session_cb->config_mode;
    if (comstate->config_help) {
        log_info("\n  Expecting value string for node '%s'", CE(obj_get_name(bp->obj)));
    }
    help_mode_t mode = HELP_MODE_FULL;
    // Outside configuration mode the session's prompt_type sets how much is shown; in
    // configuration mode, or without a session, it is the full help.
    if (!config_mode && session_cb != nullptr) {
        mode = static_cast<help_mode_t>(session_cb->session_vars.prompt_type);
    }
    int32_t indent = session_cb != nullptr ? session_cb->session_vars.defindent : 2;
    if (indent < 0) {
        indent = 2;
    }
    (void)server_cb;
    obj_dump_template_ex(bp->obj, mode, 1, indent, true);
    log_stdout("\n\n");
}

}  // namespace

void show_help_lines(server_cb_t *server_cb, session_cb_t *session_cb, completion_state_t *comstate) {
    if (server_cb == nullptr || comstate == nullptr || comstate->help_type == HELP_TYPE_NONE ||
        dlq_empty(&comstate->help_backptrQ)) {
        return;
    }
    // gl_normal_io takes the terminal out of the editor's raw mode before text is printed. The
    // flag keeps the switch from being repeated.
    if (!comstate->help_normal_io && comstate->help_gl != nullptr) {
        gl_normal_io(comstate->help_gl);
        comstate->help_normal_io = true;
    }
    switch (comstate->help_type) {
    case HELP_TYPE_NAMES:
        show_name_lines(server_cb, session_cb, comstate);
        break;
    case HELP_TYPE_VALUE:
        show_value_help(server_cb, session_cb, comstate);
        break;
    default:
        (void)set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        break;
    }
}

GL_ACTION_FN(tessor_help_callback) {
    (void)count;
    // The editor hands over the completion state as its data pointer. GLA_CONTINUE is returned on
    // each path, so the line being edited goes on whatever the help request found.
    auto *comstate = static_cast<completion_state_t *>(data);
    if (comstate == nullptr || line == nullptr) {
        return GLA_CONTINUE;
    }
    tabint::clear_request_fields(comstate);
    server_cb_t *server_cb = comstate->server_cb;
    session_cb_t *session_cb = server_cb != nullptr ? server_cb->cur_session_cb : nullptr;
    if (session_cb == nullptr) {
        return GLA_CONTINUE;
    }
    // While climore is set the state becomes one for which the switch below offers nothing.
    if (server_cb->climore) {
        comstate->cmdstate = COMPLETION_MODE_NOCOMP;
    }
    const int len = static_cast<int>(strlen(line));
    // The cursor is clamped to the line's length so that the fillers do not index past the
    // terminator.
    const int cursor = static_cast<int>(std::min(curpos, static_cast<size_t>(len)));
    init_help_completion_state(comstate);
    comstate->help_gl = gl != nullptr ? gl : server_cb->cli_gl;
    switch (comstate->cmdstate) {
    case COMPLETION_MODE_COMMAND:
        // The null candidate list is what makes this a help request. The queue has to be printed
        // before the clean-up at the end of the function.
        if (fill_completion_commands(session_cb, nullptr, comstate, line, cursor) == STATUS_OK) {
            show_help_lines(server_cb, session_cb, comstate);
        }
        break;
    case COMPLETION_MODE_PARM:
    case COMPLETION_MODE_YESNO:
    case COMPLETION_MODE_NOCOMP:
        break;
    default:
        (void)set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        break;
    }
    clean_help_completion_state(comstate);
    return GLA_CONTINUE;
}

status_t tessor_show_server_commands(server_cb_t *server_cb) {
    session_cb_t *session_cb = server_cb != nullptr ? server_cb->cur_session_cb : nullptr;
    if (session_cb == nullptr || !session_connected(session_cb)) {
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    completion_state_t *comstate = &server_cb->completion_state;
    comstate->server_cb = server_cb;   // also before the first prompt has reset the state
    comstate->server_cmd_listing = true;
    tabint::clear_request_fields(comstate);
    comstate->no_prefix = false;
    comstate->do_prefix = false;
    comstate->enable_password_cmd = false;
    if (server_cb->climore) {
        comstate->cmdstate = COMPLETION_MODE_NOCOMP;
    }
    // The empty line with zero offsets filters out no name. What was queued is printed even if the
    // filler failed, and the filler's status is returned afterwards.
    const status_t res = fill_one_completion_commands(session_cb, nullptr, comstate, "", 0, 0, 0);
    show_help_lines(server_cb, session_cb, comstate);
    comstate->server_cmd_listing = false;
    return res;
}
