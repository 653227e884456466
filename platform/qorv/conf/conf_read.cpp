// Configuration text reader: statements into a value tree, schema-aware where it can.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "conf/conf_internal.h"
#include "qorv/conf.h"
#include "qorv/file_open.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/val_util.h"
#include "qorv/xml_val.h"
#include "qorv/xmlns.h"
#include "util/read_file.h"

namespace {

// Turns configuration text into child nodes of a value tree that the caller supplies. The entry
// points at the end take or load the text, check that it is valid UTF-8 and hand it to a reader,
// which pulls tokens from a lexer and recurses once per brace level. A statement becomes a
// detached node, built from the schema where the parent has one and generically otherwise, and is
// attached after its block has been read. The parsing steps share one current token and leave it
// on the first token not yet used. Nodes attached before an error stay in the target.
enum class Tok { Eof, Newline, LBrace, RBrace, Word, Quoted };

struct Token {
    Tok typ = Tok::Eof;
    std::string text;
    uint32_t line = 1;
};

// Splits the text into tokens with no idea of statements. It cannot step back, so Reader keeps any
// look-ahead itself. The buffer is borrowed and must outlive the lexer.
class Lexer {
public:
    Lexer(const char *buf, size_t len) : s_(buf), n_(len) {}

    // Next token; 239 for an open quote.
    status_t next(Token &tk) {
        // The reset also sets Eof, so reaching the end of the text needs no further work and
        // repeated calls there keep giving Eof.
        tk = Token();
        // A comment stops short of its newline, which then comes out as a token and still ends the
        // statement. A # starts a comment only here, between tokens; in a#b it is part of the
        // word.
        while (pos_ < n_) {
            char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == '#') {
                while (pos_ < n_ && s_[pos_] != '\n') ++pos_;
            } else {
                break;
            }
        }
        tk.line = line_;
        if (pos_ >= n_) return STATUS_OK;
        char c = s_[pos_];
        // A semicolon ends a statement as a newline does but leaves the line count alone, so "a 1;
        // b 2" is two statements on one line.
        if (c == '\n' || c == ';') {
            if (c == '\n') ++line_;
            ++pos_;
            tk.typ = Tok::Newline;
            return STATUS_OK;
        }
        if (c == '{' || c == '}') {
            ++pos_;
            tk.typ = c == '{' ? Tok::LBrace : Tok::RBrace;
            return STATUS_OK;
        }
        if (c == '"' || c == '\'') return quoted(tk);
        tk.typ = Tok::Word;
        // A quote character ends a word too, so ab"c" gives the word ab and then the quoted text
        // c, two separate values.
        while (pos_ < n_) {
            c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';' || c == '{' || c == '}' ||
                c == '"' || c == '\'' || c == '\f' || c == '\v') {
                break;
            }
            tk.text += c;
            ++pos_;
        }
        return STATUS_OK;
    }

    uint32_t line() const { return line_; }

private:
    // Entered with pos_ on the opening quote, which picks the rules: backslash escapes work
    // between double quotes, while single quotes take everything literally up to the next single
    // quote.
    status_t quoted(Token &tk) {
        char q = s_[pos_++];
        tk.typ = Tok::Quoted;
        while (pos_ < n_) {
            char c = s_[pos_++];
            // An escaped double quote never reaches this test, because the escape branch below
            // consumes it together with its backslash.
            if (c == q) return STATUS_OK;
            if (c == '\n') ++line_;
            if (q == '"' && c == '\\' && pos_ < n_) {
                char e = s_[pos_++];
                switch (e) {
                case 'n': tk.text += '\n'; break;
                case 't': tk.text += '\t'; break;
                case 'r': tk.text += '\r'; break;
                case '"': tk.text += '"'; break;
                case '\\': tk.text += '\\'; break;
                default:
                    // An unknown escape keeps its backslash, so \q stays two characters. A newline
                    // behind a backslash was taken as e, past the count above, and has to be
                    // counted here.
                    if (e == '\n') ++line_;
                    tk.text += '\\';
                    tk.text += e;
                    break;
                }
                continue;
            }
            tk.text += c;
        }
        return STATUS_UNENDED_QUOTED_STRING;
    }

    const char *s_;
    size_t n_;
    size_t pos_ = 0;
    uint32_t line_ = 1;
};

