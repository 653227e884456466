// Value dumps in the display modes, to standard output, the log, the alternate log
// output, a host's output functions or memory.
#include "qorv/val_dump.h"

#include <cstdlib>
#include <functional>
#include <string>

#include "qorv/log.h"
#include "qorv/utf8.h"
#include "val/val_internal.h"

using namespace qorv_val;

namespace {

// Process-wide hook that val_set_conf_writer stores and render() consults only for dumps asked for
// in conf mode. While it is null, a conf-mode dump is written in the requested display mode like
// the others.
val_conf_writer_fn_t g_conf_writer = nullptr;

// One bundle of settings carried from each entry point through render() to the dumpers. The
// defaults are those val_dump_value uses directly: plain mode, two spaces per level, no metadata,
// config and state both shown.
struct DumpOpts {
    qorv_display_mode_t mode = QORV_DISPLAY_MODE_PLAIN;
    int32_t startindent = 0;
    int32_t indent = 2;
    bool with_meta = false;
    bool configonly = false;
    bool hide_passwords = false;
    // Host output: text of invalid nodes and indents through the host's functions.
    std::function<void(const std::string &)> errfn;
    std::function<void(int32_t)> indentfn;
};

// Text a server sent, as shown: a control character other than a newline or a tab (a
// carriage return, an escape, a C1 control) appears as \xNN and never reaches the
// terminal as a command to it.
void put_shown(Out &out, const std::string &text) {
    // Text without control characters is written unchanged and needs no extra allocation. The
    // first one found sends the whole text through the escaper, whose result is a heap copy freed
    // here.
    for (size_t i = 0; i < text.size(); ++i) {
        if (qorv_control_len(text.c_str() + i) != 0) {
            if (char *escaped = qorv_escape_controls(text.c_str())) {
                out.put(escaped);
                std::free(escaped);
                return;
            }
            break;
        }
    }
    out.put(text);
}

// The options every dump entry point takes; negative indents count as none.
DumpOpts dump_opts(qorv_display_mode_t mode, int32_t startindent, int32_t indent_amount,
                   bool with_meta, bool configonly) {
    DumpOpts o;
    // NONE is folded into PLAIN, so the later tests for a mode need not treat it separately.
    o.mode = mode == QORV_DISPLAY_MODE_NONE ? QORV_DISPLAY_MODE_PLAIN : mode;
    o.startindent = startindent < 0 ? 0 : startindent;
    o.indent = indent_amount < 0 ? 0 : indent_amount;
    o.with_meta = with_meta;
    o.configonly = configonly;
    return o;
}

// The key children of a list entry in key order: its key index where one was built,
// else found by the list's keys (the readers build no index; a display builds none).
template <typename Fn>
void for_each_key(const val_value_t *entry, const Fn &fn) {
    const dlq_hdrT *indexQ = &val_get_extra(entry)->indexQ;
    // The index is preferred when it has entries. An entry without a schema object also takes this
    // branch, because there is no key list to search by; with an empty index the loop then runs
    // zero times and the entry counts as having no keys.
    if (!dlq_empty(indexQ) || !entry->obj) {
        for (auto *ix = static_cast<const val_index_t *>(dlq_firstEntry(indexQ)); ix;
             ix = static_cast<const val_index_t *>(dlq_nextEntry(ix))) {
            fn(ix->val);
        }
        return;
    }
    for (auto *k = static_cast<const obj_key_t *>(dlq_firstEntry(&entry->obj->keyQ)); k;
         k = static_cast<const obj_key_t *>(dlq_nextEntry(k))) {
        // An entry may lack a key, for example in incomplete data; that key is skipped and the
        // later ones are still reported in order.
        if (const val_value_t *kv = find_key_child(entry, k)) {
            fn(kv);
        }
    }
}

// Compares node addresses, not names, so only the very child that for_each_key reports counts as a
// key.
bool key_child(const val_value_t *entry, const val_value_t *ch) {
    bool found = false;
    for_each_key(entry, [&](const val_value_t *kv) { found = found || kv == ch; });
    return found;
}

// Writes a value tree as indented text with braces. dump() recurses over the children and line()
// writes one node's own text. Each line begins with its newline instead of ending with one, so
// output starts with a line break and the last line is left open. Options and output are held by
// reference and must outlive the dumper.
class PlainDumper {
public:
    PlainDumper(const DumpOpts &o, Out &out) : o_(o), out_(out) {}