// One statement: name, values, and whether a block follows.
struct Stmt {
    // As written, including any module prefix; statement() splits it.
    std::string name;
    std::vector<std::string> values;
    // When set, the opening brace has already been consumed.
    bool block = false;
    uint32_t line = 0;
};

// Nodes whose children are read without schema.
bool generic_parent(const val_value_t *val) {
    return !val->obj || obj_is_anyxml(val->obj) || val->obj == qorv_get_gen_container() ||
           (val->flags & VAL_FL_UNKNOWN) != 0;
}

class Reader {
public:
    Reader(const char *buf, size_t len, std::string source, std::string path)
        : lex_(buf, len), source_(std::move(source)), path_(std::move(path)) {}

    status_t run(val_value_t *target, bool keepvals) {
        status_t res = advance();
        if (res != STATUS_OK) return res;
        skip_newlines();
        if (keepvals) {
            // Collected before any statement is read, so a list that only the file gives can still
            // have several entries; what the file adds is not recorded here.
            for (val_value_t *ch = val_get_first_child(target); ch; ch = val_get_next_child(ch)) {
                existing_.insert(ch->obj ? static_cast<const void *>(ch->obj)
                                         : static_cast<const void *>(val_name(ch)));
            }
            keepvals_ = true;
        }
        // The children may come wrapped in one block named like the target.
        if (cur_.typ == Tok::Word && local_name(cur_.text) == CE(val_name(target)) &&
            !(target->obj && !generic_parent(target) &&
              obj_find_child(target->obj, nullptr, X(local_name(cur_.text))))) {
            // Not reached when the target's schema has a child of the same name: that text then
            // means the child. Telling a wrapper from a plain statement takes one more token,
            // hence the saved copy.
            Token save = cur_;
            res = advance();
            if (res != STATUS_OK) return res;
            if (cur_.typ == Tok::LBrace) {
                res = advance();
                // Depth stays 1 and top stays true, since the wrapper adds no node and its
                // statements are still direct children of the target.
                if (res == STATUS_OK) res = body(target, 1, true, true);
                if (res != STATUS_OK) return res;
                skip_newlines();
                if (cur_.typ != Tok::Eof) return syntax("unexpected text after the closing brace");
                return STATUS_OK;
            }
            // Not a wrapper: the statement starts with that word; replay the look-ahead.
            pending_ = cur_;
            // For a target named system and the text "system 5", cur_ is system again and 5 waits
            // in pending_ for the next advance().
            cur_ = save;
            have_pending_ = true;
        }
        return body(target, 1, false, true);
    }

private:
    status_t advance() {
        if (have_pending_) {
            // A look-ahead was taken back: hand out the saved token once more.
            cur_ = pending_;
            have_pending_ = false;
            return STATUS_OK;
        }
        status_t res = lex_.next(cur_);
        if (res == STATUS_UNENDED_QUOTED_STRING) {
            // cur_.line is the line of the opening quote, which helps more than the end of the
            // text, where the search gave up.
            log_error("\nError: %s file '%s' line %u: unterminated quoted string", source_.c_str(),
                      path_.c_str(), cur_.line);
        }
        return res;
    }

    void skip_newlines() {
        while (cur_.typ == Tok::Newline) {
            // The lexer's one error leaves a Quoted token in cur_. Both callers go on to refuse
            // it, as neither a name nor the end of the text, so the read still fails.
            if (advance() != STATUS_OK) return;
        }
    }

    status_t syntax(const char *what) {
        // Reports the line of the current token, which can already lie past the statement at
        // fault; messages that use st.line give the statement's own line.
        log_error("\nError: %s file '%s' line %u: %s", source_.c_str(), path_.c_str(), cur_.line, what);
        return STATUS_INVALID_TOKEN;
    }

    static std::string local_name(const std::string &qname) {
        size_t colon = qname.find(':');
        return colon == std::string::npos ? qname : qname.substr(colon + 1);
    }

    // Statements until the closing brace (in_block) or the end of the text.
    status_t body(val_value_t *parent, uint32_t depth, bool in_block, bool top) {
        if (depth > qorv_conf::kMaxDepth) return syntax("nesting too deep");
        while (true) {
            status_t res = STATUS_OK;
            while (cur_.typ == Tok::Newline) {
                if ((res = advance()) != STATUS_OK) return res;
            }
            if (cur_.typ == Tok::Eof) {
                if (in_block) return syntax("missing '}'");
                return STATUS_OK;
            }
            if (cur_.typ == Tok::RBrace) {
                if (!in_block) return syntax("unexpected '}'");
                return advance();
            }
            if (cur_.typ != Tok::Word) return syntax("expected a name");
            Stmt st;
            st.name = cur_.text;
            st.line = cur_.line;
            if ((res = advance()) != STATUS_OK) return res;
            while (cur_.typ == Tok::Word || cur_.typ == Tok::Quoted) {
                if (st.values.size() >= 64) return syntax("too many values");
                st.values.push_back(cur_.text);
                if ((res = advance()) != STATUS_OK) return res;
            }
            // The brace has to follow on the statement's own line. A newline before it ends the
            // statement, and the brace is then refused above where a name is expected.
            if (cur_.typ == Tok::LBrace) {
                st.block = true;
                if ((res = advance()) != STATUS_OK) return res;
            }
            res = statement(parent, st, depth, top);
            if (res != STATUS_OK) return res;
        }
    }

    // Builds one node and places it under parent. Until val_child_swap() or val_add_child() hands
    // it over, the node belongs to this method, so an exit in between has to free it.
    status_t statement(val_value_t *parent, const Stmt &st, uint32_t depth, bool top) {
        std::string modname, name = st.name;
        size_t colon = st.name.find(':');
        if (colon != std::string::npos) {
            modname = st.name.substr(0, colon);
            name = st.name.substr(colon + 1);
            // Refuses ":x" and "x:"; a name without a colon leaves modname empty, which means no
            // module was given.
            if (modname.empty() || name.empty()) return syntax("invalid name");
        }
        if (!qorv_valid_name(X(name), static_cast<uint32_t>(name.size())) ||
            (!modname.empty() && !qorv_valid_name(X(modname), static_cast<uint32_t>(modname.size())))) {
            return syntax("invalid name");
        }
        if (!modname.empty() && !xmlns_find_ns_by_module(X(modname))) {
            // Without its namespace the node could not be told apart from others.
            log_error("\nError: %s file '%s' line %u: unknown module '%s'", source_.c_str(), path_.c_str(),
                      st.line, modname.c_str());
            return STATUS_UNKNOWN_MODULE;
        }
        obj_template_t *obj = nullptr;
        bool generic = generic_parent(parent);
        if (!generic) {
            obj = obj_find_child(parent->obj, modname.empty() ? nullptr : X(modname), X(name));
            if (!obj) {
                // Only a warning: obj stays null and generic_node() below keeps the data, unlike
                // an unknown module, which ends the read.
                log_warn("\nWarning: %s file '%s' line %u: unknown parameter '%s' kept as unknown data",
                         source_.c_str(), path_.c_str(), st.line, st.name.c_str());
            }
        }
        val_value_t *node = nullptr;
        status_t res = obj ? schema_node(obj, st, &node) : generic_node(parent, modname, name, st, &node);
        if (res != STATUS_OK) return res;
        if (st.block) {
            // The block is filled in while the node is still detached, so a failure inside it
            // drops this whole node and leaves parent as it was.
            res = body(node, depth + 1, true, false);
            if (res != STATUS_OK) {
                val_free_value(node);
                return res;
            }
        }
        if (obj && obj_is_list(obj)) {
            // Must wait until the block is read, as keys may come from there. The index result is
            // ignored, so an entry that lacks keys is still added.
            keys_first(obj, node);
            (void)val_gen_index_chain(obj, node);
        }
        // Decided only after the statement was read in full, so its tokens are used up and its
        // syntax errors still count. The match is by template: if the target already held one
        // entry of a list, all entries of that list in the file are dropped.
        bool skip = top && keepvals_ &&
                    existing_.count(obj ? static_cast<const void *>(obj) : nullptr) > 0 && obj;
        if (skip) {
            log_debug2("\n%s file '%s' line %u: '%s' given already, file value skipped", source_.c_str(),
                       path_.c_str(), st.line, st.name.c_str());
            val_free_value(node);
            return STATUS_OK;
        }
        if (obj && !obj_is_leaf_list(obj) && !obj_is_list(obj)) {
            // The later node takes the place of the earlier one as a whole; two blocks of one
            // container are not merged. Without keepvals this also replaces what the target held
            // before the read. List entries, leaf-list values and unknown nodes skip this search
            // and are appended.
            for (val_value_t *ch = val_get_first_child(parent); ch; ch = val_get_next_child(ch)) {
                if (ch->obj != obj) continue;
                log_warn("\nWarning: %s file '%s' line %u: '%s' given again, the later one is used",
                         source_.c_str(), path_.c_str(), st.line, st.name.c_str());
                val_child_swap(node, ch);
                val_free_value(ch);
                return STATUS_OK;
            }
        }
        val_add_child(node, parent);
        return STATUS_OK;
    }