    void dump(const val_value_t *val, int32_t indent, int depth) {
        if (o_.configonly && skip_nonconfig(val)) {
            return;
        }
        // The depth limit bounds the recursion: nodes nested deeper than 10000 levels are left out
        // of the output.
        if (depth > 10000 || (val->flags & VAL_FL_COMMENT)) {
            return;   // comments of anyxml/anydata content are not shown
        }
        // Only simple values go to the host's error function. An invalid container or list is
        // still written normally, so that its children can be reached and judged one by one.
        if (val->res != STATUS_OK && o_.errfn && !val_is_complex(val)) {
            // Text already buffered has to reach the host before the error function is called,
            // otherwise the invalid line would appear ahead of the lines that precede it.
            out_.flush();
            Out tmp;
            line(val, indent, tmp);
            o_.errfn(tmp.buf);
            return;
        }
        line(val, indent, out_);
        if (!val_is_complex(val)) {
            return;
        }
        bool body = false;
        // Looks for one child that belongs between braces before opening them. Keys are already on
        // the entry's line and state nodes are dropped in a config-only dump, so a list entry
        // holding nothing but its keys is shown as a single line without " { }". The loop stops at
        // the first match.
        for (const val_value_t *ch = val_get_first_child(val); ch && !body;
             ch = val_get_next_child(ch)) {
            body = !(val->btyp == QORV_BT_LIST && key_child(val, ch)) &&
                   !(o_.configonly && skip_nonconfig(ch));
        }
        if (!body) {
            return;
        }
        out_.put(" {");
        for (const val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
            if (val->btyp == QORV_BT_LIST && key_child(val, ch)) {
                continue;   // shown on the entry's own line
            }
            dump(ch, indent + o_.indent, depth + 1);
        }
        newline(out_, indent);
        out_.put('}');
    }

private:
    const DumpOpts &o_;
    Out &out_;

    void newline(Out &out, int32_t n) {
        // The host's indent function writes outside this buffer, so the pending text is flushed
        // first to keep the order. Without such a function the line break and the spaces go into
        // the buffer.
        if (o_.indentfn) {
            out.flush();
            o_.indentfn(n);
            return;
        }
        out.nl_indent(n);
    }

    void qualified_name(const val_value_t *val, Out &out) {
        // With prefix "if" and name "mtu", prefix mode gives "if:mtu". Plain mode, or a missing or
        // empty qualifier, leaves the bare name without a colon.
        const xmlChar *q = nullptr;
        if (o_.mode == QORV_DISPLAY_MODE_PREFIX) {
            q = val_get_mod_prefix(val);
        } else if (o_.mode == QORV_DISPLAY_MODE_MODULE) {
            q = val_get_mod_name(val);
        }
        if (q && *q) {
            out.put(cs(q));
            out.put(':');
        }
        out.put(cs(val_name(val)));
    }

    void value(const val_value_t *val, Out &out) {
        std::string text;
        // The mask replaces the text before quoting and output, so neither the length nor the
        // characters of a password affect what is shown.
        if (o_.hide_passwords && is_password(val)) {
            text = "****";
        } else if (o_.mode == QORV_DISPLAY_MODE_MODULE) {
            text = simple_text(val, QNameForm::Module);
        } else {
            text = simple_text(val, QNameForm::Prefix);
        }
        // A value of type empty shows its name alone; returning here also avoids a trailing space.
        if (simple_btype(val) == QORV_BT_EMPTY && text.empty()) {
            return;
        }
        out.put(' ');
        // Backslashes are escaped along with quotes so that the two stay distinguishable: when
        // quoting is needed, the text a "b" becomes "a \"b\"".
        if (val_need_quotes(xs(text.c_str()))) {
            std::string quoted = "\"";
            for (char c : text) {
                if (c == '"' || c == '\\') {
                    quoted += '\\';
                }
                quoted += c;
            }
            text = quoted + '"';
        }
        // Control characters are escaped after quoting. Done the other way round, the backslash of
        // an inserted \xNN would itself be doubled.
        put_shown(out, text);
    }

    void line(const val_value_t *val, int32_t indent, Out &out) {
        newline(out, indent);
        qualified_name(val, out);
        if (o_.with_meta) {
            for (const val_value_t *m = val_first_meta(val); m; m = val_next_meta(m)) {
                out.put(" @");
                out.put(cs(val_name(m)));
                out.put("=\"");
                out.put(sv(m->str));
                out.put('"');
            }
        }
        // Internal and external values keep their content in the extra data, as a buffer or a file
        // spec, so they are written from there and return before the ordinary value code.
        if (val->btyp == QORV_BT_INTERN) {
            out.put(' ');
            out.put(sv(val_get_extra(val)->intern_buf));
            return;
        }
        if (val->btyp == QORV_BT_EXTERN) {
            out.put(" @");
            out.put(sv(val_get_extra(val)->extern_fspec));
            return;
        }
        if (val->btyp == QORV_BT_LIST) {
            // Key values follow the list name in key order, without the key names: a list "vlan"
            // with keys 10 and 20 gives "vlan 10 20". dump() leaves the same nodes out of the
            // braces, so the two must agree on what a key is.
            for_each_key(val, [&](const val_value_t *kv) { value(kv, out); });
            return;
        }
        if (!val_is_complex(val)) {
            value(val, out);
            // The default marker is written only when metadata is off; with it on, the line shows
            // the node's attributes instead.
            if (!o_.with_meta && val_tagged_default(val)) {
                out.put(" (default)");   // RFC 6243 report-all-tagged
            }
        } else if (val->str && *val->str) {
            // Text of anydata or mixed unknown content.
            out.put(' ');
            out.put('"');
            put_shown(out, cs(val->str));
            out.put('"');
        }
    }
};

// Renders the dump into 'out' (flushing to its sink as it goes).
void render(const val_value_t *val, const DumpOpts &o, bool conf_mode, Out &out) {
    if (conf_mode && g_conf_writer) {
        // The writer hands over a heap string that is released here with free(), so it must come
        // from malloc. A null result means it declined, and the dump falls through to the display
        // mode below.
        xmlChar *text = g_conf_writer(val, o.startindent, o.indent, o.configonly);
        if (text) {
            out.put(cs(text));
            std::free(text);
            out.flush();
            return;
        }
    }
    switch (o.mode) {
    case QORV_DISPLAY_MODE_XML:
    case QORV_DISPLAY_MODE_XML_NONS:
    case QORV_DISPLAY_MODE_JSON: {
        // XML and JSON replace an indent step of 0 with 2, whereas the plain dumper below keeps 0
        // and writes all levels at the same margin.
        WrOpts w = wr_opts(o.startindent, o.indent > 0 ? o.indent : 2, o.with_meta, o.configonly);
        w.hide_passwords = o.hide_passwords;
        // Starts on a fresh indented line, as the plain dumper does with each of its lines.
        out.nl_indent(o.startindent);
        if (o.mode == QORV_DISPLAY_MODE_JSON) {
            write_json(val, JsonWrOpts{w, true}, out);
        } else {
            write_xml(val, XmlWrOpts{w, o.mode == QORV_DISPLAY_MODE_XML}, out);
        }
        break;
    }
    default: {
        PlainDumper d(o, out);
        d.dump(val, o.startindent, 0);
        break;
    }
    }
    // Sends out what is still buffered. An Out without a sink keeps its text, which
    // val_dump_value_buf collects afterwards.
    out.flush();
}

// Attaches the destination to the buffer. False means there is nothing to write to, either because
// the log level filters the dump or because the mode is not one of the three, and the caller then
// skips rendering altogether.
bool dest_sink(val_dumpvalue_mode_t dumpmode, log_debug_t lvl, Out &out) {
    switch (dumpmode) {
    case DUMP_VAL_STDOUT:
        out.sink = [](const char *d, size_t n) {
            // The piece is passed with an explicit length, and as an argument instead of a format,
            // so a percent sign in the data is printed literally.
            log_stdout("%.*s", static_cast<int>(n), d);
            return true;
        };
        return true;
    case DUMP_VAL_LOG:
        // Levels up to LOG_LEVEL_WRITE pass regardless of the configured level; a more detailed
        // one needs the log set at least that high.
        if (lvl > LOG_LEVEL_WRITE && log_get_log_level() < lvl) {
            return false;
        }
        // The level is captured by value because the sink runs after this function has returned.
        out.sink = [lvl](const char *d, size_t n) {
            if (lvl <= LOG_LEVEL_WRITE) {
                log_write("%.*s", static_cast<int>(n), d);
            } else {
                log_write_level(lvl, "%.*s", static_cast<int>(n), d);
            }
            return true;
        };
        return true;
    case DUMP_VAL_ALT_LOG:
        out.sink = [](const char *d, size_t n) {
            log_alt_write("%.*s", static_cast<int>(n), d);
            return true;
        };
        return true;
    default:
        return false;
    }
}

void dump_to(const val_value_t *val, const DumpOpts &o, bool conf_mode,
             val_dumpvalue_mode_t dumpmode, log_debug_t lvl) {
    if (!val) {
        return;
    }
    Out out;
    if (!dest_sink(dumpmode, lvl, out)) {
        return;
    }
    render(val, o, conf_mode, out);
}

}  // namespace