    status_t schema_node(obj_template_t *obj, const Stmt &st, val_value_t **out) {
        if (obj_is_leafy(obj)) {
            if (st.block) return syntax("a leaf takes no block");
            if (st.values.size() > 1) return syntax("too many values");
            status_t vres = STATUS_OK;
            // A leaf given by name alone is passed on as empty text; the check for the leaf's type
            // decides whether that is valid.
            const std::string text = st.values.empty() ? std::string() : st.values[0];
            val_value_t *val = val_make_simval_obj(obj, X(text), &vres);
            if (!val) return STATUS_INTERNAL_MEM;
            if (vres != STATUS_OK) {
                // A bad value does not stop the read: the node is kept with the error in res and
                // the statement still returns STATUS_OK.
                val->res = vres;
                log_warn("\nWarning: %s file '%s' line %u: invalid value '%s' for '%s' (%s)", source_.c_str(),
                         path_.c_str(), st.line, text.c_str(), st.name.c_str(), get_error_string(vres));
            }
            *out = val;
            return STATUS_OK;
        }
        val_value_t *val = val_new_value();
        if (!val) return STATUS_INTERNAL_MEM;
        val_init_from_template(val, obj);
        if (obj_is_list(obj)) {
            // Keys on the statement line are added before the block is read, so they come ahead of
            // the children given there.
            status_t res = add_keys(obj, val, st);
            if (res != STATUS_OK) {
                val_free_value(val);
                return res;
            }
        } else if (obj_is_anyxml(obj) && st.values.size() == 1 && !st.block) {
            // The writer uses this form for anydata that holds text and no children.
            val_set_string(val, X(st.values[0]));
        } else if (!st.values.empty()) {
            val_free_value(val);
            return syntax("unexpected value");
        }
        *out = val;
        return STATUS_OK;
    }

    // Keys given inside an entry's block go first, in key order, as keys given with the
    // entry's name do: the writer puts them there, so what is written reads back equal.
    static void keys_first(obj_template_t *obj, val_value_t *entry) {
        // First child not yet settled as a key. With keys a, b and children x, b, a it stays on x:
        // a is moved ahead of x, then b, giving a, b, x.
        val_value_t *before = val_get_first_child(entry);
        for (obj_key_t *k = obj_first_key(obj); k; k = obj_next_key(k)) {
            val_value_t *kv = val_get_first_child(entry);
            while (kv && kv->obj != k->keyobj) kv = val_get_next_child(kv);
            if (!kv) continue;
            // Already in position, so the insertion point moves past it and later keys land behind
            // it.
            if (kv == before) {
                before = val_get_next_child(kv);
                continue;
            }
            dlq_remove(kv);
            if (before) {
                dlq_insertAhead(kv, before);
            } else {
                dlq_enque(kv, &entry->childQ);
            }
        }
    }