extern "C" {

void val_dump_value(const val_value_t *val, int32_t startindent, log_debug_t lvl) {
    DumpOpts o;
    o.startindent = startindent;
    dump_to(val, o, false, DUMP_VAL_LOG, lvl);
}

void val_dump_value_max(const val_value_t *val, int32_t startindent, int32_t indent_amount,
                        val_dumpvalue_mode_t dumpmode, qorv_display_mode_t display_mode,
                        bool with_meta, bool configonly, log_debug_t lvl) {
    // Fixes the remaining choices: no conf writer, no hiding of passwords.
    val_dump_value_full(val, startindent, indent_amount, dumpmode, display_mode, with_meta,
                        configonly, false, false, lvl, false);
}

void val_dump_value_nonconfig(const val_value_t *val, int32_t startindent, int32_t indent_amount,
                              val_dumpvalue_mode_t dumpmode, qorv_display_mode_t display_mode,
                              bool with_meta, log_debug_t lvl) {
    // Passes configonly as false, so the result holds configuration and state together, not state
    // alone.
    val_dump_value_full(val, startindent, indent_amount, dumpmode, display_mode, with_meta, false,
                        false, false, lvl, false);
}

void val_dump_value_full(const val_value_t *val, int32_t startindent, int32_t indent_amount,
                         val_dumpvalue_mode_t dumpmode, qorv_display_mode_t display_mode,
                         bool with_meta, bool configonly, bool conf_mode, bool expand_varexpr,
                         log_debug_t lvl, bool hide_passwords) {
    (void)expand_varexpr;   // expressions are shown as written
    DumpOpts o = dump_opts(display_mode, startindent, indent_amount, with_meta, configonly);
    o.hide_passwords = hide_passwords;
    dump_to(val, o, conf_mode, dumpmode, lvl);
}

void val_dump_value_full2(const val_value_t *val, int32_t startindent, int32_t indent_amount,
                          qorv_display_mode_t display_mode, bool with_meta, bool configonly,
                          bool conf_mode, val_dump_fn_t dumpfn, val_dump_fn_t errorfn,
                          val_indent_fn_t indentfn) {
    // The output function is required, while the error and indent functions are optional.
    if (!val || !dumpfn) {
        return;
    }
    DumpOpts o = dump_opts(display_mode, startindent, indent_amount, with_meta, configonly);
    // Wrapped only when given: a lambda around a null pointer would still make the std::function
    // test true, and the dumper would call through null.
    if (errorfn) {
        o.errfn = [errorfn](const std::string &s) { errorfn("%s", s.c_str()); };
    }
    if (indentfn) {
        o.indentfn = [indentfn](int32_t n) { indentfn(n); };
    }
    Out out;
    out.sink = [dumpfn](const char *d, size_t n) {
        dumpfn("%.*s", static_cast<int>(n), d);
        return true;
    };
    render(val, o, conf_mode, out);
}

void val_dump_alt_value(const val_value_t *val, int32_t startindent, int32_t indent_amount) {
    if (!val) {
        return;
    }
    // A complex node with text and no children is written as that text alone, without name, quotes
    // or indent.
    bool text_only = val_is_complex(val) && dlq_empty(&val->childQ) && val->str;
    if (text_only) {
        // anyxml text, e.g. the module of a <get-schema> reply's <data>
        log_alt_write("%s", cs(val->str));
        return;
    }
    if (!val_is_complex(val) && val->btyp != QORV_BT_INTERN && val->btyp != QORV_BT_EXTERN) {
        // Saved module text must come out byte for byte.
        std::string s = simple_text(val, QNameForm::Prefix);
        log_alt_write("%s", s.c_str());
        return;
    }
    // What remains is a node with structure, or an internal or external value; these get the
    // ordinary plain dump. The level passed on is not consulted for the alternate log.
    DumpOpts o = dump_opts(QORV_DISPLAY_MODE_PLAIN, startindent, indent_amount, false, false);
    dump_to(val, o, false, DUMP_VAL_ALT_LOG, LOG_LEVEL_WRITE);
}

void val_dump_cli_valset(const val_value_t *valset, const xmlChar *progname) {
    // Checked once up front so that neither the heading nor the parameters are prepared when debug
    // output is off.
    if (!valset || log_get_log_level() < LOG_LEVEL_DEBUG) {
        return;
    }
    log_debug("\n%s parameters:", progname ? cs(progname) : "program");
    DumpOpts o;
    o.startindent = 2;
    // Command line parameters can include a password, which must not end up in the log.
    o.hide_passwords = true;
    // Dumps the children one by one, so the name of the enclosing set is not shown and each
    // parameter starts at indent 2 under the heading.
    for (const val_value_t *ch = val_get_first_child(valset); ch; ch = val_get_next_child(ch)) {
        dump_to(ch, o, false, DUMP_VAL_LOG, LOG_LEVEL_DEBUG);
    }
}

status_t val_dump_value_buf(const val_value_t *val, int32_t startindent, int32_t indent_amount,
                            qorv_display_mode_t display_mode, bool with_meta, bool configonly,
                            xmlChar **buff, uint32_t *len) {
    if (!val || !buff) {
        return STATUS_INTERNAL_PTR;
    }
    *buff = nullptr;
    DumpOpts o = dump_opts(display_mode, startindent, indent_amount, with_meta, configonly);
    // No sink is attached, so the whole dump gathers in memory until take_buffer hands it to the
    // caller.
    Out out;
    render(val, o, false, out);
    return take_buffer(out, buff, len);
}

// Replaces the previous writer; null returns conf-mode dumps to the display modes.
void val_set_conf_writer(val_conf_writer_fn_t fn) { g_conf_writer = fn; }
val_conf_writer_fn_t val_get_conf_writer(void) { return g_conf_writer; }

}  // extern "C"