    status_t add_keys(obj_template_t *obj, val_value_t *entry, const Stmt &st) {
        if (st.values.empty()) return STATUS_OK;   // keys may be given in the block
        // All keys or none on the line: for a list with two keys, "server a 80" is accepted and
        // "server a" is an error.
        if (st.values.size() != obj_key_count(obj)) return syntax("wrong number of key values");
        size_t i = 0;
        for (obj_key_t *k = obj_first_key(obj); k; k = obj_next_key(k), ++i) {
            status_t vres = STATUS_OK;
            val_value_t *kv = val_make_simval_obj(k->keyobj, X(st.values[i]), &vres);
            if (!kv) return STATUS_INTERNAL_MEM;
            if (vres != STATUS_OK) {
                // Treated like a bad leaf value: the key stays in the entry, marked through res.
                kv->res = vres;
                log_warn("\nWarning: %s file '%s' line %u: invalid key value '%s' for '%s' (%s)",
                         source_.c_str(), path_.c_str(), st.line, st.values[i].c_str(),
                         CE(obj_get_name(k->keyobj)), get_error_string(vres));
            }
            val_add_child(kv, entry);
        }
        return STATUS_OK;
    }

    status_t generic_node(val_value_t *parent, const std::string &modname, const std::string &name,
                          const Stmt &st, val_value_t **out) {
        // A name without a module takes the parent's namespace, matching the writer, which leaves
        // the module name out when the two are equal.
        xmlns_id_t nsid = modname.empty() ? parent->nsid : xmlns_find_ns_by_module(X(modname));
        val_value_t *val = nullptr;
        // With no schema the written form decides the type: a block gives a structure, a bare name
        // a flag and one value a string.
        if (st.block) {
            if (!st.values.empty()) return syntax("unexpected value");
            val = xml_val_new_struct(X(name), nsid);
        } else if (st.values.empty()) {
            val = xml_val_new_flag(X(name), nsid);
        } else if (st.values.size() == 1) {
            val = xml_val_new_cstring(X(name), nsid, X(st.values[0]));
        } else {
            return syntax("too many values");
        }
        if (!val) return STATUS_INTERNAL_MEM;
        // Makes generic_parent() true for this node, so its own block is read without schema
        // lookups.
        val->flags |= VAL_FL_UNKNOWN;
        *out = val;
        return STATUS_OK;
    }

    Lexer lex_;
    std::string source_;
    std::string path_;
    Token cur_;
    Token pending_;
    bool have_pending_ = false;
    bool keepvals_ = false;
    // Children the target had before the read; filled only with keepvals and tested only for
    // top-level statements.
    std::set<const void *> existing_;
};

// Offset of the first NUL byte or broken UTF-8 sequence, or len when the text is clean.
size_t bad_text_at(const unsigned char *s, size_t len) {
    size_t i = 0;
    while (i < len) {
        unsigned char c = s[i];
        if (c == 0) return i;
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n = 0;
        unsigned cp = 0;
        // Lead bytes C0 and C1 are left out because they could only encode values below 0x80,
        // which must take one byte.
        if (c >= 0xc2 && c <= 0xdf) {
            n = 1;
            cp = c & 0x1fu;
        } else if (c >= 0xe0 && c <= 0xef) {
            n = 2;
            cp = c & 0x0fu;
        } else if (c >= 0xf0 && c <= 0xf4) {
            n = 3;
            cp = c & 0x07u;
        } else {
            return i;
        }
        // The last continuation byte sits at i + n and must be inside the text: with len 2, a
        // two-byte lead at offset 1 is cut off.
        if (i + n >= len) return i;
        for (size_t k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xc0) != 0x80) return i;
            cp = (cp << 6) | (s[i + k] & 0x3fu);
        }
        // Refuses overlong forms, surrogates and values past the Unicode range: E0 80 80 gives 0,
        // ED A0 80 gives 0xD800 and F4 90 80 80 gives 0x110000.
        if ((n == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff))) {
            return i;
        }
        i += n + 1;
    }
    return len;
}

status_t parse_text(const char *buf, size_t len, const std::string &source, const std::string &path,
                    val_value_t *val, bool keepvals) {
    size_t bad = bad_text_at(reinterpret_cast<const unsigned char *>(buf), len);
    if (bad < len) {
        uint32_t line = 1;
        // The lexer has not run yet, so the line is found by counting the newlines ahead of the
        // bad byte.
        for (size_t i = 0; i < bad; ++i) line += buf[i] == '\n' ? 1 : 0;
        log_error("\nError: %s file '%s' line %u: invalid character (not UTF-8 text)", source.c_str(),
                  path.c_str(), line);
        return STATUS_INVALID_TOKEN;
    }
    try {
        Reader r(buf, len, source, path);
        return r.run(val, keepvals);
    } catch (...) {
        return STATUS_INTERNAL_MEM;
    }
}

}  // namespace

extern "C" {

// A missing file is no error unless fileerr is set: the result is STATUS_OK with val untouched,
// and only found tells it apart from an empty file.
status_t conf_parse_val_from_filespec_ex(const xmlChar *filespec, const xmlChar *source, val_value_t *val,
                                         bool keepvals, bool fileerr, bool *found) {
    if (found) *found = false;
    if (!filespec || !val) return STATUS_INTERNAL_PTR;
    std::string path = CE(filespec);
    std::string label = source ? CE(source) : "config";
    std::string text;
    bool exists = false;
    status_t res = STATUS_OK;
    int open_err = 0;
    try {
        res = qorv_util::read_file(path, CONF_MAX_FILE, text);
        // errno is read straight after the call, before anything else can change it. It separates
        // a path that does not exist from one that could not be opened: with EACCES, exists is
        // true and open_err is set.
        open_err = res == STATUS_MISSING_FILE ? errno : 0;
        exists = res != STATUS_MISSING_FILE || (open_err != ENOENT && open_err != ENOTDIR);
    } catch (...) {
        return STATUS_INTERNAL_MEM;
    }
    if (found) *found = exists;
    if (!exists) {
        if (!fileerr) return STATUS_OK;
        log_error("\nError: %s file '%s' could not be opened", label.c_str(), path.c_str());
        return res;
    }
    if (open_err != 0) {
        // There but not to be read (a FIFO, a folder, no permission): never taken for a
        // missing file, which a save would then write over.
        log_error("\nError: %s file '%s' could not be opened (%s)", label.c_str(), path.c_str(),
                  qorv_file_strerror(open_err));
        return STATUS_SYS_CANNOT_OPEN_FILE;
    }
    if (res != STATUS_OK) {
        log_error("\nError: %s file '%s' could not be read (%s)", label.c_str(), path.c_str(),
                  get_error_string(res));
        return res;
    }
    return parse_text(text.data(), text.size(), label, path, val, keepvals);
}

status_t conf_parse_val_from_filespec(const xmlChar *filespec, val_value_t *val, bool keepvals, bool fileerr) {
    return conf_parse_val_from_filespec_ex(filespec, nullptr, val, keepvals, fileerr, nullptr);
}

// The length is given by len, so the buffer needs no terminating NUL; zero length reads as no
// statements and succeeds. "(buffer)" stands in for the path in messages.
status_t conf_parse_val_from_buffer(const xmlChar *buffer, uint32_t len, const xmlChar *source,
                                    val_value_t *val, bool keepvals) {
    if (!buffer || !val) return STATUS_INTERNAL_PTR;
    std::string label = source ? CE(source) : "config";
    return parse_text(reinterpret_cast<const char *>(buffer), len, label, "(buffer)", val, keepvals);
}

}  // extern "C"
